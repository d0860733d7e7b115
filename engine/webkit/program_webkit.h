// Shared state of the program side of the WebKit backend. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "engine/browser.h"

namespace engine::webkit {

// The program's one web context; null before initialize and after shutdown.
WebKitWebContext* webContext();

// The browser object of a view the engine created; null for any other view.
BrowserRef browserForView(WebKitWebView* view);

// Closes every browser at once (shutdown with browsers still open).
void destroyAllBrowsers();

}  // namespace engine::webkit
