#include "shell/commandlinehelp.h"

#include <gtest/gtest.h>

#include "quoraxlib/text.h"

using namespace shell;

namespace {

std::optional<CommandLineAnswer> answer(const std::vector<std::wstring>& argv) {
    engine::CommandLine line;
    line.initFromList(argv);
    return AppAnswerCommandLine(line);
}

TEST(CommandLineHelp, StartsForTheEngineAndGtkSwitchesAndAnAddress) {
    const std::vector<std::wstring> lines[] = {
        {L"pavo"},
        {L"pavo", L"mailto:a@example.com"},
        {L"pavo", L"--remote-debugging-port=9222", L"--cache-path=/c", L"--multi-threaded-message-loop"},
        {L"pavo", L"--display=:3", L"--name", L"pavo2", L"--class=Mail"},
        // After "--" everything is an argument, even what looks like a switch.
        {L"pavo", L"--", L"--help"},
    };
    for (const auto& argv : lines) {
        SCOPED_TRACE(testing::PrintToString(argv.size()));
        EXPECT_FALSE(answer(argv).has_value());
    }
}

TEST(CommandLineHelp, AnswersHelpVersionAndUnknownSwitches) {
    const struct {
        std::vector<std::wstring> argv;
        int exitCode;
        const char* out;  // beginning of standard output
        const char* err;  // beginning of standard error
    } cases[] = {
        {{L"pavo", L"--help"}, 0, "Usage: pavo [OPTION]... [mailto:ADDRESS]\n", ""},
        // Help wins over anything else on the line, a running instance included.
        {{L"pavo", L"mailto:a@example.com", L"--help", L"--bogus"}, 0, "Usage: pavo", ""},
        {{L"pavo", L"--version"}, 0, "Pavo 3.3.0 (0.1.14)\n", ""},
        {{L"pavo", L"--bogus"}, 2, "", "pavo: unknown option --bogus\n\nUsage: pavo"},
        {{L"pavo", L"-x=1", L"--remote-debugging-port=1"}, 2, "", "pavo: unknown option --x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quoraxlib::toNarrow(c.argv.back(), true));
        const std::optional<CommandLineAnswer> got = answer(c.argv);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->exitCode, c.exitCode);
        EXPECT_TRUE(got->out.starts_with(c.out)) << got->out;
        EXPECT_TRUE(got->err.starts_with(c.err)) << got->err;
        EXPECT_EQ(got->out.empty(), *c.out == '\0');
        EXPECT_EQ(got->err.empty(), *c.err == '\0');
    }
}

TEST(CommandLineHelp, TheUsageNamesEverySwitchTheProgramTakes) {
    const std::string usage = answer({L"pavo", L"--help"})->out;
    for (const char* name :
         {"--multi-threaded-message-loop", "--cache-path=", "--remote-debugging-port=", "--help", "--version"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

}  // namespace
