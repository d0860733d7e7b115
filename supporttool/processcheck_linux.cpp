#include "supporttool/processcheck.h"

#include <unistd.h>

#include <chrono>
#include <cwctype>
#include <thread>

#include "quoraxlib/directories.h"

namespace supporttool {

using quoraxlib::tstring;

namespace {

constexpr int kChecks = 20;
constexpr auto kCheckInterval = std::chrono::milliseconds(250);
// The kernel's mark on the link of an executable replaced or deleted since it was started;
// the process still runs that program.
const tstring kDeletedMark = L" (deleted)";

bool isProcessId(const tstring& name) {
    if (name.empty())
        return false;
    for (const wchar_t c : name) {
        if (c < L'0' || c > L'9')
            return false;
    }
    return true;
}

bool sameNameIgnoringCase(const tstring& a, const tstring& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    }
    return true;
}

// The file name of the process's executable, empty when it cannot be read.
tstring executableName(const tstring& processDirectory) {
    const std::string link = quoraxlib::toNarrow(quoraxlib::joinPath(processDirectory, L"exe"), true);
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length < 0)
            return tstring();
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() + 260);
    }
    tstring path = quoraxlib::toWide(target, true);
    if (quoraxlib::endsWith(path, kDeletedMark))
        path.resize(path.size() - kDeletedMark.size());
    return quoraxlib::splitPath(path).second;
}

}  // namespace

ProcessCheck findProgram(const tstring& processRoot, const tstring& programName) {
    std::vector<tstring> names;
    if (!quoraxlib::listChildren(processRoot, names))
        return ProcessCheck::Failed;
    for (const tstring& name : names) {
        if (isProcessId(name) &&
            sameNameIgnoringCase(executableName(quoraxlib::joinPath(processRoot, name)), programName))
            return ProcessCheck::Running;
    }
    return ProcessCheck::NotRunning;
}

int waitForProgramEnd(const std::function<ProcessCheck()>& check, const std::function<void()>& pause) {
    for (int made = 1;; ++made) {
        if (check() != ProcessCheck::Running || made == kChecks)
            return made;
        pause();
    }
}

void waitForProgramEnd(const tstring& programName) {
    waitForProgramEnd([&programName] { return findProgram(L"/proc", programName); },
                      [] { std::this_thread::sleep_for(kCheckInterval); });
}

}  // namespace supporttool
