// Finding the main program in a prepared process directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include "supporttool/processcheck.h"
#include "tests/quoraxlib/TempDir.h"
#include "tests/quoraxlib/TempHome.h"

using namespace supporttool;

namespace {

struct Process {
    const char* entry;   // name in the process directory
    const char* target;  // where its exe link points; null for no link
};

struct Case {
    const char* label;
    std::vector<Process> processes;
    ProcessCheck expected;
};

const Case kCases[] = {
    {"None", {}, ProcessCheck::NotRunning},
    {"Running", {{"1", "/usr/bin/bash"}, {"42", "/opt/pavo/pavo"}}, ProcessCheck::Running},
    {"CaseIgnored", {{"7", "/opt/Pavo/PAVO"}}, ProcessCheck::Running},
    {"ReplacedSinceStart", {{"9", "/opt/pavo/pavo (deleted)"}}, ProcessCheck::Running},
    {"OnlyTheFileNameCounts", {{"3", "/opt/pavo/pavo-support-tool"}, {"4", "/pavo/bin/sh"}}, ProcessCheck::NotRunning},
    {"NotAProcess", {{"self", "/opt/pavo/pavo"}, {"12a", "/opt/pavo/pavo"}}, ProcessCheck::NotRunning},
    {"UnreadableSkipped", {{"5", nullptr}, {"6", "/opt/pavo/pavo"}}, ProcessCheck::Running},
};

class FindProgram : public ::testing::TestWithParam<Case> {};

TEST_P(FindProgram, LooksAtEachProcesssExecutable) {
    quoraxlib_test::TempDir root;
    for (const Process& process : GetParam().processes) {
        const std::string directory = root.file(process.entry);
        ASSERT_TRUE(quoraxlib::createDirectoryTree(TempHome::wide(directory)));
        if (process.target) {
            ASSERT_EQ(::symlink(process.target, (directory + "/exe").c_str()), 0);
        }
    }
    EXPECT_EQ(findProgram(TempHome::wide(root.path().string()), L"pavo"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Processes, FindProgram, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FindProgram, FailsWhenTheListCannotBeRead) {
    quoraxlib_test::TempDir root;
    EXPECT_EQ(findProgram(TempHome::wide(root.file("missing")), L"pavo"), ProcessCheck::Failed);
}

TEST(FindProgram, SeesTheRunningTestOnTheSystem) {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    ASSERT_GT(length, 0);
    path[length] = '\0';
    const quoraxlib::tstring self = quoraxlib::splitPath(TempHome::wide(path)).second;

    EXPECT_EQ(findProgram(L"/proc", self), ProcessCheck::Running);
    EXPECT_EQ(findProgram(L"/proc", L"no-such-program-here"), ProcessCheck::NotRunning);
}

struct WaitCase {
    const char* label;
    std::vector<ProcessCheck> answers;  // the checks' results in turn; Running after the last
    int checks;
};

const WaitCase kWaitCases[] = {
    {"NotRunningAtOnce", {ProcessCheck::NotRunning}, 1},
    {"EndsOnTheThirdCheck", {ProcessCheck::Running, ProcessCheck::Running, ProcessCheck::NotRunning}, 3},
    {"CheckFails", {ProcessCheck::Running, ProcessCheck::Failed}, 2},
    {"NeverEnds", {}, 20},
};

class WaitForProgramEnd : public ::testing::TestWithParam<WaitCase> {};

// 20 checks at most, a pause only between two of them: nothing is waited after the last.
TEST_P(WaitForProgramEnd, PausesOnlyBetweenChecks) {
    const WaitCase& c = GetParam();
    std::size_t made = 0;
    int pauses = 0;
    const int checks =
        waitForProgramEnd([&] { return made < c.answers.size() ? c.answers[made++] : (++made, ProcessCheck::Running); },
                          [&] { ++pauses; });
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ(static_cast<int>(made), c.checks);
    EXPECT_EQ(pauses, c.checks - 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, WaitForProgramEnd, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
