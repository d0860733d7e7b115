// The engine's context-menu model over a WebKitContextMenu.
#pragma once

#include <webkit2/webkit2.h>

#include "engine/client.h"

namespace engine::webkit {

// Offers `menu` to the client's context-menu handler. Items the handler adds run its
// OnContextMenuCommand. WebKit's own "Inspect Element" item is kept out of the model: its action
// is handed to `inspectAction` (a new reference, or null) for BrowserHost::showDevTools.
void offerContextMenu(const BrowserRef& browser, ContextMenuHandler* handler, WebKitContextMenu* menu, GdkEvent* event,
                      WebKitHitTestResult* hit, GAction** inspectAction);

}  // namespace engine::webkit
