#include "engine/message_dispatcher.h"

#include <gtest/gtest.h>

#include "app/messages.h"
#include "tests/browser/FakeBrowser.h"

namespace {

using messages::Direction;

engine::ProcessMessageRef named(const std::wstring& name) {
    return engine::ProcessMessage::create(name);
}

engine::MessageDispatcher dispatcherTo(Direction direction) {
    return engine::MessageDispatcher(messages::namesTo(direction), L"this side");
}

// Each side takes exactly the names of its direction and nothing that merely looks like one.
TEST(MessageDispatcher, HandlesEveryNameOfItsDirectionAndNoOther) {
    auto browser = std::make_shared<FakeBrowser>(1, false);
    for (const Direction side : {Direction::ToProgram, Direction::ToWebProcess}) {
        const engine::MessageDispatcher dispatcher = dispatcherTo(side);
        for (const messages::Message& row : messages::kTable) {
            EXPECT_EQ(dispatcher.dispatch(browser, named(std::wstring(row.name))), row.direction == side)
                << std::wstring(row.name);
        }
        const wchar_t* unknown[] = {L"",
                                    L"Pavo.Unknown.Request",
                                    L"pavo.shutdown.request",
                                    L"Pavo.Shutdown.Request ",
                                    L"Pavo.Shutdown",
                                    L"Pavo.SetAsDefaultMailClient.Request"};
        for (const wchar_t* name : unknown)
            EXPECT_FALSE(dispatcher.dispatch(browser, named(name))) << name;
        EXPECT_FALSE(dispatcher.dispatch(browser, nullptr));
    }
}

TEST(MessageDispatcher, CallsTheHandlerOfTheExactName) {
    engine::MessageDispatcher dispatcher = dispatcherTo(Direction::ToProgram);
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

TEST(MessageDispatcher, RefusesHandlersForNamesItNeverReceives) {
    engine::MessageDispatcher program = dispatcherTo(Direction::ToProgram);
    EXPECT_FALSE(program.setHandler(messages::kInstallCoreReply, [](auto&, auto&) {}));
    EXPECT_FALSE(program.setHandler(L"Pavo.Other.Request", [](auto&, auto&) {}));
    engine::MessageDispatcher webProcess = dispatcherTo(Direction::ToWebProcess);
    EXPECT_FALSE(webProcess.setHandler(messages::kInstallCoreRequest, [](auto&, auto&) {}));
    EXPECT_TRUE(webProcess.setHandler(messages::kInstallCoreReply, [](auto&, auto&) {}));
}

}  // namespace
