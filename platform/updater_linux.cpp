// The updater: its settings, the daily background check, the check the user asks for, what
// each tells the user, and "Close Pavo and download". Everything but the shutdown sequence runs
// on the UI thread; the settings are made there before updaterInit.
#include "platform/updater.h"

#include <ctime>
#include <memory>

#include "engine/tasks.h"
#include "platform/opener.h"
#include "platform/updater_check.h"
#include "platform/updater_dialogs.h"
#include "platform/updater_schedule.h"
#include "platform/updater_shutdown.h"
#include "quoraxlib/log.h"
#include "quoraxlib/text.h"

namespace desktop {

namespace {

constexpr int kFeedTimeoutMs = 30 * 1000;
// The first background check waits until start-up is long over.
constexpr std::int64_t kFirstCheckDelayMs = std::int64_t{10} * 1000;
// How often the background check looks whether a day has passed.
constexpr std::int64_t kDueCheckIntervalMs = std::int64_t{60} * 60 * 1000;

struct Updater {
    std::string appcastUrl;
    std::wstring companyName, appName, appVersion, buildVersion;
    UpdaterCanShutdownCallback canShutdown = nullptr;
    UpdaterShutdownRequestCallback shutdownRequest = nullptr;

    bool running = false;
    unsigned generation = 0;  // a new one at every init and cleanup; older timers do nothing
    std::shared_ptr<UpdateCheck> check;
    bool checkWithUi = false;  // the running check answers the user, not only the log
    UpdaterShutdown shutdown;
};

Updater& updater() {
    static Updater state;
    return state;
}

bool onUiThread(const wchar_t* call) {
    if (engine::currentlyOn(engine::ThreadId::UI))
        return true;
    QLOG(L"%s must be called on the UI thread.", call);
    return false;
}

std::int64_t now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Versions compare by the build version when there is one, as the feed's sparkle:version is.
std::string comparedVersion(const Updater& state) {
    return quoraxlib::toNarrow(state.buildVersion.empty() ? state.appVersion : state.buildVersion, true);
}

void closeAndDownload(const std::string& downloadUrl) {
    Updater& state = updater();
    const UpdaterCanShutdownCallback canShutdown = state.canShutdown;
    const UpdaterShutdownRequestCallback shutdownRequest = state.shutdownRequest;
    const std::wstring page = quoraxlib::toWide(downloadUrl, true);
    QLOG(L"Closing the program to download %s.", page.c_str());
    state.shutdown.start([canShutdown] { return canShutdown(); }, [shutdownRequest] { shutdownRequest(); },
                         [page] { shellOpenUrl(page); });
}

void onCheckDone(const UpdateCheckResult& result, unsigned generation) {
    Updater& state = updater();
    if (generation != state.generation)
        return;
    state.check.reset();
    const bool withUi = state.checkWithUi;
    state.checkWithUi = false;
    if (result.kind != UpdateCheckResult::Kind::Failed)
        writeLastUpdateCheck(updaterRegistryKey(state.companyName, state.appName), now());

    switch (result.kind) {
        case UpdateCheckResult::Kind::UpToDate:
            QLOG(L"Up to date: the newest version offered is %hs (%hs).", result.newest.displayVersion.c_str(),
                 result.newest.version.c_str());
            if (withUi)
                showUpToDateDialog(state.appName, state.appVersion);
            return;
        case UpdateCheckResult::Kind::NewerVersion: {
            QLOG(L"A newer version is available: %hs (%hs), download page %hs.", result.newest.displayVersion.c_str(),
                 result.newest.version.c_str(), result.newest.downloadUrl.c_str());
            const std::string downloadUrl = result.newest.downloadUrl;
            const bool closeOffered = state.canShutdown && state.shutdownRequest;
            showNewerVersionDialog(state.appName, state.appVersion, result.newest, closeOffered,
                                   [downloadUrl](UpdateChoice choice) {
                                       if (choice == UpdateChoice::Download)
                                           shellOpenUrl(quoraxlib::toWide(downloadUrl, true));
                                       else if (choice == UpdateChoice::CloseAndDownload)
                                           closeAndDownload(downloadUrl);
                                   });
            return;
        }
        case UpdateCheckResult::Kind::Failed:
            QLOG(L"The update check failed: %hs", result.error.c_str());
            if (withUi)
                showUpdateErrorDialog(state.appName, result.error);
            return;
    }
}

void startCheck(bool withUi) {
    Updater& state = updater();
    if (state.check) {
        // One check at a time; the user's request takes over a background one.
        state.checkWithUi = state.checkWithUi || withUi;
        return;
    }
    const unsigned generation = state.generation;
    state.checkWithUi = withUi;
    state.check =
        UpdateCheck::start(state.appcastUrl, comparedVersion(state), kFeedTimeoutMs,
                           [generation](const UpdateCheckResult& result) { onCheckDone(result, generation); });
}

void backgroundTick(unsigned generation) {
    Updater& state = updater();
    if (!state.running || generation != state.generation)
        return;
    if (isUpdateCheckDue(readLastUpdateCheck(updaterRegistryKey(state.companyName, state.appName)), now()))
        startCheck(false);
    engine::postDelayedTask(
        engine::ThreadId::UI, [generation] { backgroundTick(generation); }, kDueCheckIntervalMs);
}

}  // namespace

void updaterSetAppcastUrl(const std::string& utf8Url) {
    updater().appcastUrl = utf8Url;
}

void updaterSetAppDetails(const std::wstring& companyName, const std::wstring& appName,
                          const std::wstring& appVersion) {
    Updater& state = updater();
    state.companyName = companyName;
    state.appName = appName;
    state.appVersion = appVersion;
}

void updaterSetAppBuildVersion(const std::wstring& buildVersion) {
    updater().buildVersion = buildVersion;
}

void updaterSetCanShutdownCallback(UpdaterCanShutdownCallback callback) {
    updater().canShutdown = callback;
}

void updaterSetShutdownRequestCallback(UpdaterShutdownRequestCallback callback) {
    updater().shutdownRequest = callback;
}

void updaterInit() {
    Updater& state = updater();
    if (!onUiThread(L"updaterInit") || state.running)
        return;
    if (state.appcastUrl.empty()) {
        QLOG(L"The updater has no appcast address and does not start.");
        return;
    }
    state.running = true;
    const unsigned generation = ++state.generation;
    QLOG(L"The updater reads %hs; the first background check comes in %d seconds.", state.appcastUrl.c_str(),
         static_cast<int>(kFirstCheckDelayMs / 1000));
    engine::postDelayedTask(
        engine::ThreadId::UI, [generation] { backgroundTick(generation); }, kFirstCheckDelayMs);
}

void updaterCleanup() {
    Updater& state = updater();
    if (!onUiThread(L"updaterCleanup"))
        return;
    state.running = false;
    ++state.generation;
    if (state.check) {
        state.check->cancel();
        state.check.reset();
    }
    state.checkWithUi = false;
    closeUpdaterDialog();
    // A shutdown sequence got past its waits when the loop ended; this lets it finish.
    state.shutdown.join();
}

void updaterCheckUpdateWithUI() {
    Updater& state = updater();
    if (!onUiThread(L"updaterCheckUpdateWithUI"))
        return;
    if (!state.running) {
        QLOG(L"The updater is not running; no check made.");
        return;
    }
    startCheck(true);
}

}  // namespace desktop
