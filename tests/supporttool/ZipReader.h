// Reads a whole zip archive back with minizip's unzip, for checking what the tool wrote.
#pragma once

#include <minizip/unzip.h>

#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string content;
    unsigned long dosDate = 0;
    unsigned long flag = 0;
    unsigned long method = 0;
    tm_unz time{};
};

// False when the archive cannot be opened or an entry cannot be read.
inline bool readZip(const std::string& path, std::vector<ZipEntry>& entries) {
    entries.clear();
    unzFile archive = unzOpen64(path.c_str());
    if (!archive)
        return false;
    bool ok = true;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        ZipEntry entry;
        unz_file_info64 info;
        char name[1024];
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(archive) != UNZ_OK) {
            ok = false;
            break;
        }
        entry.name = name;
        entry.dosDate = info.dosDate;
        entry.flag = info.flag;
        entry.method = info.compression_method;
        entry.time = info.tmu_date;
        char buffer[4096];
        int read;
        while ((read = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0)
            entry.content.append(buffer, static_cast<std::size_t>(read));
        if (unzCloseCurrentFile(archive) != UNZ_OK || read < 0) {
            ok = false;
            break;
        }
        entries.push_back(std::move(entry));
    }
    unzClose(archive);
    return ok;
}
