#include "app/messages.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

TEST(MessageTable, NamesAreUniqueAndWellFormed) {
    const std::wregex form(L"Pavo\\.[A-Za-z]+(\\.[A-Za-z]+)?\\.(Request|Reply)");
    std::set<std::wstring_view> seen;
    for (const messages::Message& row : messages::kTable) {
        EXPECT_TRUE(seen.insert(row.name).second) << std::wstring(row.name);
        EXPECT_TRUE(std::regex_match(std::wstring(row.name), form)) << std::wstring(row.name);
        EXPECT_EQ(row.arguments.find_first_not_of(L"bis*?"), std::wstring_view::npos);
    }
}

// Each direction holds exactly the names its dispatcher handles, in the handlers' order.
TEST(MessageTable, DirectionsListTheirNamesInDispatchOrder) {
    const std::vector<std::wstring> toBrowser = {L"Pavo.InstallCore.Request", L"Pavo.Dialog.Open.Request",
                                                 L"Pavo.Dialog.Save.Request", L"Pavo.CreateNotification.Request",
                                                 L"Pavo.SetBadge.Request",    L"Pavo.FlashIcon.Request",
                                                 L"Pavo.Shutdown.Request",    L"Pavo.ChangedMinimizeToTray.Request",
                                                 L"Pavo.UserLoggedIn.Request"};
    const std::vector<std::wstring> toRenderer = {
        L"Pavo.InstallCore.Reply",   L"Pavo.Dialog.Open.Reply",   L"Pavo.Dialog.Save.Reply",
        L"Pavo.SetBadge.Reply",      L"Pavo.FlashIcon.Reply",     L"Pavo.OpenComposerWindow.Request",
        L"Pavo.ShowMessage.Request", L"Pavo.NetworkTest.Request", L"Pavo.FilesDropped.Request"};
    std::vector<std::wstring> browser, renderer;
    for (const messages::Message& row : messages::kTable)
        (row.direction == messages::Direction::ToProgram ? browser : renderer).emplace_back(row.name);
    EXPECT_EQ(browser, toBrowser);
    EXPECT_EQ(renderer, toRenderer);
}

}  // namespace
