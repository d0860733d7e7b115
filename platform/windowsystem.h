// Which window system the program's display speaks. UI thread only, after GTK is initialised.
#pragma once

namespace desktop {

// True on X11, where a program may place its windows, set their urgency and find an XEmbed
// tray; false on Wayland (and without a display), where the compositor does all of that.
bool windowSystemIsX11();

}  // namespace desktop
