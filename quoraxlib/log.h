// The process-wide log writer and the logging statement.
//
//   QLOG(L"Unable to open %s, error %d.", path.c_str(), code);
//   QLOG_UNIT("CoreObject", L"Connected.");
//
// A statement writes "%s, %s (%d): %s" (source unit, function, line, message) behind the
// writer's time and thread prefix. Nothing is written while the writer is closed, and a
// statement never throws.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "quoraxlib/text.h"

namespace quoraxlib {

// One log file, appended to by several processes: the file stays open, each line costs one
// length query and one write, nothing is buffered.
class LogWriter {
public:
    LogWriter();
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // (Re)opens the file at path(); false when it stays closed.
    bool open();
    // Writes one prefixed line; true when every byte reached the file.
    bool writeLine(const tstring& text);
    void close();
    bool isOpen() const;

    tstring path() const;
    void setPath(const tstring& path);
    // Rollover threshold in bytes; 0 or less disables rollover.
    std::int32_t maxSize() const;
    void setMaxSize(std::int32_t bytes);
    // Numbered old files kept; at 0 or below the file is deleted at rollover, below 0 it is
    // also emptied whenever it is opened.
    std::int32_t keepCount() const;
    void setKeepCount(std::int32_t count);

private:
    bool openLocked();
    int openFileLocked() const;
    void rollOverLocked();
    // "", "\n" or "\r\n": what the file of that length lacks to end in a line break.
    const char* missingLineEndLocked(long long length) const;

    struct Lock;
    std::unique_ptr<Lock> lock_;
    tstring path_;
    std::string narrowPath_;
    std::atomic<int> file_{-1};  // written under lock_; read without it only to skip work while closed
    std::int32_t maxSize_ = 0;
    std::int32_t keepCount_ = -1;
    long long knownEnd_ = -1;  // the file's length after this process's last whole line; -1: unknown
};

// The process's writer; it exists before any other code runs and is never destroyed, so
// static destructors may still log.
LogWriter& logWriter();

// Broken-down local time of one line, as printed. The defaults are what a failed conversion
// prints: a zeroed calendar time (month 01, year 1900) and a blank zone sign.
struct LogTime {
    unsigned month = 1, day = 0, year = 1900;
    unsigned hour = 0, minute = 0, second = 0, millisecond = 0;
    char zoneSign = ' ';
    unsigned zoneHours = 0, zoneMinutes = 0;
};

// Zone fields from the C runtime's minutes-west value of standard time: 300 gives -500,
// -345 gives +545, 0 gives +000.
void setZone(LogTime& time, long minutesWest);
// The local time now, with the zone of standard time.
LogTime currentLogTime();
// "[%02u/%02u/%04u %02u:%02u:%02u.%03u %c%u%02u >%s] %s\r\n" as UTF-8, appended to out.
void appendLogLine(std::string& out, const LogTime& time, std::wstring_view threadName, std::wstring_view text);

// "Dir/File.cpp" gives "File"; usable at compile time.
constexpr std::string_view sourceUnitOf(std::string_view file) {
    const auto slash = file.find_last_of("/\\");
    if (slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    const auto dot = file.rfind('.');
    return dot == std::string_view::npos ? file : file.substr(0, dot);
}

// Namespaces that log lines show otherwise than the code names them, so that the lines stay as
// they were written before the names changed: the folders' namespaces are not shown
// ("core::CoreObject::sendMessage" is logged as "CoreObject::sendMessage"), and the desktop
// services are shown under their first namespace, win.
struct LoggedNamespace {
    std::string_view prefix;
    std::string_view shown;
};
inline constexpr LoggedNamespace kLoggedNamespaces[] = {{"browser::", ""}, {"core::", ""},  {"install::", ""},
                                                        {"jsapi::", ""},   {"shell::", ""}, {"desktop::", "win::"}};

constexpr LoggedNamespace loggedNamespaceOf(std::string_view qualified) {
    for (const LoggedNamespace& entry : kLoggedNamespaces) {
        if (qualified.substr(0, entry.prefix.size()) == entry.prefix)
            return entry;
    }
    return {};
}

constexpr std::string_view qualifiedNameOf(std::string_view pretty);

// The qualified name in a __PRETTY_FUNCTION__ text, without return type, parameters, template
// arguments list "[with ...]" or a logged namespace's prefix (above): "bool
// core::CoreObject::sendMessage(int)" gives "CoreObject::sendMessage"; a lambda gives its
// enclosing function.
constexpr std::string_view functionNameOf(std::string_view pretty) {
    const std::string_view qualified = qualifiedNameOf(pretty);
    return qualified.substr(loggedNamespaceOf(qualified).prefix.size());
}

constexpr std::string_view qualifiedNameOf(std::string_view pretty) {
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char c = pretty[i];
        if (depth == 0 && pretty.substr(i, 8) == "operator" &&
            (i == 0 || pretty[i - 1] == ':' || pretty[i - 1] == ' ')) {
            // An operator's own symbols ("()", "<<") are part of the name.
            std::size_t j = i + 8;
            if (pretty.substr(j, 2) == "()")
                j += 2;
            while (j < pretty.size() && pretty[j] != '(')
                ++j;
            return pretty.substr(start, j - start);
        }
        if (c == '<' || c == '[' || c == '{') {
            ++depth;
        } else if ((c == '>' || c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (depth == 0 && c == ' ') {
            start = i + 1;
        } else if (depth == 0 && c == '(') {
            return pretty.substr(start, i - start);
        }
    }
    return pretty.substr(start);
}

// Where a statement is: unit and function as 8-bit literals' views, as the macros give them;
// the function is written after shownNamespace.
struct LogSite {
    std::string_view source;
    std::string_view function;
    int line;
    std::string_view shownNamespace = {};
};

constexpr LogSite logSiteOf(std::string_view source, std::string_view pretty, int line) {
    return {source, functionNameOf(pretty), line, loggedNamespaceOf(qualifiedNameOf(pretty)).shown};
}

// A "\Pavo\" in the source name and everything before it are cut.
tstring logSourceName(std::string_view source);

void logStatement(LogWriter& writer, const LogSite& site, const wchar_t* format, ...);
void logStatementV(LogWriter& writer, const LogSite& site, const wchar_t* format, va_list args);

// Which process writes: the program's log file is "pavo-frame.log", a web process's
// "pavo-browser.log" (names kept from the program's first versions).
enum class LogKind { Program, WebProcess };

// Opens the kind's log file in the data directory (2 MiB, five old files); nested calls only
// count. A web process also redirects standard output and error to "pavo-render-out.log".
void AppStartLogging(LogKind kind);
// The matching call; the last one closes the file.
void AppStopLogging();
// When the open log file has been removed (with the data directory, by the first-run
// relocation), it starts again at its place, as AppStartLogging starts it.
void AppReopenLogging();
// Standard output and error (descriptors 1 and 2) go to a new, empty file at path.
void redirectOutput(const tstring& path);

}  // namespace quoraxlib

#define QLOG_AT_(unit, format, ...)                                                            \
    do {                                                                                       \
        static constexpr ::quoraxlib::LogSite qlogSite_ =                                      \
            ::quoraxlib::logSiteOf((unit), __PRETTY_FUNCTION__, __LINE__);                     \
        ::quoraxlib::logStatement(::quoraxlib::logWriter(), qlogSite_, format, ##__VA_ARGS__); \
    } while (0)

#define QLOG(format, ...) QLOG_AT_(::quoraxlib::sourceUnitOf(__FILE__), format, ##__VA_ARGS__)
#define QLOG_UNIT(unit, format, ...) QLOG_AT_(std::string_view(unit), format, ##__VA_ARGS__)
// Under a given unit and function name: for lines that keep the names they were first written with.
#define QLOG_NAMED(unit, function, format, ...)                                                \
    do {                                                                                       \
        static constexpr ::quoraxlib::LogSite qlogSite_{(unit), (function), __LINE__};         \
        ::quoraxlib::logStatement(::quoraxlib::logWriter(), qlogSite_, format, ##__VA_ARGS__); \
    } while (0)
