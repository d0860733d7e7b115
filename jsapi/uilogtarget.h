// Where pavo_cef.log may write: the UI's own log files and nothing else. The rule:
// - the mode is "a", "ab", "w" or "wb";
// - the name ends in ".log" and is none of the program's own logs (pavo-frame.log,
//   pavo-browser.log, pavo-render-out.log, install-core.log, python-debug.log);
// - its folder, with every symbolic link resolved, is the data directory or below it, and no
//   folder between them is an installed Core ("Core-...") or part of a Maildir (a folder with
//   cur, new and tmp, or one of those three);
// - the file itself is no link and, when it exists, a regular file (openUiLog checks that on
//   the opened descriptor, so nothing can be swapped in between).
#pragma once

#include <cstdio>

#include "quoraxlib/text.h"

namespace jsapi {

// The resolved path to open, or empty with the reason logged.
quoraxlib::tstring resolveUiLogTarget(const quoraxlib::tstring& path, const quoraxlib::tstring& mode);

// Opens a resolved target with the mode without following a link or blocking on a FIFO; null
// (and nothing created or truncated) for anything but a regular file.
std::FILE* openUiLog(const quoraxlib::tstring& resolved, const quoraxlib::tstring& mode);

}  // namespace jsapi
