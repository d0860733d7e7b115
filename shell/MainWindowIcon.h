// The themed icon of the main window, its tray icon and the About box.
#pragma once

inline constexpr char kAppIconName[] = "internet-mail";
