// The log writer on POSIX descriptors: O_APPEND keeps each line whole when several processes
// append to one file.
#include "quoraxlib/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "quoraxlib/Thread.h"

namespace quoraxlib {

namespace {

// The zone of standard time, as the C runtime keeps it in `timezone` (seconds west of UTC).
long standardMinutesWest() {
    static const long minutesWest = [] {
        tzset();
        return timezone / 60;
    }();
    return minutesWest;
}

bool pathExists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Deleting the target first keeps the rename from replacing a file: ext4 then writes the
// renamed file's data out at once (auto_da_alloc), milliseconds for a full log.
void moveReplacing(const std::string& from, const std::string& to) {
    ::unlink(to.c_str());
    ::rename(from.c_str(), to.c_str());
}

}  // namespace

LogTime currentLogTime() {
    LogTime time;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Lines come in bursts: the calendar fields of the last second are reused.
    thread_local time_t cachedSecond = -1;
    thread_local LogTime cached;
    thread_local bool cachedValid = false;
    if (now.tv_sec != cachedSecond) {
        tm local{};
        cachedValid = localtime_r(&now.tv_sec, &local) != nullptr;
        cachedSecond = now.tv_sec;
        cached = LogTime();
        if (cachedValid) {
            cached.month = static_cast<unsigned>(local.tm_mon + 1);
            cached.day = static_cast<unsigned>(local.tm_mday);
            cached.year = static_cast<unsigned>(local.tm_year + 1900);
            cached.hour = static_cast<unsigned>(local.tm_hour);
            cached.minute = static_cast<unsigned>(local.tm_min);
            cached.second = static_cast<unsigned>(local.tm_sec);
            setZone(cached, standardMinutesWest());
        }
    }
    time = cached;
    if (cachedValid)
        time.millisecond = static_cast<unsigned>(now.tv_nsec / 1000000);
    return time;
}

// A line holds the lock for one short write: waiters spin for a moment before they sleep, which
// spares the hand-over a wake-up when several threads log at once.
struct LogWriter::Lock {
    Lock() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~Lock() { pthread_mutex_destroy(&mutex); }
    void lock() { pthread_mutex_lock(&mutex); }
    void unlock() { pthread_mutex_unlock(&mutex); }

    pthread_mutex_t mutex;
};

LogWriter::LogWriter() : lock_(std::make_unique<Lock>()) {}

LogWriter::~LogWriter() {
    close();
}

bool LogWriter::open() {
    std::lock_guard guard(*lock_);
    return openLocked();
}

// A closed descriptor keeps its stale number in file_ until the new one replaces it: a writer
// that looks without the lock must not mistake a rollover for a closed file and drop its line.
bool LogWriter::openLocked() {
    if (file_ >= 0)
        ::close(file_);
    file_ = openFileLocked();
    knownEnd_ = -1;
    return file_ >= 0;
}

int LogWriter::openFileLocked() const {
    int flags = O_CREAT | O_APPEND | O_CLOEXEC;
    if (keepCount_ < 0)
        flags |= O_TRUNC;
    // Log lines name the user's files and folders: readable by the user alone. Reading tells
    // whether the file ends mid-line; a file that may only be written is still written.
    int file = ::open(narrowPath_.c_str(), flags | O_RDWR, 0600);
    if (file < 0 && errno == EACCES)
        file = ::open(narrowPath_.c_str(), flags | O_WRONLY, 0600);
    // A log an earlier version left readable by others becomes private too.
    if (file >= 0)
        ::fchmod(file, 0600);
    return file;
}

void LogWriter::close() {
    std::lock_guard guard(*lock_);
    const int old = file_.exchange(-1);
    if (old >= 0)
        ::close(old);
}

bool LogWriter::isOpen() const {
    return file_ >= 0;
}

tstring LogWriter::path() const {
    std::lock_guard guard(*lock_);
    return path_;
}

void LogWriter::setPath(const tstring& path) {
    std::lock_guard guard(*lock_);
    path_ = path;
    narrowPath_ = toNarrow(path, true);
}

std::int32_t LogWriter::maxSize() const {
    std::lock_guard guard(*lock_);
    return maxSize_;
}

void LogWriter::setMaxSize(std::int32_t bytes) {
    std::lock_guard guard(*lock_);
    maxSize_ = bytes;
}

std::int32_t LogWriter::keepCount() const {
    std::lock_guard guard(*lock_);
    return keepCount_;
}

void LogWriter::setKeepCount(std::int32_t count) {
    std::lock_guard guard(*lock_);
    keepCount_ = count;
}

bool LogWriter::writeLine(const tstring& text) {
    if (!isOpen())
        return false;
    std::string line;
    line.reserve(text.size() + 96);
    appendLogLine(line, currentLogTime(), Thread::currentThreadNameView(), text);

    std::lock_guard guard(*lock_);
    if (file_ < 0)
        return false;
    // The end offset is the length as every process left it. fstat would tell the same, but
    // right after a write it costs ext4 about a microsecond more than the write itself.
    off_t length = ::lseek(file_, 0, SEEK_END);
    if (maxSize_ > 0 && length > 0 && static_cast<long long>(length) + static_cast<long long>(line.size()) > maxSize_) {
        rollOverLocked();
        if (file_ < 0)
            return false;
        length = ::lseek(file_, 0, SEEK_END);
    }
    // A line cut short (a full disk, a crash, another process) would have this one glued on.
    if (const char* ending = missingLineEndLocked(length); *ending)
        line.insert(0, ending);
    ssize_t written;
    do {
        written = ::write(file_, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    const bool whole = written == static_cast<ssize_t>(line.size());
    knownEnd_ = whole && length >= 0 ? length + static_cast<long long>(line.size()) : -1;
    return whole;
}

// Where this process wrote the file's last line itself, the end is known to be a line end;
// otherwise the last byte tells.
const char* LogWriter::missingLineEndLocked(long long length) const {
    if (length <= 0 || length == knownEnd_)
        return "";
    char last = '\n';
    if (::pread(file_, &last, 1, static_cast<off_t>(length - 1)) != 1)
        return "";
    return last == '\n' ? "" : last == '\r' ? "\n" : "\r\n";
}

void LogWriter::rollOverLocked() {
    ::close(file_);
    // A rename that fails leaves that file in place; the others still move.
    for (std::int32_t n = keepCount_ - 1; n >= 1; --n) {
        const std::string from = narrowPath_ + "." + std::to_string(n);
        if (pathExists(from))
            moveReplacing(from, narrowPath_ + "." + std::to_string(n + 1));
    }
    if (keepCount_ > 0)
        moveReplacing(narrowPath_, narrowPath_ + ".1");
    else
        ::unlink(narrowPath_.c_str());
    file_ = openFileLocked();
    knownEnd_ = -1;
}

}  // namespace quoraxlib
