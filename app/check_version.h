// Dotted version numbers, their matching rule, and the record of which version ran last.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "quoraxlib/text.h"

// The program's fixed versions: the application's and its build's (updater, About box,
// getVersion) and the native shell's ("plugin" to the UI; first-run check).
inline constexpr const wchar_t* kApplicationVersion = L"3.3.0";
inline constexpr const wchar_t* kBuildVersion = L"0.1.14";
inline constexpr const wchar_t* kPluginVersion = L"1.0.186";

using Version = std::vector<std::uint32_t>;

// Pieces of decimal digits separated by "." or ","; an empty piece is 0, blanks and line
// breaks around the text are ignored, values saturate at 2,147,483,647. On failure the
// version is emptied.
bool parseVersion(const quoraxlib::tstring& text, Version& version);
// Agreement number by number over the shorter length; the empty version matches anything.
bool versionsMatch(const Version& a, const Version& b);
// "1.2.3"; the empty version gives the empty text.
quoraxlib::tstring versionToString(const Version& version);

// Whether the installed Core's version matches the required text. The installed version is read
// through the given function (pavocore's getCoreVersion), and only once the required text parsed.
bool checkCoreVersion(const quoraxlib::tstring& required, const std::function<bool(Version&)>& installedVersion);
// Whether kPluginVersion matches the required text.
bool checkPluginVersion(const quoraxlib::tstring& required);

// The data directory's hasrun.txt; empty when there is no data directory.
quoraxlib::tstring getLastRunFilePath();
bool getLastRunVersion(Version& version);
// True when the given version text has not run before (also when nothing is recorded).
bool checkForFirstRunOfVersion(const quoraxlib::tstring& version);
bool recordFirstRunOfVersion(const quoraxlib::tstring& version);
