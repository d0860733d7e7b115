// The zip archive of the log files, written with minizip.
#pragma once

#include <vector>

#include "quoraxlib/text.h"

namespace supporttool {

// The writer's results besides minizip's own codes: a file that cannot be opened or read fails
// with kArchiveFileError; no copy buffer, or an archive that cannot be closed, with
// kArchiveInternalError.
inline constexpr int kArchiveFileError = -1;
inline constexpr int kArchiveInternalError = -104;

// Writes the files, given relative to dataDirectory, in order into a new archive at zipPath
// (replacing a file there), deflated, each entry dated by its file's modification time and
// named by its relative path in UTF-8 without leading separators. Stops at the first error and
// returns it; 0 when every file is in the archive. A failure leaves the partial archive.
int writeArchive(const quoraxlib::tstring& dataDirectory, const std::vector<quoraxlib::tstring>& files,
                 const quoraxlib::tstring& zipPath);

}  // namespace supporttool
