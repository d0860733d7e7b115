// The Core's location on disk and the files it describes itself with.
#include "app/pavocore.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

#include "app/appfuncs.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

using quoraxlib::joinPath;
using quoraxlib::tstring;

namespace {

const tstring kBlanks = L" \t\r\n";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForReading(const tstring& path) {
    return File(std::fopen(quoraxlib::toNarrow(path, true).c_str(), "r"));
}

std::mutex gDescriptorLock;
tstring gDescriptor;           // guarded by gDescriptorLock
bool gDescriptorRead = false;  // guarded by gDescriptorLock

// The file is text: a CR LF line end reads as LF, so a descriptor written with CR LF does not
// come out with doubled CRs once its lines are given CR LF again.
std::string textModeLineEnds(const std::string& bytes) {
    std::string lines;
    lines.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        lines += bytes[i];
    }
    return lines;
}

bool readDescriptorFile(const tstring& path, tstring& text) {
    const File file = openForReading(path);
    if (!file)
        return false;
    // Converted once at the end, so that a character split across two reads stays whole.
    std::string bytes;
    char chunk[1023];
    for (;;) {
        const std::size_t count = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.append(chunk, count);
        if (count < sizeof chunk) {
            if (std::ferror(file.get()))
                return false;
            break;
        }
    }
    text = quoraxlib::toWide(textModeLineEnds(bytes), true);
    return true;
}

}  // namespace

bool getCoreDirectory(tstring& directory) {
    const tstring configured = getCoreDirectorySetting();
    if (!configured.empty()) {
        directory = configured;
        return true;
    }

    tstring installed;
    if (readInstalledCoreLocation(installed) && !installed.empty()) {
        if (quoraxlib::isDirectory(installed)) {
            QLOG(L"Found an installed Core directory: %s", installed.c_str());
            directory = installed;
            return true;
        }
        QLOG(L"Installed Core directory does not exist: %s", installed.c_str());
    }

    const tstring included = quoraxlib::getProgramPartDirectory(L"Core");
    if (quoraxlib::pathExists(included)) {
        QLOG(L"Found an included Core directory: %s", included.c_str());
        directory = included;
        return true;
    }
    QLOG(L"No included Core directory exists at: %s", included.c_str());
    return false;
}

tstring findStartupScript() {
    tstring directory;
    if (!getCoreDirectory(directory))
        return tstring();
    const tstring base = joinPath(directory, L"Code/quorax/startup.py");
    for (const tstring& candidate : {base, base + L"c", base + L"o"}) {
        if (quoraxlib::pathExists(candidate)) {
            QLOG(L"Found startup script: %s", candidate.c_str());
            return candidate;
        }
        QLOG(L"Haven't found startup script yet, looked for: %s", candidate.c_str());
    }
    QLOG(L"Failed to find startup script.");
    return tstring();
}

bool getCoreVersion(Version& version) {
    tstring directory;
    if (!getCoreDirectory(directory))
        return false;
    const tstring path = joinPath(directory, L"version.txt");
    std::string line;
    {
        const File file = openForReading(path);
        if (!file) {
            QLOG(L"Version file does not exist: %s", path.c_str());
            return false;
        }
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, file.get()))
            line = buffer;
    }
    Version parsed;
    if (line.empty() || !parseVersion(quoraxlib::toWide(line, true), parsed)) {
        QLOG(L"Version file has bad format: %s", path.c_str());
        return false;
    }
    version = std::move(parsed);
    return true;
}

tstring getCoreDescriptor() {
    {
        std::lock_guard<std::mutex> lock(gDescriptorLock);
        if (gDescriptorRead)
            return gDescriptor;
    }
    // Read without the lock held: finding the directory takes the configuration lock.
    tstring directory;
    if (!getCoreDirectory(directory))
        return tstring();
    tstring text;
    if (!readDescriptorFile(joinPath(directory, L"git-descriptor.txt"), text))
        return tstring();

    tstring descriptor;
    for (wchar_t c : quoraxlib::trim(text, kBlanks)) {
        if (c == L'\n')
            descriptor += L'\r';
        descriptor += c;
    }
    std::lock_guard<std::mutex> lock(gDescriptorLock);
    if (!gDescriptorRead) {
        gDescriptor = descriptor;
        gDescriptorRead = true;
    }
    return gDescriptor;
}

void resetCoreDescriptor() {
    std::lock_guard<std::mutex> lock(gDescriptorLock);
    gDescriptor.clear();
    gDescriptorRead = false;
}

tstring getCoreIniPath() {
    const tstring directory = quoraxlib::getDataDirectory();
    return directory.empty() ? tstring() : joinPath(directory, L"core.ini");
}

bool readInstalledCoreLocation(tstring& location) {
    const tstring path = getCoreIniPath();
    if (path.empty())
        return false;
    const File file = openForReading(path);
    if (!file)
        return false;

    static const std::wregex sectionLine(LR"(\[([^\]]*)\])");
    static const std::wregex keyLine(LR"((\w+)\s*=\s*(.*))");
    tstring section;
    bool found = false;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, file.get())) {
        const tstring line = quoraxlib::trim(quoraxlib::toWide(buffer, true), kBlanks);
        std::wsmatch match;
        if (std::regex_match(line, match, sectionLine)) {
            section = quoraxlib::trim(match[1].str(), kBlanks);
        } else if (std::regex_match(line, match, keyLine) && section == L"install" && match[1].str() == L"location") {
            location = quoraxlib::trim(match[2].str(), kBlanks);
            found = true;
        }
    }
    return found;
}
