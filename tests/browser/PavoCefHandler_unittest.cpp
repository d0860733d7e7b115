#include "browser/PavoCefHandler.h"

#include <gtest/gtest.h>

#include "FakeBrowser.h"
#include "app/messages.h"
#include "browser/AppShutdown.h"
#include "engine/command_line.h"
#include "engine/webkit/tasks_glib.h"

using namespace browser;

namespace {

// The handler runs on the UI thread: this test thread, with the default main context.
class CefHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::webkit::attachThread(engine::ThreadId::UI, g_main_context_default());
        handler_ = std::make_shared<PavoCefHandler>();
        PavoCefHandler::setInstance(handler_);
        setQuitAction([this] { ++quits_; });
    }
    void TearDown() override {
        setQuitAction(nullptr);
        PavoCefHandler::setInstance(nullptr);
        engine::CommandLine::setProcessCommandLine(nullptr);
        while (g_main_context_iteration(nullptr, FALSE)) {}
        engine::webkit::detachThread(engine::ThreadId::UI);
    }
    static std::vector<std::wstring> composerAddresses(const FakeBrowser& browser) {
        std::vector<std::wstring> addresses;
        for (const auto& message : browser.sent) {
            EXPECT_EQ(message->getName(), messages::kOpenComposerWindowRequest);
            addresses.push_back(message->getArgumentList().getString(0));
        }
        return addresses;
    }

    std::shared_ptr<PavoCefHandler> handler_;
    int quits_ = 0;
};

TEST_F(CefHandlerTest, TheFirstBrowserIsMainAndTheLoopEndsWithTheLastClose) {
    auto main = std::make_shared<FakeBrowser>(1, false);
    auto devtools = std::make_shared<FakeBrowser>(2, true);
    handler_->OnAfterCreated(main);
    handler_->OnAfterCreated(devtools);
    EXPECT_EQ(handler_->GetBrowser(), main);
    EXPECT_EQ(devtools->title, L"Pavo");

    EXPECT_FALSE(handler_->DoClose(devtools));
    EXPECT_FALSE(handler_->isClosing());
    EXPECT_FALSE(handler_->DoClose(main));
    EXPECT_TRUE(handler_->isClosing());

    handler_->OnBeforeClose(main);
    EXPECT_EQ(handler_->GetBrowser(), nullptr);
    EXPECT_TRUE(canShutDown());
    EXPECT_TRUE(mainBrowserCloseEvent().isSet());
    EXPECT_EQ(quits_, 0);
    handler_->OnBeforeClose(devtools);
    EXPECT_EQ(quits_, 1);
}

TEST_F(CefHandlerTest, CloseAllBrowsersAsksPopupsFirstThenTheMainBrowser) {
    auto main = std::make_shared<FakeBrowser>(1, false);
    auto popup = std::make_shared<FakeBrowser>(2, true);
    handler_->OnAfterCreated(main);
    handler_->OnAfterCreated(popup);
    handler_->closeAllBrowsers(false);
    EXPECT_EQ(popup->closeRequests, std::vector<bool>{false});
    EXPECT_EQ(main->closeRequests, std::vector<bool>{false});
    handler_->OnBeforeClose(popup);
    handler_->OnBeforeClose(main);
}

TEST_F(CefHandlerTest, MailtoAddressesWaitForTheMainBrowserAndKeepTheirOrder) {
    auto line = engine::CommandLine::create();
    line->initFromList({L"pavo", L"--cache-path=/c", L"MAILTO:first@example.com"});
    engine::CommandLine::setProcessCommandLine(line);
    EXPECT_TRUE(PavoCefHandler::openComposerWindow(L"mailto:early@example.com"));
    EXPECT_TRUE(PavoCefHandler::openComposerWindow(L"mailto:second@example.com"));
    auto main = std::make_shared<FakeBrowser>(1, false);
    handler_->OnAfterCreated(main);
    EXPECT_EQ(composerAddresses(*main),
              (std::vector<std::wstring>{L"MAILTO:first@example.com", L"mailto:early@example.com",
                                         L"mailto:second@example.com"}));
    EXPECT_TRUE(PavoCefHandler::openComposerWindow(L"mailto:late@example.com"));
    EXPECT_EQ(composerAddresses(*main).back(), L"mailto:late@example.com");
    handler_->OnBeforeClose(main);
}

TEST_F(CefHandlerTest, ProcessMessagesGoThroughTheDispatcher) {
    auto main = std::make_shared<FakeBrowser>(1, false);
    handler_->OnAfterCreated(main);
    int shutdowns = 0;
    handler_->messageDispatcher().setHandler(messages::kShutdownRequest, [&](auto&, auto&) { ++shutdowns; });
    EXPECT_TRUE(handler_->OnProcessMessageReceived(main, engine::ProcessId::WebProcess,
                                                   engine::ProcessMessage::create(messages::kShutdownRequest)));
    EXPECT_FALSE(handler_->OnProcessMessageReceived(main, engine::ProcessId::WebProcess,
                                                    engine::ProcessMessage::create(L"Pavo.Nothing.Request")));
    EXPECT_EQ(shutdowns, 1);
    handler_->OnBeforeClose(main);
}

TEST_F(CefHandlerTest, CallsFromOtherThreadsArePostedToTheUIThread) {
    auto main = std::make_shared<FakeBrowser>(1, false);
    handler_->OnAfterCreated(main);
    engine::webkit::WorkerThread io(engine::ThreadId::IO, L"TestIO");
    ASSERT_TRUE(io.start());
    // Set by a UI task the IO task posts last: UI tasks run in posting order, so when it has run,
    // so have the ones the calls posted, and the loop below was woken for each of them.
    bool done = false;
    engine::postTask(engine::ThreadId::IO, [&] {
        handler_->closeAllBrowsers(true);
        PavoCefHandler::openComposerWindow(L"mailto:from@io");
        engine::postTask(engine::ThreadId::UI, [&] { done = true; });
    });
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    io.stop();
    EXPECT_EQ(main->closeRequests, std::vector<bool>{true});
    EXPECT_EQ(composerAddresses(*main), std::vector<std::wstring>{L"mailto:from@io"});
    handler_->OnBeforeClose(main);
}

}  // namespace
