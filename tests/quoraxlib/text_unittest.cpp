#include "quoraxlib/text.h"

#include <fcntl.h>
#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using quoraxlib::tstring;

// The ANSI cases need a known character set: the C locale's ASCII. Set before the library
// first looks at the environment.
const bool asciiLocale = setenv("LC_ALL", "C", 1) == 0;

TEST(TextExceptions, WhatTexts) {
    EXPECT_STREQ(quoraxlib::tstring_too_long().what(), "Formatted string would be too long.");
    EXPECT_STREQ(quoraxlib::tstring_format_error().what(), "Error in formatting string.");
    EXPECT_STREQ(quoraxlib::tstring_conversion_error().what(), "Character set conversion error.");
}

// Around the growth steps of 256 units.
class FormatLength : public ::testing::TestWithParam<int> {};

TEST_P(FormatLength, WideResultComesOutWhole) {
    const int length = GetParam();
    const tstring result = quoraxlib::formatString(L"%0*d", length, 7);
    ASSERT_EQ(result.size(), static_cast<std::size_t>(length));
    EXPECT_EQ(result.back(), L'7');
    EXPECT_EQ(result.find_first_not_of(L'0'), result.size() - 1);
}

TEST_P(FormatLength, WideStringArgumentComesOutWhole) {
    const tstring text(static_cast<std::size_t>(GetParam()) - 2, L'\u00e9');
    EXPECT_EQ(quoraxlib::formatString(L"<%s>", text.c_str()), L"<" + text + L">");
}

TEST_P(FormatLength, NarrowResultComesOutWhole) {
    const int length = GetParam();
    const std::string result = quoraxlib::formatNarrowString("%0*d", length, 7);
    ASSERT_EQ(result.size(), static_cast<std::size_t>(length));
    EXPECT_EQ(result.back(), '7');
    EXPECT_EQ(result.find_first_not_of('0'), result.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, FormatLength, ::testing::Values(2, 255, 256, 257, 511, 512, 513, 5000),
                         ::testing::PrintToStringParamName());

struct WideCase {
    const wchar_t* name;
    tstring (*format)();
    tstring expected;
};

const WideCase wideCases[] = {
    {L"empty %s", [] { return quoraxlib::formatString(L"%s", L""); }, L""},
    {L"%s is wide", [] { return quoraxlib::formatString(L"<%s>", L"\u00e9t\u00e9"); }, L"<\u00e9t\u00e9>"},
    {L"%c is wide", [] { return quoraxlib::formatString(L"%c%c", L'\u20ac', L'x'); }, L"\u20acx"},
    {L"%ls stays", [] { return quoraxlib::formatString(L"%ls", L"wide"); }, L"wide"},
    {L"%hs is narrow", [] { return quoraxlib::formatString(L"%hs", "narrow"); }, L"narrow"},
    {L"%% is no conversion", [] { return quoraxlib::formatString(L"%%s %s", L"x"); }, L"%s x"},
    {L"width and flags", [] { return quoraxlib::formatString(L"[%5s|%-3c]", L"ab", L'z'); }, L"[   ab|z  ]"},
    {L"precision", [] { return quoraxlib::formatString(L"%.2s", L"abcdef"); }, L"ab"},
    {L"positional", [] { return quoraxlib::formatString(L"%2$s %1$s", L"a", L"b"); }, L"b a"},
    {L"numbers", [] { return quoraxlib::formatString(L"%u (0x%x) %lld", 2u, 255u, -5LL); }, L"2 (0xff) -5"},
};

TEST(FormatString, Conversions) {
    for (const WideCase& c : wideCases)
        EXPECT_EQ(c.format(), c.expected) << quoraxlib::toNarrow(c.name, true);
}

// Growing on these would run towards the limit (and tstring_too_long) instead.
TEST(FormatString, BadArgumentIsAFormatError) {
    // Bytes that are no character of the C locale.
    EXPECT_THROW((void)quoraxlib::formatString(L"%hs", "\xff\xfe"), quoraxlib::tstring_format_error);
    EXPECT_THROW((void)quoraxlib::formatString(L"%s %hs", L"x", "\xff"), quoraxlib::tstring_format_error);
    const tstring longer(600, L'x');
    EXPECT_THROW((void)quoraxlib::formatString(L"%s %hs", longer.c_str(), "\xff"), quoraxlib::tstring_format_error);
}

TEST(FormatString, IncompleteSpecificationIsAFormatError) {
    EXPECT_THROW((void)quoraxlib::formatString(L"100%"), quoraxlib::tstring_format_error);
}

// Hides a deliberately bad format from the compiler's format checks.
const char* narrowFormat(const char* format) {
    const char* volatile hidden = format;
    return hidden;
}

TEST(FormatNarrowString, Errors) {
    EXPECT_EQ(quoraxlib::formatNarrowString("%s=%d", "a", 1), "a=1");
    EXPECT_EQ(quoraxlib::formatNarrowString("%s", ""), "");
    EXPECT_THROW((void)quoraxlib::formatNarrowString("%ls", L"\u0100"), quoraxlib::tstring_format_error);
    EXPECT_THROW((void)quoraxlib::formatNarrowString(narrowFormat("100%")), quoraxlib::tstring_format_error);
}

struct NarrowCase {
    const char* name;
    tstring wide;
    bool utf8;
    std::string narrow;
};

const NarrowCase toNarrowCases[] = {
    {"empty", L"", true, ""},
    {"ascii", L"plain", true, "plain"},
    {"two bytes", L"\u00e9", true, "\xc3\xa9"},
    {"three bytes", L"\u20ac", true, "\xe2\x82\xac"},
    {"four bytes", L"\U0001D11E", true, "\xf0\x9d\x84\x9e"},
    {"lone surrogate", tstring(1, static_cast<wchar_t>(0xD800)), true, "\xef\xbf\xbd"},
    {"beyond unicode", tstring(1, static_cast<wchar_t>(0x110000)), true, "\xef\xbf\xbd"},
    {"embedded zero ends it", tstring(L"ab\0cd", 5), true, "ab"},
    {"ansi ascii", L"plain", false, "plain"},
    {"ansi outside the code page", L"a\u00e9\u4e2db", false, "a??b"},
};

TEST(ToNarrow, Cases) {
    ASSERT_TRUE(asciiLocale);
    for (const NarrowCase& c : toNarrowCases)
        EXPECT_EQ(quoraxlib::toNarrow(c.wide, c.utf8), c.narrow) << c.name;
}

const NarrowCase toWideCases[] = {
    {"empty", L"", true, ""},
    {"valid", L"\u00e9\u20ac\U0001D11E", true, "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e"},
    {"invalid byte", L"a\ufffdb", true,
     "a\xff"
     "b"},
    {"truncated sequence", L"\ufffd", true, "\xe2\x82"},
    {"truncated then ascii", L"\ufffdx", true, "\xe2\x82x"},
    {"overlong", L"\ufffd\ufffd", true, "\xc0\xaf"},
    {"encoded surrogate", L"\ufffd\ufffd\ufffd", true, "\xed\xa0\x80"},
    {"stray continuation", L"\ufffd", true, "\x80"},
    {"embedded zero ends it", L"ab", true, std::string("ab\0cd", 5)},
    {"ansi ascii", L"plain", false, "plain"},
    {"ansi invalid", L"a\ufffdb", false,
     "a\xe9"
     "b"},
};

TEST(ToWide, Cases) {
    ASSERT_TRUE(asciiLocale);
    for (const NarrowCase& c : toWideCases)
        EXPECT_EQ(quoraxlib::toWide(c.narrow, c.utf8), c.wide) << c.name;
}

TEST(SystemErrorText, AfterFileNotFound) {
    ASSERT_EQ(open("/nonexistent/pavo/file", O_RDONLY), -1);
    const tstring text = quoraxlib::systemErrorText();
    EXPECT_EQ(text, L"system error 2 (0x2) No such file or directory");
}

TEST(SystemErrorText, HexadecimalCode) {
    errno = EACCES;
    EXPECT_EQ(quoraxlib::systemErrorText().rfind(L"system error 13 (0xd) ", 0), 0u);
}

TEST(StringUtilities, JoinStrings) {
    EXPECT_EQ(quoraxlib::joinStrings(L", ", {}), L"");
    EXPECT_EQ(quoraxlib::joinStrings(L", ", {L"a"}), L"a");
    EXPECT_EQ(quoraxlib::joinStrings(L"/", {L"a", L"", L"c"}), L"a//c");
}

struct TrimCase {
    tstring text;
    tstring trimmed;
    tstring rightTrimmed;
};

TEST(StringUtilities, TrimAndTrimRight) {
    const TrimCase cases[] = {
        {L"", L"", L""},          {L" \t\r\n", L"", L" \t\r\n"}, {L"  3.1.0\r\n", L"3.1.0", L"  3.1.0"},
        {L"a b", L"a b", L"a b"}, {L"\ta ", L"a", L"\ta"},
    };
    for (const TrimCase& c : cases) {
        EXPECT_EQ(quoraxlib::trim(c.text, L" \t\r\n"), c.trimmed);
        EXPECT_EQ(quoraxlib::trimRight(c.text, L" \t\r\n"), c.rightTrimmed);
    }
}

TEST(StringUtilities, EndsWithAndStartsWith) {
    EXPECT_TRUE(quoraxlib::endsWith(L"abc", L""));
    EXPECT_TRUE(quoraxlib::endsWith(L"abc", L"bc"));
    EXPECT_FALSE(quoraxlib::endsWith(L"bc", L"abc"));
    EXPECT_FALSE(quoraxlib::endsWith(L"abc", L"BC"));
    EXPECT_TRUE(quoraxlib::startsWith(L"Software\\x", L"SOFTWARE", true));
    EXPECT_FALSE(quoraxlib::startsWith(L"Software\\x", L"SOFTWARE", false));
    EXPECT_TRUE(quoraxlib::startsWith(L"\u00e9t\u00e9", L"\u00c9T", true));
    EXPECT_FALSE(quoraxlib::startsWith(L"ab", L"abc", true));
    EXPECT_TRUE(quoraxlib::startsWith(L"ab", L"", false));
}

struct SplitCase {
    tstring text;
    tstring pattern;
    std::vector<tstring> pieces;
};

TEST(StringUtilities, Split) {
    const SplitCase cases[] = {
        {L"3.1,2", L"[.,]", {L"3", L"1", L"2"}},
        {L"", L"[.,]", {}},
        {L"abc", L"[.,]", {L"abc"}},
        {L".a", L"[.,]", {L"", L"a"}},
        {L"a.", L"[.,]", {L"a", L""}},
        {L"a.,b", L"[.,]", {L"a", L"", L"b"}},
        {L".", L"[.,]", {L"", L""}},
        {L"Software\\\\Quorax\\Pavo", L"\\\\+", {L"Software", L"Quorax", L"Pavo"}},
        {L"\\a\\", L"\\\\+", {L"", L"a", L""}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(quoraxlib::split(c.text, c.pattern), c.pieces) << quoraxlib::toNarrow(c.text, true);
}

TEST(StringUtilities, FindLastOf) {
    EXPECT_EQ(quoraxlib::findLastOf(L"a/b\\c", L"\\/"), std::optional<std::size_t>(3));
    EXPECT_EQ(quoraxlib::findLastOf(L"a/b", L"\\/"), std::optional<std::size_t>(1));
    EXPECT_EQ(quoraxlib::findLastOf(L"abc", L"\\/"), std::nullopt);
    EXPECT_EQ(quoraxlib::findLastOf(L"", L"\\/"), std::nullopt);
}

}  // namespace
