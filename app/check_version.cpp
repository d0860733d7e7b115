// Version texts and the first-run record in hasrun.txt.
#include "app/check_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

using quoraxlib::tstring;

namespace {

constexpr std::uint32_t kMaxPiece = 2147483647;

const wchar_t* boolText(bool value) {
    return value ? L"true" : L"false";
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const tstring& path, const char* mode) {
    if (path.empty())
        return File();
    return File(std::fopen(quoraxlib::toNarrow(path, true).c_str(), mode));
}

// The name to log for a record that has no data directory to live in.
tstring shownPath(const tstring& path) {
    return path.empty() ? tstring(L"hasrun.txt") : path;
}

}  // namespace

bool parseVersion(const tstring& text, Version& version) {
    version.clear();
    Version parsed;
    for (const tstring& piece : quoraxlib::split(quoraxlib::trim(text, L" \t\r\n"), L"[.,]")) {
        std::uint32_t value = 0;
        for (wchar_t c : piece) {
            if (c < L'0' || c > L'9')
                return false;
            value = value > (kMaxPiece - static_cast<std::uint32_t>(c - L'0')) / 10
                        ? kMaxPiece
                        : value * 10 + static_cast<std::uint32_t>(c - L'0');
        }
        parsed.push_back(value);
    }
    version = std::move(parsed);
    return true;
}

bool versionsMatch(const Version& a, const Version& b) {
    const std::size_t length = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

tstring versionToString(const Version& version) {
    std::vector<tstring> pieces;
    for (std::uint32_t number : version)
        pieces.push_back(std::to_wstring(number));
    return quoraxlib::joinStrings(L".", pieces);
}

bool checkCoreVersion(const tstring& required, const std::function<bool(Version&)>& installedVersion) {
    Version requiredVersion;
    if (!parseVersion(required, requiredVersion))
        return false;
    Version installed;
    if (!installedVersion(installed)) {
        QLOG(L"Returning false.");
        return false;
    }
    QLOG(L"Checking core version - current version = %s, required version = %s", versionToString(installed).c_str(),
         versionToString(requiredVersion).c_str());
    const bool result = versionsMatch(installed, requiredVersion);
    QLOG(L"Returning %s", boolText(result));
    return result;
}

bool checkPluginVersion(const tstring& required) {
    Version requiredVersion;
    if (!parseVersion(required, requiredVersion))
        return false;
    Version plugin;
    parseVersion(kPluginVersion, plugin);
    QLOG(L"Checking \"plugin\" version - current version = %s, required version = %s", kPluginVersion,
         versionToString(requiredVersion).c_str());
    const bool result = versionsMatch(plugin, requiredVersion);
    QLOG(L"Returning %s", boolText(result));
    return result;
}

tstring getLastRunFilePath() {
    const tstring directory = quoraxlib::getDataDirectory();
    return directory.empty() ? tstring() : quoraxlib::joinPath(directory, L"hasrun.txt");
}

namespace {

enum class LastRun { Read, Missing, Damaged };

LastRun readLastRun(Version& version) {
    const tstring path = getLastRunFilePath();
    const File file = openFile(path, "r");
    if (!file) {
        if (!path.empty() && errno != ENOENT) {
            QLOG(L"Unable to read %s: %s", path.c_str(), quoraxlib::systemErrorText().c_str());
            return LastRun::Damaged;
        }
        QLOG(L"%s does not exist, returing false", shownPath(path).c_str());
        return LastRun::Missing;
    }
    char line[256];
    if (!std::fgets(line, sizeof line, file.get()))
        return LastRun::Damaged;
    if (!parseVersion(quoraxlib::toWide(line, true), version)) {
        QLOG(L"Last run version file has bad format: %s", path.c_str());
        return LastRun::Damaged;
    }
    return LastRun::Read;
}

// The record goes to a file of its own first, so a write that fails (a full disk) leaves the
// earlier record as it was.
bool replaceRecord(const tstring& path, const std::string& bytes) {
    std::string temporary = quoraxlib::toNarrow(path, true) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        QLOG(L"Unable to write file: %s", path.c_str());
        return false;
    }
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    written = ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    written = written && ::rename(temporary.c_str(), quoraxlib::toNarrow(path, true).c_str()) == 0;
    if (!written) {
        ::unlink(temporary.c_str());
        QLOG(L"Unable to write version string into %s", path.c_str());
    }
    return written;
}

}  // namespace

bool getLastRunVersion(Version& version) {
    return readLastRun(version) == LastRun::Read;
}

FirstRun checkForFirstRunOfVersion(const tstring& version) {
    Version current;
    if (!parseVersion(version, current)) {
        QLOG(L"Requested check for invalid version string: %s", version.c_str());
        return FirstRun::No;
    }
    Version lastRun;
    switch (readLastRun(lastRun)) {
        case LastRun::Missing: return FirstRun::Yes;
        case LastRun::Damaged:
            QLOG(L"Last run version unknown, this version: %s, is first run: false", versionToString(current).c_str());
            return FirstRun::RecordDamaged;
        case LastRun::Read: break;
    }
    const bool firstRun = !versionsMatch(lastRun, current);
    QLOG(L"Last run version: %s, this version: %s, is first run: %s", versionToString(lastRun).c_str(),
         versionToString(current).c_str(), boolText(firstRun));
    return firstRun ? FirstRun::Yes : FirstRun::No;
}

bool recordFirstRunOfVersion(const tstring& version) {
    const tstring path = getLastRunFilePath();
    if (path.empty()) {
        QLOG(L"Unable to write file: %s", shownPath(path).c_str());
        return false;
    }
    if (replaceRecord(path, quoraxlib::toNarrow(version, false)))
        return true;
    // With no earlier record, an empty one still says that this data directory has been run in:
    // without it the next start would count as a first run and relocate (discard) the data.
    const int marker = ::open(quoraxlib::toNarrow(path, true).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (marker >= 0)
        ::close(marker);
    return false;
}
