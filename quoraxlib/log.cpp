#include "quoraxlib/log.h"

#include <cstdlib>

namespace quoraxlib {

namespace {

void appendDigits(std::string& out, unsigned value, unsigned minDigits) {
    char digits[10];
    unsigned count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (; count < minDigits; --minDigits)
        out += '0';
    while (count > 0)
        out += digits[--count];
}

}  // namespace

LogWriter& logWriter() {
    // Never destroyed: static destructors of other units may still log.
    static LogWriter& writer = *new LogWriter;
    return writer;
}

void setZone(LogTime& time, long minutesWest) {
    time.zoneSign = minutesWest > 0 ? '-' : '+';
    const unsigned long offset = static_cast<unsigned long>(std::labs(minutesWest));
    time.zoneHours = static_cast<unsigned>(offset / 60);
    time.zoneMinutes = static_cast<unsigned>(offset % 60);
}

// The same text as formatting the line's printf format, without the cost of the wide printf.
void appendLogLine(std::string& out, const LogTime& time, std::wstring_view threadName, std::wstring_view text) {
    out += '[';
    appendDigits(out, time.month, 2);
    out += '/';
    appendDigits(out, time.day, 2);
    out += '/';
    appendDigits(out, time.year, 4);
    out += ' ';
    appendDigits(out, time.hour, 2);
    out += ':';
    appendDigits(out, time.minute, 2);
    out += ':';
    appendDigits(out, time.second, 2);
    out += '.';
    appendDigits(out, time.millisecond, 3);
    out += ' ';
    out += time.zoneSign;
    appendDigits(out, time.zoneHours, 1);
    appendDigits(out, time.zoneMinutes, 2);
    out += " >";
    appendUtf8(out, threadName);
    out += "] ";
    appendUtf8(out, text);
    out += "\r\n";
}

tstring logSourceName(std::string_view source) {
    constexpr std::string_view kProductPart = "\\Pavo\\";
    const auto found = source.find(kProductPart);
    if (found != std::string_view::npos)
        source.remove_prefix(found + kProductPart.size());
    return toWide(std::string(source), false);
}

void logStatement(LogWriter& writer, const LogSite& site, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    logStatementV(writer, site, format, args);
    va_end(args);
}

void logStatementV(LogWriter& writer, const LogSite& site, const wchar_t* format, va_list args) {
    if (!writer.isOpen())
        return;
    try {
        tstring text = logSourceName(site.source);
        text += L", ";
        text += toWide(std::string(site.shownNamespace), false);
        text += toWide(std::string(site.function), false);
        text += L" (";
        text += std::to_wstring(site.line);
        text += L"): ";
        text += formatStringV(format, args);
        writer.writeLine(text);
    } catch (const std::exception&) {
        // A statement never fails its caller; a message that cannot be formatted is dropped.
    }
}

}  // namespace quoraxlib
