// The client handler against recording browsers, a fake desktop and fake engine tasks: closing
// with DevTools, the page's requests and dialogs, load retries, the context menu, and a command
// line without an address.
#include "browser/PavoCefHandler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/appfuncs.h"
#include "app/messages.h"
#include "browser/AppShutdown.h"
#include "engine/command_line.h"
#include "tests/browser/fake_desktop.h"
#include "tests/browser/handler_fakes.h"
#include "tests/core/LogCapture.h"
#include "tests/quoraxlib/TempHome.h"

using namespace browser;

namespace {

constexpr wchar_t kUiUrl[] = L"pavo://resources/test.html";

class Handler : public ::testing::Test {
protected:
    // Not the constructor: config() is overridden by the context-menu cases.
    void SetUp() override {
        TempHome::writeFile(home_.home() + "/.pavoconfig", config());
        resetConfig();
        PavoCefHandler::resetProcessState();
        engine::CommandLine::setProcessCommandLine(nullptr);
        setCanShutDown(false);
        setQuitAction([this] { ++quits_; });
        PavoCefHandler::setInstance(handler_);
    }

    ~Handler() override {
        // Every browser a case left open closes, so the process-wide count starts at 0 again.
        for (const auto& browser : open_)
            handler_->OnBeforeClose(browser);
        PavoCefHandler::setInstance(nullptr);
        setQuitAction(nullptr);
        engine::CommandLine::setProcessCommandLine(nullptr);
        resetConfig();
    }

    virtual std::string config() const { return R"({"debug": false, "ui_url": "pavo://resources/test.html"})"; }

    std::shared_ptr<RecordingBrowser> create(int id, bool popup = false) {
        auto browser = std::make_shared<RecordingBrowser>(id, popup, calls_);
        handler_->OnAfterCreated(browser);
        open_.push_back(browser);
        return browser;
    }

    void close(const std::shared_ptr<RecordingBrowser>& browser) {
        std::erase(open_, browser);
        handler_->OnBeforeClose(browser);
    }

    TempHome home_;
    std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
    std::shared_ptr<PavoCefHandler> handler_ = std::make_shared<PavoCefHandler>(desktop_);
    CallLog calls_ = std::make_shared<std::vector<std::string>>();
    std::vector<std::shared_ptr<RecordingBrowser>> open_;
    int quits_ = 0;
};

// The close sequence

TEST_F(Handler, DevToolsCloseFirstInEitherClosingOrderAndTheLoopEndsAfterTheLastBrowser) {
    struct Case {
        const char* name;
        bool mainFirst;
    } cases[] = {{"popup closes first", false}, {"main closes first", true}};
    for (const Case& c : cases) {
        calls_->clear();
        quits_ = 0;
        auto main = create(7);
        auto popup = create(100, true);
        handler_->closeAllBrowsers(true);
        EXPECT_EQ(*calls_, (std::vector<std::string>{"close 100 force", "close 7 force"})) << c.name;
        EXPECT_FALSE(handler_->DoClose(popup)) << c.name;
        EXPECT_FALSE(handler_->isClosing()) << c.name;
        close(c.mainFirst ? main : popup);
        EXPECT_EQ(quits_, 0) << c.name;
        close(c.mainFirst ? popup : main);
        EXPECT_EQ(quits_, 1) << c.name;
        // A closed popup is no longer asked to close.
        auto next = create(8);
        calls_->clear();
        handler_->closeAllBrowsers(false);
        EXPECT_EQ(*calls_, std::vector<std::string>{"close 8"}) << c.name;
        close(next);
    }
}

TEST_F(Handler, ClosingWithinALimitGivesThePageItsBeforeUnloadThenClosesWithForce) {
    enum class Page { Closes, Hangs, AsksAndStays, AsksAndLeaves };
    const struct Case {
        const char* name;
        Page page;
        bool unattended;
        std::vector<std::string> calls;
        std::size_t boxes;
        bool answered;
    } cases[] = {
        {"the page saves and closes in time", Page::Closes, false, {"close 7"}, 0, false},
        {"a page that does not answer is closed anyway", Page::Hangs, false, {"close 7", "close 7 force"}, 0, false},
        {"a signal closes a hung page too", Page::Hangs, true, {"close 7", "close 7 force"}, 0, false},
        {"the person keeps the page they were asked about", Page::AsksAndStays, false, {"close 7"}, 1, false},
        {"a signal's close asks nobody", Page::AsksAndStays, true, {"close 7", "close 7 force"}, 0, true},
        {"a signal's close leaves the page at once", Page::AsksAndLeaves, true, {"close 7"}, 0, true},
    };
    for (const Case& c : cases) {
        handler_ = std::make_shared<PavoCefHandler>(desktop_);
        desktop_->boxes.clear();
        desktop_->delays.clear();
        calls_->clear();
        auto main = create(7);
        handler_->closeAllBrowsersWithin(kCloseSaveLimitMs, c.unattended);
        EXPECT_EQ(desktop_->delays, std::vector<std::int64_t>{kCloseSaveLimitMs}) << c.name;
        auto callback = std::make_shared<FakeDialogCallback>();
        if (c.page == Page::AsksAndStays || c.page == Page::AsksAndLeaves)
            handler_->OnBeforeUnloadDialog(main, L"Leave?", false, callback);
        if (c.page == Page::Closes || c.page == Page::AsksAndLeaves)
            close(main);
        desktop_->runLaterTasks();
        EXPECT_EQ(*calls_, c.calls) << c.name;
        EXPECT_EQ(desktop_->boxes.size(), c.boxes) << c.name;
        if (!callback->answers.empty()) {
            EXPECT_EQ(callback->answers[0].success, c.answered) << c.name;
        }
        if (std::find(open_.begin(), open_.end(), main) != open_.end())
            close(main);
    }
}

TEST_F(Handler, ShutdownRequestClosesTheBrowsersAndTrayChangeReachesTheWindow) {
    auto main = create(7);
    const struct Case {
        const wchar_t* name;
        bool handled;
        std::vector<std::string> calls;
        int trayChanges;
    } cases[] = {
        {messages::kShutdownRequest, true, {"close 7"}, 0},
        {messages::kChangedMinimizeToTrayRequest, true, {}, 1},
        {L"Pavo.Unknown.Request", false, {}, 0},
        {L"pavo.shutdown.request", false, {}, 0},
    };
    for (const Case& c : cases) {
        calls_->clear();
        desktop_->trayChanges = 0;
        const bool handled = handler_->OnProcessMessageReceived(main, engine::ProcessId::WebProcess,
                                                                engine::ProcessMessage::create(c.name));
        EXPECT_EQ(handled, c.handled) << quoraxlib::toNarrow(c.name, true);
        EXPECT_EQ(*calls_, c.calls) << quoraxlib::toNarrow(c.name, true);
        EXPECT_EQ(desktop_->trayChanges, c.trayChanges) << quoraxlib::toNarrow(c.name, true);
    }
}

// The page's dialogs

TEST_F(Handler, ExitPromptAnswerSetsTheFlagSignalsTheEventAndAnswersThePage) {
    auto main = create(7);
    for (bool answer : {false, true, false}) {
        desktop_->boxes.clear();
        desktop_->answers = {answer};
        auto callback = std::make_shared<FakeDialogCallback>();
        EXPECT_TRUE(handler_->OnBeforeUnloadDialog(main, L"Unsent draft", false, callback));
        EXPECT_EQ(desktop_->boxes, (std::vector<Box>{{L"Unsent draft", L"Are you sure you want to exit?", 2}}));
        EXPECT_EQ(canShutDown(), answer);
        EXPECT_TRUE(mainBrowserCloseEvent().isSet());
        ASSERT_EQ(callback->answers.size(), 1u);
        EXPECT_EQ(callback->answers[0].success, answer);
        EXPECT_EQ(callback->answers[0].input, L"");
    }
}

TEST_F(Handler, AlertAndConfirmUseMessageBoxesAndPromptIsTheEnginesOwn) {
    auto main = create(7);
    const struct Case {
        engine::JSDialogType type;
        bool answer;
        bool handled;
        std::vector<Box> boxes;
        bool answered;
    } cases[] = {
        {engine::JSDialogType::Alert, true, true, {{L"Alert", L"hello", 1}}, true},
        {engine::JSDialogType::Confirm, true, true, {{L"Confirm", L"hello", 2}}, true},
        {engine::JSDialogType::Confirm, false, true, {{L"Confirm", L"hello", 2}}, true},
        {engine::JSDialogType::Prompt, true, false, {}, false},
    };
    for (const Case& c : cases) {
        desktop_->boxes.clear();
        desktop_->answers = {c.answer};
        auto callback = std::make_shared<FakeDialogCallback>();
        bool suppress = false;
        EXPECT_EQ(handler_->OnJSDialog(main, kUiUrl, c.type, L"hello", L"default", callback, suppress), c.handled);
        EXPECT_EQ(desktop_->boxes, c.boxes);
        ASSERT_EQ(callback->answers.size(), c.answered ? 1u : 0u);
        if (c.answered) {
            EXPECT_EQ(callback->answers[0].success, c.answer);
            EXPECT_EQ(callback->answers[0].input, L"");
        }
    }
}

TEST_F(Handler, TitlesGoToPopupWindowsOnly) {
    auto main = create(7);
    auto popup = create(100, true);
    handler_->OnTitleChange(main, L"Inbox");
    handler_->OnTitleChange(popup, L"Web Inspector");
    EXPECT_TRUE(main->titles.empty());
    EXPECT_EQ(popup->titles, (std::vector<std::wstring>{L"Pavo", L"Web Inspector"}));
}

TEST_F(Handler, OnlyTheMainBrowsersViewIsWatchedForDroppedFiles) {
    auto main = create(7);
    create(100, true);
    EXPECT_EQ(desktop_->watched, (std::vector<engine::BrowserRef>{main}));
}

// Loading while the network is down

TEST_F(Handler, ALoadErrorIsRetriedFifteenTimesOneSecondApartThenReportedOnce) {
    LogCapture log;
    auto main = create(7);
    for (int attempt = 0; attempt < 15; ++attempt) {
        handler_->OnLoadError(main, main->frame, -105, L"down", kUiUrl);
        desktop_->runLaterTasks();
    }
    EXPECT_EQ(main->frame->loads, std::vector<std::wstring>(15, kUiUrl));
    EXPECT_EQ(desktop_->delays, std::vector<std::int64_t>(15, 1000));
    EXPECT_TRUE(desktop_->boxes.empty());

    handler_->OnLoadError(main, main->frame, -105, L"down", kUiUrl);
    const std::vector<Box> report{
        {L"Could not connect to Pavo servers.", L"Check that the computer is connected to the network.", 1}};
    EXPECT_EQ(desktop_->boxes, report);
    for (int later = 0; later < 3; ++later)
        handler_->OnLoadError(main, main->frame, -105, L"down", kUiUrl);
    EXPECT_EQ(desktop_->boxes, report);
    EXPECT_EQ(main->frame->loads.size(), 15u);
    EXPECT_TRUE(desktop_->later.empty());

    const auto texts = log.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Got 15 network failures, giving up."), 1);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "Got http(s) load error -105 (attempts is 0) loading page: pavo://resources/test.html."),
              texts.end());
}

TEST_F(Handler, AStatusFrom200To399MeansTheNetworkIsUp) {
    const struct Case {
        int status;
        bool retriesAfterwards;
    } cases[] = {{200, false}, {302, false}, {399, false}, {199, true},
                 {400, true},  {404, true},  {500, true},  {0, true}};
    for (const Case& c : cases) {
        PavoCefHandler::resetProcessState();
        auto handler = std::make_shared<PavoCefHandler>(desktop_);
        auto browser = std::make_shared<RecordingBrowser>(50, false, calls_);
        desktop_->later.clear();
        handler->OnLoadEnd(browser, browser->frame, c.status);
        handler->OnLoadError(browser, browser->frame, -105, L"down", kUiUrl);
        EXPECT_EQ(desktop_->later.size(), c.retriesAfterwards ? 1u : 0u) << c.status;
    }
}

TEST_F(Handler, ARetryForAFrameThatIsGoneDoesNothing) {
    auto main = create(7);
    auto frame = std::make_shared<FakeFrame>();
    handler_->OnLoadError(main, frame, -105, L"down", kUiUrl);
    frame.reset();
    desktop_->runLaterTasks();
    EXPECT_TRUE(main->frame->loads.empty());
}

// The context menu

using Items = std::vector<FakeMenu::Item>;
const FakeMenu::Item kSeparator{-1, L""};
const FakeMenu::Item kBack{engine::MenuIdBack, L"Back"};
const FakeMenu::Item kForward{engine::MenuIdForward, L"Forward"};
const FakeMenu::Item kReload{engine::MenuIdReload, L"Reload"};
const FakeMenu::Item kPrint{engine::MenuIdPrint, L"Print"};
const FakeMenu::Item kSource{engine::MenuIdViewSource, L"View Source"};
const FakeMenu::Item kCopy{engine::MenuIdCopy, L"Copy"};
const Items kDevTools{{kMenuShowDevTools, L"&Show DevTools"},
                      {kMenuCloseDevTools, L"Close DevTools"},
                      kSeparator,
                      {kMenuInspectElement, L"Inspect Element"}};

struct MenuCase {
    const char* name;
    Items before;
    int typeFlags;
    Items withoutDebug;
    Items withDebug;
};

Items joined(Items first, const Items& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const MenuCase kMenuCases[] = {
    {"page",
     {kBack, kForward, kReload, kSeparator, kPrint, kSource},
     engine::ContextMenuTypePage,
     {kReload},
     joined({kReload, kSeparator}, kDevTools)},
    {"only removed items",
     {kBack, kSeparator, kPrint, kSeparator, kSource},
     engine::ContextMenuTypePage,
     {},
     kDevTools},
    {"separators at both ends",
     {kSeparator, kSeparator, kCopy, kSeparator, kReload, kSeparator},
     engine::ContextMenuTypeFrame,
     {kCopy, kSeparator, kReload},
     joined({kCopy, kSeparator, kReload, kSeparator}, kDevTools)},
    {"selection", {kCopy, kSeparator, kBack}, engine::ContextMenuTypeSelection, {kCopy}, {kCopy}},
    {"link on a page",
     {kCopy},
     engine::ContextMenuTypeLink | engine::ContextMenuTypePage,
     {kCopy},
     joined({kCopy, kSeparator}, kDevTools)},
};

class ContextMenu : public Handler, public ::testing::WithParamInterface<bool> {
protected:
    std::string config() const override { return GetParam() ? R"({"debug": true})" : R"({"debug": false})"; }
};

TEST_P(ContextMenu, TrimsTheEngineItemsAndAddsDevToolsWithDebugOnPagesAndFrames) {
    auto main = create(7);
    for (const MenuCase& c : kMenuCases) {
        FakeMenu menu(c.before);
        engine::ContextMenuParams params;
        params.typeFlags = c.typeFlags;
        handler_->OnBeforeContextMenu(main, main->frame, params, menu);
        EXPECT_EQ(menu.items, GetParam() ? c.withDebug : c.withoutDebug) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Debug, ContextMenu, ::testing::Bool(), ::testing::PrintToStringParamName());

TEST_F(Handler, DevToolsCommandsReachTheBrowsersHost) {
    auto main = create(7);
    const struct Case {
        int command;
        bool handled;
        std::vector<std::string> calls;
    } cases[] = {
        {kMenuShowDevTools, true, {"devtools 7"}},
        {kMenuCloseDevTools, true, {"close devtools 7"}},
        {kMenuInspectElement, true, {"inspect 7"}},
        {engine::MenuIdCopy, false, {}},
        {26503, false, {}},
    };
    for (const Case& c : cases) {
        calls_->clear();
        EXPECT_EQ(handler_->OnContextMenuCommand(main, main->frame, {}, c.command, 0), c.handled) << c.command;
        EXPECT_EQ(*calls_, c.calls) << c.command;
    }
}

// Mailto addresses

TEST_F(Handler, ACommandLineWithoutAMailtoArgumentSendsNothing) {
    const std::vector<std::vector<std::wstring>> lines{{L"pavo"},
                                                       {L"pavo", L"--mailto:x@example.com"},
                                                       {L"pavo", L"other", L"mailto:x@example.com"},
                                                       {L"pavo", L"mail:x@example.com"}};
    for (const auto& argv : lines) {
        auto line = engine::CommandLine::create();
        line->initFromList(argv);
        engine::CommandLine::setProcessCommandLine(line);
        auto main = create(7);
        EXPECT_TRUE(main->sent.empty()) << quoraxlib::toNarrow(argv.back(), true);
        close(main);
    }
}

}  // namespace
