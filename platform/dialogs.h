// The native open, save and folder dialogs, owned by the main window, and the reply argument
// lists the client handler sends back for them. UI thread only; each call is modal.
#pragma once

#include "quoraxlib/text.h"

#include <cstddef>
#include <variant>
#include <vector>

namespace desktop {

struct DialogResult {
    bool chosen = false;                    // false: cancelled or failed (a failure is logged)
    std::vector<quoraxlib::tstring> paths;  // full paths, in the dialog's order
};

// Open: several existing files may be chosen. An empty title keeps the toolkit's own.
DialogResult showOpenDialog(const quoraxlib::tstring& title);
// Save: one file name, `fileName` suggested; an existing file is never replaced without asking.
DialogResult showSaveDialog(const quoraxlib::tstring& fileName, const quoraxlib::tstring& title);
// Save All: one folder; an empty title shows "Save All".
DialogResult showFolderDialog(const quoraxlib::tstring& title);

// One argument of a reply message.
using ReplyArgument = std::variant<bool, quoraxlib::tstring>;
using ReplyArguments = std::vector<ReplyArgument>;

// "Pavo.Dialog.Open.Reply": success, then every path when it succeeded.
ReplyArguments buildOpenReply(const DialogResult& result);
// "Pavo.Dialog.Save.Reply" of the save dialog: success, then the path when it succeeded.
ReplyArguments buildSaveReply(const DialogResult& result);
// "Pavo.Dialog.Save.Reply" of the folder dialog: true and the folder, or no argument at all.
ReplyArguments buildSaveAllReply(const DialogResult& result);

// Turns the chosen full paths into the list the reply carries, logging each as the result
// is taken apart. A choice of several fails when allowMultiple is false; no choice fails.
bool parseOpenFilenameResults(const std::vector<quoraxlib::tstring>& chosen, bool allowMultiple,
                              std::vector<quoraxlib::tstring>& paths);

// The file name buffer of the open and save dialogs, terminator included.
constexpr std::size_t kFileNameBufferLength = 32768;

struct FileFilter {
    quoraxlib::tstring description;
    quoraxlib::tstring pattern;
};

// The text after the last "." of the suggested name; empty when it has none.
quoraxlib::tstring saveExtension(const quoraxlib::tstring& fileName);
// The suggested name as the dialog starts with it: its last part only, cut to fit the buffer.
quoraxlib::tstring suggestedSaveName(const quoraxlib::tstring& fileName);
// "<ext> Files" selecting that extension in any case, first and selected; then "All Files".
std::vector<FileFilter> saveDialogFilters(const quoraxlib::tstring& extension);
// The chosen path with ".<ext>" added when its name has no extension of its own.
quoraxlib::tstring withDefaultExtension(const quoraxlib::tstring& path, const quoraxlib::tstring& extension);

}  // namespace desktop
