// Where the per-user files live, path arithmetic, and the file operations both programs use.
// Paths follow this platform's rules: "/" is the separator, there are no drives, and a "\"
// is an ordinary character. Failures are an empty string or false with one log line.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "quoraxlib/text.h"

namespace quoraxlib {

// The user's local application data folder; empty when there is none. Found once per process.
tstring getWritableDirectory();
// Forgets the writable directory found earlier, so that the next call looks again. Tests call
// it after pointing HOME or XDG_DATA_HOME elsewhere; the programs never do.
void resetWritableDirectory();

// W/Quorax/Pavo; an empty W is joined too.
tstring getProductDirectory();
// W/Quorax/Pavo/Data, created when missing; empty on failure.
tstring getDataDirectory();
tstring getHomeDirectory();
// The user's configuration folder: XDG_CONFIG_HOME, else the home directory's .config; empty
// when neither is an absolute path. Read on every call.
tstring getConfigHomeDirectory();
// Directory of the running executable, without a trailing separator; empty on failure. A web
// process runs the engine's executable, not the program's: its module names the program's
// directory once with setModuleDirectory, before anything there looks beside the program.
tstring getModuleDirectory();
void setModuleDirectory(const tstring& directory);
// A directory installed with the program ("dist", "Core", "renderer", "python"). An installed
// copy has them all beside the program (<prefix>/lib/pavo/); a build tree has dist and Core
// beside bin/pavo, the renderer module in lib/pavo/ and the Python modules in python/ beside
// bin/. The first of these places that is a directory, else the one beside the program.
tstring getProgramPartDirectory(const tstring& name);

// The one-time relocation of the data files at the first run of the plugin version.
bool migrateDataDirectory();

tstring joinPath(const tstring& a, const tstring& b);
tstring joinPath(const tstring& a, const tstring& b, const tstring& c);
tstring joinPath(const tstring& a, const tstring& b, const tstring& c, const tstring& d);
// (drive, rest); the drive is always empty here.
std::pair<tstring, tstring> splitDrive(const tstring& path);
// (directory, name) at the last separator; a lone root separator stays with the directory.
std::pair<tstring, tstring> splitPath(const tstring& path);
bool isAbsolutePath(const tstring& path);
// Drops "." and empty segments, resolves ".." (never above a root); "." for an empty result.
tstring normalizePath(const tstring& path);
// True when path, normalised, is directory or lies below it; compares the text exactly.
bool isPathInside(const tstring& path, const tstring& directory);

// True when anything (file, directory, link) exists at path.
bool pathExists(const tstring& path);
// The path itself is a symbolic link (whatever it points at).
bool isSymbolicLink(const tstring& path);
bool isDirectory(const tstring& path);
// Creates the directory and every missing parent; an existing entry of any kind succeeds.
bool createDirectoryTree(const tstring& path);
// The same, but the directories it creates are readable by the user alone.
bool createPrivateDirectoryTree(const tstring& path);
// Takes group and other access off an existing file or directory (a link is left as it is);
// true when it is private afterwards.
bool makePrivate(const tstring& path);
// Creates an empty file readable by the user alone when it is missing, and makes an existing
// one so: for a file another component opens with the default mode.
bool createPrivateFile(const tstring& path);
// Moves a file or directory, replacing a file of the target's name.
bool renamePath(const tstring& from, const tstring& to);
// Last modification time in nanoseconds since the epoch.
bool getModificationTime(const tstring& path, std::int64_t& time);
// Deletes a file, or a directory with everything below it. Symbolic links are deleted, never
// followed, so nothing outside the tree is touched.
bool removePath(const tstring& path);
// Entry names without "." and "..", in the system's order. False and empty on failure.
bool listChildren(const tstring& directory, std::vector<tstring>& names);
// Every non-directory below directory whose full path the filter accepts, each directory's
// files before its next sibling; relative paths when relative is set. Links are not followed.
// A directory that cannot be listed fails the whole call.
bool listFilesRecursive(const tstring& directory, const std::function<bool(const tstring&)>& filter,
                        std::vector<tstring>& paths, bool relative);

// The path itself when it exists (there are no short names here), else empty.
tstring existingPath(const tstring& path);
// The path with every symbolic link resolved; empty when the path does not exist.
tstring realPath(const tstring& path);
// As realPath, but a last part that does not exist (yet) is kept after its resolved folder;
// empty when the folder cannot be resolved either.
tstring realPathOrFolder(const tstring& path);

}  // namespace quoraxlib
