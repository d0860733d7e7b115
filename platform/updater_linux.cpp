// Until the updater exists every call only says that it was made.
#include "platform/updater.h"

#include "quoraxlib/log.h"

namespace win {

void updaterSetAppcastUrl(const std::string& utf8Url) {
    QLOG(L"Updater not available yet: appcast %hs not used.", utf8Url.c_str());
}

void updaterSetAppDetails(const std::wstring& companyName, const std::wstring& appName, const std::wstring& appVersion) {
    QLOG(L"Updater not available yet: details %s %s %s not used.", companyName.c_str(), appName.c_str(),
         appVersion.c_str());
}

void updaterSetAppBuildVersion(const std::wstring& buildVersion) {
    QLOG(L"Updater not available yet: build version %s not used.", buildVersion.c_str());
}

void updaterSetCanShutdownCallback(UpdaterCanShutdownCallback) {
    QLOG(L"Updater not available yet: can-shut-down callback not used.");
}

void updaterSetShutdownRequestCallback(UpdaterShutdownRequestCallback) {
    QLOG(L"Updater not available yet: shutdown-request callback not used.");
}

void updaterInit() {
    QLOG(L"Updater not available yet: not started.");
}

void updaterCleanup() {
    QLOG(L"Updater not available yet: nothing to clean up.");
}

void updaterCheckUpdateWithUI() {
    QLOG(L"Updater not available yet: no check made.");
}

}  // namespace win
