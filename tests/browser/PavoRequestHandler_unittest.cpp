// Where the browsers may go, and the page's return after its web process died.
#include "browser/PavoRequestHandler.h"

#include <gtest/gtest.h>

#include "app/appfuncs.h"
#include "tests/browser/fake_desktop.h"
#include "tests/browser/handler_fakes.h"
#include "tests/quoraxlib/TempHome.h"

using namespace browser;

namespace {

constexpr wchar_t kUi[] = L"http://127.0.0.1:8000/ui/index.html";

class Requests : public ::testing::Test {
protected:
    Requests() {
        TempHome::writeFile(home_.home() + "/.pavoconfig",
                            R"({"ui_url": "http://127.0.0.1:8000/ui/index.html",
                                "trusted_origins": ["https://mail.example.org"]})");
        resetConfig();
    }
    ~Requests() override { resetConfig(); }

    TempHome home_;
    std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
    std::chrono::steady_clock::time_point now_{};
    PavoRequestHandler handler_{desktop_, [this] { return now_; }};
    CallLog log_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(Requests, TrustedOriginsAreShownWebAndMailGoOutAndTheRestIsRefused) {
    struct Case {
        const wchar_t* url;
        NavigationVerdict verdict;
    } cases[] = {
        {kUi, NavigationVerdict::Show},
        {L"http://127.0.0.1:8000/other#x", NavigationVerdict::Show},
        {L"pavo://resources/index.html", NavigationVerdict::Show},
        {L"pavo://userdata/notes.html", NavigationVerdict::Show},
        {L"https://mail.example.org/inbox", NavigationVerdict::Show},
        {L"http://127.0.0.1:8001/", NavigationVerdict::OpenExternally},
        {L"https://evil.example/", NavigationVerdict::OpenExternally},
        {L"HTTP://evil.example/", NavigationVerdict::OpenExternally},
        {L"mailto:ann@example.org", NavigationVerdict::OpenExternally},
        {L"file:///etc/passwd", NavigationVerdict::Refuse},
        {L"data:text/html,hi", NavigationVerdict::Refuse},
        {L"about:blank", NavigationVerdict::Refuse},
        {L"javascript:alert(1)", NavigationVerdict::Refuse},
        {L"ftp://example.org/", NavigationVerdict::Refuse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decideNavigation(c.url), c.verdict) << quoraxlib::toNarrow(c.url, true);
}

TEST_F(Requests, NavigationsAndNewWindowsOutsideTheTrustReachTheOpenerOnly) {
    EXPECT_FALSE(handler_.OnBeforeBrowse(nullptr, kUi));
    EXPECT_TRUE(handler_.OnBeforeBrowse(nullptr, L"https://evil.example/"));
    EXPECT_TRUE(handler_.OnBeforeBrowse(nullptr, L"file:///etc/passwd"));
    EXPECT_TRUE(handler_.OnBeforePopup(nullptr, L"pavo://resources/compose.html"));
    EXPECT_FALSE(handler_.OnBeforePopup(nullptr, L"mailto:ann@example.org"));
    EXPECT_FALSE(handler_.OnBeforePopup(nullptr, L"data:text/html,hi"));
    EXPECT_EQ(desktop_->opened, (std::vector<std::wstring>{L"https://evil.example/", L"mailto:ann@example.org"}));
}

TEST_F(Requests, ADeadWebProcessReloadsOnceThenTheFailureIsShown) {
    auto main = std::make_shared<RecordingBrowser>(1, false, log_);
    main->frame->loadURL(L"http://127.0.0.1:8000/ui/index.html#inbox");
    handler_.OnRenderProcessTerminated(main);
    EXPECT_EQ(main->frame->loads.back(), kUi);
    now_ += kCrashReloadWindow - std::chrono::seconds(1);
    handler_.OnRenderProcessTerminated(main);
    EXPECT_EQ(main->frame->loads.size(), 2u);
    ASSERT_EQ(desktop_->boxes.size(), 1u);
    EXPECT_EQ(desktop_->boxes[0], (Box{kLoadFailureText, kLoadFailureDetail, 1}));
    // Long after, a new end reloads again; a popup reloads its own page.
    now_ += kCrashReloadWindow;
    auto popup = std::make_shared<RecordingBrowser>(2, true, log_);
    popup->frame->loadURL(L"pavo://resources/compose.html");
    handler_.OnRenderProcessTerminated(popup);
    EXPECT_EQ(popup->frame->loads,
              (std::vector<std::wstring>{L"pavo://resources/compose.html", L"pavo://resources/compose.html"}));
    EXPECT_EQ(desktop_->boxes.size(), 1u);
}

}  // namespace
