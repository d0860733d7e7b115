// Origins of addresses, the trusted_origins setting and the trust rule built on them.
#include "app/origin.h"

#include <gtest/gtest.h>

#include "app/appfuncs.h"
#include "app/trustedorigins.h"
#include "tests/core/LogCapture.h"
#include "tests/quoraxlib/TempHome.h"

namespace {

std::string n(const quoraxlib::tstring& text) {
    return quoraxlib::toNarrow(text, true);
}

TEST(Origin, OfAddresses) {
    struct Case {
        const wchar_t* url;
        const char* origin;
    } cases[] = {
        {L"pavo://resources/index.html", "pavo://resources"},
        {L"PAVO://Resources", "pavo://resources"},
        {L"http://127.0.0.1:8080/a?b#c", "http://127.0.0.1:8080"},
        {L"http://example.org:80/", "http://example.org"},
        {L"https://example.org:443", "https://example.org"},
        {L"https://example.org:0443/x", "https://example.org"},
        {L"http://example.org:443/", "http://example.org:443"},
        {L"https://user:pw@mail.example.org/inbox", "https://mail.example.org"},
        {L"http://[::1]:9000/", "http://[::1]:9000"},
        {L"blob:pavo://resources/5d1e", "pavo://resources"},
        {L"http://evil.example#@pavo://resources", "http://evil.example"},
        // No tuple origin: opaque or local.
        {L"data:text/html,<script>1</script>", ""},
        {L"about:blank", ""},
        {L"about:srcdoc", ""},
        {L"javascript:alert(1)", ""},
        {L"file:///etc/passwd", ""},
        {L"mailto:ann@example.org", ""},
        {L"null", ""},
        {L"", ""},
        {L"http://", ""},
        {L"http://host:99999/", ""},
        {L"http://host:8x/", ""},
        {L"http://ho st/", ""},
        {L"1http://host/", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(n(originOf(c.url)), c.origin) << n(c.url);
}

TEST(Origin, FromSettingTakesOnlyBareOrigins) {
    EXPECT_EQ(n(originFromSetting(L"https://mail.example.org")), "https://mail.example.org");
    EXPECT_EQ(n(originFromSetting(L"https://mail.example.org/")), "https://mail.example.org");
    EXPECT_EQ(n(originFromSetting(L"HTTP://Localhost:8000")), "http://localhost:8000");
    EXPECT_EQ(originFromSetting(L"https://mail.example.org/inbox"), L"");
    EXPECT_EQ(originFromSetting(L"https://mail.example.org?x"), L"");
    EXPECT_EQ(originFromSetting(L"mail.example.org"), L"");
    EXPECT_EQ(originFromSetting(L"null"), L"");
}

class Trust : public ::testing::Test {
protected:
    Trust() { resetConfig(); }
    ~Trust() override { resetConfig(); }
    void configure(const std::string& json) {
        TempHome::writeFile(home_.home() + "/.pavoconfig", json);
        resetConfig();
    }
    TempHome home_;
};

TEST_F(Trust, OwnOriginsTheUiAndTheListedOnesOnly) {
    configure(R"({"ui_url": "http://127.0.0.1:8000/ui/index.html",
                  "trusted_origins": ["https://mail.example.org/", "http://LOCALHOST:9000"]})");
    struct Case {
        const wchar_t* origin;
        bool trusted;
    } cases[] = {
        {L"pavo://resources", true},
        {L"pavo://userdata", true},
        {L"http://127.0.0.1:8000", true},
        {L"https://mail.example.org", true},
        {L"http://localhost:9000", true},
        {L"http://127.0.0.1:8001", false},
        {L"https://127.0.0.1:8000", false},
        {L"http://mail.example.org", false},
        {L"pavo://other", false},
        {L"null", false},
        {L"", false},
        {L"file://", false},
        {L"http://127.0.0.1:8000/ui", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isTrustedOrigin(c.origin), c.trusted) << n(c.origin);
}

TEST_F(Trust, MalformedEntriesAreLoggedAndLeftOut) {
    LogCapture log;
    configure(R"({"trusted_origins": ["https://ok.example", "https://x.example/path", 5, "no origin"]})");
    EXPECT_EQ(getTrustedOriginsSetting(), std::vector<quoraxlib::tstring>{L"https://ok.example"});
    EXPECT_FALSE(isTrustedOrigin(L"https://x.example"));
    std::vector<std::string> ignored;
    for (const std::string& text : log.texts()) {
        if (text.rfind("Ignoring a trusted_origins entry", 0) == 0)
            ignored.push_back(text);
    }
    EXPECT_EQ(ignored, (std::vector<std::string>{
                           "Ignoring a trusted_origins entry that is not an origin: \"https://x.example/path\"",
                           "Ignoring a trusted_origins entry that is not an origin: 5",
                           "Ignoring a trusted_origins entry that is not an origin: \"no origin\""}));
    configure(R"({"trusted_origins": "https://ok.example"})");
    EXPECT_TRUE(getTrustedOriginsSetting().empty());
    EXPECT_FALSE(isTrustedOrigin(L"https://ok.example"));
}

TEST(Origin, OnlyHttpsPavoAndLoopbackHttpAreTrustable) {
    struct Case {
        const wchar_t* text;
        const char* reason;  // the start of it; "" when trustable
    } cases[] = {
        {L"https://mail.example.org", ""},
        {L"https://mail.example.org:8443/", ""},
        {L"pavo://resources/index.html", ""},
        {L"http://127.0.0.1:8000/ui/index.html", ""},
        {L"http://127.3.4.5", ""},
        {L"http://LOCALHOST:9000", ""},
        {L"http://[::1]:9000", ""},
        {L"http://mail.example.org", "plain http:// is trusted only on this computer"},
        {L"http://192.168.1.10:8000/", "plain http:// is trusted only on this computer"},
        {L"http://localhost.example.org", "plain http:// is trusted only on this computer"},
        {L"http://127.0.0.1.", "plain http:// is trusted only on this computer"},
        {L"ftp://example.org", "only https://, pavo:// and loopback http://"},
        {L"ws://127.0.0.1", "only https://, pavo:// and loopback http://"},
        // What the browser engine reads as another host than ours would.
        {L"http://127.0.0.99:1\\@127.0.0.4:8000", "it holds a backslash"},
        {L"https://mail.example.org\\.evil.example", "it holds a backslash"},
        {L"http://user@127.0.0.1:8000", "it names a user"},
        {L"https://a:b@mail.example.org/", "it names a user"},
        {L"http://127.1:8000", "its host is a number"},
        {L"https://0x7f.0.0.1", "its host is a number"},
        {L"https://2130706433", "its host is a number"},
        {L"https://127.000.0.1", "its host is a number"},
        {L"https://1.2.3.256", "its host is a number"},
        {L"http://127.0.0.1\t:8000", "it holds a space"},
        {L"https://mail.ex\u00e4mple.org", "it holds a space"},
        {L"https://mail.example.org%2e", "it is not an address with an origin"},
        {L"data:text/html,x", "it is not an address with an origin"},
        {L"file:///tmp/x.html", "it is not an address with an origin"},
    };
    for (const Case& c : cases) {
        const std::string reason = n(untrustedReason(c.text));
        EXPECT_EQ(reason.substr(0, std::string(c.reason).size()), c.reason) << n(c.text);
        EXPECT_EQ(reason.empty(), std::string(c.reason).empty()) << n(c.text);
    }
}

TEST_F(Trust, EntriesReadDifferentlyOrOverPlainHttpAreRefusedWithTheReason) {
    LogCapture log;
    configure(R"({"ui_url": "http://mail.example.org/ui/",
                  "trusted_origins": ["http://127.0.0.99:1\\@127.0.0.4:8000", "http://u@127.0.0.1:8000",
                                      "http://mail.example.org", "https://ok.example", "http://127.0.0.1:9000"]})");
    EXPECT_EQ(getTrustedOriginsSetting(),
              (std::vector<quoraxlib::tstring>{L"https://ok.example", L"http://127.0.0.1:9000"}));
    EXPECT_EQ(getUiUrlSetting(), L"pavo://resources/index.html");
    for (const wchar_t* origin :
         {L"http://127.0.0.4:8000", L"http://127.0.0.99:1", L"http://127.0.0.1:8000", L"http://mail.example.org"})
        EXPECT_FALSE(isTrustedOrigin(origin)) << n(origin);
    EXPECT_TRUE(isTrustedOrigin(L"http://127.0.0.1:9000"));
    std::vector<std::string> ignored;
    for (const std::string& text : log.texts()) {
        if (text.rfind("Ignoring the ", 0) == 0)
            ignored.push_back(text);
    }
    EXPECT_EQ(ignored,
              (std::vector<std::string>{
                  "Ignoring the trusted_origins entry http://127.0.0.99:1\\@127.0.0.4:8000: it holds a backslash, "
                  "which the browser engine reads as \"/\".",
                  "Ignoring the trusted_origins entry http://u@127.0.0.1:8000: it names a user (user info before "
                  "\"@\").",
                  "Ignoring the trusted_origins entry http://mail.example.org: plain http:// is trusted only on this "
                  "computer (localhost, 127.x.x.x, [::1]): anyone on the way could change what it serves.",
                  "Ignoring the ui_url http://mail.example.org/ui/: plain http:// is trusted only on this computer "
                  "(localhost, 127.x.x.x, [::1]): anyone on the way could change what it serves; the bundled UI is "
                  "shown."}));
}

}  // namespace
