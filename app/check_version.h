// Dotted version numbers, their matching rule, and the record of which version ran last.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/version.h"
#include "quoraxlib/text.h"

// The program's fixed versions besides the application's (app/version.h): its build's (updater,
// About box, getVersion) and the native shell's ("plugin" to the UI; first-run check).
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

enum class FirstRun {
    No,
    // Nothing is recorded, or another version: the one-time relocation is due.
    Yes,
    // hasrun.txt exists but is empty, unreadable or not a version (a write that failed): not a
    // first run, since the relocation would discard the data directory; record the version again.
    RecordDamaged,
};
// An invalid version text is never a first run.
FirstRun checkForFirstRunOfVersion(const quoraxlib::tstring& version);
// Replaces hasrun.txt as a whole or not at all. When it fails and there was no record, an empty
// one is left (RecordDamaged at the next start).
bool recordFirstRunOfVersion(const quoraxlib::tstring& version);
