#include "platform/appcast.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using desktop::AppcastItem;
using desktop::compareVersions;
using desktop::parseAppcast;

std::string feed(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>Pavo</title>" +
           items + "</channel></rss>";
}

std::string enclosureItem(const std::string& version, const std::string& shortVersion, const std::string& extra = "") {
    return "<item><title>Pavo " + shortVersion + "</title>" + extra + "<enclosure url=\"https://example.org/pavo-" +
           shortVersion + ".deb\" sparkle:version=\"" + version + "\" sparkle:shortVersionString=\"" + shortVersion +
           "\" type=\"application/octet-stream\"/></item>";
}

// A document type whose entities grow to gigabytes when expanded.
std::string entityBomb() {
    std::string doctype = "<!DOCTYPE rss [<!ENTITY a0 \"laugh\">";
    for (int i = 1; i <= 9; ++i) {
        doctype += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            doctype += "&a" + std::to_string(i - 1) + ";";
        doctype += "\">";
    }
    doctype += "]>";
    return "<?xml version=\"1.0\"?>" + doctype +
           feed("<item><title>&a9;</title><sparkle:version>9</sparkle:version></item>")
               .substr(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n").size());
}

// Elements inside elements, well-formed, to a depth no feed needs.
std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<d>";
    for (int i = 0; i < depth; ++i)
        text += "</d>";
    return text;
}

struct FeedCase {
    const char* name;
    std::string xml;
    bool ok;
    const char* version;         // on success
    const char* displayVersion;  // on success
    const char* downloadUrl;     // on success
    const char* releaseNotes;    // on success
    const char* errorPart;       // on failure: a piece of the reason
};

class AppcastFeeds : public testing::TestWithParam<FeedCase> {};

TEST_P(AppcastFeeds, ReadsTheNewestItemOrGivesAReason) {
    const FeedCase& c = GetParam();
    AppcastItem item;
    std::string error;
    ASSERT_EQ(parseAppcast(c.xml, item, error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(item.version, c.version);
        EXPECT_EQ(item.displayVersion, c.displayVersion);
        EXPECT_EQ(item.downloadUrl, c.downloadUrl);
        EXPECT_EQ(item.releaseNotesUrl, c.releaseNotes);
        EXPECT_TRUE(error.empty());
    } else {
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

const FeedCase kFeeds[] = {
    {"EnclosureAttributes", feed(enclosureItem("0.1.15", "3.3.1")), true, "0.1.15", "3.3.1",
     "https://example.org/pavo-3.3.1.deb", "", ""},
    {"ItemElements",
     feed("<item><title>Pavo 3.4</title><link>https://example.org/download</link>"
          "<sparkle:version>0.2.0</sparkle:version><sparkle:shortVersionString>3.4</sparkle:shortVersionString>"
          "<sparkle:releaseNotesLink> https://example.org/notes/3.4 </sparkle:releaseNotesLink></item>"),
     true, "0.2.0", "3.4", "https://example.org/download", "https://example.org/notes/3.4", ""},
    {"NewestOfUnsortedItems",
     feed(enclosureItem("0.1.9", "3.2.9") + enclosureItem("0.1.20", "3.3.5") + enclosureItem("0.1.14", "3.3.0")), true,
     "0.1.20", "3.3.5", "https://example.org/pavo-3.3.5.deb", "", ""},
    {"PageLinkBeatsEnclosure", feed(enclosureItem("1.0", "1.0", "<link>https://example.org/page</link>")), true, "1.0",
     "1.0", "https://example.org/page", "", ""},
    {"LoopbackHttpIsKept", feed(enclosureItem("1.0", "1.0", "<link>http://127.0.0.1:8000/page</link>")), true, "1.0",
     "1.0", "http://127.0.0.1:8000/page", "", ""},
    {"PlainHttpAndLookalikesAreDropped",
     feed("<item><enclosure url=\"http://example.org/p.deb\" sparkle:version=\"2.0\"/>"
          "<link>https://user@example.org\\@evil.example/</link>"
          "<sparkle:releaseNotesLink>http://example.org/notes</sparkle:releaseNotesLink></item>"),
     true, "2.0", "2.0", "", "", ""},
    {"JavascriptLinkAndFileEnclosureAreDropped",
     feed("<item><enclosure url=\"file:///tmp/pavo.deb\" sparkle:version=\"2.1\"/>"
          "<link>javascript:alert(1)</link></item>"),
     true, "2.1", "2.1", "", "", ""},
    {"CdataLink", feed(enclosureItem("1.0", "1.0", "<link><![CDATA[https://example.org/a?b=1&c=2]]></link>")), true,
     "1.0", "1.0", "https://example.org/a?b=1&c=2", "", ""},
    {"NoShortVersionShowsVersion",
     feed("<item><enclosure url=\"https://example.org/p.deb\" sparkle:version=\"2.0\"/></item>"), true, "2.0", "2.0",
     "https://example.org/p.deb", "", ""},
    {"OtherSchemesAreDropped",
     feed(enclosureItem("1.0", "1.0",
                        "<link>javascript:alert(1)</link><sparkle:releaseNotesLink>file:///etc/passwd"
                        "</sparkle:releaseNotesLink>")),
     true, "1.0", "1.0", "https://example.org/pavo-1.0.deb", "", ""},
    {"OtherSystemsArePassedOver",
     feed("<item><enclosure url=\"https://example.org/p.exe\" sparkle:os=\"windows\" sparkle:version=\"9.0\"/></item>" +
          enclosureItem("1.5", "1.5", "") +
          "<item><enclosure url=\"https://example.org/l.deb\" sparkle:os=\"Linux\" sparkle:version=\"1.6\"/></item>"),
     true, "1.6", "1.6", "https://example.org/l.deb", "", ""},
    {"ItemsWithoutVersionArePassedOver", feed("<item><title>news</title></item>" + enclosureItem("1.2", "1.2")), true,
     "1.2", "1.2", "https://example.org/pavo-1.2.deb", "", ""},
    {"MissingVersionAttributes",
     feed("<item><title>Pavo</title><enclosure url=\"https://example.org/p.deb\" length=\"10\"/></item>"), false, "",
     "", "", "", "names no version"},
    {"NoItems", feed(""), false, "", "", "", "", "names no version"},
    {"NotXml", "HTTP 200 OK, but this is plain text", false, "", "", "", "", "not a valid feed"},
    {"Empty", "", false, "", "", "", "", "empty"},
    {"Truncated", feed(enclosureItem("1.0", "1.0")).substr(0, 150), false, "", "", "", "", "not a valid feed"},
    {"NotRss", "<html><body><item><sparkle:version>5</sparkle:version></item></body></html>", false, "", "", "", "",
     "not an RSS feed"},
    {"UnknownEntity", feed("<item><title>&nbsp;</title><sparkle:version>1</sparkle:version></item>"), false, "", "", "",
     "", "not a valid feed"},
    {"EntityBomb", entityBomb(), false, "", "", "", "", "not a valid feed"},
    {"ExternalEntity",
     "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
     "<rss><channel><item><title>&x;</title><sparkle:version>1</sparkle:version></item></channel></rss>",
     false, "", "", "", "", "not a valid feed"},
    {"Huge", feed(std::string(desktop::kMaxAppcastSize, ' ') + enclosureItem("1.0", "1.0")), false, "", "", "", "",
     "too large"},
    {"DeeplyNested", feed("<item>" + nested(50000) + enclosureItem("1.0", "1.0").substr(6)), true, "1.0", "1.0",
     "https://example.org/pavo-1.0.deb", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Feeds, AppcastFeeds, testing::ValuesIn(kFeeds),
                         [](const testing::TestParamInfo<FeedCase>& info) { return info.param.name; });

struct VersionCase {
    const char* a;
    const char* b;
    int order;
};

TEST(AppcastVersions, CompareLikeReleaseNumbers) {
    const VersionCase cases[] = {
        {"1.0", "1.0", 0},
        {"0.1.15", "0.1.14", 1},
        {"0.1.9", "0.1.10", -1},
        {"2", "10", -1},
        {"1.0.1", "1.0", 1},
        {"1.0", "1.0.0", 0},
        {"1.0", "1.0b2", 1},
        {"1.0b2", "1.0b10", -1},
        {"1.0rc1", "1.0RC1", 0},
        {"1.0-beta", "1.0-alpha", 1},
        {"1.0.0b1", "1.0", -1},
        {"001.2", "1.2", 0},
        {"123456789012345678901234567890", "123456789012345678901234567889", 1},
        {"", "1", -1},
        {"", "", 0},
        {"3.3.0", "3.3", 0},
    };
    for (const VersionCase& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

}  // namespace
