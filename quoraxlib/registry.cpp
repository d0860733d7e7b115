// Registry paths and the typed value operations shared by every store.
#include "quoraxlib/registry.h"

#include <algorithm>
#include <array>

namespace quoraxlib {

namespace {

struct RootName {
    const wchar_t* name;
    RegistryRoot root;
};

// Lookup order; names are case-sensitive.
constexpr std::array<RootName, 10> kRootNames = {{
    {L"HKEY_CLASSES_ROOT", RegistryRoot::ClassesRoot},
    {L"HKCR", RegistryRoot::ClassesRoot},
    {L"HKEY_CURRENT_CONFIG", RegistryRoot::CurrentConfig},
    {L"HKCC", RegistryRoot::CurrentConfig},
    {L"HKEY_CURRENT_USER", RegistryRoot::CurrentUser},
    {L"HKCU", RegistryRoot::CurrentUser},
    {L"HKEY_LOCAL_MACHINE", RegistryRoot::LocalMachine},
    {L"HKLM", RegistryRoot::LocalMachine},
    {L"HKEY_USERS", RegistryRoot::Users},
    {L"HKU", RegistryRoot::Users},
}};

}  // namespace

std::optional<RegistryPath> parseRegistryPath(const tstring& path) {
    const std::vector<tstring> pieces = split(path, L"\\\\+");
    if (pieces.empty())
        return std::nullopt;
    for (const RootName& entry : kRootNames) {
        if (pieces.front() != entry.name)
            continue;
        const std::vector<tstring> rest(pieces.begin() + 1, pieces.end());
        return RegistryPath{entry.root, joinStrings(L"\\", rest)};
    }
    return std::nullopt;
}

const wchar_t* registryRootName(RegistryRoot root) {
    for (const RootName& entry : kRootNames) {
        if (entry.root == root)
            return entry.name;
    }
    return L"";
}

long RegistryKey::open(const tstring& path, RegistryAccess access) {
    return openKey(path, access, false);
}

long RegistryKey::create(const tstring& path, RegistryAccess access) {
    return openKey(path, access, true);
}

long RegistryKey::readBinary(const tstring& name, std::vector<std::uint8_t>& bytes) const {
    return readValue(name, RegistryType::Binary, bytes);
}

long RegistryKey::readDword(const tstring& name, std::uint32_t& value) const {
    std::array<std::uint8_t, 4> bytes{};
    const long error = readExact(name, RegistryType::Dword, bytes.data(), bytes.size());
    if (error == registry_error::kSuccess) {
        value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
                std::uint32_t{bytes[3]} << 24;
    }
    return error;
}

long RegistryKey::readString(const tstring& name, tstring& value) const {
    std::vector<std::uint8_t> bytes;
    const long error = readValue(name, RegistryType::String, bytes);
    if (error == registry_error::kSuccess)
        value = toWide(std::string(bytes.begin(), bytes.end()), true);
    return error;
}

long RegistryKey::writeBinary(const tstring& name, const void* data, std::size_t size) {
    return writeValue(name, RegistryType::Binary, data, size);
}

long RegistryKey::writeDword(const tstring& name, std::uint32_t value) {
    const std::array<std::uint8_t, 4> bytes = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                               static_cast<std::uint8_t>(value >> 16),
                                               static_cast<std::uint8_t>(value >> 24)};
    return writeValue(name, RegistryType::Dword, bytes.data(), bytes.size());
}

long RegistryKey::writeString(const tstring& name, const tstring& value) {
    const std::string bytes = toNarrow(value, true);
    return writeValue(name, RegistryType::String, bytes.data(), bytes.size());
}

}  // namespace quoraxlib
