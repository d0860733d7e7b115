// Tab and Shift+Tab in a window go round its controls and the page in its web view without a
// stop on nothing between the last and the first. UI thread only.
#pragma once

namespace desktop {

// Call once for a top-level window (a GtkWindow).
void cycleFocusWithin(void* window);

}  // namespace desktop
