#include "platform/credentials.h"

#include "app/programkey.h"
#include "platform/protect.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"
#include "quoraxlib/registry.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace desktop {
namespace {

using quoraxlib::RegistryAccess;
using quoraxlib::RegistryKey;
using quoraxlib::tstring;

const wchar_t* const kValueName = L"Credentials";
constexpr long kNotFound = quoraxlib::registry_error::kFileNotFound;

// Owns plain text holding a password and wipes it on every way out.
struct SecretBytes {
    Bytes bytes;
    ~SecretBytes() { wipeBytes(bytes); }
};

std::string untilZero(const Bytes& bytes, size_t from) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, bytes.size()));
    return std::string(begin, std::find(begin, bytes.end(), 0));
}

bool readOldFile(const tstring& path, Bytes& bytes) {
    std::ifstream file(quoraxlib::toNarrow(path, true), std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

std::vector<unsigned char> buildCredentialsPlain(const tstring& account, const tstring& password) {
    const std::string narrowAccount = quoraxlib::toNarrow(account, true);
    const std::string narrowPassword = quoraxlib::toNarrow(password, true);
    Bytes plain(narrowAccount.begin(), narrowAccount.end());
    plain.push_back(0);
    plain.insert(plain.end(), narrowPassword.begin(), narrowPassword.end());
    plain.push_back(0);
    return plain;
}

bool splitCredentialsPlain(const std::vector<unsigned char>& plain, tstring& account, tstring& password) {
    const auto zero = std::find(plain.begin(), plain.end(), 0);
    if (zero == plain.end())
        return false;
    account = quoraxlib::toWide(std::string(plain.begin(), zero), true);
    password = quoraxlib::toWide(untilZero(plain, static_cast<size_t>(zero - plain.begin()) + 1), true);
    return true;
}

tstring oldCredentialsFilePath(const tstring& account) {
    if (account.empty() || account == L"." || account == L".." ||
        account.find_first_of(tstring(L"/\0", 2)) != tstring::npos)
        return {};
    const tstring profile = quoraxlib::getHomeDirectory();
    if (profile.empty())
        return {};
    return quoraxlib::joinPath(profile, account) + L".pavop";
}

bool setCredentials(const tstring& account, const tstring& password) {
    SecretBytes plain{buildCredentialsPlain(account, password)};
    Bytes sealed;
    unsigned error = 0;
    if (!protectData(plain.bytes, sealed, error)) {
        QLOG(L"Failed to encrupt data, error %u.", error);
        return false;
    }
    RegistryKey key;
    long result = key.create(kProgramRegistryKey, RegistryAccess::Write);
    if (result != 0) {
        QLOG(L"Unable to open registry key for write: %s, error: %ld", kProgramRegistryKey, result);
        return false;
    }
    result = key.writeBinary(kValueName, sealed.data(), sealed.size());
    if (result != 0) {
        QLOG(L"Failed to set binary registry value %s\\%s, error code %ld", kProgramRegistryKey, kValueName, result);
        return false;
    }
    return true;
}

tstring getPassword(const tstring& account) {
    if (account.empty())
        return {};

    SecretBytes sealed;
    const tstring oldPath = oldCredentialsFilePath(account);
    const bool fromOldFile = !oldPath.empty() && readOldFile(oldPath, sealed.bytes);
    if (!fromOldFile) {
        RegistryKey key;
        long result = key.open(kProgramRegistryKey, RegistryAccess::Read);
        if (result != 0) {
            if (result != kNotFound)
                QLOG(L"Error opening registry key %s, error %ld", kProgramRegistryKey, result);
            return {};
        }
        result = key.readBinary(kValueName, sealed.bytes);
        if (result != 0) {
            if (result != kNotFound)
                QLOG(L"Error getting registry value %s\\%s, error code %ld", kProgramRegistryKey, kValueName, result);
            return {};
        }
    }

    SecretBytes plain;
    if (!unprotectData(sealed.bytes, plain.bytes)) {
        QLOG(L"Unable to decrypt user's credentials.");
        return {};
    }

    if (fromOldFile) {
        const tstring password = quoraxlib::toWide(untilZero(plain.bytes, 0), false);
        // The old file goes only once its password is safely in the new place.
        if (setCredentials(account, password))
            std::remove(quoraxlib::toNarrow(oldPath, true).c_str());
        return password;
    }

    tstring storedAccount, password;
    if (!splitCredentialsPlain(plain.bytes, storedAccount, password) || storedAccount != account)
        return {};
    return password;
}

void deleteCredentials(const tstring&) {
    RegistryKey key;
    long result = key.open(kProgramRegistryKey, RegistryAccess::Write);
    if (result != 0)
        result = quoraxlib::registry_error::kInvalidHandle;
    else
        result = key.deleteValue(kValueName);
    if (result != 0)
        QLOG(L"Unable to delete registry value: %s\\%s, error code %ld", kProgramRegistryKey, kValueName, result);
}

}  // namespace desktop
