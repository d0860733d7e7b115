#include "platform/updater_schedule.h"

#include <cwchar>

#include "quoraxlib/log.h"
#include "quoraxlib/registry.h"

namespace desktop {

namespace {

constexpr wchar_t kLastCheckValue[] = L"LastCheckTime";

}  // namespace

bool isUpdateCheckDue(std::optional<std::int64_t> lastCheck, std::int64_t now) {
    return !lastCheck || *lastCheck > now || now - *lastCheck >= kUpdateCheckIntervalSeconds;
}

std::wstring updaterRegistryKey(const std::wstring& companyName, const std::wstring& appName) {
    return L"HKEY_CURRENT_USER\\Software\\" + companyName + L"\\" + appName + L"\\Updater";
}

std::optional<std::int64_t> readLastUpdateCheck(const std::wstring& key) {
    quoraxlib::RegistryKey registry;
    std::wstring text;
    if (registry.open(key, quoraxlib::RegistryAccess::Read) != 0 || registry.readString(kLastCheckValue, text) != 0)
        return std::nullopt;
    wchar_t* end = nullptr;
    const long long seconds = std::wcstoll(text.c_str(), &end, 10);
    if (text.empty() || *end != L'\0')
        return std::nullopt;
    return seconds;
}

bool writeLastUpdateCheck(const std::wstring& key, std::int64_t seconds) {
    quoraxlib::RegistryKey registry;
    long result = registry.create(key, quoraxlib::RegistryAccess::Write);
    if (result == 0)
        result = registry.writeString(kLastCheckValue, std::to_wstring(seconds));
    if (result != 0) {
        QLOG(L"Unable to record the time of the update check: %s, error %ld", key.c_str(), result);
        return false;
    }
    return true;
}

}  // namespace desktop
