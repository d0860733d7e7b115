// The one-time relocation of the data files: the newest store and the configuration survive,
// everything else in the data directory is discarded, and both are put back in their places.
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace quoraxlib {

namespace {

// The newest file called local.dat below the data directory, or empty. An unreadable
// candidate, or a newest time of 0, means none is trusted.
tstring findNewestStore(const tstring& dataDirectory) {
    std::vector<tstring> candidates;
    listFilesRecursive(
        dataDirectory, [](const tstring& path) { return splitPath(path).second == L"local.dat"; }, candidates, false);

    tstring newest;
    std::int64_t newestTime = 0;
    for (const tstring& candidate : candidates) {
        std::int64_t time = 0;
        if (!getModificationTime(candidate, time))
            return tstring();
        if (newest.empty() || time > newestTime) {
            newest = candidate;
            newestTime = time;
        }
    }
    return newestTime == 0 ? tstring() : newest;
}

}  // namespace

bool migrateDataDirectory() {
    // Without a writable directory the product directory would be "/Quorax/Pavo", a rooted
    // path here: nothing may be moved or removed there.
    if (getWritableDirectory().empty())
        return false;
    const tstring product = getProductDirectory();
    const tstring data = joinPath(product, L"Data");
    const tstring parkedStore = joinPath(product, L"local.dat");
    const tstring parkedConfig = joinPath(product, L"config.json");

    if (pathExists(parkedStore) && !removePath(parkedStore))
        return false;
    if (pathExists(parkedConfig) && !removePath(parkedConfig))
        return false;

    const tstring newest = findNewestStore(data);
    if (!newest.empty())
        renamePath(newest, parkedStore);
    const tstring config = joinPath(data, L"config.json");
    if (pathExists(config))
        renamePath(config, parkedConfig);

    bool result = true;
    // Every entry that goes is logged, the data directory's own ones too (not those of a folder it
    // links to: the link alone goes). The lines wait until the log file, which lived there, has
    // been opened again.
    std::vector<tstring> lines;
    const auto logRemoval = [&lines](const tstring& path) {
        lines.push_back(formatString(
            pathExists(path) ? L"First-run relocation could not remove %s." : L"First-run relocation removed %s.",
            path.c_str()));
    };
    if (!product.empty() && isAbsolutePath(product)) {
        std::vector<tstring> children;
        listChildren(product, children);
        for (const tstring& child : children) {
            if (child == L"local.dat" || child == L"Cache" || child == L"config.json")
                continue;
            const tstring path = joinPath(product, child);
            std::vector<tstring> entries;
            if (path == data && !isSymbolicLink(path))
                listChildren(path, entries);
            if (!removePath(path))
                result = false;
            for (const tstring& entry : entries)
                logRemoval(joinPath(path, entry));
            logRemoval(path);
        }
    }

    // Each step recreates the data directory; when that fails the files stay parked in the
    // product directory rather than land at a path built on an empty directory.
    if (pathExists(parkedStore)) {
        const tstring recreated = getDataDirectory();
        const tstring storeDirectory = joinPath(recreated, L".quorax", L"local", L"local-0");
        if (!recreated.empty() && createDirectoryTree(storeDirectory)) {
            renamePath(parkedStore, joinPath(storeDirectory, L"local.dat"));
        }
    }
    if (pathExists(parkedConfig)) {
        const tstring recreated = getDataDirectory();
        if (!recreated.empty())
            renamePath(parkedConfig, joinPath(recreated, L"config.json"));
    }
    AppReopenLogging();
    for (const tstring& line : lines)
        QLOG(L"%s", line.c_str());
    return result;
}

}  // namespace quoraxlib
