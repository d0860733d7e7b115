// The JavaScriptCore engine values and contexts, on real headless contexts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "engine/webkit/js_webkit.h"
#include "quoraxlib/text.h"

namespace {

using engine::JSContext;
using engine::JSContextRef;
using engine::JSValue;
using engine::JSValueList;
using engine::JSValueRef;

class JsWebkitTest : public testing::Test {
protected:
    void SetUp() override {
        group_ = JSContextGroupCreate();
        jscA_ = JSGlobalContextCreateInGroup(group_, nullptr);
        jscB_ = JSGlobalContextCreateInGroup(group_, nullptr);
        a_ = engine::webkit::wrapJSContext(jscA_);
        b_ = engine::webkit::wrapJSContext(jscB_);
        ASSERT_TRUE(a_->enter());
    }
    void TearDown() override {
        while (JSContext::inContext())
            JSContext::getCurrentContext()->exit();
        a_.reset();
        b_.reset();
        engine::webkit::releaseJSContext(jscA_);
        engine::webkit::releaseJSContext(jscB_);
        JSGlobalContextRelease(jscA_);
        JSGlobalContextRelease(jscB_);
        JSContextGroupRelease(group_);
    }

    JSValueRef eval(const JSContextRef& context, const std::wstring& code) {
        JSValueRef result;
        std::wstring exception;
        EXPECT_TRUE(context->eval(code, result, exception)) << exception;
        return result;
    }
    std::wstring evalThrows(const JSContextRef& context, const std::wstring& code) {
        JSValueRef result;
        std::wstring exception;
        EXPECT_FALSE(context->eval(code, result, exception));
        return exception;
    }

    JSContextGroupRef group_ = nullptr;
    JSGlobalContextRef jscA_ = nullptr;
    JSGlobalContextRef jscB_ = nullptr;
    JSContextRef a_;
    JSContextRef b_;
};

// A handler made of a lambda, to see what the engine hands to Execute.
class LambdaHandler : public engine::JSHandler {
public:
    using Body = std::function<bool(const std::wstring&, const JSValueList&, JSValueRef&, std::wstring&)>;
    explicit LambdaHandler(Body body) : body_(std::move(body)) {}
    bool Execute(const std::wstring& name, const JSValueRef&, const JSValueList& arguments, JSValueRef& retval,
                 std::wstring& exception) override {
        return body_(name, arguments, retval, exception);
    }

private:
    Body body_;
};

void install(const JSContextRef& context, const std::wstring& name, LambdaHandler::Body body) {
    ASSERT_TRUE(context->enter());
    JSValueRef function = JSValue::createFunction(name, std::make_shared<LambdaHandler>(std::move(body)));
    ASSERT_TRUE(function);
    ASSERT_TRUE(context->getGlobal()->setValue(name, function));
    ASSERT_TRUE(context->exit());
}

TEST_F(JsWebkitTest, NumberKindsFollowV8) {
    struct Case {
        const wchar_t* code;
        bool isInt;
        bool isUInt;
    } cases[] = {
        {L"0", true, true},           {L"2147483647", true, true},   {L"2147483648", false, true},
        {L"-1", true, false},         {L"-2147483648", true, false}, {L"-2147483649", false, false},
        {L"4294967295", false, true}, {L"4294967296", false, false}, {L"1.5", false, false},
        {L"-0", false, false},        {L"NaN", false, false},        {L"Infinity", false, false},
    };
    for (const Case& c : cases) {
        JSValueRef v = eval(a_, c.code);
        EXPECT_EQ(v->isInt(), c.isInt) << c.code;
        EXPECT_EQ(v->isUInt(), c.isUInt) << c.code;
        EXPECT_TRUE(v->isDouble()) << c.code;
        EXPECT_FALSE(v->isString()) << c.code;
    }
    EXPECT_FALSE(eval(a_, L"'1'")->isInt());
    EXPECT_FALSE(eval(a_, L"true")->isInt());
}

TEST_F(JsWebkitTest, ConversionsKeepJavaScriptRules) {
    EXPECT_EQ(eval(a_, L"3000000000")->getIntValue(), -1294967296);
    EXPECT_EQ(eval(a_, L"-1")->getUIntValue(), 4294967295u);
    EXPECT_EQ(eval(a_, L"4294967295")->getUIntValue(), 4294967295u);
    EXPECT_TRUE(std::signbit(eval(a_, L"-0")->getDoubleValue()));
    EXPECT_EQ(JSValue::createUInt(4294967295u)->getUIntValue(), 4294967295u);
    EXPECT_TRUE(JSValue::createUInt(4294967295u)->isUInt());
    EXPECT_TRUE(JSValue::createInt(-5)->isInt());
    EXPECT_TRUE(eval(a_, L"true")->getBoolValue());
}

TEST_F(JsWebkitTest, StringsSurviveTheTripBothWays) {
    struct Case {
        std::wstring native;
        const wchar_t* lengthInJs;
    } cases[] = {
        {L"plain", L"5"}, {L"caf\u00e9 \u20ac", L"6"}, {L"\U0001F600", L"2"}, {std::wstring(L"a\0b", 3), L"3"},
        {L"", L"0"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(a_->getGlobal()->setValue(L"s", JSValue::createString(c.native)));
        EXPECT_EQ(eval(a_, L"s.length")->getStringValue(), c.lengthInJs);
        EXPECT_EQ(eval(a_, L"s")->getStringValue(), c.native);
    }
    // A lone surrogate cannot be carried as text: it becomes the replacement character.
    EXPECT_EQ(eval(a_, L"'x\\ud800y'")->getStringValue(), L"x\ufffdy");
}

// The UTF-8 ways say exactly what the wide ones say, on the short (stack) and long (heap) paths:
// ASCII, other text, NULs, lone surrogates (also where the UTF-8 bytes of what comes before
// match the unit count), and values that are not strings.
TEST_F(JsWebkitTest, Utf8TextReadsAsTheWideTextDoes) {
    const std::wstring longAscii = L"'" + std::wstring(5000, L'a') + L"'";
    const wchar_t* cases[] = {
        L"'plain'",
        L"'caf\\u00e9 \\u20ac'",
        L"'\\ud83d\\ude00'",
        L"'a\\0b'",
        L"''",
        L"'x\\ud800y'",
        L"'\\udc00'",
        L"'\\u00e9\\u00e9\\ud800xx'",
        L"'\\ud800'.repeat(3)",
        L"'\\u00e9'.repeat(3000)",
        L"'\\u00e9'.repeat(3000) + '\\udfff'",
        L"'a'.repeat(3000) + '\\0tail'",
        L"'\\u20ac'.repeat(2000) + '\\ud83d\\ude00'",
        // Long ASCII runs are checked 32 units at a time: a unit that ends the run inside such
        // a block, at its last or first unit, or at the very start.
        L"'a'.repeat(1100) + '\\u00e9' + 'b'.repeat(100)",
        L"'a'.repeat(1119) + '\\0' + 'b'.repeat(100)",
        L"'a'.repeat(1120) + '\\ud800' + 'b'.repeat(100)",
        L"'\\u00e9' + 'a'.repeat(2000)",
        L"12.5",
        L"({})",
        longAscii.c_str(),
    };
    for (const wchar_t* code : cases) {
        const JSValueRef value = eval(a_, code);
        EXPECT_TRUE(value->getUtf8StringValue() == quoraxlib::toNarrow(value->getStringValue(), true)) << code;
    }
    EXPECT_EQ(eval(a_, L"'\\u00e9\\u00e9\\ud800xx'")->getUtf8StringValue(), "\xc3\xa9\xc3\xa9\xef\xbf\xbdxx");
}

TEST_F(JsWebkitTest, Utf8TextMakesTheStringsOfItsWideText) {
    const std::string cases[] = {
        "plain",
        "caf\xc3\xa9 \xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        std::string("a\0b", 3),
        "",
        "\xff",
        "cut \xe2\x82",
        "\xc0\xaf overlong",
        "\xed\xa0\x80 surrogate",
        std::string(5000, 'z'),
        std::string(3000, 'z') + "\xc3\xa9",
    };
    for (const std::string& bytes : cases) {
        ASSERT_TRUE(a_->getGlobal()->setValue(L"u", JSValue::createUtf8String(bytes)));
        ASSERT_TRUE(a_->getGlobal()->setValue(L"w", JSValue::createString(quoraxlib::toWide(bytes, true))));
        EXPECT_TRUE(eval(a_, L"u === w")->getBoolValue()) << bytes;
    }
    EXPECT_EQ(eval(a_, L"u.length")->getIntValue(), 3001);
}

// Long texts (message parts) take another way in than short ones; they keep every unit.
TEST_F(JsWebkitTest, LongTextsSurviveTheTripBothWays) {
    const std::wstring cases[] = {
        std::wstring(3000, L'q'),
        std::wstring(3000, L'q') + std::wstring(L"\0r", 2),
        std::wstring(1500, L'q') + L"\u00e9\U0001F600",
    };
    for (const std::wstring& text : cases) {
        ASSERT_TRUE(a_->getGlobal()->setValue(L"s", JSValue::createString(text)));
        EXPECT_EQ(eval(a_, L"s.length")->getIntValue(), static_cast<int>(text.size() + (text.back() > 0xFFFF)));
        EXPECT_TRUE(eval(a_, L"s")->getStringValue() == text);
    }
    EXPECT_EQ(eval(a_, L"s.codePointAt(1501)")->getIntValue(), 0x1F600);
}

TEST_F(JsWebkitTest, ObjectsAndArrays) {
    JSValueRef object = JSValue::createObject();
    ASSERT_TRUE(object->setValue(L"b", JSValue::createInt(2)));
    ASSERT_TRUE(object->setValue(L"a", JSValue::createString(L"x")));
    EXPECT_EQ(object->getKeys(), (std::vector<std::wstring>{L"b", L"a"}));
    EXPECT_TRUE(object->hasValue(L"a"));
    EXPECT_TRUE(object->getValue(L"missing")->isUndefined());
    EXPECT_TRUE(object->deleteValue(L"b"));
    EXPECT_FALSE(object->hasValue(L"b"));

    JSValueRef array = JSValue::createArray(2);
    ASSERT_TRUE(array->isArray());
    EXPECT_EQ(array->getArrayLength(), 2);
    ASSERT_TRUE(array->setValue(2, JSValue::createString(L"third")));
    EXPECT_EQ(array->getArrayLength(), 3);
    EXPECT_EQ(array->getValue(2)->getStringValue(), L"third");
    EXPECT_FALSE(JSValue::createObject()->isArray());
    EXPECT_EQ(JSValue::createObject()->getArrayLength(), 0);

    JSValueRef same = eval(a_, L"globalThis.o = {}; o");
    EXPECT_TRUE(same->isSame(eval(a_, L"o")));
    EXPECT_FALSE(same->isSame(eval(a_, L"({})")));
    EXPECT_TRUE(eval(a_, L"'t'")->isSame(JSValue::createString(L"t")));
}

TEST_F(JsWebkitTest, NativeFunctionsReturnThrowAndDecline) {
    install(a_, L"native",
            [](const std::wstring& name, const JSValueList& args, JSValueRef& retval, std::wstring& exception) {
                EXPECT_EQ(name, L"native");
                if (args.empty())
                    return false;
                if (args[0]->isString()) {
                    exception = args[0]->getStringValue();
                    return true;
                }
                if (args[0]->isBool())
                    throw std::runtime_error("boom");
                retval = JSValue::createInt(args[0]->getIntValue() * 2);
                return true;
            });
    EXPECT_EQ(eval(a_, L"native(21)")->getIntValue(), 42);
    EXPECT_TRUE(eval(a_, L"native()")->isUndefined());
    EXPECT_EQ(
        eval(a_, L"try { native('Exact text - an bool.'); 'no' } catch (e) { (e instanceof Error) + ':' + e.message }")
            ->getStringValue(),
        L"true:Exact text - an bool.");
    EXPECT_EQ(evalThrows(a_, L"native(true)"), L"boom");
    EXPECT_EQ(eval(a_, L"native.name")->getStringValue(), L"native");
    // The context entered before the calls is the current one again afterwards.
    EXPECT_TRUE(JSContext::getCurrentContext()->isSame(a_));
}

TEST_F(JsWebkitTest, HandlerRunsInTheCalledFunctionsContext) {
    JSContextRef seen;
    install(b_, L"probe", [&](const std::wstring&, const JSValueList&, JSValueRef&, std::wstring&) {
        seen = JSContext::getCurrentContext();
        return true;
    });
    eval(b_, L"probe()");
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->isSame(b_));
    EXPECT_FALSE(seen->isSame(a_));
    EXPECT_TRUE(eval(a_, L"typeof probe")->getStringValue() == L"undefined");
}

// JavaScriptCore exports it for tests; JSGarbageCollect only asks for a collection some time.
extern "C" void JSSynchronousGarbageCollectForDebugging(::JSContextRef context);

void collectGarbage(JSGlobalContextRef context) {
    JSSynchronousGarbageCollectForDebugging(context);
}

// Values made or received during a native call are not protected while the call runs; they must
// survive collections all the same, during the call and, when the handler keeps them, after it.
TEST_F(JsWebkitTest, ValuesOfANativeCallSurviveCollections) {
    JSValueRef keptArgument;
    JSValueRef keptMade;
    install(a_, L"churn", [&](const std::wstring&, const JSValueList& args, JSValueRef& retval, std::wstring&) {
        std::vector<JSValueRef> made;
        for (int i = 0; i < 40; ++i)  // more than the call's own roots hold
            made.push_back(JSValue::createString(L"made " + std::to_wstring(i)));
        eval(a_, L"globalThis.junk = []; for (let i = 0; i < 200000; ++i) junk.push('x' + i); junk = null;");
        collectGarbage(jscA_);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(made[i]->getStringValue(), L"made " + std::to_wstring(i));
        keptArgument = args[0];
        keptMade = made[3];
        retval = made[7];
        return true;
    });
    EXPECT_EQ(eval(a_, L"churn('arg ' + 1 + [2, 3])")->getStringValue(), L"made 7");
    eval(a_, L"globalThis.junk = []; for (let i = 0; i < 200000; ++i) junk.push({i}); junk = null;");
    collectGarbage(jscA_);
    eval(a_, L"globalThis.junk = []; for (let i = 0; i < 200000; ++i) junk.push('y' + i); junk = null;");
    EXPECT_EQ(keptArgument->getStringValue(), L"arg 12,3");
    EXPECT_EQ(keptMade->getStringValue(), L"made 3");
}

TEST_F(JsWebkitTest, ExecuteFunctionReportsExceptionsAndUsesTheReceiver) {
    JSValueRef thrower = eval(a_, L"(function () { throw new Error('inner'); })");
    EXPECT_FALSE(thrower->executeFunction(nullptr, {}));
    EXPECT_TRUE(thrower->hasException());
    EXPECT_EQ(thrower->getException(), L"inner");
    // The exception was taken: the context goes on normally.
    EXPECT_EQ(eval(a_, L"1 + 1")->getIntValue(), 2);

    JSValueRef add = eval(a_, L"(function (x, y) { return (this && this.base || 0) + x + y; })");
    JSValueRef sum = add->executeFunction(nullptr, {JSValue::createInt(1), JSValue::createInt(2)});
    ASSERT_TRUE(sum);
    EXPECT_FALSE(add->hasException());
    EXPECT_EQ(sum->getIntValue(), 3);
    JSValueRef receiver = eval(a_, L"({ base: 10 })");
    EXPECT_EQ(add->executeFunction(receiver, {JSValue::createInt(1), JSValue::createInt(2)})->getIntValue(), 13);
    // A null argument arrives as undefined.
    EXPECT_EQ(eval(a_, L"(function (x) { return typeof x; })")->executeFunction(nullptr, {nullptr})->getStringValue(),
              L"undefined");
}

TEST_F(JsWebkitTest, ContextsKeepSeparateGlobalsAndEnterNests) {
    eval(a_, L"globalThis.marker = 'a'");
    eval(b_, L"globalThis.marker = 'b'");
    EXPECT_EQ(a_->getGlobal()->getValue(L"marker")->getStringValue(), L"a");
    EXPECT_EQ(b_->getGlobal()->getValue(L"marker")->getStringValue(), L"b");

    EXPECT_TRUE(a_->isSame(engine::webkit::wrapJSContext(jscA_)));
    EXPECT_FALSE(a_->isSame(b_));

    ASSERT_TRUE(b_->enter());
    EXPECT_TRUE(JSContext::getCurrentContext()->isSame(b_));
    EXPECT_FALSE(a_->exit());  // not the innermost
    EXPECT_TRUE(b_->exit());
    EXPECT_TRUE(JSContext::getCurrentContext()->isSame(a_));
    EXPECT_TRUE(a_->exit());
    EXPECT_FALSE(JSContext::inContext());
    EXPECT_FALSE(JSValue::createBool(true));
    EXPECT_FALSE(JSValue::createFunction(L"f", std::make_shared<LambdaHandler>(nullptr)));
}

TEST_F(JsWebkitTest, ReleasedContextIsDetectedAndRefused) {
    JSValueRef callback = eval(b_, L"(function () { globalThis.called = true; })");
    JSValueRef object = eval(b_, L"({ x: 1 })");
    engine::webkit::releaseJSContext(jscB_);

    EXPECT_FALSE(b_->isValid());
    EXPECT_FALSE(b_->enter());
    EXPECT_FALSE(b_->getGlobal());
    EXPECT_FALSE(callback->isValid());
    EXPECT_FALSE(callback->executeFunction(nullptr, {}));
    EXPECT_TRUE(callback->hasException());
    EXPECT_FALSE(object->getValue(L"x"));
    JSValueRef ignored;
    std::wstring exception;
    EXPECT_FALSE(b_->eval(L"1", ignored, exception));

    // Reused for a new document: new wrappers work, the old one stays refused.
    JSContextRef again = engine::webkit::wrapJSContext(jscB_);
    EXPECT_TRUE(again->isValid());
    EXPECT_FALSE(b_->isValid());
    EXPECT_EQ(eval(again, L"typeof called")->getStringValue(), L"undefined");
}

// A handler that counts its own end, for the objects a document made.
class EndCounter : public engine::JSHandler {
public:
    explicit EndCounter(int& ended) : ended_(ended) {}
    ~EndCounter() override { ++ended_; }
    bool Execute(const std::wstring&, const JSValueRef&, const JSValueList&, JSValueRef& retval,
                 std::wstring&) override {
        retval = JSValue::createInt(7);
        return true;
    }

private:
    int& ended_;
};

// The page's objects end with their document, while the page still holds their functions; a
// context reused for the next document keeps only the objects made for it.
TEST_F(JsWebkitTest, ReleasingAContextEndsTheObjectsMadeInIt) {
    int endedA = 0, endedB = 0;
    ASSERT_TRUE(b_->enter());
    {
        auto shared = std::make_shared<EndCounter>(endedB);
        ASSERT_TRUE(b_->getGlobal()->setValue(L"f", JSValue::createFunction(L"f", shared)));
        ASSERT_TRUE(b_->getGlobal()->setValue(L"g", JSValue::createFunction(L"g", shared)));
    }
    ASSERT_TRUE(b_->exit());
    install(a_, L"h", [](const std::wstring&, const JSValueList&, JSValueRef&, std::wstring&) { return true; });
    ASSERT_TRUE(a_->getGlobal()->setValue(L"k", JSValue::createFunction(L"k", std::make_shared<EndCounter>(endedA))));
    EXPECT_EQ(eval(b_, L"f() + g()")->getIntValue(), 14);
    JSValueRef kept = eval(b_, L"f");

    engine::webkit::releaseJSContext(jscB_);
    EXPECT_EQ(endedB, 1);
    EXPECT_EQ(endedA, 0);
    // The function value outlives its object: a call reaches nothing.
    JSContextRef next = engine::webkit::wrapJSContext(jscB_);
    EXPECT_TRUE(eval(next, L"f()")->isUndefined());
    engine::webkit::releaseJSContext(jscB_);
    EXPECT_EQ(endedB, 1);
    EXPECT_EQ(eval(a_, L"k()")->getIntValue(), 7);
    engine::webkit::releaseJSContext(jscA_);
    EXPECT_EQ(endedA, 1);
}

// A handler may end its own context (a callback it runs can remove its frame). The call still
// finishes on both; the handler and the engine context end when it returns.
struct SelfReleaseRecord {
    int ended = 0;
    int endedDuringCall = -1;
    std::wstring text;
};

class SelfReleasing : public engine::JSHandler {
public:
    SelfReleasing(JSGlobalContextRef context, JSContextRef& wrapper, SelfReleaseRecord& record)
        : context_(context), wrapper_(wrapper), record_(record) {}
    ~SelfReleasing() override { ++record_.ended; }
    bool Execute(const std::wstring&, const JSValueRef&, const JSValueList& arguments, JSValueRef& retval,
                 std::wstring&) override {
        engine::webkit::releaseJSContext(context_);
        wrapper_.reset();
        record_.endedDuringCall = record_.ended;
        record_.text =
            arguments[0]->getStringValue() + L"|" + quoraxlib::toWide(arguments[0]->getUtf8StringValue(), true);
        kept_ = arguments[0];
        retval = JSValue::createInt(1);
        return true;
    }

private:
    JSGlobalContextRef context_;
    JSContextRef& wrapper_;
    SelfReleaseRecord& record_;
    JSValueRef kept_;
};

TEST_F(JsWebkitTest, AHandlerThatReleasesItsOwnContextFinishesTheCall) {
    SelfReleaseRecord record;
    ASSERT_TRUE(b_->enter());
    ASSERT_TRUE(b_->getGlobal()->setValue(
        L"f", JSValue::createFunction(L"f", std::make_shared<SelfReleasing>(jscB_, b_, record))));
    ASSERT_TRUE(b_->exit());
    const std::weak_ptr<JSContext> context = b_;

    // Called the way the page calls: no engine context or value of B is held anywhere else.
    JSStringRef script = JSStringCreateWithUTF8CString("f('caf\\u00e9') === undefined");
    ::JSValueRef thrown = nullptr;
    const ::JSValueRef result = JSEvaluateScript(jscB_, script, nullptr, nullptr, 1, &thrown);
    JSStringRelease(script);
    ASSERT_FALSE(thrown);
    EXPECT_TRUE(JSValueToBoolean(jscB_, result)) << "a value made after the release is none";
    EXPECT_EQ(record.endedDuringCall, 0);
    EXPECT_EQ(record.text, L"caf\u00e9|caf\u00e9");
    EXPECT_EQ(record.ended, 1);
    EXPECT_TRUE(context.expired());
}

TEST_F(JsWebkitTest, ValuesOfAnotherMachineAreRefused) {
    JSGlobalContextRef other = JSGlobalContextCreate(nullptr);
    JSContextRef foreign = engine::webkit::wrapJSContext(other);
    JSValueRef function = eval(foreign, L"(function (x) { return x; })");
    EXPECT_FALSE(function->executeFunction(nullptr, {JSValue::createInt(1)}));
    EXPECT_TRUE(function->hasException());
    EXPECT_FALSE(eval(foreign, L"({})")->setValue(L"x", JSValue::createInt(1)));
    function.reset();
    foreign.reset();
    engine::webkit::releaseJSContext(other);
    JSGlobalContextRelease(other);
}

}  // namespace
