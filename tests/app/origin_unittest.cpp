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

}  // namespace
