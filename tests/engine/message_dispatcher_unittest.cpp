#include "browser/BrowserMessageDispatcher.h"

#include <gtest/gtest.h>

#include "FakeBrowser.h"
#include "app/messages.h"

namespace {

engine::ProcessMessageRef named(const std::wstring& name) {
    return engine::ProcessMessage::create(name);
}

TEST(BrowserMessageDispatcher, HandlesEveryProgramBoundNameAndNoOther) {
    BrowserMessageDispatcher dispatcher;
    auto browser = std::make_shared<FakeBrowser>(1, false);
    for (const messages::Message& row : messages::kTable) {
        const bool programBound = row.direction == messages::Direction::ToProgram;
        EXPECT_EQ(dispatcher.dispatch(browser, named(std::wstring(row.name))), programBound) << std::wstring(row.name);
    }
    const wchar_t* unknown[] = {L"", L"Pavo.Unknown.Request", L"pavo.shutdown.request", L"Pavo.Shutdown.Request ",
                                L"Pavo.Shutdown"};
    for (const wchar_t* name : unknown)
        EXPECT_FALSE(dispatcher.dispatch(browser, named(name))) << name;
    EXPECT_FALSE(dispatcher.dispatch(browser, nullptr));
}

TEST(BrowserMessageDispatcher, CallsTheHandlerOfTheExactName) {
    BrowserMessageDispatcher dispatcher;
    auto browser = std::make_shared<FakeBrowser>(1, false);
    std::vector<std::wstring> calls;
    for (const wchar_t* name : {messages::kSetBadgeRequest, messages::kShutdownRequest}) {
        ASSERT_TRUE(dispatcher.setHandler(
            name, [&calls, name](const engine::BrowserRef& from, const engine::ProcessMessageRef& message) {
                EXPECT_EQ(from->getIdentifier(), 1);
                calls.push_back(std::wstring(name) + L":" + std::to_wstring(message->getArgumentList().getInt(0)));
            }));
    }
    auto badge = named(messages::kSetBadgeRequest);
    badge->getArgumentList().setInt(0, 12);
    EXPECT_TRUE(dispatcher.dispatch(browser, badge));
    EXPECT_TRUE(dispatcher.dispatch(browser, named(messages::kShutdownRequest)));
    EXPECT_TRUE(dispatcher.dispatch(browser, named(messages::kFlashIconRequest)));  // logged only
    EXPECT_EQ(calls, (std::vector<std::wstring>{L"Pavo.SetBadge.Request:12", L"Pavo.Shutdown.Request:0"}));
}

TEST(BrowserMessageDispatcher, RefusesHandlersForNamesItNeverReceives) {
    BrowserMessageDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.setHandler(messages::kInstallCoreReply, [](auto&, auto&) {}));
    EXPECT_FALSE(dispatcher.setHandler(L"Pavo.Other.Request", [](auto&, auto&) {}));
}

}  // namespace
