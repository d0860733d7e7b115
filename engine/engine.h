// Starting and stopping the engine in the program, its loop, schemes and browsers. Everything
// here is called on the program's main thread (which is the UI thread), except quitMessageLoop,
// which any thread may call.
#pragma once

#include <string>

#include "engine/app.h"
#include "engine/browser.h"
#include "engine/client.h"
#include "engine/resource_handler.h"
#include "engine/settings.h"

namespace engine {

struct MainArgs {
    int argc = 0;
    char** argv = nullptr;
};

// -1 for the program itself (the browser process). WebKit starts its web processes itself, so
// this process never is one; the call keeps its place in start-up.
int executeProcess(const MainArgs& args, const AppRef& app);

// Starts the toolkit, the UI, IO and FILE threads and the web context, and lets the app register
// its schemes. False (with a log line) when there is no display or the toolkit cannot start.
bool initialize(const MainArgs& args, const Settings& settings, const AppRef& app);

// Runs the UI loop until quitMessageLoop.
void runMessageLoop();
void quitMessageLoop();

// Ends the IO and FILE threads and releases the web context; browsers must be closed by then.
void shutdown();

// The factory serves every request of the scheme (the domain narrows nothing here: pass "").
// Call after initialize; a scheme can be registered once.
bool registerSchemeHandlerFactory(const std::wstring& schemeName, const std::wstring& domainName,
                                  const SchemeHandlerFactoryRef& factory);

struct WindowInfo {
    // A GtkContainer that the browser's view fills; null for a top-level window of its own.
    NativeWidget parent = nullptr;
    std::wstring windowName;
};

// The view is added to the parent and starts loading url; the client's OnAfterCreated runs from
// the UI loop soon after. Null (with a log line) before initialize.
BrowserRef createBrowser(const WindowInfo& windowInfo, const ClientRef& client, const std::wstring& url,
                         const BrowserSettings& settings);

}  // namespace engine
