#include "engine/command_line.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::vector<std::wstring> argv;
    std::map<std::wstring, std::wstring> switches;
    std::vector<std::wstring> arguments;
};

const Case kCases[] = {
    {"program only", {L"pavo"}, {}, {}},
    {"switch without value", {L"pavo", L"--multi-threaded-message-loop"}, {{L"multi-threaded-message-loop", L""}}, {}},
    {"switch with value", {L"pavo", L"--cache-path=/tmp/c"}, {{L"cache-path", L"/tmp/c"}}, {}},
    {"value keeps later equals", {L"pavo", L"--a=b=c"}, {{L"a", L"b=c"}}, {}},
    {"single dash", {L"pavo", L"-remote-debugging-port=9000"}, {{L"remote-debugging-port", L"9000"}}, {}},
    {"plain arguments between switches",
     {L"pavo", L"mailto:a@b", L"--x", L"second"},
     {{L"x", L""}},
     {L"mailto:a@b", L"second"}},
    {"last of a repeated switch wins", {L"pavo", L"--p=1", L"--p=2"}, {{L"p", L"2"}}, {}},
    {"double dash ends switches", {L"pavo", L"--", L"--not-a-switch", L"-x"}, {}, {L"--not-a-switch", L"-x"}},
    {"lone dashes are arguments", {L"pavo", L"-"}, {}, {L"-"}},
};

TEST(CommandLine, ParsesSwitchesAndArguments) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        engine::CommandLine line;
        line.initFromList(c.argv);
        EXPECT_EQ(line.getProgram(), c.argv.front());
        EXPECT_EQ(line.getArguments(), c.arguments);
        EXPECT_EQ(line.getArgv(), c.argv);
        for (const auto& [name, value] : c.switches) {
            EXPECT_TRUE(line.hasSwitch(name)) << name;
            EXPECT_EQ(line.getSwitchValue(name), value) << name;
        }
        EXPECT_EQ(line.hasSwitches(), !c.switches.empty());
    }
}

TEST(CommandLine, SwitchNamesAreExactAndMissingOnesAreEmpty) {
    engine::CommandLine line;
    line.initFromList({L"pavo", L"--Cache-Path=x"});
    EXPECT_FALSE(line.hasSwitch(L"cache-path"));
    EXPECT_EQ(line.getSwitchValue(L"cache-path"), L"");
}

TEST(CommandLine, ReparsingReplacesEverything) {
    engine::CommandLine line;
    line.initFromList({L"pavo", L"--a", L"x"});
    const char* argv[] = {"other", "--b=\xc3\xa9"};
    line.initFromArgv(2, argv);
    EXPECT_EQ(line.getProgram(), L"other");
    EXPECT_FALSE(line.hasSwitch(L"a"));
    EXPECT_TRUE(line.getArguments().empty());
    EXPECT_EQ(line.getSwitchValue(L"b"), L"\u00e9");
}

TEST(CommandLine, ProcessCommandLineIsSharedUntilReplaced) {
    EXPECT_EQ(engine::CommandLine::getProcessCommandLine(), nullptr);
    auto line = engine::CommandLine::create();
    engine::CommandLine::setProcessCommandLine(line);
    EXPECT_EQ(engine::CommandLine::getProcessCommandLine(), line);
    engine::CommandLine::setProcessCommandLine(nullptr);
    EXPECT_EQ(engine::CommandLine::getProcessCommandLine(), nullptr);
}

}  // namespace
