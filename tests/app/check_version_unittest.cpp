// Version texts, the matching rule, the two checks and the first-run record.
#include "app/check_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "app/appfuncs.h"
#include "app/pavocore.h"
#include "quoraxlib/directories.h"
#include "tests/core/LogCapture.h"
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
        bool firstRun;
        std::vector<std::string> texts;  // "@" stands for the record's path
    } cases[] = {
        {"1.0.186", L"1.0.186", false, {"Last run version: 1.0.186, this version: 1.0.186, is first run: false"}},
        {"1.0.186", L"1.1", true, {"Last run version: 1.0.186, this version: 1.1, is first run: true"}},
        {"1.0", L"1.0.186", false, {"Last run version: 1.0, this version: 1.0.186, is first run: false"}},
        {"\n", L"1.0.186", false, {"Last run version: , this version: 1.0.186, is first run: false"}},
        {"1.0.186\r\nrest",
         L"1.0.186",
         false,
         {"Last run version: 1.0.186, this version: 1.0.186, is first run: false"}},
        {"", L"1.0.186", true, {}},
        {"garbage", L"1.0.186", true, {"Last run version file has bad format: @"}},
        {std::nullopt, L"1.0.186", true, {"@ does not exist, returing false"}},
        {"1.0.186", L"bad!", false, {"Requested check for invalid version string: bad!"}},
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

TEST_F(VersionFiles, RecordingWritesTheTextAloneAndEndsTheFirstRun) {
    EXPECT_TRUE(checkForFirstRunOfVersion(kPluginVersion));
    EXPECT_TRUE(recordFirstRunOfVersion(kPluginVersion));
    EXPECT_EQ(TempHome::readFile(hasRun()), "1.0.186");
    EXPECT_FALSE(checkForFirstRunOfVersion(kPluginVersion));

    TempHome::writeFile(hasRun(), "an older and longer text");
    EXPECT_TRUE(recordFirstRunOfVersion(L"1.0"));
    EXPECT_EQ(TempHome::readFile(hasRun()), "1.0");
    Version version;
    EXPECT_TRUE(getLastRunVersion(version));
    EXPECT_EQ(version, (Version{1, 0}));
}

TEST_F(VersionFiles, ARecordThatCannotBeWrittenIsReported) {
    quoraxlib::createDirectoryTree(TempHome::wide(hasRun()));
    LogCapture log;
    EXPECT_FALSE(recordFirstRunOfVersion(kPluginVersion));
    EXPECT_EQ(versionTexts(log), std::vector<std::string>{"Unable to write file: " + hasRun()});
}

TEST_F(VersionFiles, WithoutADataDirectoryNothingIsWrittenAnywhere) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    quoraxlib::resetWritableDirectory();
    LogCapture log;
    EXPECT_FALSE(recordFirstRunOfVersion(kPluginVersion));
    EXPECT_TRUE(checkForFirstRunOfVersion(kPluginVersion));
    EXPECT_FALSE(quoraxlib::pathExists(L"/hasrun.txt"));
    EXPECT_EQ(versionTexts(log), (std::vector<std::string>{"Unable to write file: hasrun.txt",
                                                           "hasrun.txt does not exist, returing false"}));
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
