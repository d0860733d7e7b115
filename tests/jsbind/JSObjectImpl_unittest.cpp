// The object framework on real JavaScriptCore contexts: method tables, argument readers and
// their texts, the count rule with optional arguments.
#include <cctype>
#include <stdexcept>
#include <string>

#include "jsbind/JSArguments.h"
#include "jsbind/JSObjectImpl.h"
#include "tests/jsapi/js_test_context.h"

namespace {

using engine::JSValue;
using engine::JSValueList;
using engine::JSValueRef;

class ProbeObject : public JSObjectImpl<ProbeObject> {
public:
    ProbeObject() {
        methods[L"zeta"] = &ProbeObject::none;
        methods[L"boolArg"] = &ProbeObject::boolArg;
        methods[L"intArg"] = &ProbeObject::intArg;
        methods[L"uintArg"] = &ProbeObject::uintArg;
        methods[L"stringArg"] = &ProbeObject::stringArg;
        methods[L"utf8Arg"] = &ProbeObject::utf8Arg;
        methods[L"functionArg"] = &ProbeObject::functionArg;
        methods[L"pair"] = &ProbeObject::pair;
        methods[L"optional"] = &ProbeObject::optional;
        methods[L"Upper"] = &ProbeObject::count;
        methods[L"otherError"] = &ProbeObject::otherError;
    }

    void none(const JSValueList& arguments, JSValueRef&) { JSArguments(arguments, 0).finish(); }
    void boolArg(const JSValueList& arguments, JSValueRef& retval) {
        retval = JSValue::createBool(getBoolArg(arguments, 0));
    }
    void intArg(const JSValueList& arguments, JSValueRef& retval) {
        retval = JSValue::createInt(getIntArg(arguments, 0));
    }
    void uintArg(const JSValueList& arguments, JSValueRef& retval) {
        retval = JSValue::createUInt(getUIntArg(arguments, 0));
    }
    void stringArg(const JSValueList& arguments, JSValueRef& retval) {
        retval = JSValue::createString(getStringArg(arguments, 0));
    }
    void utf8Arg(const JSValueList& arguments, JSValueRef& retval) {
        // The byte count shows the conversion.
        retval = JSValue::createInt(static_cast<int32_t>(getUtf8StringArg(arguments, 0).size()));
    }
    void functionArg(const JSValueList& arguments, JSValueRef& retval) {
        retval = getFunctionArg(arguments, 0)->executeFunction(nullptr, {});
    }
    void pair(const JSValueList& arguments, JSValueRef& retval) {
        const JSArguments in(arguments, 2);
        const int32_t n = in.getInt(0);
        const std::wstring s = in.getString(1);
        in.finish();
        retval = JSValue::createString(s + std::to_wstring(n));
    }
    void optional(const JSValueList& arguments, JSValueRef& retval) {
        const JSArguments in(arguments, 3, 1);
        in.getFunction(0);
        const std::wstring first = in.getOptionalString(1);
        const std::wstring second = in.getOptionalString(2);
        in.finish();
        retval = JSValue::createString(L"[" + first + L"][" + second + L"]");
    }
    void count(const JSValueList&, JSValueRef& retval) { retval = JSValue::createInt(++calls); }
    void otherError(const JSValueList&, JSValueRef&) { throw std::runtime_error("not a JSException"); }

    int calls = 0;
};

class JSObjectImplTest : public JsContextTest {
protected:
    void SetUp() override {
        JsContextTest::SetUp();
        a_->getGlobal()->setValue(L"probe", createObject<ProbeObject>());
    }
};

TEST_F(JSObjectImplTest, PropertiesComeInAscendingNameOrder) {
    const std::vector<std::wstring> expected = {L"Upper",    L"boolArg",    L"functionArg", L"intArg",
                                                L"optional", L"otherError", L"pair",        L"stringArg",
                                                L"uintArg",  L"utf8Arg",    L"zeta"};
    EXPECT_EQ(run(L"probe")->getKeys(), expected);
    EXPECT_EQ(run(L"Object.keys(probe).join()")->getStringValue(),
              L"Upper,boolArg,functionArg,intArg,optional,otherError,pair,stringArg,uintArg,utf8Arg,zeta");
    EXPECT_EQ(run(L"probe.pair.name")->getStringValue(), L"pair");
}

TEST_F(JSObjectImplTest, PropertiesCanBeReplacedAndDeletedByThePage) {
    EXPECT_EQ(run(L"probe.zeta = 5; probe.zeta")->getIntValue(), 5);
    EXPECT_TRUE(run(L"delete probe.pair; 'pair' in probe")->isBool());
    EXPECT_FALSE(run(L"'pair' in probe")->getBoolValue());
}

TEST_F(JSObjectImplTest, EveryFunctionCallsOneSharedInstance) {
    EXPECT_EQ(run(L"probe.Upper(); const f = probe.Upper; f()")->getIntValue(), 2);
    // Another object has its own instance.
    a_->getGlobal()->setValue(L"other", createObject<ProbeObject>());
    EXPECT_EQ(run(L"other.Upper()")->getIntValue(), 1);
}

TEST_F(JSObjectImplTest, ExecuteDeclinesUnknownNames) {
    ProbeObject object;
    JSValueRef retval;
    std::wstring exception;
    EXPECT_FALSE(object.Execute(L"missing", nullptr, {}, retval, exception));
    EXPECT_FALSE(retval);
    EXPECT_TRUE(exception.empty());
    EXPECT_TRUE(object.Execute(L"zeta", nullptr, {JSValue::createInt(1)}, retval, exception));
    EXPECT_EQ(exception, L"Method does not take 1 parameters.");
}

// Repeated, alternating and declined calls each reach their own method.
TEST_F(JSObjectImplTest, EveryCallReachesTheMethodOfItsName) {
    EXPECT_EQ(run(L"[probe.Upper(), probe.Upper(), probe.intArg(7), probe.Upper(), probe.stringArg('s'),"
                  L" probe.intArg(8), probe.pair(1, 'x')].join()")
                  ->getStringValue(),
              L"1,2,7,3,s,8,x1");
    ProbeObject object;
    JSValueRef retval;
    std::wstring exception;
    EXPECT_TRUE(object.Execute(L"Upper", nullptr, {}, retval, exception));
    EXPECT_FALSE(object.Execute(L"Uppe", nullptr, {}, retval, exception));
    EXPECT_FALSE(object.Execute(L"Upper2", nullptr, {}, retval, exception));
    EXPECT_TRUE(object.Execute(L"Upper", nullptr, {}, retval, exception));
    EXPECT_EQ(object.calls, 2);
}

TEST_F(JSObjectImplTest, OtherExceptionsDoNotCrashThePage) {
    EXPECT_EQ(thrown(L"probe.otherError()"), L"not a JSException");
    EXPECT_EQ(run(L"1")->getIntValue(), 1);
}

// The call as the case's name ("probe.boolArg(0)" -> "3_probe_boolArg_0_"), numbered to stay unique.
template <typename Case>
std::string callName(const testing::TestParamInfo<Case>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const wchar_t* c = info.param.call; *c; ++c)
        name += *c < 128 && std::isalnum(static_cast<unsigned char>(*c)) ? static_cast<char>(*c) : '_';
    return name;
}

struct ReaderCase {
    const wchar_t* call;
    const wchar_t* result;  // String() of the result; null when it must throw
    const wchar_t* error;
};

class ReaderTest : public JSObjectImplTest, public testing::WithParamInterface<ReaderCase> {};

TEST_P(ReaderTest, AcceptsOrThrowsTheFixedText) {
    const ReaderCase& c = GetParam();
    if (c.result)
        EXPECT_EQ(run(std::wstring(L"String(") + c.call + L")")->getStringValue(), c.result) << c.call;
    else
        EXPECT_EQ(thrown(c.call), c.error) << c.call;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReaderTest,
    testing::Values(
        ReaderCase{L"probe.boolArg(false)", L"false", nullptr},
        ReaderCase{L"probe.boolArg(0)", nullptr, L"Type of argument 0 is incorrect - expected an bool."},
        ReaderCase{L"probe.boolArg('true')", nullptr, L"Type of argument 0 is incorrect - expected an bool."},
        ReaderCase{L"probe.intArg(2147483647)", L"2147483647", nullptr},
        ReaderCase{L"probe.intArg(-2147483648)", L"-2147483648", nullptr},
        ReaderCase{L"probe.intArg(-1)", L"-1", nullptr},
        ReaderCase{L"probe.intArg(2147483648)", nullptr, L"Argument 0 is out of range - should be a signed integer."},
        ReaderCase{L"probe.intArg(3000000000)", nullptr, L"Argument 0 is out of range - should be a signed integer."},
        ReaderCase{L"probe.intArg(4294967295)", nullptr, L"Argument 0 is out of range - should be a signed integer."},
        ReaderCase{L"probe.intArg(2.5)", nullptr, L"Type of argument 0 is incorrect - expected an integer."},
        ReaderCase{L"probe.intArg(1.5)", nullptr, L"Type of argument 0 is incorrect - expected an integer."},
        ReaderCase{L"probe.intArg(-0)", nullptr, L"Type of argument 0 is incorrect - expected an integer."},
        ReaderCase{L"probe.intArg(-2147483649)", nullptr, L"Type of argument 0 is incorrect - expected an integer."},
        ReaderCase{L"probe.intArg('1')", nullptr, L"Type of argument 0 is incorrect - expected an integer."},
        ReaderCase{L"probe.intArg(NaN)", nullptr, L"Type of argument 0 is incorrect - expected an integer."},
        ReaderCase{L"probe.uintArg(4294967295)", L"4294967295", nullptr},
        ReaderCase{L"probe.uintArg(2147483648)", L"2147483648", nullptr},
        ReaderCase{L"probe.uintArg(0)", L"0", nullptr},
        ReaderCase{L"probe.uintArg(-1)", nullptr, L"Argument 0 is out of range - should be an unsigned integer."},
        ReaderCase{L"probe.uintArg(-2147483648)", nullptr,
                   L"Argument 0 is out of range - should be an unsigned integer."},
        ReaderCase{L"probe.uintArg(4294967296)", nullptr, L"Type of argument 0 is incorrect - expected an integer."},
        ReaderCase{L"probe.uintArg(-0)", nullptr, L"Type of argument 0 is incorrect - expected an integer."},
        ReaderCase{L"probe.uintArg(1.5)", nullptr, L"Type of argument 0 is incorrect - expected an integer."},
        ReaderCase{L"probe.stringArg('caf\\u00e9')", L"caf\u00e9", nullptr},
        ReaderCase{L"probe.stringArg('')", L"", nullptr},
        ReaderCase{L"probe.stringArg(1)", nullptr, L"Type of argument 0 is incorrect - expected a string."},
        ReaderCase{L"probe.stringArg(new String('boxed'))", nullptr,
                   L"Type of argument 0 is incorrect - expected a string."},
        ReaderCase{L"probe.utf8Arg('\\u00e9\\u20ac')", L"5", nullptr},
        ReaderCase{L"probe.utf8Arg(null)", nullptr, L"Type of argument 0 is incorrect - expected a string."},
        ReaderCase{L"probe.functionArg(() => 7)", L"7", nullptr},
        ReaderCase{L"probe.functionArg({})", nullptr,
                   L"Type of argument 0 is incorrect - excpected a function reference."},
        ReaderCase{L"probe.functionArg(undefined)", nullptr,
                   L"Type of argument 0 is incorrect - excpected a function reference."}),
    callName<ReaderCase>);

struct CountCase {
    const wchar_t* call;
    const wchar_t* result;
    const wchar_t* error;
};

class CountRuleTest : public JSObjectImplTest, public testing::WithParamInterface<CountCase> {};

TEST_P(CountRuleTest, FailsAtTheRightPointWithThePassedCount) {
    const CountCase& c = GetParam();
    if (c.result)
        EXPECT_EQ(run(c.call)->getStringValue(), c.result) << c.call;
    else
        EXPECT_EQ(thrown(c.call), c.error) << c.call;
}

INSTANTIATE_TEST_SUITE_P(
    Counts, CountRuleTest,
    testing::Values(
        CountCase{L"probe.pair(1, 'a')", L"a1", nullptr},
        CountCase{L"probe.pair()", nullptr, L"Method does not take 0 parameters."},
        // N-1: the first argument passes its type test, then the count fails.
        CountCase{L"probe.pair(1)", nullptr, L"Method does not take 1 parameters."},
        CountCase{L"probe.pair('x')", nullptr, L"Type of argument 0 is incorrect - expected an integer."},
        // N+1: both arguments are read and checked first.
        CountCase{L"probe.pair(1, 'a', 3)", nullptr, L"Method does not take 3 parameters."},
        CountCase{L"probe.pair(1, 2, 3)", nullptr, L"Type of argument 1 is incorrect - expected a string."},
        CountCase{L"probe.zeta(1)", nullptr, L"Method does not take 1 parameters."},
        CountCase{L"probe.zeta(undefined)", nullptr, L"Method does not take 1 parameters."},
        CountCase{L"probe.optional(() => 0)", L"[][]", nullptr},
        CountCase{L"probe.optional(() => 0, 'a')", L"[a][]", nullptr},
        CountCase{L"probe.optional(() => 0, 'a', 'b')", L"[a][b]", nullptr},
        CountCase{L"probe.optional()", nullptr, L"Method does not take 0 parameters."},
        CountCase{L"probe.optional(() => 0, 1)", nullptr, L"Type of argument 1 is incorrect - expected a string."},
        CountCase{L"probe.optional(() => 0, 'a', 'b', 'c')", nullptr, L"Method does not take 4 parameters."}),
    callName<CountCase>);

}  // namespace
