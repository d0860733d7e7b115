// A source of bytes read from the start onwards, with seeking: the input of the zip reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {

class StreamReader;
using StreamReaderRef = std::shared_ptr<StreamReader>;

class StreamReader {
public:
    virtual ~StreamReader() = default;

    // A reader of the file at path (opened for binary reading); null when it cannot be opened.
    static StreamReaderRef createForFile(const std::wstring& path);

    // Up to `size` bytes; fewer at the end or on an error (then error() is true).
    virtual std::size_t read(void* buffer, std::size_t size) = 0;
    // whence is SEEK_SET, SEEK_CUR or SEEK_END; false when the position is not reachable.
    virtual bool seek(std::int64_t offset, int whence) = 0;
    virtual std::int64_t tell() = 0;
    virtual bool eof() = 0;
    virtual bool error() = 0;
};

}  // namespace engine
