// The main window: a top-level window that the main browser fills. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "engine/settings.h"

// Creates the client handler, the window and the main browser on the configured UI address.
// False when the window or the browser cannot be made.
bool AppCreateMainWindow(const std::wstring& uiUrl, const engine::BrowserSettings& settings);

// A second instance's arguments: a first plain argument starting with "mailto:" goes to the composer;
// the window comes to the front (with the second instance's activation token when it has one).
void AppMainWindowHandOver(const std::vector<std::wstring>& arguments, const std::string& activationToken);
