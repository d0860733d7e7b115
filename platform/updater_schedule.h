// When the background check is due: once a day, remembered across runs in the registry store
// under the application's key ("HKEY_CURRENT_USER\Software\<company>\<application>\Updater").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace desktop {

constexpr std::int64_t kUpdateCheckIntervalSeconds = std::int64_t{24} * 60 * 60;

// Due without an earlier check, a day after it, and when it lies in the future (the clock was
// set back: waiting for it could take years).
bool isUpdateCheckDue(std::optional<std::int64_t> lastCheck, std::int64_t now);

std::wstring updaterRegistryKey(const std::wstring& companyName, const std::wstring& appName);
// Seconds since the epoch; nothing when there is no value or it is not a number.
std::optional<std::int64_t> readLastUpdateCheck(const std::wstring& key);
// False (with a log line) when the value cannot be written.
bool writeLastUpdateCheck(const std::wstring& key, std::int64_t seconds);

}  // namespace desktop
