// Reading, merging and converting the configuration files.
#include "app/appfuncs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "quoraxlib/directories.h"
#include "tests/core/LogCapture.h"
#include "tests/quoraxlib/ProgramCopy.h"
#include "tests/quoraxlib/TempHome.h"

using quoraxlib::tstring;

namespace {

constexpr const char* kDefaultUi = "pavo://resources/index.html";

std::string n(const tstring& text) {
    return quoraxlib::toNarrow(text, true);
}

std::vector<std::string> configTexts(const LogCapture& log) {
    std::vector<std::string> texts;
    for (const std::string& entry : log.entries()) {
        if (entry.rfind("appfuncs, ", 0) == 0)
            texts.push_back(entry.substr(entry.find("): ") + 3));
    }
    return texts;
}

struct Settings {
    std::string uiUrl;
    std::string coreDirectory;
    std::string updateUrl;
    bool debug;
};

Settings currentSettings() {
    return {n(getUiUrlSetting()), n(getCoreDirectorySetting()), n(getUpdateUrlSetting()), getDebugSetting()};
}

void expectSettings(const Settings& actual, const Settings& expected, const std::string& what) {
    EXPECT_EQ(actual.uiUrl, expected.uiUrl) << what;
    EXPECT_EQ(actual.coreDirectory, expected.coreDirectory) << what;
    EXPECT_EQ(actual.updateUrl, expected.updateUrl) << what;
    EXPECT_EQ(actual.debug, expected.debug) << what;
}

class Config : public ::testing::Test {
protected:
    Config() {
        resetConfig();
        quoraxlib::createDirectoryTree(TempHome::wide(home_.pluginDirectory()));
    }
    ~Config() override { resetConfig(); }

    std::string dataConfig() const { return home_.pluginDirectory() + "/config.json"; }
    std::string homeConfig() const { return home_.home() + "/.pavoconfig"; }
    // "@data" and "@home" in expected log texts stand for the two files' paths.
    std::string expand(std::string text) const {
        for (const auto& [marker, path] : {std::pair{std::string("@data"), dataConfig()}, {"@home", homeConfig()}}) {
            const auto at = text.find(marker);
            if (at != std::string::npos)
                text.replace(at, marker.size(), path);
        }
        return text;
    }

    TempHome home_;
};

TEST_F(Config, FilesMergeAndConvertAsTheJsonLibraryDoes) {
    const std::string conversionError = "Error in processing config file(s), probably a required value is missing: ";
    struct Case {
        const char* what;
        std::optional<std::string> data;
        std::optional<std::string> home;
        Settings expected;
        std::vector<std::string> texts;
    } cases[] = {
        {"no files",
         std::nullopt,
         std::nullopt,
         {kDefaultUi, "", "", false},
         {std::string("Using UI url: ") + kDefaultUi}},
        {"home overrides data key by key",
         R"({"ui_url": "pavo://resources/a.html", "update_url": "https://u/appcast.xml", "debug": true})",
         R"({"ui_url": "pavo://resources/b.html", "core_directory": "/dev/core"})",
         {"pavo://resources/b.html", "/dev/core", "https://u/appcast.xml", true},
         {"Using UI url: pavo://resources/b.html"}},
        {"a top level that is no object is skipped",
         R"({"debug": 1})",
         R"(["ui_url", "x"])",
         {kDefaultUi, "", "", true},
         {"Error in processesing config file @home, probably incorrect format.",
          std::string("Using UI url: ") + kDefaultUi}},
        {"comments, trailing text and repeated keys",
         "// developer settings\n{ /* UI */ \"ui_url\": \"pavo://x\", \"ui_url\": \"pavo://y\" } trailing",
         std::nullopt,
         {"pavo://y", "", "", false},
         {"Using UI url: pavo://y"}},
        {"numbers, booleans and null become texts",
         R"({"ui_url": null, "core_directory": 5, "update_url": true, "debug": null})",
         std::nullopt,
         {"", "5", "true", false},
         {"Using UI url: "}},
        {"a non-zero number turns debug on",
         R"({"debug": 2.5})",
         std::nullopt,
         {kDefaultUi, "", "", true},
         {std::string("Using UI url: ") + kDefaultUi}},
        {"a string for debug",
         R"({"debug": "yes", "core_directory": "/c", "update_url": "https://u"})",
         std::nullopt,
         {kDefaultUi, "/c", "https://u", false},
         {conversionError + "Value is not convertible to bool.", std::string("Using UI url: ") + kDefaultUi}},
        {"an array for ui_url stops before debug",
         R"({"ui_url": ["a"], "debug": true, "core_directory": "/c"})",
         std::nullopt,
         {"", "/c", "", false},
         {conversionError + "Type is not convertible to string", "Using UI url: "}},
        {"an object or array for core_directory and update_url counts as absent",
         R"({"core_directory": {"a": 1}, "update_url": [1]})",
         std::nullopt,
         {kDefaultUi, "", "", false},
         {conversionError + "Type is not convertible to string", conversionError + "Type is not convertible to string",
          std::string("Using UI url: ") + kDefaultUi}},
        {"texts are UTF-8",
         R"({"core_directory": "/home/jürgen/✉"})",
         std::nullopt,
         {kDefaultUi, "/home/jürgen/✉", "", false},
         {std::string("Using UI url: ") + kDefaultUi}},
    };
    for (const Case& c : cases) {
        quoraxlib::removePath(TempHome::wide(dataConfig()));
        quoraxlib::removePath(TempHome::wide(homeConfig()));
        if (c.data)
            TempHome::writeFile(dataConfig(), *c.data);
        if (c.home)
            TempHome::writeFile(homeConfig(), *c.home);
        resetConfig();
        LogCapture log;
        expectSettings(currentSettings(), c.expected, c.what);
        std::vector<std::string> expected;
        for (const std::string& text : c.texts)
            expected.push_back(expand(text));
        EXPECT_EQ(configTexts(log), expected) << c.what;
    }
}

TEST_F(Config, AStoppedReadStoresNothingAndIsTriedAgain) {
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::string text;
    } cases[] = {
        {"malformed JSON", [&] { TempHome::writeFile(dataConfig(), "{\"debug\": tru"); },
         "Error parsing config file @data: "},
        {"unreadable file", [&] { quoraxlib::createDirectoryTree(TempHome::wide(homeConfig())); },
         "Unable to open config file: @home"},
    };
    for (const Case& c : cases) {
        quoraxlib::removePath(TempHome::wide(dataConfig()));
        quoraxlib::removePath(TempHome::wide(homeConfig()));
        resetConfig();
        TempHome::writeFile(home_.pluginDirectory() + "/ignored", "");
        c.breakIt();
        {
            LogCapture log;
            expectSettings(currentSettings(), {"", "", "", false}, c.what);
            const std::vector<std::string> texts = configTexts(log);
            ASSERT_FALSE(texts.empty()) << c.what;
            EXPECT_EQ(texts.front().rfind(expand(c.text), 0), 0u) << texts.front();
            // Every getter tried again, and failed again, on its own.
            EXPECT_EQ(texts.size(), 4u) << c.what;
        }
        quoraxlib::removePath(TempHome::wide(dataConfig()));
        quoraxlib::removePath(TempHome::wide(homeConfig()));
        TempHome::writeFile(homeConfig(), R"({"debug": true})");
        LogCapture log;
        expectSettings(currentSettings(), {kDefaultUi, "", "", true}, c.what);
        EXPECT_EQ(configTexts(log), std::vector<std::string>{std::string("Using UI url: ") + kDefaultUi});
    }
}

TEST_F(Config, ACompleteReadIsKept) {
    TempHome::writeFile(homeConfig(), R"({"ui_url": "pavo://first"})");
    EXPECT_EQ(getUiUrlSetting(), L"pavo://first");
    TempHome::writeFile(homeConfig(), R"({"ui_url": "pavo://second"})");
    LogCapture log;
    readConfig();
    EXPECT_EQ(getUiUrlSetting(), L"pavo://first");
    EXPECT_TRUE(configTexts(log).empty());
}

TEST_F(Config, ConcurrentCallersSeeOneCompleteRead) {
    TempHome::writeFile(homeConfig(), R"({"ui_url": "pavo://shared", "debug": true})");
    LogCapture log;
    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = n(getUiUrlSetting()) + (getDebugSetting() ? "+debug" : ""); });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& value : seen)
        EXPECT_EQ(value, "pavo://shared+debug");
    EXPECT_EQ(configTexts(log), std::vector<std::string>{"Using UI url: pavo://shared"});
}

// Run from a copy of the program with a config.json beside it, in the home the test below
// prepared; PAVO_EXPECT holds the expected settings as "ui|core|update|debug".
TEST(ConfigCopy, DISABLED_ProgramConfigTakesPart) {
    resetConfig();
    const char* expected = std::getenv("PAVO_EXPECT");
    ASSERT_NE(expected, nullptr);
    const Settings settings = currentSettings();
    EXPECT_EQ(settings.uiUrl + "|" + settings.coreDirectory + "|" + settings.updateUrl + "|" +
                  (settings.debug ? "true" : "false"),
              expected);
}

TEST_F(Config, TheProgramsOwnFileIsReadFirst) {
    const std::string program = home_.root() + "/bin";
    struct Case {
        const char* programConfig;
        std::optional<std::string> data;
        std::optional<std::string> home;
        const char* expected;
    } cases[] = {
        {R"({"update_url": "https://u/cast"})", std::nullopt, R"({"debug": true})",
         "pavo://resources/index.html||https://u/cast|true"},
        {R"({"ui_url": "pavo://program", "core_directory": "/p"})", R"({"ui_url": "pavo://data"})",
         R"({"ui_url": "pavo://home"})", "pavo://home|/p||false"},
        {R"({"ui_url": "pavo://program"})", R"({"ui_url": "pavo://data"})", std::nullopt, "pavo://data|||false"},
    };
    for (const Case& c : cases) {
        quoraxlib::removePath(TempHome::wide(dataConfig()));
        quoraxlib::removePath(TempHome::wide(homeConfig()));
        TempHome::writeFile(program + "/config.json", c.programConfig);
        if (c.data)
            TempHome::writeFile(dataConfig(), *c.data);
        if (c.home)
            TempHome::writeFile(homeConfig(), *c.home);
        ::setenv("PAVO_EXPECT", c.expected, 1);
        std::string output;
        EXPECT_TRUE(runTestInProgramCopy(program, "ConfigCopy.DISABLED_ProgramConfigTakesPart", output)) << output;
        ::unsetenv("PAVO_EXPECT");
    }
}

}  // namespace
