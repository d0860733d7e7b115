// The command line: which job, which rectangle, and which error box with which exit code.
#include <gtest/gtest.h>

#include <climits>

#include "supporttool/arguments.h"
#include "supporttool/resources.h"

using namespace supporttool;
using quoraxlib::tstring;

namespace {

struct ParseCase {
    const char* label;
    std::vector<tstring> arguments;  // after the program's name
    int exitCode;
    tstring box;  // empty: no box
    Job job;
    ParentRect parent;
    bool waitForOk;
};

const ParseCase kParseCases[] = {
    {"NoArguments", {}, 1, L"No function specified in program arguments.", Job::None, {}, true},
    {"ZipLogs", {L"zip-logs"}, 0, L"", Job::ZipLogs, {}, true},
    {"DeleteData", {L"delete-data"}, 0, L"", Job::DeleteData, {}, true},
    {"LastJobWins", {L"zip-logs", L"delete-data"}, 0, L"", Job::DeleteData, {}, true},
    {"LastJobWinsBack", {L"delete-data", L"zip-logs"}, 0, L"", Job::ZipLogs, {}, true},
    {"RectangleFirst",
     {L"--parent-window", L"10", L"20", L"30", L"40", L"zip-logs"},
     0,
     L"",
     Job::ZipLogs,
     {10, 20, 30, 40},
     true},
    {"RectangleAfterJob",
     {L"delete-data", L"--parent-window", L"-5", L"6", L"700", L"800"},
     0,
     L"",
     Job::DeleteData,
     {-5, 6, 700, 800},
     true},
    {"LaterRectangleReplaces",
     {L"zip-logs", L"--parent-window", L"1", L"2", L"3", L"4", L"--parent-window", L"5", L"6", L"7", L"8"},
     0,
     L"",
     Job::ZipLogs,
     {5, 6, 7, 8},
     true},
    {"ThreeNumbersNoBox", {L"zip-logs", L"--parent-window", L"10", L"20", L"30"}, 1, L"", Job::ZipLogs, {}, true},
    {"NoNumbersNoBox", {L"zip-logs", L"--parent-window"}, 1, L"", Job::ZipLogs, {}, true},
    // The four values are taken as they come, even when one looks like a switch.
    {"NumbersTakenBlindly",
     {L"--parent-window", L"zip-logs", L"2", L"3", L"4"},
     1,
     L"No function specified in program arguments.",
     Job::None,
     {0, 2, 3, 4},
     true},
    {"UnknownSwitch", {L"zip-logs", L"/x"}, 1, L"Unrecognized parameter: /x", Job::ZipLogs, {}, true},
    {"UnknownBeforeJob", {L"--verbose", L"zip-logs"}, 1, L"Unrecognized parameter: --verbose", Job::None, {}, true},
    {"Capitals", {L"ZIP-LOGS"}, 1, L"Unrecognized parameter: ZIP-LOGS", Job::None, {}, true},
    {"CapitalSwitch",
     {L"zip-logs", L"--Parent-Window", L"1", L"2", L"3", L"4"},
     1,
     L"Unrecognized parameter: --Parent-Window",
     Job::ZipLogs,
     {},
     true},
    {"PercentInArgumentIsText", {L"%s%d"}, 1, L"Unrecognized parameter: %s%d", Job::None, {}, true},
    {"EmptyArgument", {L""}, 1, L"Unrecognized parameter: ", Job::None, {}, true},
    {"NoWaitForOk", {L"--no-wait-for-ok", L"zip-logs"}, 0, L"", Job::ZipLogs, {}, false},
    {"NoWaitAloneHasNoJob",
     {L"--no-wait-for-ok"},
     1,
     L"No function specified in program arguments.",
     Job::None,
     {},
     false},
};

class ParseArguments : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseArguments, GivesJobRectangleBoxAndExitCode) {
    const ParseCase& c = GetParam();
    std::vector<tstring> arguments{L"pavo-support-tool"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

    const ParseResult result = parseArguments(arguments);

    EXPECT_EQ(argumentExitCode(result), c.exitCode);
    EXPECT_EQ(argumentErrorText(result), c.box);
    if (c.exitCode == 0) {
        EXPECT_EQ(result.arguments.job, c.job);
        EXPECT_EQ(result.arguments.parent, c.parent);
        EXPECT_EQ(result.arguments.waitForOk, c.waitForOk);
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ParseArguments, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.label); });

// --help stops the parse where it stands: a wrong argument before it still gets its box.
TEST(ParseArguments, HelpAsksForTheUsageOnly) {
    const struct {
        std::vector<tstring> arguments;
        bool help;
        ArgumentError error;
    } cases[] = {
        {{L"pavo-support-tool", L"--help"}, true, ArgumentError::None},
        {{L"pavo-support-tool", L"zip-logs", L"--help", L"/x"}, true, ArgumentError::None},
        {{L"pavo-support-tool", L"/x", L"--help"}, false, ArgumentError::UnrecognizedParameter},
        {{L"pavo-support-tool", L"--HELP"}, false, ArgumentError::UnrecognizedParameter},
    };
    for (const auto& c : cases) {
        const ParseResult result = parseArguments(c.arguments);
        EXPECT_EQ(result.arguments.help, c.help) << quoraxlib::toNarrow(c.arguments.back(), true);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(argumentExitCode(result), c.help ? 0 : 1);
    }
    const std::string usage = kUsageText;
    for (const char* word : {"zip-logs", "delete-data", "--parent-window", "--no-wait-for-ok", "--help"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
}

TEST(ParseArguments, IgnoresTheProgramsOwnName) {
    EXPECT_EQ(parseArguments({L"zip-logs"}).error, ArgumentError::NoFunction);
    EXPECT_EQ(parseArguments({}).error, ArgumentError::NoFunction);
}

struct DecimalCase {
    const wchar_t* text;
    std::int32_t value;
};

TEST(ReadDecimal, ReadsAsTheRuntimesLongConversion) {
    const DecimalCase cases[] = {
        {L"0", 0},
        {L"1280", 1280},
        {L"-1920", -1920},
        {L"+42", 42},
        {L"  \t17", 17},
        {L"12px", 12},
        {L"3.9", 3},
        {L"", 0},
        {L"abc", 0},
        {L"-", 0},
        {L"0x10", 0},
        {L"007", 7},
        {L"2147483647", INT32_MAX},
        {L"2147483648", INT32_MAX},
        {L"99999999999999999999999", INT32_MAX},
        {L"-2147483648", INT32_MIN},
        {L"-2147483649", INT32_MIN},
    };
    for (const DecimalCase& c : cases)
        EXPECT_EQ(readDecimal(c.text), c.value) << quoraxlib::toNarrow(c.text, true);
}

TEST(Messages, FollowTheJobAndItsOutcome) {
    struct Case {
        Job job;
        bool succeeded;
        int running, outcome;
    };
    const Case cases[] = {
        {Job::DeleteData, true, 104, 106},
        {Job::DeleteData, false, 104, 107},
        {Job::ZipLogs, true, 105, 108},
        {Job::ZipLogs, false, 105, 110},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runningStringId(c.job), c.running);
        EXPECT_EQ(outcomeStringId(c.job, c.succeeded), c.outcome);
        EXPECT_NE(tstring(loadString(c.outcome)), L"");
    }
    EXPECT_EQ(tstring(loadString(109)), L"");
}

}  // namespace
