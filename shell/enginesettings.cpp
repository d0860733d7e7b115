#include "shell/enginesettings.h"

#include "quoraxlib/directories.h"

void AppBuildEngineSettings(engine::Settings& settings, const engine::CommandLineRef& commandLine, bool debug,
                            const quoraxlib::tstring& productDirectory) {
    if (!commandLine)
        return;
    settings.multiThreadedMessageLoop = commandLine->hasSwitch(L"multi-threaded-message-loop");
    if (commandLine->hasSwitch(L"cache-path"))
        settings.cachePath = commandLine->getSwitchValue(L"cache-path");
    else
        settings.cachePath = quoraxlib::joinPath(productDirectory, L"Cache");
    settings.websiteDataPath = quoraxlib::joinPath(productDirectory, L"WebsiteData");
    if (!commandLine->hasSwitch(L"remote-debugging-port") && debug)
        settings.remoteDebuggingPort = kDebugInspectorPort;
    settings.noSandbox = true;
}
