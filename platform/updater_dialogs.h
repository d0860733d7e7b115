// What an update check tells the user: up to date, a newer version (with its release notes and
// the ways to get it), or why the check failed. One dialog at a time, over the main window and
// not modal, so the program goes on while it is open; a new one replaces the one before. UI
// thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/appcast.h"

namespace desktop {

enum class UpdateChoice { Later, Download, CloseAndDownload };

void showUpToDateDialog(const std::wstring& appName, const std::wstring& appVersion);
void showUpdateErrorDialog(const std::wstring& appName, const std::string& reason);
// Offers "Download" when the item has a download page, and "Close <app> and download" too when
// closeOffered; choice hears the answer once (Later also when the dialog is closed otherwise).
void showNewerVersionDialog(const std::wstring& appName, const std::wstring& appVersion, const AppcastItem& item,
                            bool closeOffered, std::function<void(UpdateChoice)> choice);
// Closes the open dialog without an answer.
void closeUpdaterDialog();

}  // namespace desktop
