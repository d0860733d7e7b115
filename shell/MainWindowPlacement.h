// The main window's placement on this desktop: the frame's position (where the desktop lets a
// program read and set it) with the size of its contents, and whether it is maximised.
// The window is a toolkit window. UI thread only.
#pragma once

#include <optional>

#include "shell/windowplacement.h"

namespace shell {

// Follows the window's moves and state, so its normal rectangle is known even while it is
// maximised, minimised or hidden.
void AppTrackWindowPlacement(void* window);
// Before the window is shown: the normal rectangle (kept on a monitor) and maximised state.
void AppApplyWindowPlacement(void* window, const WindowPlacement& placement);
WindowPlacement AppGetWindowPlacement(void* window);
// The frame on the screen; nothing while the window has no place on it.
std::optional<WindowRect> AppGetWindowScreenRect(void* window);

}  // namespace shell
