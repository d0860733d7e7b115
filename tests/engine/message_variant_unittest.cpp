#include "engine/webkit/message_variant.h"

#include <gtest/gtest.h>

namespace {

engine::ArgumentList listOf(std::initializer_list<engine::ArgumentList::Value> values) {
    engine::ArgumentList list;
    std::size_t i = 0;
    for (const auto& value : values) {
        if (const bool* b = std::get_if<bool>(&value))
            list.setBool(i, *b);
        else if (const std::int32_t* n = std::get_if<std::int32_t>(&value))
            list.setInt(i, *n);
        else if (const std::wstring* s = std::get_if<std::wstring>(&value))
            list.setString(i, *s);
        ++i;
    }
    return list;
}

struct Case {
    const char* name;
    engine::ArgumentList list;
    const char* type;
};

TEST(MessageVariant, RoundTripsEveryLayoutOfTheTable) {
    const Case cases[] = {
        {"none", listOf({}), "()"},
        {"bool", listOf({true}), "(b)"},
        {"int", listOf({std::int32_t{-2147483647 - 1}}), "(i)"},
        {"strings", listOf({std::wstring(L"http://x/"), std::wstring(L"1.2.3")}), "(ss)"},
        {"mixed", listOf({std::int32_t{1}, std::wstring(L"\u00fc\U0001F600"), std::wstring(L"")}), "(iss)"},
        {"bool and paths", listOf({true, std::wstring(L"/a"), std::wstring(L"/b")}), "(bss)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GVariant* variant = g_variant_ref_sink(engine::webkit::toVariant(c.list));
        ASSERT_NE(variant, nullptr);
        EXPECT_STREQ(g_variant_get_type_string(variant), c.type);
        engine::ArgumentList back;
        EXPECT_TRUE(engine::webkit::fromVariant(variant, back));
        EXPECT_EQ(back, c.list);
        g_variant_unref(variant);
    }
}

TEST(MessageVariant, NullEntryCannotBeSent) {
    engine::ArgumentList list;
    list.setInt(1, 3);
    EXPECT_EQ(engine::webkit::toVariant(list), nullptr);
}

TEST(MessageVariant, ForeignParametersAreRefused) {
    const char* foreign[] = {"(d)", "(x)", "(as)", "s"};
    GVariant* values[] = {
        g_variant_new("(d)", 1.5),
        g_variant_new("(x)", G_GINT64_CONSTANT(5)),
        g_variant_new_parsed("(['a'],)"),
        g_variant_new_string("bare"),
    };
    for (std::size_t i = 0; i < G_N_ELEMENTS(values); ++i) {
        SCOPED_TRACE(foreign[i]);
        GVariant* variant = g_variant_ref_sink(values[i]);
        engine::ArgumentList list;
        list.setInt(0, 1);
        EXPECT_FALSE(engine::webkit::fromVariant(variant, list));
        EXPECT_EQ(list.getSize(), 0u);
        g_variant_unref(variant);
    }
}

TEST(MessageVariant, MissingParametersAreAnEmptyList) {
    engine::ArgumentList list;
    EXPECT_TRUE(engine::webkit::fromVariant(nullptr, list));
    EXPECT_EQ(list.getSize(), 0u);
}

}  // namespace
