#include "engine/process_message.h"

#include <gtest/gtest.h>

namespace {

TEST(ArgumentList, KeepsTypedValuesByIndex) {
    auto message = engine::ProcessMessage::create(L"Pavo.Dialog.Save.Request");
    engine::ArgumentList& list = message->getArgumentList();
    list.setBool(0, true);
    list.setString(1, L"Title \u00e9");
    list.setInt(2, -7);
    EXPECT_EQ(message->getName(), L"Pavo.Dialog.Save.Request");
    ASSERT_EQ(list.getSize(), 3u);
    EXPECT_EQ(list.getType(0), engine::ValueType::Bool);
    EXPECT_EQ(list.getType(1), engine::ValueType::String);
    EXPECT_EQ(list.getType(2), engine::ValueType::Int);
    EXPECT_TRUE(list.getBool(0));
    EXPECT_EQ(list.getString(1), L"Title \u00e9");
    EXPECT_EQ(list.getInt(2), -7);
}

// Handlers read without checking: a wrong index or type must give a neutral value, not a crash.
TEST(ArgumentList, WrongIndexOrTypeReadsAsEmpty) {
    engine::ArgumentList list;
    list.setString(0, L"x");
    list.setInt(1, 5);
    EXPECT_FALSE(list.getBool(0));
    EXPECT_EQ(list.getInt(0), 0);
    EXPECT_EQ(list.getString(1), L"");
    EXPECT_EQ(list.getString(9), L"");
    EXPECT_EQ(list.getType(9), engine::ValueType::Null);
}

TEST(ArgumentList, SettingPastTheEndLeavesNullGaps) {
    engine::ArgumentList list;
    list.setInt(2, 63);
    ASSERT_EQ(list.getSize(), 3u);
    EXPECT_EQ(list.getType(0), engine::ValueType::Null);
    EXPECT_EQ(list.getInt(2), 63);
    list.setSize(1);
    EXPECT_EQ(list.getSize(), 1u);
}

}  // namespace
