#include "quoraxlib/uri.h"

#include <gtest/gtest.h>

namespace {

using quoraxlib::tstring;
using quoraxlib::Uri;

struct ParseCase {
    tstring text;
    bool parses;
    tstring path;
    std::vector<tstring> segments;
};

TEST(Uri, Parse) {
    const ParseCase cases[] = {
        {L"pavo://resources/index.html?mime_type=text%2Fhtml", true, L"index.html", {L"index.html"}},
        {L"pavo://userdata/a%20b/c.png", true, L"a%20b/c.png", {L"a%20b", L"c.png"}},
        {L"pavo://resources/", true, L"", {L""}},
        {L"pavo://resources", true, L"", {}},
        {L"relative/path", true, L"relative/path", {L"relative", L"path"}},
        {L"", true, L"", {}},
        {L"pavo://res ources/x", false, L"", {}},
        {L"pavo://resources/x y", false, L"", {}},
        {L"http://[::1", false, L"", {}},
    };
    for (const ParseCase& c : cases) {
        Uri uri;
        EXPECT_EQ(uri.parse(c.text), c.parses) << quoraxlib::toNarrow(c.text, true);
        EXPECT_EQ(uri.isParsed(), c.parses);
        EXPECT_EQ(uri.path(), c.path);
        EXPECT_EQ(uri.pathSegments(), c.segments);
    }
}

struct QueryCase {
    tstring text;
    tstring key;
    tstring value;
};

TEST(Uri, QueryValue) {
    const QueryCase cases[] = {
        {L"pavo://resources/index.html?mime_type=text%2Fhtml", L"mime_type", L"text/html"},
        {L"pavo://resources/x?a=1&a=2", L"a", L"2"},
        {L"pavo://resources/x?a=1&b=2", L"b", L"2"},
        {L"pavo://resources/x?q=a+b%2B", L"q", L"a b+"},
        {L"pavo://resources/x?flag", L"flag", L""},
        {L"pavo://resources/x?a=b=c", L"a", L"b=c"},
        {L"pavo://resources/x?a=1", L"missing", L"default"},
        {L"pavo://resources/x", L"a", L"default"},
        {L"not a uri", L"a", L"default"},
    };
    for (const QueryCase& c : cases) {
        Uri uri;
        uri.parse(c.text);
        EXPECT_EQ(uri.queryValue(c.key, L"default"), c.value) << quoraxlib::toNarrow(c.text, true);
        // The map is filled once; a second lookup gives the same.
        EXPECT_EQ(uri.queryValue(c.key, L"default"), c.value);
    }
}

TEST(Uri, ParseAgainReplacesEverything) {
    Uri uri;
    ASSERT_TRUE(uri.parse(L"pavo://resources/a.html?k=1"));
    EXPECT_EQ(uri.queryValue(L"k", L""), L"1");
    ASSERT_TRUE(uri.parse(L"pavo://resources/b/c.html?k=2"));
    EXPECT_EQ(uri.path(), L"b/c.html");
    EXPECT_EQ(uri.queryValue(L"k", L""), L"2");
    EXPECT_FALSE(uri.parse(L"pavo://bad host/"));
    EXPECT_EQ(uri.path(), L"");
    EXPECT_EQ(uri.queryValue(L"k", L"none"), L"none");
}

TEST(Uri, Reset) {
    Uri uri;
    ASSERT_TRUE(uri.parse(L"pavo://resources/a.html?k=1"));
    uri.reset();
    EXPECT_FALSE(uri.isParsed());
    EXPECT_TRUE(uri.pathSegments().empty());
    EXPECT_EQ(uri.queryValue(L"k", L"none"), L"none");
    uri.reset();
}

TEST(Uri, Unescape) {
    const std::pair<tstring, tstring> cases[] = {
        {L"", L""},       {L"%41%6a%6A", L"Ajj"}, {L"a+b", L"a+b"},   {L"line%0Abreak%0d", L"line\nbreak\r"},
        {L"%zz", L"%zz"}, {L"%4", L"%4"},         {L"100%", L"100%"}, {L"%2541", L"%41"},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(Uri::unescape(text), decoded) << quoraxlib::toNarrow(text, true);
}

}  // namespace
