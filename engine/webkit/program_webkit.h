// Shared state of the program side of the WebKit backend. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "engine/browser.h"

namespace engine::webkit {

// The program's one web context; null before initialize and after shutdown.
WebKitWebContext* webContext();

// The browser object of a view the engine created; null for any other view.
BrowserRef browserForView(WebKitWebView* view);

// Closes every browser at once (shutdown with browsers still open).
void destroyAllBrowsers();

// The page-lock file of page_end.h: made on the first call, for every web process (its path,
// empty when it could not be made), waited for at shutdown, for limitMs at most (logged when
// that is not enough; true when every page ended), then removed.
std::string pageLockPath();
bool waitForPageEnds(unsigned limitMs);
void removePageLock();

}  // namespace engine::webkit
