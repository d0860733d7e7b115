#include "supporttool/jobs.h"

#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"
#include "supporttool/LogArchive.h"
#include "supporttool/logfilter.h"
#include "supporttool/tempfile.h"

namespace supporttool {

using quoraxlib::tstring;

bool collectLogFiles(const tstring& dataDirectory, std::vector<tstring>& files) {
    files.clear();
    return quoraxlib::listFilesRecursive(dataDirectory, isLogFilePath, files, true);
}

bool deleteDataFiles() {
    return quoraxlib::migrateDataDirectory();
}

bool ZipLogsJob::run() {
    if (folder_.empty())
        return false;
    const tstring data = quoraxlib::getDataDirectory();
    if (data.empty())
        return false;
    std::vector<tstring> files;
    if (!collectLogFiles(data, files)) {
        QLOG(L"Unable to list the files in %s.", data.c_str());
        return false;
    }
    const tstring zipPath = quoraxlib::joinPath(folder_, kArchiveName);

    tstring partial;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (abandoned_)
            return false;
        partial = createTemporaryBeside(zipPath);
        if (partial.empty())
            return false;
        partialPath_ = partial;
    }

    const int result = writeArchive(data, files, partial);

    std::lock_guard<std::mutex> guard(lock_);
    if (abandoned_)
        return false;
    partialPath_.clear();
    if (result == 0 && quoraxlib::renamePath(partial, zipPath))
        return true;
    QLOG(L"Unable to create %s, error %d.", zipPath.c_str(), result);
    quoraxlib::removePath(partial);
    return false;
}

void ZipLogsJob::abandon() {
    std::lock_guard<std::mutex> guard(lock_);
    abandoned_ = true;
    if (!partialPath_.empty())
        quoraxlib::removePath(partialPath_);
    partialPath_.clear();
}

}  // namespace supporttool
