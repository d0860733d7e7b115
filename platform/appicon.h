// Pavo's own icon, for every window, the tray and the About box of both programs: the hicolor
// "pavo" icon, found in the icon theme beside the program (the build tree's share/icons, or the
// installed prefix's) before the desktop's themes. UI thread only.
#pragma once

#include <string>

namespace desktop {

inline constexpr char kAppIconName[] = "pavo";

// Puts the icon theme folder beside the program at the front of GTK's icon search and makes the
// icon every window's default. Call once after GTK is initialised. False (and one log line) when
// no folder beside the program holds the icon: the desktop's themes are searched alone then.
bool useAppIcon();

// The folder useAppIcon() added (for peers that look the icon up themselves, such as a tray
// host), or empty when it added none.
std::string appIconThemePath();

}  // namespace desktop
