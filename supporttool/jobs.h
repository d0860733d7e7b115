// The tool's two jobs. Both run on the worker thread and touch no window.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "quoraxlib/text.h"

namespace supporttool {

inline constexpr const wchar_t* kArchiveName = L"PavoLogs.zip";

// The log files below dataDirectory, relative to it, in the order the system lists them.
// False when a directory cannot be listed.
bool collectLogFiles(const quoraxlib::tstring& dataDirectory, std::vector<quoraxlib::tstring>& files);

// Deletes the data files, keeping the cache, the newest store and the configuration.
bool deleteDataFiles();

// Packs the data directory's log files into PavoLogs.zip in a folder. The archive is written
// under a temporary name and moved into place only when complete, so an earlier archive stays
// until a whole new one replaces it and a failure leaves no partial archive behind.
class ZipLogsJob {
public:
    explicit ZipLogsJob(quoraxlib::tstring folder) : folder_(std::move(folder)) {}

    // Worker thread. True when the complete archive is in place.
    bool run();
    // Any thread, when the program ends before the job: removes the partial archive, and a run
    // still going leaves nothing behind when it ends.
    void abandon();

private:
    const quoraxlib::tstring folder_;
    std::mutex lock_;
    quoraxlib::tstring partialPath_;  // guarded by lock_; the archive being written
    bool abandoned_ = false;          // guarded by lock_
};

}  // namespace supporttool
