// Opening and closing the program's own log file.
#include <mutex>

#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace quoraxlib {

namespace {

constexpr std::int32_t kLogMaxSize = 2097152;
constexpr std::int32_t kLogKeepCount = 5;

std::mutex startLock;
int startCount = 0;  // guarded by startLock

}  // namespace

void AppStartLogging(LogKind kind) {
    std::lock_guard guard(startLock);
    if (startCount > 0) {
        ++startCount;
        return;
    }
    const tstring directory = getDataDirectory();
    const tstring fileName = kind == LogKind::WebProcess ? L"pavo-browser.log" : L"pavo-frame.log";
    LogWriter& writer = logWriter();
    writer.setMaxSize(kLogMaxSize);
    writer.setKeepCount(kLogKeepCount);
    writer.close();
    // Without a data directory the files would land in (and empty files of) the file system's
    // root: the lines are dropped instead and output stays where it is.
    if (directory.empty()) {
        ++startCount;
        return;
    }
    writer.setPath(joinPath(directory, fileName));
    writer.open();
    writer.writeLine(tstring(80, L'-'));
    QLOG(L"Start logging.");
    if (kind == LogKind::WebProcess)
        redirectOutput(joinPath(directory, L"pavo-render-out.log"));
    ++startCount;
}

void AppReopenLogging() {
    std::lock_guard guard(startLock);
    LogWriter& writer = logWriter();
    if (startCount == 0 || !writer.isOpen() || pathExists(writer.path()) || getDataDirectory().empty())
        return;
    writer.open();
    writer.writeLine(tstring(80, L'-'));
    QLOG(L"Start logging.");
}

void AppStopLogging() {
    std::lock_guard guard(startLock);
    if (startCount == 0)
        return;
    if (--startCount == 0) {
        QLOG(L"Stop logging.");
        logWriter().close();
    }
}

}  // namespace quoraxlib
