// Callback holders: which context a callback runs in, what it receives, and late calls.
#include "jsbind/JSCallback.h"
#include "tests/jsapi/js_test_context.h"

namespace {

using engine::JSContext;

class JSCallbackTest : public JsContextTest {
protected:
    void SetUp() override {
        JsContextTest::SetUp();
        run(a_, L"globalThis.marker = 'A'");
        run(b_, L"globalThis.marker = 'B'");
    }
    // A function of context B that records its global's marker and its arguments.
    JSCallback callbackOfB() {
        EXPECT_TRUE(b_->enter());
        JSCallback callback(
            run(b_, L"(function (...args) { globalThis.seen = marker + ':' + JSON.stringify(args); return 'done'; })"));
        EXPECT_TRUE(b_->exit());
        return callback;
    }
};

TEST_F(JSCallbackTest, CapturesTheCurrentContext) {
    JSCallback callback = callbackOfB();
    EXPECT_TRUE(callback.context()->isSame(b_));
    EXPECT_FALSE(callback.empty());
    EXPECT_TRUE(JSCallback().empty());
}

TEST_F(JSCallbackTest, RunsInItsOwnContextWhileAnotherIsCurrent) {
    JSCallback callback = callbackOfB();
    ASSERT_TRUE(JSContext::getCurrentContext()->isSame(a_));
    engine::JSValueRef result = callback.invoke({});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getStringValue(), L"done");
    EXPECT_EQ(run(b_, L"seen")->getStringValue(), L"B:[]");
    EXPECT_EQ(run(a_, L"typeof seen")->getStringValue(), L"undefined");
    // Left again afterwards.
    EXPECT_TRUE(JSContext::getCurrentContext()->isSame(a_));
}

TEST_F(JSCallbackTest, ContextScopeEntersOnlyAnotherContext) {
    {
        ContextScope same(a_);
        EXPECT_FALSE(same.entered());
        EXPECT_TRUE(JSContext::getCurrentContext()->isSame(a_));
    }
    EXPECT_TRUE(JSContext::getCurrentContext()->isSame(a_));
    {
        ContextScope other(b_);
        EXPECT_TRUE(other.entered());
        EXPECT_TRUE(JSContext::getCurrentContext()->isSame(b_));
    }
    EXPECT_TRUE(JSContext::getCurrentContext()->isSame(a_));
    ASSERT_TRUE(a_->exit());
    {
        ContextScope none(a_);
        EXPECT_TRUE(none.entered());
    }
    EXPECT_FALSE(JSContext::inContext());
}

TEST_F(JSCallbackTest, NativeArgumentsArriveAsJavaScriptValues) {
    JSCallback callback = callbackOfB();
    callback.invoke({nullptr, true, int32_t{-5}, uint32_t{4294967295u}, std::wstring(L"t\u00e9xt"),
                     std::vector<std::wstring>{L"a", L"b"}, std::vector<std::wstring>{}});
    EXPECT_EQ(run(b_, L"seen")->getStringValue(), L"B:[null,true,-5,4294967295,\"t\u00e9xt\",[\"a\",\"b\"],[]]");
}

TEST_F(JSCallbackTest, Utf8TextsArriveAsTheirStrings) {
    JSCallback callback = callbackOfB();
    callback.invoke({Utf8Text{"plain"}, Utf8Text{"t\xc3\xa9xt"}, Utf8Text{"bad \xff"},
                     Utf8Text{std::string("cut\0off", 7)}, Utf8Text{""}});
    EXPECT_EQ(run(b_, L"seen")->getStringValue(), L"B:[\"plain\",\"t\u00e9xt\",\"bad \ufffd\",\"cut\",\"\"]");
}

TEST_F(JSCallbackTest, ThrowingCallbackLeavesTheCallerUnharmed) {
    JSCallback callback(run(L"(function () { throw new Error('in callback'); })"));
    EXPECT_FALSE(callback.invoke({}));
    EXPECT_EQ(run(L"2 * 21")->getIntValue(), 42);
}

TEST_F(JSCallbackTest, CallbackOfAGoneContextIsDropped) {
    JSCallback callback = callbackOfB();
    engine::webkit::releaseJSContext(jscB_);
    EXPECT_FALSE(callback.invoke({true}));
    // The function did not run.
    engine::JSContextRef fresh = engine::webkit::wrapJSContext(jscB_);
    EXPECT_EQ(run(fresh, L"typeof seen")->getStringValue(), L"undefined");
    EXPECT_FALSE(JSCallback().invoke({}));
}

}  // namespace
