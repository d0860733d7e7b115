// The named process messages between the program and its web processes: every name, its
// direction and its arguments, in one table. Each side's dispatcher (engine/message_dispatcher.h)
// receives the names of its direction.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace messages {

inline constexpr wchar_t kInstallCoreRequest[] = L"Pavo.InstallCore.Request";
inline constexpr wchar_t kInstallCoreReply[] = L"Pavo.InstallCore.Reply";
inline constexpr wchar_t kDialogOpenRequest[] = L"Pavo.Dialog.Open.Request";
inline constexpr wchar_t kDialogOpenReply[] = L"Pavo.Dialog.Open.Reply";
inline constexpr wchar_t kDialogSaveRequest[] = L"Pavo.Dialog.Save.Request";
inline constexpr wchar_t kDialogSaveReply[] = L"Pavo.Dialog.Save.Reply";
inline constexpr wchar_t kCreateNotificationRequest[] = L"Pavo.CreateNotification.Request";
inline constexpr wchar_t kSetBadgeRequest[] = L"Pavo.SetBadge.Request";
inline constexpr wchar_t kSetBadgeReply[] = L"Pavo.SetBadge.Reply";
inline constexpr wchar_t kFlashIconRequest[] = L"Pavo.FlashIcon.Request";
inline constexpr wchar_t kFlashIconReply[] = L"Pavo.FlashIcon.Reply";
inline constexpr wchar_t kShutdownRequest[] = L"Pavo.Shutdown.Request";
inline constexpr wchar_t kChangedMinimizeToTrayRequest[] = L"Pavo.ChangedMinimizeToTray.Request";
// The page's analytics identity (user name, event name, key), kept by the program for the exit beacon.
inline constexpr wchar_t kUserLoggedInRequest[] = L"Pavo.UserLoggedIn.Request";
inline constexpr wchar_t kOpenComposerWindowRequest[] = L"Pavo.OpenComposerWindow.Request";
inline constexpr wchar_t kShowMessageRequest[] = L"Pavo.ShowMessage.Request";
// Its kinds: what became of a notification the page asked for (the title, then the reason it
// was not shown).
inline constexpr int kShowMessageNotificationShown = 1;
inline constexpr int kShowMessageNotificationNotShown = 2;
inline constexpr wchar_t kNetworkTestRequest[] = L"Pavo.NetworkTest.Request";
// Local files dropped on the page: the drop point in the view (CSS pixels), then every path.
inline constexpr wchar_t kFilesDroppedRequest[] = L"Pavo.FilesDropped.Request";

// Renderer flag (engine/renderer_flags.h): whether the program shows its tray icon. Without one
// (no tray host, and on Wayland no XEmbed tray either) the window cannot hide to the tray, and
// the page's minimise-to-tray getter says false.
inline constexpr char kTrayIconShownFlag[] = "tray-icon-shown";

enum class Direction { ToProgram, ToWebProcess };

// Arguments by index: 'b' boolean, 'i' int32, 's' string; a trailing '*' repeats the type before
// it any number of times, a '?' makes the rest optional (present only on success).
struct Message {
    std::wstring_view name;
    Direction direction;
    std::wstring_view arguments;
};

inline constexpr std::array<Message, 18> kTable{{
    {kInstallCoreRequest, Direction::ToProgram, L"ss"},
    {kInstallCoreReply, Direction::ToWebProcess, L"b"},
    {kDialogOpenRequest, Direction::ToProgram, L"s"},
    {kDialogOpenReply, Direction::ToWebProcess, L"b?s*"},
    {kDialogSaveRequest, Direction::ToProgram, L"bss"},
    {kDialogSaveReply, Direction::ToWebProcess, L"b?s"},
    {kCreateNotificationRequest, Direction::ToProgram, L"ss"},
    {kSetBadgeRequest, Direction::ToProgram, L"i"},
    {kSetBadgeReply, Direction::ToWebProcess, L"b"},
    {kFlashIconRequest, Direction::ToProgram, L"b"},
    {kFlashIconReply, Direction::ToWebProcess, L"b"},
    {kShutdownRequest, Direction::ToProgram, L""},
    {kChangedMinimizeToTrayRequest, Direction::ToProgram, L""},
    {kUserLoggedInRequest, Direction::ToProgram, L"sss"},
    {kOpenComposerWindowRequest, Direction::ToWebProcess, L"s"},
    {kShowMessageRequest, Direction::ToWebProcess, L"iss"},
    {kNetworkTestRequest, Direction::ToWebProcess, L"i"},
    {kFilesDroppedRequest, Direction::ToWebProcess, L"iis*"},
}};

// The names one side receives, in table order.
inline std::vector<std::wstring> namesTo(Direction direction) {
    std::vector<std::wstring> names;
    for (const Message& row : kTable) {
        if (row.direction == direction)
            names.emplace_back(row.name);
    }
    return names;
}

}  // namespace messages
