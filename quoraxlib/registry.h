// Registry keys named by textual paths ("HKEY_CURRENT_USER\Software\Quorax\Pavo"), with typed
// values. Results are the system's error codes (0 for success), which callers log as numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "quoraxlib/text.h"

namespace quoraxlib {

namespace registry_error {
constexpr long kSuccess = 0;
constexpr long kFileNotFound = 2;
constexpr long kPathNotFound = 3;
constexpr long kAccessDenied = 5;
constexpr long kInvalidHandle = 6;
constexpr long kNotEnoughMemory = 8;
constexpr long kDiskFull = 112;
constexpr long kBadPathName = 161;
constexpr long kMoreData = 234;
constexpr long kRegistryCorrupt = 1015;
constexpr long kRegistryIoFailed = 1016;
constexpr long kUnsupportedType = 1630;
}  // namespace registry_error

enum class RegistryRoot { ClassesRoot, CurrentConfig, CurrentUser, LocalMachine, Users };

// Value types with the system's numbers, as stored.
enum class RegistryType : std::uint32_t { String = 1, Binary = 3, Dword = 4 };

enum class RegistryAccess { Read = 1, Write = 2, ReadWrite = 3 };

struct RegistryPath {
    RegistryRoot root;
    tstring subkey;  // pieces joined with "\", empty for the root itself
};

// Root names are matched exactly ("hkcu" is no root); empty or unknown roots give nothing.
std::optional<RegistryPath> parseRegistryPath(const tstring& path);

// The long name of a root, as in "HKEY_CURRENT_USER".
const wchar_t* registryRootName(RegistryRoot root);

// One open key; destroying it closes the key. Value names compare without regard to case;
// the empty name is the key's default value.
// The largest value data a read takes; a larger value file is reported corrupt without being
// read (the program's values are a few hundred bytes; Windows itself caps values near 1 MB).
constexpr std::size_t kMaxRegistryValueBytes = std::size_t(1) << 20;

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Closes any open key first. 161 for a path with no known root, 2 for a missing key.
    long open(const tstring& path, RegistryAccess access);
    // As open, creating the key and its parents when missing.
    long create(const tstring& path, RegistryAccess access);
    void close();
    bool isOpen() const { return open_; }

    // A binary value of any length; on failure bytes is empty.
    long readBinary(const tstring& name, std::vector<std::uint8_t>& bytes) const;
    // A binary value that must be exactly sizeof(Record) bytes (234 otherwise); the record is
    // untouched on any failure.
    template <class Record>
    long readStruct(const tstring& name, Record& record) const {
        static_assert(std::is_trivially_copyable_v<Record>);
        return readExact(name, RegistryType::Binary, &record, sizeof record);
    }
    long readDword(const tstring& name, std::uint32_t& value) const;
    long readString(const tstring& name, tstring& value) const;

    // Each write replaces the value whole or leaves the old one as it was.
    long writeBinary(const tstring& name, const void* data, std::size_t size);
    long writeDword(const tstring& name, std::uint32_t value);
    long writeString(const tstring& name, const tstring& value);

    long deleteValue(const tstring& name);
    // Deletes a subkey of this key with everything below it.
    long deleteKey(const tstring& subkey);

private:
    long openKey(const tstring& path, RegistryAccess access, bool createMissing);
    long readExact(const tstring& name, RegistryType type, void* data, std::size_t size) const;
    long readValue(const tstring& name, RegistryType type, std::vector<std::uint8_t>& bytes) const;
    long writeValue(const tstring& name, RegistryType type, const void* data, std::size_t size);

    bool open_ = false;
    std::string directory_;  // the open key's handle: its directory in the store
    RegistryAccess access_ = RegistryAccess::Read;
};

// The store's top directory; XDG_CONFIG_HOME (or the home directory's .config) decides it on
// every call, so tests may point it elsewhere.
tstring getRegistryStoreDirectory();

}  // namespace quoraxlib
