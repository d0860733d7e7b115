// The registry as a file store: a directory per key, a file per value holding a 4-byte
// little-endian type and the data. Names are case-folded and percent-encoded, so "." and
// ".." never name a directory and two spellings of one name meet in one file.
#include "quoraxlib/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cwctype>
#include <new>

#include "quoraxlib/directories.h"

namespace quoraxlib {

namespace {

constexpr std::size_t kHeaderSize = 4;

// Folding follows the Unicode tables of C.UTF-8, whatever the process locale says.
locale_t foldingLocale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

wchar_t foldCase(wchar_t c) {
    const locale_t locale = foldingLocale();
    if (locale)
        return static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), locale));
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool isPlainByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

std::string encodeName(const tstring& name) {
    if (name.empty())
        return "@";
    tstring folded;
    folded.reserve(name.size());
    for (wchar_t c : name)
        folded += foldCase(c);
    const std::string bytes = toNarrow(folded, true);
    const bool dotName = bytes == "." || bytes == "..";
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : bytes) {
        if (isPlainByte(c) && !dotName) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return encoded;
}

long errorFromErrno(int error) {
    switch (error) {
        case 0: return registry_error::kRegistryIoFailed;
        case ENOENT:
        case ENOTDIR: return registry_error::kFileNotFound;
        case EACCES:
        case EPERM:
        case EROFS: return registry_error::kAccessDenied;
        case ENOMEM: return registry_error::kNotEnoughMemory;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return registry_error::kDiskFull;
        default: return registry_error::kRegistryIoFailed;
    }
}

bool allows(RegistryAccess granted, RegistryAccess wanted) {
    return (static_cast<int>(granted) & static_cast<int>(wanted)) != 0;
}

// The key directories below a subkey text; empty pieces (from "a\\b" or a trailing "\") drop.
std::string subkeyDirectory(const std::string& base, const tstring& subkey) {
    std::string directory = base;
    for (const tstring& piece : split(subkey, L"\\\\+")) {
        if (!piece.empty()) {
            directory += '/';
            directory += encodeName(piece);
        }
    }
    return directory;
}

// Moves all size bytes with read or write, resuming after a signal; false on an error or an end
// of file before the last byte.
template <typename Byte, typename Transfer>
bool transferFully(Transfer transfer, int fd, Byte* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t count = transfer(fd, bytes, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

bool readFully(int fd, void* data, std::size_t size) {
    return transferFully(::read, fd, static_cast<std::uint8_t*>(data), size);
}

bool writeFully(int fd, const void* data, std::size_t size) {
    return transferFully(::write, fd, static_cast<const std::uint8_t*>(data), size);
}

// An open value file, positioned after its type, with the size of its data.
class ValueFile {
public:
    ~ValueFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    long open(const std::string& path, RegistryType expected) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0)
            return errorFromErrno(errno);
        struct stat info;
        if (::fstat(fd_, &info) != 0)
            return errorFromErrno(errno);
        // A subkey of the same name is not a value.
        if (!S_ISREG(info.st_mode))
            return registry_error::kFileNotFound;
        if (static_cast<std::size_t>(info.st_size) < kHeaderSize)
            return registry_error::kRegistryCorrupt;
        std::uint8_t header[kHeaderSize];
        if (!readFully(fd_, header, sizeof header))
            return registry_error::kRegistryIoFailed;
        const std::uint32_t type = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                                   std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
        if (type != static_cast<std::uint32_t>(expected))
            return registry_error::kUnsupportedType;
        size_ = static_cast<std::size_t>(info.st_size) - kHeaderSize;
        if (size_ > kMaxRegistryValueBytes)
            return registry_error::kRegistryCorrupt;
        return registry_error::kSuccess;
    }

    std::size_t size() const { return size_; }

    long read(void* data, std::size_t size) const {
        return readFully(fd_, data, size) ? registry_error::kSuccess : registry_error::kRegistryIoFailed;
    }

private:
    int fd_ = -1;
    std::size_t size_ = 0;
};

}  // namespace

tstring getRegistryStoreDirectory() {
    const tstring configHome = getConfigHomeDirectory();
    return configHome.empty() ? tstring() : joinPath(configHome, L"Quorax", L"registry");
}

RegistryKey::~RegistryKey() {
    close();
}

void RegistryKey::close() {
    open_ = false;
    directory_.clear();
}

long RegistryKey::openKey(const tstring& path, RegistryAccess access, bool createMissing) {
    close();
    const std::optional<RegistryPath> parsed = parseRegistryPath(path);
    if (!parsed)
        return registry_error::kBadPathName;
    const tstring store = getRegistryStoreDirectory();
    if (store.empty())
        return registry_error::kPathNotFound;

    const std::string rootDirectory = toNarrow(joinPath(store, registryRootName(parsed->root)), true);
    const std::string directory = subkeyDirectory(rootDirectory, parsed->subkey);
    if (createMissing) {
        errno = 0;
        if (!createPrivateDirectoryTree(toWide(directory, true)))
            return errorFromErrno(errno);
    }
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0)
        return errorFromErrno(errno);
    // A value file of the same name stands where the key would be.
    if (!S_ISDIR(info.st_mode)) {
        return createMissing ? registry_error::kRegistryIoFailed : registry_error::kFileNotFound;
    }
    int mode = X_OK;
    if (allows(access, RegistryAccess::Read))
        mode |= R_OK;
    if (allows(access, RegistryAccess::Write))
        mode |= W_OK;
    if (::access(directory.c_str(), mode) != 0)
        return registry_error::kAccessDenied;

    open_ = true;
    directory_ = directory;
    access_ = access;
    return registry_error::kSuccess;
}

long RegistryKey::readValue(const tstring& name, RegistryType type, std::vector<std::uint8_t>& bytes) const {
    bytes.clear();
    if (!open_)
        return registry_error::kInvalidHandle;
    if (!allows(access_, RegistryAccess::Read))
        return registry_error::kAccessDenied;
    ValueFile file;
    const long error = file.open(directory_ + "/" + encodeName(name), type);
    if (error != registry_error::kSuccess)
        return error;
    try {
        bytes.resize(file.size());
    } catch (const std::bad_alloc&) {
        return registry_error::kNotEnoughMemory;
    }
    const long readError = file.read(bytes.data(), bytes.size());
    if (readError != registry_error::kSuccess)
        bytes.clear();
    return readError;
}

long RegistryKey::readExact(const tstring& name, RegistryType type, void* data, std::size_t size) const {
    if (!open_)
        return registry_error::kInvalidHandle;
    if (!allows(access_, RegistryAccess::Read))
        return registry_error::kAccessDenied;
    ValueFile file;
    const long error = file.open(directory_ + "/" + encodeName(name), type);
    if (error != registry_error::kSuccess)
        return error;
    if (file.size() != size)
        return registry_error::kMoreData;
    // Read aside first, so that a failed read leaves the caller's record as it was.
    std::vector<std::uint8_t> bytes(size);
    const long readError = file.read(bytes.data(), bytes.size());
    if (readError == registry_error::kSuccess && size > 0)
        std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(data));
    return readError;
}

long RegistryKey::writeValue(const tstring& name, RegistryType type, const void* data, std::size_t size) {
    if (!open_)
        return registry_error::kInvalidHandle;
    if (!allows(access_, RegistryAccess::Write))
        return registry_error::kAccessDenied;

    // "#" never appears in an encoded name, so the temporary file cannot shadow a value.
    std::string temporary = directory_ + "/#XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errorFromErrno(errno);

    const auto code = static_cast<std::uint32_t>(type);
    const std::uint8_t header[kHeaderSize] = {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
                                              static_cast<std::uint8_t>(code >> 16),
                                              static_cast<std::uint8_t>(code >> 24)};
    bool written = writeFully(fd, header, sizeof header) && writeFully(fd, data, size) && ::fsync(fd) == 0;
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), (directory_ + "/" + encodeName(name)).c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return errorFromErrno(error);
    }
    return registry_error::kSuccess;
}

long RegistryKey::deleteValue(const tstring& name) {
    if (!open_)
        return registry_error::kInvalidHandle;
    if (!allows(access_, RegistryAccess::Write))
        return registry_error::kAccessDenied;
    const std::string path = directory_ + "/" + encodeName(name);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return errorFromErrno(errno);
    if (!S_ISREG(info.st_mode))
        return registry_error::kFileNotFound;
    return ::unlink(path.c_str()) == 0 ? registry_error::kSuccess : errorFromErrno(errno);
}

long RegistryKey::deleteKey(const tstring& subkey) {
    if (!open_)
        return registry_error::kInvalidHandle;
    if (!allows(access_, RegistryAccess::Write))
        return registry_error::kAccessDenied;
    const std::string path = subkeyDirectory(directory_, subkey);
    if (path == directory_)
        return registry_error::kBadPathName;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return errorFromErrno(errno);
    if (!S_ISDIR(info.st_mode))
        return registry_error::kFileNotFound;
    return removePath(toWide(path, true)) ? registry_error::kSuccess : registry_error::kRegistryIoFailed;
}

}  // namespace quoraxlib
