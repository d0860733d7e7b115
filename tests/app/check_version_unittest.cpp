// Version texts, the matching rule, the two checks and the first-run record.
#include "app/check_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "app/appfuncs.h"
#include "app/pavocore.h"
#include "quoraxlib/directories.h"
#include "tests/core/LogCapture.h"
#include "tests/quoraxlib/SmallFileSystem.h"
#include "tests/quoraxlib/TempHome.h"

using quoraxlib::tstring;

namespace {

// The texts of this unit's lines only.
std::vector<std::string> versionTexts(const LogCapture& log) {
    std::vector<std::string> texts;
    for (const std::string& entry : log.entries()) {
        if (entry.rfind("check_version, ", 0) == 0)
            texts.push_back(entry.substr(entry.find("): ") + 3));
    }
    return texts;
}

TEST(ParseVersion, ReadsDottedDecimalPieces) {
    struct Case {
        const wchar_t* text;
        std::optional<Version> version;
    } cases[] = {
        {L" 1,2.3\r\n", Version{1, 2, 3}},
        {L"1..2", Version{1, 0, 2}},
        {L"1.2.", Version{1, 2, 0}},
        {L".", Version{0, 0}},
        {L"", Version{}},
        {L" \t\r\n", Version{}},
        {L"007.10", Version{7, 10}},
        {L"99999999999", Version{2147483647}},
        {L"2147483647.2147483648", Version{2147483647, 2147483647}},
        {L"1.2a", std::nullopt},
        {L"1.-2", std::nullopt},
        {L"1 .2", std::nullopt},
        {L"1;2", std::nullopt},
        {L"١.2", std::nullopt},  // a digit of another script
    };
    for (const Case& c : cases) {
        Version version = {5, 5};
        EXPECT_EQ(parseVersion(c.text, version), c.version.has_value()) << quoraxlib::toNarrow(c.text, true);
        EXPECT_EQ(version, c.version.value_or(Version{})) << quoraxlib::toNarrow(c.text, true);
    }
}

TEST(VersionsMatch, AgreeOverTheShorterLength) {
    struct Case {
        Version a;
        Version b;
        bool match;
    } cases[] = {
        {{1, 2}, {1, 2, 7}, true},        {{1, 2}, {1, 3}, false},           {{}, {4, 5}, true},   {{}, {}, true},
        {{1, 0, 186}, {1, 0, 186}, true}, {{1, 0, 186}, {1, 0, 187}, false}, {{2}, {1, 9}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(versionsMatch(c.a, c.b), c.match);
        EXPECT_EQ(versionsMatch(c.b, c.a), c.match);
    }
    EXPECT_EQ(versionToString({1, 0, 186}), L"1.0.186");
    EXPECT_EQ(versionToString({}), L"");
}

TEST(CheckPluginVersion, MatchesTheShellsOwnVersion) {
    struct Case {
        const wchar_t* required;
        bool result;
        std::vector<std::string> texts;
    } cases[] = {
        {L"1.0",
         true,
         {"Checking \"plugin\" version - current version = 1.0.186, required version = 1.0", "Returning true"}},
        {L"1.0.186.4",
         true,
         {"Checking \"plugin\" version - current version = 1.0.186, required version = 1.0.186.4", "Returning true"}},
        {L"1.0.187",
         false,
         {"Checking \"plugin\" version - current version = 1.0.186, required version = 1.0.187", "Returning false"}},
        {L"not a version", false, {}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(checkPluginVersion(c.required), c.result);
        EXPECT_EQ(versionTexts(log), c.texts);
    }
    EXPECT_STREQ(kPluginVersion, L"1.0.186");
}

class VersionFiles : public ::testing::Test {
protected:
    VersionFiles() {
        resetConfig();
        quoraxlib::createDirectoryTree(TempHome::wide(home_.pluginDirectory()));
    }
    ~VersionFiles() override { resetConfig(); }
    std::string hasRun() const { return home_.pluginDirectory() + "/hasrun.txt"; }
    TempHome home_;
};

TEST_F(VersionFiles, FirstRunDependsOnTheRecordedVersion) {
    struct Case {
        std::optional<std::string> recorded;
        const wchar_t* version;
        FirstRun firstRun;
        std::vector<std::string> texts;  // "@" stands for the record's path
    } cases[] = {
        {"1.0.186",
         L"1.0.186",
         FirstRun::No,
         {"Last run version: 1.0.186, this version: 1.0.186, is first run: false"}},
        {"1.0.186", L"1.1", FirstRun::Yes, {"Last run version: 1.0.186, this version: 1.1, is first run: true"}},
        {"1.0", L"1.0.186", FirstRun::No, {"Last run version: 1.0, this version: 1.0.186, is first run: false"}},
        {"\n", L"1.0.186", FirstRun::No, {"Last run version: , this version: 1.0.186, is first run: false"}},
        {"1.0.186\r\nrest",
         L"1.0.186",
         FirstRun::No,
         {"Last run version: 1.0.186, this version: 1.0.186, is first run: false"}},
        // What a write that failed leaves is no first run: the relocation would discard the data.
        {"",
         L"1.0.186",
         FirstRun::RecordDamaged,
         {"Last run version unknown, this version: 1.0.186, is first run: false"}},
        {"garbage",
         L"1.0.186",
         FirstRun::RecordDamaged,
         {"Last run version file has bad format: @",
          "Last run version unknown, this version: 1.0.186, is first run: false"}},
        {std::nullopt, L"1.0.186", FirstRun::Yes, {"@ does not exist, returing false"}},
        {"1.0.186", L"bad!", FirstRun::No, {"Requested check for invalid version string: bad!"}},
    };
    for (const Case& c : cases) {
        quoraxlib::removePath(TempHome::wide(hasRun()));
        if (c.recorded)
            TempHome::writeFile(hasRun(), *c.recorded);
        LogCapture log;
        EXPECT_EQ(checkForFirstRunOfVersion(c.version), c.firstRun) << c.recorded.value_or("(none)");
        std::vector<std::string> expected;
        for (std::string text : c.texts) {
            const auto at = text.find('@');
            if (at != std::string::npos)
                text.replace(at, 1, hasRun());
            expected.push_back(text);
        }
        EXPECT_EQ(versionTexts(log), expected) << c.recorded.value_or("(none)");
    }
}

TEST_F(VersionFiles, AnUnreadableRecordIsNoFirstRun) {
    quoraxlib::createDirectoryTree(TempHome::wide(hasRun()));
    EXPECT_EQ(checkForFirstRunOfVersion(kPluginVersion), FirstRun::RecordDamaged);
}

TEST_F(VersionFiles, RecordingWritesTheTextAloneAndEndsTheFirstRun) {
    EXPECT_EQ(checkForFirstRunOfVersion(kPluginVersion), FirstRun::Yes);
    EXPECT_TRUE(recordFirstRunOfVersion(kPluginVersion));
    EXPECT_EQ(TempHome::readFile(hasRun()), "1.0.186");
    EXPECT_EQ(checkForFirstRunOfVersion(kPluginVersion), FirstRun::No);

    TempHome::writeFile(hasRun(), "an older and longer text");
    EXPECT_TRUE(recordFirstRunOfVersion(L"1.0"));
    EXPECT_EQ(TempHome::readFile(hasRun()), "1.0");
    Version version;
    EXPECT_TRUE(getLastRunVersion(version));
    EXPECT_EQ(version, (Version{1, 0}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_.pluginDirectory()), {}), 1)
        << "no temporary file is left";
}

TEST_F(VersionFiles, ARecordThatCannotBeWrittenIsReported) {
    quoraxlib::createDirectoryTree(TempHome::wide(hasRun()));
    LogCapture log;
    EXPECT_FALSE(recordFirstRunOfVersion(kPluginVersion));
    EXPECT_EQ(versionTexts(log), std::vector<std::string>{"Unable to write version string into " + hasRun()});
    EXPECT_TRUE(std::filesystem::is_directory(hasRun()));
}

TEST_F(VersionFiles, WithoutADataDirectoryNothingIsWrittenAnywhere) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    quoraxlib::resetWritableDirectory();
    LogCapture log;
    EXPECT_FALSE(recordFirstRunOfVersion(kPluginVersion));
    EXPECT_EQ(checkForFirstRunOfVersion(kPluginVersion), FirstRun::Yes);
    EXPECT_FALSE(quoraxlib::pathExists(L"/hasrun.txt"));
    EXPECT_EQ(versionTexts(log), (std::vector<std::string>{"Unable to write file: hasrun.txt",
                                                           "hasrun.txt does not exist, returing false"}));
}

// The data directory on a disk that fills up: a record that cannot be written never turns the
// next start into a first run, and the record heals once there is space.
TEST(VersionFilesFullDisk, AFailedRecordNeverMakesTheNextStartAFirstRun) {
    const struct {
        const char* name;
        std::optional<std::string> earlier;
        FirstRun afterFailure;
        std::string leftAfterFailure;
    } cases[] = {
        {"first run", std::nullopt, FirstRun::RecordDamaged, ""},
        {"same version", "1.0.186", FirstRun::No, "1.0.186"},
        {"older version", "1.0.100", FirstRun::Yes, "1.0.100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const quoraxlib_test::SmallFileSystem disk;
        if (!disk.skipReason().empty())
            GTEST_SKIP() << disk.skipReason();
        TempHome home;
        ::setenv("XDG_DATA_HOME", disk.path().c_str(), 1);
        quoraxlib::resetWritableDirectory();
        const std::string data = quoraxlib::toNarrow(quoraxlib::getDataDirectory(), true);
        ASSERT_FALSE(data.empty());
        const std::string record = data + "/hasrun.txt";
        if (c.earlier)
            TempHome::writeFile(record, *c.earlier);
        ASSERT_TRUE(disk.fill());
        EXPECT_FALSE(recordFirstRunOfVersion(kPluginVersion));
        EXPECT_EQ(TempHome::readFile(record), c.leftAfterFailure);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 1) << "no temporary file is left";
        EXPECT_EQ(checkForFirstRunOfVersion(kPluginVersion), c.afterFailure);
        disk.freeSpace();
        EXPECT_TRUE(recordFirstRunOfVersion(kPluginVersion));
        EXPECT_EQ(TempHome::readFile(record), "1.0.186");
        EXPECT_EQ(checkForFirstRunOfVersion(kPluginVersion), FirstRun::No);
    }
}

TEST_F(VersionFiles, CoreVersionComesFromTheCoreDirectory) {
    const std::string core = home_.root() + "/core";
    TempHome::writeFile(home_.home() + "/.pavoconfig", "{\"core_directory\": \"" + core + "\"}");
    TempHome::writeFile(core + "/version.txt", "2.1.0\r\n");
    struct Case {
        const wchar_t* required;
        bool result;
        std::vector<std::string> texts;
    } cases[] = {
        {L"2.1", true, {"Checking core version - current version = 2.1.0, required version = 2.1", "Returning true"}},
        {L"2.2", false, {"Checking core version - current version = 2.1.0, required version = 2.2", "Returning false"}},
        {L"", true, {"Checking core version - current version = 2.1.0, required version = ", "Returning true"}},
        {L"2.x", false, {}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(checkCoreVersion(c.required, getCoreVersion), c.result);
        EXPECT_EQ(versionTexts(log), c.texts);
    }

    quoraxlib::removePath(TempHome::wide(core + "/version.txt"));
    LogCapture log;
    EXPECT_FALSE(checkCoreVersion(L"2.1", getCoreVersion));
    EXPECT_EQ(versionTexts(log), std::vector<std::string>{"Returning false."});
    EXPECT_TRUE(log.contains("pavocore, getCoreVersion (#): Version file does not exist: " + core + "/version.txt"));
}

}  // namespace
