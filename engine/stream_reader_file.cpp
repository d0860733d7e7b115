#include <cstdio>

#include "engine/stream_reader.h"
#include "quoraxlib/text.h"

namespace engine {

namespace {

class FileStreamReader final : public StreamReader {
public:
    explicit FileStreamReader(std::FILE* file) : file_(file) {}
    ~FileStreamReader() override { std::fclose(file_); }
    FileStreamReader(const FileStreamReader&) = delete;
    FileStreamReader& operator=(const FileStreamReader&) = delete;

    std::size_t read(void* buffer, std::size_t size) override { return std::fread(buffer, 1, size, file_); }
    bool seek(std::int64_t offset, int whence) override {
        return ::fseeko(file_, static_cast<off_t>(offset), whence) == 0;
    }
    std::int64_t tell() override { return static_cast<std::int64_t>(::ftello(file_)); }
    bool eof() override { return std::feof(file_) != 0; }
    bool error() override { return std::ferror(file_) != 0; }

private:
    std::FILE* file_;
};

}  // namespace

StreamReaderRef StreamReader::createForFile(const std::wstring& path) {
    std::FILE* file = std::fopen(quoraxlib::toNarrow(path, true).c_str(), "rb");
    if (!file)
        return nullptr;
    return std::make_shared<FileStreamReader>(file);
}

}  // namespace engine
