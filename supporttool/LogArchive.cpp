#include "supporttool/LogArchive.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include <minizip/zip.h>
#include <zlib.h>

#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace supporttool {

using quoraxlib::tstring;

namespace {

constexpr std::size_t kCopyBufferSize = 16384;
constexpr unsigned long kUtf8NamesFlag = 1u << 11;
constexpr long long kZip64Threshold = 0xFFFFFFFFll;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A DOS date and time from a local calendar time, clamped to the range the format can hold
// (1980 to 2107, seconds in steps of two) rather than letting the year spill into other fields.
unsigned long dosDateTime(const std::tm& local) {
    if (local.tm_year < 80)
        return (1u << 5 | 1u) << 16;
    if (local.tm_year > 207)
        return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
    const unsigned long date =
        static_cast<unsigned long>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    const unsigned long time = static_cast<unsigned long>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return date << 16 | time;
}

// 0 when the file cannot be found; minizip then falls back to its zeroed calendar fields.
unsigned long entryTime(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    std::tm local{};
    if (!::localtime_r(&info.st_mtime, &local))
        return 0;
    return dosDateTime(local);
}

std::string entryName(const tstring& relativePath) {
    const auto start = relativePath.find_first_not_of(L"/\\");
    return start == tstring::npos ? std::string() : quoraxlib::toNarrow(relativePath.substr(start), true);
}

// The file's size by seeking to its end, or -1.
long long fileSize(std::FILE* file) {
    if (::fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t size = ::ftello(file);
    if (::fseeko(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

int addFile(zipFile archive, const tstring& full, const tstring& relative, char* buffer) {
    const std::string path = quoraxlib::toNarrow(full, true);
    zip_fileinfo info{};
    info.dosDate = entryTime(path);

    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        QLOG(L"Unable to open %s.", full.c_str());
        return kArchiveFileError;
    }
    const int zip64 = fileSize(file.get()) >= kZip64Threshold ? 1 : 0;

    int result = zipOpenNewFileInZip4_64(archive, entryName(relative).c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                         Z_DEFAULT_STRATEGY, nullptr, 0, 0, kUtf8NamesFlag, zip64);
    if (result != ZIP_OK)
        return result;
    for (;;) {
        const std::size_t read = std::fread(buffer, 1, kCopyBufferSize, file.get());
        if (read < kCopyBufferSize && std::ferror(file.get())) {
            QLOG(L"Unable to read %s.", full.c_str());
            return kArchiveFileError;
        }
        if (read > 0) {
            result = zipWriteInFileInZip(archive, buffer, static_cast<unsigned>(read));
            if (result != ZIP_OK)
                return result;
        }
        if (read < kCopyBufferSize)
            break;
    }
    return zipCloseFileInZip(archive);
}

}  // namespace

int writeArchive(const tstring& dataDirectory, const std::vector<tstring>& files, const tstring& zipPath) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
    if (!buffer)
        return kArchiveInternalError;
    zipFile archive = zipOpen64(quoraxlib::toNarrow(zipPath, true).c_str(), APPEND_STATUS_CREATE);
    if (!archive) {
        QLOG(L"Unable to create %s.", zipPath.c_str());
        return kArchiveFileError;
    }
    int result = ZIP_OK;
    for (const tstring& relative : files) {
        result = addFile(archive, quoraxlib::joinPath(dataDirectory, relative), relative, buffer.get());
        if (result != ZIP_OK)
            break;
    }
    if (zipClose(archive, nullptr) != ZIP_OK)
        return kArchiveInternalError;
    return result;
}

}  // namespace supporttool
