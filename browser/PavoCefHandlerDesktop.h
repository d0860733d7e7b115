// The client handler's desktop: message boxes in the main window, the UI loop's timer, and the
// web processes' requests that the desktop services perform. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include "browser/PavoCefHandler.h"

namespace browser {

// minimizeToTrayChanged runs when the page has stored a new minimise-to-tray preference.
std::shared_ptr<PavoCefHandlerDesktop> createPavoCefHandlerDesktop(std::function<void()> minimizeToTrayChanged);

// Connects the balloon, badge, flash, mail-client and file-dialog requests to the desktop
// services; the dialogs answer through the handler's main browser.
void installDesktopMessageHandlers(PavoCefHandler& handler);

}  // namespace browser
