// The automatic updater: an appcast address, the application's details, the two callbacks it
// calls on its own thread before it ends the program, and its start, stop and manual check.
#pragma once

#include <string>

namespace desktop {

// Returns whether the program may shut down now (after asking its browsers to close).
using UpdaterCanShutdownCallback = bool (*)();
// Returns once the program has left its message loop.
using UpdaterShutdownRequestCallback = void (*)();

void updaterSetAppcastUrl(const std::string& utf8Url);
void updaterSetAppDetails(const std::wstring& companyName, const std::wstring& appName, const std::wstring& appVersion);
void updaterSetAppBuildVersion(const std::wstring& buildVersion);
void updaterSetCanShutdownCallback(UpdaterCanShutdownCallback callback);
void updaterSetShutdownRequestCallback(UpdaterShutdownRequestCallback callback);
void updaterInit();
void updaterCleanup();
void updaterCheckUpdateWithUI();

}  // namespace desktop
