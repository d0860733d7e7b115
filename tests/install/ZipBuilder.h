// Builds small zip archives for tests with minizip's writer, including ones no archiver would
// make: names that climb out, absolute names, entries that lie about their size.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string content;
    // Stored raw with this uncompressed size and the content's checksum in the directory
    // (negative: written normally, deflated).
    long declaredSize = -1;
};

inline bool writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        const bool raw = entry.declaredSize >= 0;
        ok = ok &&
             zipOpenNewFileInZip2_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     raw ? 0 : Z_DEFLATED, raw ? 0 : Z_DEFAULT_COMPRESSION, raw ? 1 : 0, 0) == ZIP_OK;
        ok = ok &&
             (entry.content.empty() ||
              zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) == ZIP_OK);
        if (raw) {
            const uLong crc =
                crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size()));
            ok = ok && zipCloseFileInZipRaw64(zip, static_cast<ZPOS64_T>(entry.declaredSize), crc) == ZIP_OK;
        } else {
            ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
        }
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}
