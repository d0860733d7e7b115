// The main window: a top-level window with the menu bar, which the main browser fills, its
// tray icon and its saved position. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/settings.h"

namespace shell {

// Creates the client handler, the window and the main browser on the configured UI address.
// False when the window or the browser cannot be made.
bool AppCreateMainWindow(const std::wstring& uiUrl, const engine::BrowserSettings& settings);

// A second instance's arguments: a first plain argument starting with "mailto:" goes to the composer;
// the window comes to the front (with the second instance's activation token when it has one),
// restored when it was minimised or hidden to the tray.
void AppMainWindowHandOver(const std::vector<std::wstring>& arguments, const std::string& activationToken);

// Shut-down: removes the tray icon when it was added.
void AppRemoveTrayIcon();

}  // namespace shell
