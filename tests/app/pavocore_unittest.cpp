// Where the Core is found, its startup module, version, descriptor and core.ini.
#include "app/pavocore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "app/appfuncs.h"
#include "quoraxlib/directories.h"
#include "tests/core/LogCapture.h"
#include "tests/quoraxlib/ProgramCopy.h"
#include "tests/quoraxlib/TempHome.h"

using quoraxlib::tstring;

namespace {

std::string n(const tstring& text) {
    return quoraxlib::toNarrow(text, true);
}

bool hasText(const LogCapture& log, const std::string& text) {
    const auto texts = log.texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The texts of this unit's lines only.
std::vector<std::string> coreTexts(const LogCapture& log) {
    std::vector<std::string> texts;
    for (const std::string& entry : log.entries()) {
        if (entry.rfind("pavocore, ", 0) == 0)
            texts.push_back(entry.substr(entry.find("): ") + 3));
    }
    return texts;
}

class CoreLocation : public ::testing::Test {
protected:
    CoreLocation() {
        resetConfig();
        resetCoreDescriptor();
        quoraxlib::createDirectoryTree(TempHome::wide(home_.pluginDirectory()));
    }
    ~CoreLocation() override {
        resetConfig();
        resetCoreDescriptor();
    }

    void configureCoreDirectory(const std::string& directory) {
        TempHome::writeFile(home_.home() + "/.pavoconfig", "{\"core_directory\": \"" + directory + "\"}");
        resetConfig();
    }
    void writeCoreIni(const std::string& content) {
        TempHome::writeFile(home_.pluginDirectory() + "/core.ini", content);
    }
    std::string includedCore() const { return n(quoraxlib::getModuleDirectory()) + "/Core"; }

    TempHome home_;
};

TEST_F(CoreLocation, CoreIniGivesTheLastInstallLocation) {
    struct Case {
        const char* content;
        std::optional<std::string> location;
    } cases[] = {
        {"[install]\nlocation=/a/b\n", "/a/b"},
        {"[install]\nlocation = /a/b  \n", "/a/b"},
        {"[ install ]\nlocation=/x\n", "/x"},
        {"[install]\r\nlocation=/x\r\n", "/x"},
        {"[install]\nlocation=/x\nlocation=/y\n", "/y"},
        {"[install]\nlocation=/x\n[other]\nlocation=/y\n", "/x"},
        {"[install]\nlocation=/Core-2.1.0/Grüße\n", "/Core-2.1.0/Grüße"},
        {"[install]\nlocation=\n", ""},
        {"[other]\nlocation=/x\n", std::nullopt},
        {"location=/x\n", std::nullopt},
        {"[install]\nLocation=/x\n", std::nullopt},
        {"[Install]\nlocation=/x\n", std::nullopt},
        {"[install\nlocation=/x\n", std::nullopt},
        {"[install]\nlocation: /x\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        writeCoreIni(c.content);
        tstring location = L"untouched";
        EXPECT_EQ(readInstalledCoreLocation(location), c.location.has_value()) << c.content;
        if (c.location) {
            EXPECT_EQ(n(location), *c.location) << c.content;
        }
    }
    quoraxlib::removePath(getCoreIniPath());
    tstring location;
    EXPECT_FALSE(readInstalledCoreLocation(location));
    EXPECT_EQ(n(getCoreIniPath()), home_.pluginDirectory() + "/core.ini");
}

TEST_F(CoreLocation, TheConfiguredDirectoryWinsUnchecked) {
    const std::string installed = home_.root() + "/installed";
    quoraxlib::createDirectoryTree(TempHome::wide(installed));
    writeCoreIni("[install]\nlocation=" + installed + "\n");
    configureCoreDirectory("/no/such/core");
    LogCapture log;
    tstring directory;
    EXPECT_TRUE(getCoreDirectory(directory));
    EXPECT_EQ(n(directory), "/no/such/core");
    for (const std::string& entry : log.entries())
        EXPECT_EQ(entry.rfind("pavocore", 0), std::string::npos) << entry;
}

TEST_F(CoreLocation, AnInstalledCoreIsUsedWhenItsDirectoryExists) {
    const std::string installed = home_.root() + "/installed";
    quoraxlib::createDirectoryTree(TempHome::wide(installed));
    writeCoreIni("[install]\nlocation=" + installed + "\n");
    LogCapture log;
    tstring directory;
    EXPECT_TRUE(getCoreDirectory(directory));
    EXPECT_EQ(n(directory), installed);
    EXPECT_TRUE(log.contains("pavocore, getCoreDirectory (#): Found an installed Core directory: " + installed));
}

TEST_F(CoreLocation, NothingFoundIsLoggedAndLeavesTheOutputAlone) {
    writeCoreIni("[install]\nlocation=" + home_.root() + "/gone\n");
    LogCapture log;
    tstring directory = L"before";
    EXPECT_FALSE(getCoreDirectory(directory));
    EXPECT_EQ(directory, L"before");
    EXPECT_EQ(coreTexts(log),
              (std::vector<std::string>{"Installed Core directory does not exist: " + home_.root() + "/gone",
                                        "No included Core directory exists at: " + includedCore()}));

    EXPECT_EQ(findStartupScript(), L"");
    EXPECT_FALSE(hasText(log, "Failed to find startup script."));
    Version version;
    EXPECT_FALSE(getCoreVersion(version));
    EXPECT_EQ(getCoreDescriptor(), L"");
}

// Run from a copy of the program that has a "Core" folder beside it, in the home that the
// test below prepared.
TEST(CoreLocationCopy, DISABLED_IncludedCoreBesideTheProgram) {
    const char* expected = std::getenv("PAVO_EXPECT_CORE");
    ASSERT_NE(expected, nullptr);
    const std::string includedCore = n(quoraxlib::getModuleDirectory()) + "/Core";
    LogCapture log;
    tstring directory;
    EXPECT_TRUE(getCoreDirectory(directory));
    EXPECT_EQ(n(directory), expected);
    if (n(directory) == includedCore) {
        EXPECT_TRUE(log.contains("pavocore, getCoreDirectory (#): Found an included Core directory: " + includedCore));
    }
}

TEST_F(CoreLocation, TheIncludedCoreComesAfterAnInstalledOne) {
    const std::string programDirectory = home_.root() + "/bin";
    quoraxlib::createDirectoryTree(TempHome::wide(programDirectory + "/Core"));
    const std::string installed = home_.root() + "/installed";
    quoraxlib::createDirectoryTree(TempHome::wide(installed));
    struct Case {
        std::string coreIni;
        std::string expected;
    } cases[] = {
        {"", programDirectory + "/Core"},
        {"[install]\nlocation=" + home_.root() + "/gone\n", programDirectory + "/Core"},
        {"[install]\nlocation=" + installed + "\n", installed},
    };
    for (const Case& c : cases) {
        writeCoreIni(c.coreIni);
        ::setenv("PAVO_EXPECT_CORE", c.expected.c_str(), 1);
        std::string output;
        EXPECT_TRUE(
            runTestInProgramCopy(programDirectory, "CoreLocationCopy.DISABLED_IncludedCoreBesideTheProgram", output))
            << output;
        ::unsetenv("PAVO_EXPECT_CORE");
    }
}

TEST_F(CoreLocation, StartupScriptIsTheFirstFormThatExists) {
    const std::string core = home_.root() + "/core";
    const std::string base = core + "/Code/quorax/startup.py";
    struct Case {
        std::vector<std::string> present;  // suffixes of base that exist
        std::vector<std::string> texts;
    } cases[] = {
        {{"", "c", "o"}, {"Found startup script: " + base}},
        {{"c", "o"}, {"Haven't found startup script yet, looked for: " + base, "Found startup script: " + base + "c"}},
        {{"o"},
         {"Haven't found startup script yet, looked for: " + base,
          "Haven't found startup script yet, looked for: " + base + "c", "Found startup script: " + base + "o"}},
        {{},
         {"Haven't found startup script yet, looked for: " + base,
          "Haven't found startup script yet, looked for: " + base + "c",
          "Haven't found startup script yet, looked for: " + base + "o", "Failed to find startup script."}},
    };
    configureCoreDirectory(core);
    for (const Case& c : cases) {
        quoraxlib::removePath(TempHome::wide(core));
        for (const std::string& suffix : c.present)
            TempHome::writeFile(base + suffix, "");
        LogCapture log;
        const tstring found = findStartupScript();
        EXPECT_EQ(n(found), c.present.empty() ? "" : base + c.present.front());
        EXPECT_EQ(coreTexts(log), c.texts);
    }
}

TEST_F(CoreLocation, VersionIsTheFirstLineOfVersionTxt) {
    const std::string core = home_.root() + "/core";
    configureCoreDirectory(core);
    const std::string path = core + "/version.txt";
    struct Case {
        std::optional<std::string> content;
        std::optional<Version> version;
        const char* text;
    } cases[] = {
        {"1.2.3\r\n", Version{1, 2, 3}, nullptr},
        {"2.0\nnot a version\n", Version{2, 0}, nullptr},
        {"\n", Version{}, nullptr},
        {"", std::nullopt, "Version file has bad format: "},
        {"1.2a\n", std::nullopt, "Version file has bad format: "},
        {std::nullopt, std::nullopt, "Version file does not exist: "},
    };
    for (const Case& c : cases) {
        quoraxlib::removePath(TempHome::wide(path));
        if (c.content)
            TempHome::writeFile(path, *c.content);
        LogCapture log;
        Version version = {9};
        EXPECT_EQ(getCoreVersion(version), c.version.has_value());
        EXPECT_EQ(version, c.version.value_or(Version{9}));
        if (c.text) {
            EXPECT_TRUE(hasText(log, c.text + path)) << c.text;
        }
    }
}

TEST_F(CoreLocation, DescriptorIsTrimmedWithCrLfLinesAndKept) {
    const std::string core = home_.root() + "/core";
    configureCoreDirectory(core);
    const std::string path = core + "/git-descriptor.txt";
    struct Case {
        std::string content;
        const wchar_t* descriptor;
    } cases[] = {
        {"1.2-3-gabc\n", L"1.2-3-gabc"},
        {"a\nb", L"a\r\nb"},
        {" \r\n x \n", L"x"},
        {"a\r\nb\r\n", L"a\r\nb"},                  // CR LF line ends read as LF
        {"a\rb", L"a\rb"},                          // a lone CR is no line end
        {std::string(1022, 'x') + "é\n", nullptr},  // a character across the first read's end
    };
    for (const Case& c : cases) {
        resetCoreDescriptor();
        TempHome::writeFile(path, c.content);
        const tstring expected = c.descriptor ? tstring(c.descriptor) : tstring(1022, L'x') + L"é";
        EXPECT_EQ(getCoreDescriptor(), expected);
    }

    TempHome::writeFile(path, "changed");
    EXPECT_EQ(getCoreDescriptor(), tstring(1022, L'x') + L"é");
    resetCoreDescriptor();
    EXPECT_EQ(getCoreDescriptor(), L"changed");
}

TEST_F(CoreLocation, AMissingDescriptorIsNotKept) {
    const std::string core = home_.root() + "/core";
    configureCoreDirectory(core);
    EXPECT_EQ(getCoreDescriptor(), L"");
    TempHome::writeFile(core + "/git-descriptor.txt", "late");
    EXPECT_EQ(getCoreDescriptor(), L"late");
}

}  // namespace
