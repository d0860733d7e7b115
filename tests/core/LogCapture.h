// Points the process's log writer at a fresh file for one test and reads back what was
// written, one entry per line with the time and thread prefix cut off; the same reading of
// any other log file.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quoraxlib/log.h"
#include "quoraxlib/text.h"

// "unit, function (line): text" of every line of a log file, the time and thread prefix cut
// off and the line number replaced by "#".
inline std::vector<std::string> logFileEntries(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> result;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto close = line.find("] ");
        if (close == std::string::npos)
            continue;
        std::string entry = line.substr(close + 2);
        const auto open = entry.find(" (");
        const auto end = entry.find("): ", open);
        if (open != std::string::npos && end != std::string::npos)
            entry = entry.substr(0, open) + " (#)" + entry.substr(end + 1);
        result.push_back(entry);
    }
    return result;
}

// Only the texts of a log file's lines, in order.
inline std::vector<std::string> logFileTexts(const std::string& path) {
    std::vector<std::string> result;
    for (const auto& entry : logFileEntries(path)) {
        const auto at = entry.find("): ");
        result.push_back(at == std::string::npos ? entry : entry.substr(at + 3));
    }
    return result;
}

class LogCapture {
public:
    LogCapture() {
        char pattern[] = "/tmp/pavo-log-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0)
            ::close(fd);
        path_ = pattern;
        auto& writer = quoraxlib::logWriter();
        writer.close();
        writer.setPath(quoraxlib::toWide(path_, true));
        writer.setMaxSize(0);
        writer.open();
    }
    ~LogCapture() {
        quoraxlib::logWriter().close();
        std::remove(path_.c_str());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "unit, function (line): text" of every line so far, the line number replaced by "#".
    std::vector<std::string> entries() const { return logFileEntries(path_); }

    // Only the texts, in order.
    std::vector<std::string> texts() const { return logFileTexts(path_); }

    bool contains(const std::string& entry) const {
        for (const auto& e : entries())
            if (e == entry)
                return true;
        return false;
    }

private:
    std::string path_;
};
