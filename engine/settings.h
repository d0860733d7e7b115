// The engine's global settings, filled by the program before initialize().
#pragma once

#include <string>

namespace engine {

struct Settings {
    // The web process runs without its sandbox.
    bool noSandbox = false;
    // The program ends its loop through its own quit command instead of the engine's loop quit.
    bool multiThreadedMessageLoop = false;
    // The engine's disk cache; empty: the engine's default.
    std::wstring cachePath;
    // Cookies, local storage and the other website data; empty: the engine's default.
    std::wstring websiteDataPath;
    // Website data and cache in memory only, nothing on disk; the two paths are then ignored.
    bool ephemeralData = false;
    // 0: the "remote-debugging-port" switch of the process command line decides, and without it
    // no inspector server is opened.
    int remoteDebuggingPort = 0;
    // Directory of the renderer module; empty: "lib/pavo/renderer" beside the program's directory.
    std::wstring rendererModuleDirectory;
    // The web process gives its caches and garbage back once its memory passes a third of this
    // (MiB), and more once it passes half; it is never ended for its size. 0: the engine's own
    // limit (the machine's memory, so that what a page once used stays held).
    unsigned webProcessMemoryLimitMiB = 0;
};

// Per-browser settings.
// There are no plugins in this engine, so there is no switch for them.
struct BrowserSettings {
    bool fileAccessFromFileUrls = false;
    bool universalAccessFromFileUrls = false;
    // Allows the inspector (DevTools) for this browser.
    bool developerTools = false;
    // The page's console messages go to its web process's standard output.
    bool consoleToStandardOutput = false;
};

}  // namespace engine
