// The per-user directories and file operations on a POSIX system with XDG directories.
#include "quoraxlib/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "quoraxlib/log.h"

namespace quoraxlib {

namespace {

std::mutex gWritableLock;
tstring gWritableDirectory;   // guarded by gWritableLock
bool gWritableFound = false;  // guarded by gWritableLock
std::mutex gModuleLock;
tstring gModuleDirectory;  // guarded by gModuleLock; empty: the executable's own directory

std::string narrow(const tstring& path) {
    return toNarrow(path, true);
}

tstring environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? toWide(value, true) : tstring();
}

bool lstatPath(const tstring& path, struct stat& info) {
    return ::lstat(narrow(path).c_str(), &info) == 0;
}

tstring withoutTrailingSeparators(tstring path) {
    while (path.size() > 1 && path.back() == L'/')
        path.pop_back();
    return path;
}

bool createTree(const tstring& path, mode_t mode) {
    if (path.empty())
        return false;
    const tstring target = withoutTrailingSeparators(path);
    if (pathExists(target))
        return true;
    const tstring parent = splitPath(target).first;
    // A relative path of one segment has the working directory as its parent.
    if (!parent.empty() && parent != target && !createTree(parent, mode))
        return false;
    return ::mkdir(narrow(target).c_str(), mode) == 0;
}

// What earlier versions made open to others (the folders and the files directly in the data
// directory) is tightened once per process and directory; the Core tightens what lies deeper.
void tightenDataDirectory(const tstring& writable, const tstring& directory) {
    static std::mutex lock;
    static std::set<tstring> done;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!done.insert(directory).second)
            return;
    }
    makePrivate(joinPath(writable, L"Quorax"));
    makePrivate(joinPath(writable, L"Quorax", L"Pavo"));
    makePrivate(directory);
    std::vector<tstring> names;
    listChildren(directory, names);
    for (const tstring& name : names) {
        struct stat info;
        const tstring path = joinPath(directory, name);
        if (lstatPath(path, info) && S_ISREG(info.st_mode))
            makePrivate(path);
    }
}

}  // namespace

tstring getWritableDirectory() {
    std::lock_guard<std::mutex> lock(gWritableLock);
    if (gWritableFound)
        return gWritableDirectory;

    // XDG_DATA_HOME plays the known folder; the default under the home directory plays the
    // older lookup that may create the folder. A relative XDG_DATA_HOME is to be ignored.
    tstring directory;
    const tstring dataHome = environmentValue("XDG_DATA_HOME");
    if (isAbsolutePath(dataHome)) {
        directory = withoutTrailingSeparators(dataHome);
        QLOG(L"getWritableDirectory: Got folder location from SHGetKnownFolderPath: %s", directory.c_str());
        // The base directory rules: a missing one is made, for the user alone.
        if (!isDirectory(directory) && !createPrivateDirectoryTree(directory))
            QLOG(L"getWritableDirectory: Unable to create %s, error %d.", directory.c_str(), errno);
    } else {
        const tstring home = getHomeDirectory();
        const tstring fallback = isAbsolutePath(home) ? joinPath(home, L".local", L"share") : tstring();
        if (!fallback.empty() && createPrivateDirectoryTree(fallback)) {
            directory = fallback;
            QLOG(
                L"getWritableDirectory: Got folder location from SHGetSpecialFolderPath(..., "
                L"CSIDL_LOCAL_APPDATA, ...), path is %s.",
                directory.c_str());
        }
    }

    gWritableDirectory = directory;
    if (directory.empty()) {
        QLOG(L"Failed to find writable directory.");
    } else {
        gWritableFound = true;
    }
    return directory;
}

void resetWritableDirectory() {
    std::lock_guard<std::mutex> lock(gWritableLock);
    gWritableDirectory.clear();
    gWritableFound = false;
}

tstring getProductDirectory() {
    return joinPath(getWritableDirectory(), L"Quorax", L"Pavo");
}

tstring getDataDirectory() {
    const tstring writable = getWritableDirectory();
    if (writable.empty())
        return tstring();
    const tstring directory = joinPath(writable, L"Quorax", L"Pavo", L"Data");
    if (pathExists(directory)) {
        tightenDataDirectory(writable, directory);
        return directory;
    }

    QLOG(L"getPluginDirectory: Plugin directory \"%s\" does not exist, will create it.", directory.c_str());
    if (!isDirectory(writable)) {
        QLOG(
            L"getPluginDirectory: Plugin directory tree parent \"%s\" does not exist, returning "
            L"failure.",
            writable.c_str());
        return tstring();
    }
    if (!createPrivateDirectoryTree(directory)) {
        QLOG(L"getPluginDirectory: Unable to create plugin directory.");
        return tstring();
    }
    tightenDataDirectory(writable, directory);
    return directory;
}

tstring getHomeDirectory() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const tstring value = environmentValue(name);
        if (!value.empty())
            return value;
    }
    const tstring drive = environmentValue("HOMEDRIVE");
    const tstring path = environmentValue("HOMEPATH");
    if (!drive.empty() && !path.empty())
        return drive + path;
    return tstring();
}

tstring getConfigHomeDirectory() {
    const tstring configHome = environmentValue("XDG_CONFIG_HOME");
    if (isAbsolutePath(configHome))
        return withoutTrailingSeparators(configHome);
    const tstring home = getHomeDirectory();
    return isAbsolutePath(home) ? joinPath(home, L".config") : tstring();
}

tstring getModuleDirectory() {
    {
        std::lock_guard<std::mutex> guard(gModuleLock);
        if (!gModuleDirectory.empty())
            return gModuleDirectory;
    }
    std::string buffer(261, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            QLOG(L"Unable to get the program's path: %s", systemErrorText().c_str());
            return tstring();
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return splitPath(toWide(buffer, true)).first;
}

void setModuleDirectory(const tstring& directory) {
    std::lock_guard<std::mutex> guard(gModuleLock);
    gModuleDirectory = withoutTrailingSeparators(directory);
}

bool pathExists(const tstring& path) {
    struct stat info;
    return !path.empty() && lstatPath(path, info);
}

bool isSymbolicLink(const tstring& path) {
    struct stat info;
    return !path.empty() && lstatPath(path, info) && S_ISLNK(info.st_mode);
}

bool isDirectory(const tstring& path) {
    struct stat info;
    return !path.empty() && ::stat(narrow(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool createDirectoryTree(const tstring& path) {
    return createTree(path, 0777);
}

bool createPrivateDirectoryTree(const tstring& path) {
    return createTree(path, 0700);
}

bool makePrivate(const tstring& path) {
    struct stat info;
    if (path.empty() || !lstatPath(path, info) || S_ISLNK(info.st_mode))
        return false;
    if ((info.st_mode & 077) == 0)
        return true;
    return ::chmod(narrow(path).c_str(), S_ISDIR(info.st_mode) ? 0700 : info.st_mode & 0700) == 0;
}

bool createPrivateFile(const tstring& path) {
    const int fd = ::open(narrow(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const bool changed = ::fchmod(fd, 0600) == 0;
    return ::close(fd) == 0 && changed;
}

bool renamePath(const tstring& from, const tstring& to) {
    return std::rename(narrow(from).c_str(), narrow(to).c_str()) == 0;
}

bool getModificationTime(const tstring& path, std::int64_t& time) {
    struct stat info;
    if (path.empty() || ::stat(narrow(path).c_str(), &info) != 0)
        return false;
    time = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

bool removePath(const tstring& path) {
    struct stat info;
    if (!lstatPath(path, info) || !S_ISDIR(info.st_mode)) {
        return ::unlink(narrow(path).c_str()) == 0;
    }
    std::vector<tstring> children;
    if (!listChildren(path, children))
        return false;
    for (const tstring& child : children) {
        if (!removePath(joinPath(path, child)))
            return false;
    }
    return ::rmdir(narrow(path).c_str()) == 0;
}

bool listChildren(const tstring& directory, std::vector<tstring>& names) {
    names.clear();
    DIR* stream = ::opendir(narrow(directory).c_str());
    if (!stream)
        return false;
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        names.push_back(toWide(name, true));
    }
    ::closedir(stream);
    if (!ok)
        names.clear();
    return ok;
}

namespace {

bool collectFiles(const tstring& directory, const tstring& relativeDirectory,
                  const std::function<bool(const tstring&)>& filter, std::vector<tstring>& paths, bool relative) {
    std::vector<tstring> children;
    if (!listChildren(directory, children))
        return false;
    for (const tstring& child : children) {
        const tstring full = joinPath(directory, child);
        const tstring inTree = relativeDirectory.empty() ? child : joinPath(relativeDirectory, child);
        struct stat info;
        if (lstatPath(full, info) && S_ISDIR(info.st_mode)) {
            if (!collectFiles(full, inTree, filter, paths, relative))
                return false;
        } else if (filter(full)) {
            paths.push_back(relative ? inTree : full);
        }
    }
    return true;
}

}  // namespace

bool listFilesRecursive(const tstring& directory, const std::function<bool(const tstring&)>& filter,
                        std::vector<tstring>& paths, bool relative) {
    return collectFiles(directory, tstring(), filter, paths, relative);
}

tstring existingPath(const tstring& path) {
    return pathExists(path) ? path : tstring();
}

tstring realPath(const tstring& path) {
    char* resolved = ::realpath(toNarrow(path, true).c_str(), nullptr);
    if (!resolved)
        return tstring();
    tstring result = toWide(resolved, true);
    std::free(resolved);
    return result;
}

tstring realPathOrFolder(const tstring& path) {
    if (tstring resolved = realPath(path); !resolved.empty())
        return resolved;
    const auto [folder, name] = splitPath(path);
    const tstring resolvedFolder = realPath(folder);
    return resolvedFolder.empty() || name.empty() ? tstring() : joinPath(resolvedFolder, name);
}

}  // namespace quoraxlib
