// Which files of the data directory count as log files.
#pragma once

#include "quoraxlib/text.h"

namespace supporttool {

// True when the first ".log" in the full path ends it or is followed by "-": "pavo-frame.log"
// and "x.log-2" are logs, "pavo-frame.log.1" is not. Only the first occurrence counts, so a
// ".log" in a directory name above the file decides for every file below it.
bool isLogFilePath(const quoraxlib::tstring& fullPath);

}  // namespace supporttool
