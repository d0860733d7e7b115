#include "app/minimizetotray.h"

#include <cstdint>

#include "app/programkey.h"
#include "quoraxlib/log.h"
#include "quoraxlib/registry.h"

namespace {
constexpr wchar_t kValueName[] = L"MinimizeToTray";
}  // namespace

bool AppRegGetMinimizeToTray() {
    quoraxlib::RegistryKey key;
    long error = key.open(kProgramRegistryKey, quoraxlib::RegistryAccess::Read);
    if (error != quoraxlib::registry_error::kSuccess) {
        QLOG(L"Unable to open registry key %s to load minimize to tray value, error %d.", kProgramRegistryKey,
             static_cast<int>(error));
        return false;
    }
    std::uint32_t value = 0;
    error = key.readDword(kValueName, value);
    if (error != quoraxlib::registry_error::kSuccess) {
        QLOG(L"Unable to read registry value of %s\\%s, error %d.", kProgramRegistryKey, kValueName,
             static_cast<int>(error));
        return false;
    }
    return value != 0;
}

void AppRegSetMinimizeToTray(bool value) {
    quoraxlib::RegistryKey key;
    long error = key.open(kProgramRegistryKey, quoraxlib::RegistryAccess::Write);
    if (error != quoraxlib::registry_error::kSuccess) {
        QLOG(L"Unable to open registry key %s to save minimize to tray value, error %d.", kProgramRegistryKey,
             static_cast<int>(error));
        return;
    }
    error = key.writeDword(kValueName, value ? 1 : 0);
    if (error != quoraxlib::registry_error::kSuccess)
        QLOG(L"Unable to write registry value of %s\\%s, error %d.", kProgramRegistryKey, kValueName,
             static_cast<int>(error));
}
