// The desktop entry that stands for this program (launcher badge, notifications, mailto) and
// the per-user files that make it the mail client.
#pragma once

#include <string>

namespace desktop {

// The id under which this program registers itself when no installed entry runs it; never
// "pavo.desktop", so that a packaged entry of that name is never hidden.
constexpr const char* kLocalDesktopEntryId = "pavo-local.desktop";
constexpr const char* kPackagedDesktopEntryId = "pavo.desktop";
constexpr const char* kMailtoType = "x-scheme-handler/mailto";

// The program's file name, in the program's directory (quoraxlib::getModuleDirectory).
constexpr const char* kProgramFileName = "pavo";

// The full path of the program, also from its web process; empty when the system cannot tell.
std::string executablePath();

// The id of the installed entry whose Exec runs `executable` (user entries hide system ones
// of the same id); empty when there is none. Looked up once per process.
std::string findDesktopEntryFor(const std::string& executable);

// findDesktopEntryFor(executablePath()), else the packaged id.
std::string desktopEntryId();
// An id without its ".desktop".
std::string desktopEntryName(const std::string& id);
// Forgets the cached lookup (after an entry was written).
void forgetDesktopEntryLookup();

// One argument quoted as a desktop entry's Exec wants it (before key-file escaping).
std::string quoteExecArgument(const std::string& argument);

// True when the entry text (a key file) is a visible application whose Exec starts with
// `executable` (compared after resolving both to real paths).
bool desktopEntryRuns(const std::string& entryText, const std::string& executable);

// The text of our own entry that runs `executable` for mailto links.
std::string buildDesktopEntry(const std::string& executable);

// `mimeapps` (a mimeapps.list text, possibly empty) with `id` as the mailto default and first
// added association, and no longer removed; every other line kept. False when the text cannot
// be parsed (then `result` is untouched).
bool updateMimeapps(const std::string& mimeapps, const std::string& id, std::string& result);

}  // namespace desktop
