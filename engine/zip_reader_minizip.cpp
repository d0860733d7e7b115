// The zip reader over minizip's unzip API, reading through a StreamReader instead of a file
// name, so that the archive may come from any stream.
#include <unzip.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/zip_reader.h"
#include "quoraxlib/text.h"

namespace engine {

namespace {

// minizip's I/O table; the opaque value is the StreamReader.
StreamReader* streamOf(voidpf opaque) {
    return static_cast<StreamReader*>(opaque);
}

voidpf openStream(voidpf opaque, const void*, int) {
    return opaque;
}

uLong readStream(voidpf opaque, voidpf, void* buffer, uLong size) {
    return static_cast<uLong>(streamOf(opaque)->read(buffer, size));
}

uLong writeStream(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T tellStream(voidpf opaque, voidpf) {
    const std::int64_t position = streamOf(opaque)->tell();
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long seekStream(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        whence = SEEK_CUR;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        whence = SEEK_END;
    return streamOf(opaque)->seek(static_cast<std::int64_t>(offset), whence) ? 0 : -1;
}

int closeStream(voidpf, voidpf) {
    return 0;
}

int errorStream(voidpf opaque, voidpf) {
    return streamOf(opaque)->error() ? 1 : 0;
}

class MinizipReader final : public ZipReader {
public:
    MinizipReader(StreamReaderRef stream, unzFile zip) : stream_(std::move(stream)), zip_(zip) {}
    ~MinizipReader() override { close(); }
    MinizipReader(const MinizipReader&) = delete;
    MinizipReader& operator=(const MinizipReader&) = delete;

    bool moveToFirstFile() override { return zip_ && moved(unzGoToFirstFile(zip_)); }
    bool moveToNextFile() override { return zip_ && moved(unzGoToNextFile(zip_)); }
    bool moveToFile(const std::wstring& fileName, bool caseSensitive) override {
        const std::string name = quoraxlib::toNarrow(fileName, true);
        return zip_ && moved(unzLocateFile(zip_, name.c_str(), caseSensitive ? 1 : 2));
    }

    bool close() override {
        if (!zip_)
            return false;
        closeFile();
        const bool ok = unzClose(zip_) == UNZ_OK;
        zip_ = nullptr;
        return ok;
    }

    std::wstring getFileName() override { return current() ? name_ : std::wstring(); }
    std::int64_t getFileSize() override { return current() ? size_ : -1; }

    bool openFile(const std::string& password) override {
        if (!zip_ || open_)
            return false;
        open_ = unzOpenCurrentFilePassword(zip_, password.empty() ? nullptr : password.c_str()) == UNZ_OK;
        return open_;
    }

    bool closeFile() override {
        if (!zip_ || !open_)
            return false;
        open_ = false;
        return unzCloseCurrentFile(zip_) == UNZ_OK;
    }

    int readFile(void* buffer, std::size_t bufferSize) override {
        if (!zip_ || !open_)
            return -1;
        const unsigned chunk = bufferSize > 0x40000000u ? 0x40000000u : static_cast<unsigned>(bufferSize);
        const int read = unzReadCurrentFile(zip_, buffer, chunk);
        return read < 0 ? -1 : read;
    }

    std::int64_t tell() override { return zip_ && open_ ? static_cast<std::int64_t>(unztell64(zip_)) : -1; }
    bool eof() override { return !zip_ || !open_ || unzeof(zip_) == 1; }

private:
    bool moved(int result) {
        if (open_)
            closeFile();
        haveInfo_ = false;
        if (result != UNZ_OK)
            return false;
        return current();
    }

    // Reads the current entry's name and size once per move.
    bool current() {
        if (!zip_)
            return false;
        if (haveInfo_)
            return true;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            return false;
        std::vector<char> name(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(zip_, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK)
            return false;
        name_ = quoraxlib::toWide(std::string(name.data(), info.size_filename), true);
        size_ = static_cast<std::int64_t>(info.uncompressed_size);
        haveInfo_ = true;
        return true;
    }

    StreamReaderRef stream_;  // outlives zip_, whose I/O reads it
    unzFile zip_;
    bool open_ = false;
    bool haveInfo_ = false;
    std::wstring name_;
    std::int64_t size_ = -1;
};

}  // namespace

ZipReaderRef ZipReader::create(const StreamReaderRef& stream) {
    if (!stream)
        return nullptr;
    zlib_filefunc64_def functions{};
    functions.zopen64_file = openStream;
    functions.zread_file = readStream;
    functions.zwrite_file = writeStream;
    functions.ztell64_file = tellStream;
    functions.zseek64_file = seekStream;
    functions.zclose_file = closeStream;
    functions.zerror_file = errorStream;
    functions.opaque = stream.get();
    unzFile zip = unzOpen2_64("stream", &functions);
    if (!zip)
        return nullptr;
    return std::make_shared<MinizipReader>(stream, zip);
}

}  // namespace engine
