#include "shell/enginesettings.h"

#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace shell {

void AppBuildEngineSettings(engine::Settings& settings, const engine::CommandLineRef& commandLine, bool debug,
                            const quoraxlib::tstring& productDirectory) {
    if (!commandLine)
        return;
    settings.multiThreadedMessageLoop = commandLine->hasSwitch(L"multi-threaded-message-loop");
    if (productDirectory.empty()) {
        // Joined to an empty directory the paths would be rooted at "/".
        settings.ephemeralData = true;
        QLOG(L"No data directory: website data and cache are kept in memory only.");
    } else {
        if (commandLine->hasSwitch(L"cache-path"))
            settings.cachePath = commandLine->getSwitchValue(L"cache-path");
        else
            settings.cachePath = quoraxlib::joinPath(productDirectory, L"Cache");
        settings.websiteDataPath = quoraxlib::joinPath(productDirectory, L"WebsiteData");
    }
    if (!commandLine->hasSwitch(L"remote-debugging-port") && debug)
        settings.remoteDebuggingPort = kDebugInspectorPort;
    settings.noSandbox = true;
    settings.webProcessMemoryLimitMiB = kWebProcessMemoryLimitMiB;
}

}  // namespace shell
