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

}  // namespace
