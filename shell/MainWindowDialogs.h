// The main window's modal dialogs: the About box, the Troubleshooting dialog and the plain
// question and error boxes around the support tool. Each owner is a toolkit window or null.
// UI thread only.
#pragma once

#include <string>

namespace shell {

inline constexpr int kTroubleshootingZipLogs = 1001;
inline constexpr int kTroubleshootingDeleteData = 1002;
inline constexpr int kDialogCancel = 2;

// "Version <application> (<build>)" and "core descriptor: <descriptor>".
std::wstring aboutVersionText();
std::wstring aboutCoreDescriptorText(const std::wstring& descriptor);

void AppRunAboutBox(void* owner);
// kTroubleshootingZipLogs, kTroubleshootingDeleteData or kDialogCancel.
int AppRunTroubleshootingDialog(void* owner);
// A question about something that cannot be undone (ending Pavo, deleting data): OK and Cancel
// with the warning icon, Cancel the default. True for OK.
bool AppAskOkCancel(void* owner, const std::wstring& title, const std::wstring& text);
void AppShowErrorBox(void* owner, const std::wstring& title, const std::wstring& text);

}  // namespace shell
