#include "jsapi/uilogtarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace jsapi {

using quoraxlib::tstring;

namespace {

constexpr const wchar_t* kProgramLogs[] = {L"pavo-frame.log", L"pavo-browser.log", L"pavo-render-out.log",
                                           L"install-core.log", L"python-debug.log"};

bool isMaildir(const tstring& folder) {
    for (const wchar_t* part : {L"cur", L"new", L"tmp"}) {
        if (!quoraxlib::isDirectory(quoraxlib::joinPath(folder, part)))
            return false;
    }
    return true;
}

// A folder from the data directory down to the file's folder that holds mail or a Core.
bool crossesProtectedFolder(const tstring& dataDirectory, const tstring& folder) {
    tstring current = dataDirectory;
    if (isMaildir(current))
        return true;
    const tstring rest = folder.substr(dataDirectory.size());
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t end = rest.find(L'/', start);
        if (end == tstring::npos)
            end = rest.size();
        const tstring name = rest.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        const bool mailPart = (name == L"cur" || name == L"new" || name == L"tmp") && isMaildir(current);
        current = quoraxlib::joinPath(current, name);
        if (mailPart || quoraxlib::startsWith(name, L"Core-", false) || isMaildir(current))
            return true;
    }
    return false;
}

}  // namespace

tstring resolveUiLogTarget(const tstring& path, const tstring& mode) {
    if (mode != L"a" && mode != L"ab" && mode != L"w" && mode != L"wb") {
        QLOG(L"pavo_cef.log refused the mode \"%s\": only a, ab, w and wb write a log.", mode.c_str());
        return tstring();
    }
    const auto [folder, name] = quoraxlib::splitPath(quoraxlib::normalizePath(path));
    bool own = false;
    for (const wchar_t* log : kProgramLogs)
        own = own || name == log;
    if (!quoraxlib::endsWith(name, L".log") || name == L".log" || own) {
        QLOG(L"pavo_cef.log refused %s: it writes the UI's own .log files only.", path.c_str());
        return tstring();
    }
    const tstring dataDirectory = quoraxlib::realPath(quoraxlib::getDataDirectory());
    const tstring realFolder = quoraxlib::realPath(folder);
    if (realFolder.empty()) {
        QLOG(L"pavo_cef.log cannot write %s: its folder does not exist.", path.c_str());
        return tstring();
    }
    if (dataDirectory.empty() || !quoraxlib::isPathInside(realFolder, dataDirectory)) {
        QLOG(L"pavo_cef.log refused a path outside the data directory: %s", path.c_str());
        return tstring();
    }
    if (crossesProtectedFolder(dataDirectory, realFolder)) {
        QLOG(L"pavo_cef.log refused %s: it is inside a Core or a Maildir.", path.c_str());
        return tstring();
    }
    return quoraxlib::joinPath(realFolder, name);
}

std::FILE* openUiLog(const tstring& resolved, const tstring& mode) {
    const bool append = mode[0] == L'a';
    // Truncation waits until the descriptor is known to be a regular file.
    const int fd = ::open(quoraxlib::toNarrow(resolved, true).c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0), 0600);
    struct stat info {};
    if (fd < 0) {
        if (::lstat(quoraxlib::toNarrow(resolved, true).c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            QLOG(L"pavo_cef.log refused %s: it is not a regular file.", resolved.c_str());
        return nullptr;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (!append && ::ftruncate(fd, 0) != 0)) {
        QLOG(L"pavo_cef.log refused %s: it is not a regular file.", resolved.c_str());
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, append ? "a" : "w");
    if (!file)
        ::close(fd);
    return file;
}

}  // namespace jsapi
