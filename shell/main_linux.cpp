// The pavo program's entry: the real steps of its start-up and shut-down.
#include <cstdio>
#include <memory>
#include <optional>

#include "app/appfuncs.h"
#include "app/check_version.h"
#include "browser/AppShutdown.h"
#include "browser/PavoCefHandler.h"
#include "browser/PavoSchemeHandlerFactory.h"
#include "engine/command_line.h"
#include "engine/engine.h"
#include "platform/updater.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"
#include "shell/AppStartup.h"
#include "shell/MainWindow.h"
#include "shell/ShellApp.h"
#include "shell/commandlinehelp.h"
#include "shell/enginesettings.h"
#include "shell/messagewindow.h"
#include "shell/singleinstance.h"
#include "shell/terminationsignals.h"
#include "shell/updatercallbacks.h"

namespace shell {

using browser::mainExitEvent;
using browser::PavoCefHandler;
using browser::PavoSchemeHandlerFactory;
using browser::setQuitAction;

namespace {

class ProgramSteps final : public StartupSteps {
public:
    ProgramSteps(int argc, char** argv) : args_{argc, argv}, app_(std::make_shared<ShellApp>()) {}

    void setUnbufferedOutput() override {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    }
    int executeProcess() override { return engine::executeProcess(args_, app_); }
    FirstRun isFirstRunOfVersion() override { return checkForFirstRunOfVersion(kPluginVersion); }
    void migrateDataDirectory() override {
        quoraxlib::migrateDataDirectory();
        instance_->renewLock();
    }
    bool recordFirstRunOfVersion() override { return ::recordFirstRunOfVersion(kPluginVersion); }
    void startLogging() override { quoraxlib::AppStartLogging(quoraxlib::LogKind::Program); }
    void parseCommandLine() override {
        auto line = engine::CommandLine::create();
        line->initFromArgv(args_.argc, args_.argv);
        engine::CommandLine::setProcessCommandLine(line);
    }
    bool acquireInstanceLock() override {
        instance_ = std::make_unique<SingleInstance>(SingleInstance::defaultDirectory());
        return instance_->acquire();
    }
    bool handOverToFirstInstance() override {
        HandOver handOver;
        handOver.arguments = engine::CommandLine::getProcessCommandLine()->getArgv();
        if (!handOver.arguments.empty())
            handOver.arguments.erase(handOver.arguments.begin());
        for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
            if (const char* token = std::getenv(name); token && *token) {
                handOver.activationToken = token;
                break;
            }
        }
        return instance_->handOver(handOver);
    }
    void buildSettings() override {
        settings_ = engine::Settings();
        // A data directory that is not there (XDG_DATA_HOME that could not be made) is none.
        const bool usable = quoraxlib::isDirectory(quoraxlib::getWritableDirectory());
        AppBuildEngineSettings(settings_, engine::CommandLine::getProcessCommandLine(), getDebugSetting(),
                               usable ? quoraxlib::getProductDirectory() : quoraxlib::tstring());
    }
    bool initializeEngine() override {
        if (engine::initialize(args_, settings_, app_))
            return true;
        std::fputs("pavo: no display to open a window on (try: xvfb-run -a pavo)\n", stderr);
        return false;
    }
    void registerScheme() override {
        engine::registerSchemeHandlerFactory(L"pavo", L"", std::make_shared<PavoSchemeHandlerFactory>());
    }
    bool createMainWindow() override {
        engine::BrowserSettings browserSettings;
        browserSettings.fileAccessFromFileUrls = true;
        browserSettings.universalAccessFromFileUrls = true;
        browserSettings.developerTools = getDebugSetting();
        // With debug on, the page's console reaches "pavo-render-out.log".
        browserSettings.consoleToStandardOutput = getDebugSetting();
        if (!AppCreateMainWindow(getUiUrlSetting(), browserSettings))
            return false;
        AppCloseOnTerminationSignals();
        return true;
    }
    void listenForSecondInstances() override {
        instance_->listen(
            [](const HandOver& handOver) { AppMainWindowHandOver(handOver.arguments, handOver.activationToken); });
    }
    std::wstring updateUrl() override { return getUpdateUrlSetting(); }
    void setUpUpdater(const std::wstring& url) override {
        desktop::updaterSetAppcastUrl(quoraxlib::toNarrow(url, true));
        desktop::updaterSetAppDetails(kUpdaterCompany, kUpdaterAppName, kApplicationVersion);
        desktop::updaterSetAppBuildVersion(kBuildVersion);
        desktop::updaterSetCanShutdownCallback(updaterCanShutDown);
        desktop::updaterSetShutdownRequestCallback(updaterShutdownRequested);
        desktop::updaterInit();
    }
    bool multiThreadedMessageLoop() override { return settings_.multiThreadedMessageLoop; }
    void runEngineMessageLoop() override {
        setQuitAction([] { engine::quitMessageLoop(); });
        engine::runMessageLoop();
    }
    int runOwnMessageLoop() override {
        MessageWindow window;
        setQuitAction([&window] { window.postCommand(kQuitCommand); });
        const int code = window.run();
        setQuitAction(nullptr);
        return code;
    }
    // The tray icon goes first, as the loop has ended; then the updater may go on.
    void signalMainExitEvent() override {
        AppRemoveTrayIcon();
        mainExitEvent().set();
    }
    void cleanUpUpdater() override { desktop::updaterCleanup(); }
    void shutdownEngine() override {
        setQuitAction(nullptr);
        PavoCefHandler::setInstance(nullptr);
        engine::shutdown();
    }
    void stopLogging() override { quoraxlib::AppStopLogging(); }
    void releaseProcessObjects() override {
        settings_ = engine::Settings();
        instance_.reset();
        app_.reset();
    }

private:
    engine::MainArgs args_;
    engine::AppRef app_;
    engine::Settings settings_;
    std::unique_ptr<SingleInstance> instance_;
};

}  // namespace

int runProgram(int argc, char** argv) {
    engine::CommandLine line;
    line.initFromArgv(argc, argv);
    if (const std::optional<CommandLineAnswer> answer = AppAnswerCommandLine(line)) {
        std::fputs(answer->out.c_str(), stdout);
        std::fputs(answer->err.c_str(), stderr);
        return answer->exitCode;
    }
    ProgramSteps steps(argc, argv);
    return AppRunBrowserProcess(steps);
}

}  // namespace shell

int main(int argc, char** argv) {
    return shell::runProgram(argc, argv);
}
