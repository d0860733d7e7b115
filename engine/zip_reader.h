// Reading a zip archive entry by entry: move to an entry, ask its name and size, open it and
// read its bytes. One thread at a time; every call fails (false, -1 or empty) once closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/stream_reader.h"

namespace engine {

class ZipReader;
using ZipReaderRef = std::shared_ptr<ZipReader>;

class ZipReader {
public:
    virtual ~ZipReader() = default;

    // Null when the stream holds no readable zip directory (empty, truncated, not a zip).
    static ZipReaderRef create(const StreamReaderRef& stream);

    // False when there is no such entry (an empty archive has no first one).
    virtual bool moveToFirstFile() = 0;
    virtual bool moveToNextFile() = 0;
    virtual bool moveToFile(const std::wstring& fileName, bool caseSensitive) = 0;
    virtual bool close() = 0;

    // Of the current entry. The name is the stored one, read as UTF-8 ("/" separated).
    virtual std::wstring getFileName() = 0;
    // The declared uncompressed size; -1 without a current entry.
    virtual std::int64_t getFileSize() = 0;

    // An empty password opens an entry that is not encrypted.
    virtual bool openFile(const std::string& password) = 0;
    // False when the bytes read do not check out against the entry's checksum (a corrupt or
    // lying entry) or nothing is open.
    virtual bool closeFile() = 0;
    // Bytes read into buffer, 0 at the entry's end, -1 on an error.
    virtual int readFile(void* buffer, std::size_t bufferSize) = 0;
    // Uncompressed bytes read from the open entry so far; -1 when nothing is open.
    virtual std::int64_t tell() = 0;
    virtual bool eof() = 0;
};

}  // namespace engine
