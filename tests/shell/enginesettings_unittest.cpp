#include "shell/enginesettings.h"

#include <gtest/gtest.h>

using namespace shell;

namespace {

struct Case {
    const char* name;
    std::vector<std::wstring> argv;
    bool debug;
    bool multiThreaded;
    std::wstring cachePath;
    int port;
};

TEST(EngineSettings, FollowTheSwitchesAndTheDebugSetting) {
    const Case cases[] = {
        {"defaults", {L"pavo"}, false, false, L"/p/Cache", 0},
        {"debug opens the inspector", {L"pavo"}, true, false, L"/p/Cache", 8088},
        {"the switch sets the port itself", {L"pavo", L"--remote-debugging-port=9222"}, true, false, L"/p/Cache", 0},
        {"the switch without debug", {L"pavo", L"--remote-debugging-port=9222"}, false, false, L"/p/Cache", 0},
        {"cache path switch", {L"pavo", L"--cache-path=/elsewhere/c"}, false, false, L"/elsewhere/c", 0},
        {"multi-threaded loop", {L"pavo", L"--multi-threaded-message-loop"}, false, true, L"/p/Cache", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = engine::CommandLine::create();
        line->initFromList(c.argv);
        engine::Settings settings;
        AppBuildEngineSettings(settings, line, c.debug, L"/p");
        EXPECT_TRUE(settings.noSandbox);
        EXPECT_EQ(settings.multiThreadedMessageLoop, c.multiThreaded);
        EXPECT_EQ(settings.cachePath, c.cachePath);
        EXPECT_EQ(settings.websiteDataPath, L"/p/WebsiteData");
        EXPECT_FALSE(settings.ephemeralData);
        EXPECT_EQ(settings.remoteDebuggingPort, c.port);
        EXPECT_EQ(settings.webProcessMemoryLimitMiB, kWebProcessMemoryLimitMiB);
    }
}

TEST(EngineSettings, WithoutADataDirectoryNothingGoesToDisk) {
    for (const std::vector<std::wstring>& argv :
         {std::vector<std::wstring>{L"pavo"}, std::vector<std::wstring>{L"pavo", L"--cache-path=/elsewhere/c"}}) {
        SCOPED_TRACE(argv.size());
        auto line = engine::CommandLine::create();
        line->initFromList(argv);
        engine::Settings settings;
        AppBuildEngineSettings(settings, line, false, L"");
        EXPECT_TRUE(settings.ephemeralData);
        EXPECT_TRUE(settings.cachePath.empty());
        EXPECT_TRUE(settings.websiteDataPath.empty());
        EXPECT_TRUE(settings.noSandbox);
    }
}

TEST(EngineSettings, NothingIsFilledWithoutACommandLine) {
    engine::Settings settings;
    AppBuildEngineSettings(settings, nullptr, true, L"/p");
    EXPECT_FALSE(settings.noSandbox);
    EXPECT_TRUE(settings.cachePath.empty());
    EXPECT_EQ(settings.remoteDebuggingPort, 0);
    EXPECT_EQ(settings.webProcessMemoryLimitMiB, 0u);
}

}  // namespace
