// `_pavo` on real JavaScriptCore contexts, with a fake page (frame and browser) that records
// the messages sent to the program, a temporary data directory and a temporary log file.
#include <cstdlib>

#include "app/messages.h"
#include "install/installcore_renderer.h"
#include "jsapi/PavoObject.h"
#include "jsbind/JSObjectImpl.h"
#include "jsbind/ModuleRegistry.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"
#include "tests/jsapi/fake_page.h"
#include "tests/jsapi/js_test_context.h"
#include "tests/quoraxlib/TempDir.h"

using namespace jsapi;
using namespace install;

namespace {

using engine::JSValue;
using engine::JSValueList;
using engine::JSValueRef;

// A module for createModule: each object counts its own calls.
class CounterModule : public JSObjectImpl<CounterModule> {
public:
    CounterModule() { methods[L"next"] = &CounterModule::next; }
    void next(const JSValueList&, JSValueRef& retval) { retval = JSValue::createInt(++count_); }

private:
    int count_ = 0;
};

using quoraxlib_test::readFile;

class PavoObjectTest : public JsContextTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pavo-jsapi-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = pattern;
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        quoraxlib::resetWritableDirectory();
        logPath_ = root_ + "/test.log";
        quoraxlib::logWriter().setPath(quoraxlib::toWide(logPath_, true));
        ASSERT_TRUE(quoraxlib::logWriter().open());

        JsContextTest::SetUp();
        a_->getGlobal()->setValue(L"_pavo", createObject<PavoObject>());
        ASSERT_TRUE(b_->enter());
        b_->getGlobal()->setValue(L"_pavo", createObject<PavoObject>());
        ASSERT_TRUE(b_->exit());
        registerModule(L"counter", &createObject<CounterModule>);
    }

    void TearDown() override {
        // Leave no installation pending for the next test.
        callInstallCompletionCallback(false);
        unregisterModule(L"counter");
        JsContextTest::TearDown();
        quoraxlib::logWriter().close();
        quoraxlib::removePath(quoraxlib::toWide(root_, true));
    }

    engine::FrameRef frameA() override { return std::make_shared<FakeFrame>(L"pavo://resources/index.html", browser_); }
    engine::FrameRef frameB() override { return std::make_shared<FakeFrame>(L"pavo-no-slash", browser_); }

    std::string log() { return readFile(logPath_); }

    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>();
    std::string root_;
    std::string logPath_;
};

TEST_F(PavoObjectTest, MethodsInNameOrder) {
    EXPECT_EQ(run(L"Object.keys(_pavo).join()")->getStringValue(),
              L"checkVersion,createModule,getDebug,getMemoryInfo,getVersion,getWritableDirectory,installCore");
}

TEST_F(PavoObjectTest, SimpleQueries) {
    EXPECT_EQ(run(L"_pavo.getVersion()")->getStringValue(), L"3.3.0 (0.1.14)");
    JSValueRef memory = run(L"_pavo.getMemoryInfo()");
    EXPECT_TRUE(memory->isUInt());
    EXPECT_GT(memory->getUIntValue(), 1000u);  // a process with a JS engine holds megabytes
    const std::wstring directory = run(L"_pavo.getWritableDirectory()")->getStringValue();
    EXPECT_EQ(directory, quoraxlib::toWide(root_, true) + L"/Quorax/Pavo/Data");
    EXPECT_TRUE(quoraxlib::isDirectory(directory));
}

TEST_F(PavoObjectTest, ArgumentCountsOfEveryMethod) {
    struct Case {
        const wchar_t* call;
        const wchar_t* error;
    } cases[] = {
        {L"_pavo.getMemoryInfo(1)", L"Method does not take 1 parameters."},
        {L"_pavo.getVersion(1, 2)", L"Method does not take 2 parameters."},
        {L"_pavo.getWritableDirectory('x')", L"Method does not take 1 parameters."},
        {L"_pavo.checkVersion(1)", L"Method does not take 1 parameters."},
        {L"_pavo.checkVersion('1', '1')", L"Type of argument 0 is incorrect - expected an integer."},
        {L"_pavo.checkVersion(1, 1)", L"Type of argument 1 is incorrect - expected a string."},
        {L"_pavo.createModule()", L"Method does not take 0 parameters."},
        {L"_pavo.createModule('core', 1)", L"Method does not take 2 parameters."},
        {L"_pavo.installCore()", L"Method does not take 0 parameters."},
        {L"_pavo.installCore('1.0')", L"Type of argument 0 is incorrect - excpected a function reference."},
        {L"_pavo.installCore(() => 0, '1', 2)", L"Method does not take 3 parameters."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thrown(c.call), c.error) << c.call;
    EXPECT_TRUE(browser_->sent.empty());
}

TEST_F(PavoObjectTest, CheckVersionMask) {
    struct Case {
        const wchar_t* call;
        const wchar_t* result;  // null: throws the component error
    } cases[] = {
        {L"_pavo.checkVersion(8, '1.0')", nullptr},           {L"_pavo.checkVersion(-1, '1.0')", nullptr},
        {L"_pavo.checkVersion(4, 'not a version')", L"true"}, {L"_pavo.checkVersion(0, 'x')", L"true"},
        {L"_pavo.checkVersion(1, '1.0')", L"true"},           {L"_pavo.checkVersion(1, '1.0.186.4')", L"true"},
        {L"_pavo.checkVersion(5, '1.0.187')", L"false"},      {L"_pavo.checkVersion(1, '1.2a')", L"false"},
        {L"_pavo.checkVersion(2, '1.0')", L"false"},  // no Core installed
    };
    for (const Case& c : cases) {
        if (c.result)
            EXPECT_EQ(run(std::wstring(L"String(") + c.call + L")")->getStringValue(), c.result) << c.call;
        else
            EXPECT_EQ(thrown(c.call), L"Incorrect component argument.") << c.call;
    }
}

TEST_F(PavoObjectTest, CoreMismatchSkipsThePluginCheck) {
    EXPECT_FALSE(run(L"_pavo.checkVersion(3, '1.0.186')")->getBoolValue());
    EXPECT_EQ(log().find("plugin"), std::string::npos) << log();
}

TEST_F(PavoObjectTest, CreateModuleFoldsCaseAndMakesIndependentObjects) {
    EXPECT_EQ(run(L"const m1 = _pavo.createModule('CoUnTeR'); m1.next(); m1.next()")->getIntValue(), 2);
    EXPECT_EQ(run(L"_pavo.createModule('counter').next()")->getIntValue(), 1);
    EXPECT_NE(log().find("PavoObject::createModule"), std::string::npos);
    EXPECT_NE(log().find("Create module: counter"), std::string::npos);
}

TEST_F(PavoObjectTest, UnknownModulesThrowAndLogTheLowerCaseName) {
    struct Case {
        const wchar_t* name;
        const char* logged;
        const wchar_t* error;
    } cases[] = {
        {L"'Nothing'", "No such module: nothing", L"No such module: nothing"},
        {L"''", "No such module: \r\n", L"No such module: "},
        {L"'\u00c4BC'",
         "No such module: \xc3\x84"
         "bc",
         L"No such module: \u00c4bc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thrown(std::wstring(L"_pavo.createModule(") + c.name + L")"), c.error) << c.name;
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.logged;
    }
}

TEST_F(PavoObjectTest, InstallCoreRejectsBadVersionsBeforeSending) {
    EXPECT_EQ(thrown(L"_pavo.installCore(() => 0, '2.1a')"), L"Invalid version requested: 2.1a");
    EXPECT_EQ(thrown(L"_pavo.installCore(() => 0, '1.-2')"), L"Invalid version requested: 1.-2");
    EXPECT_TRUE(browser_->sent.empty());
}

TEST_F(PavoObjectTest, InstallCoreSendsOneRequestAndItsReplyCallsBack) {
    EXPECT_TRUE(run(L"globalThis.results = []; _pavo.installCore(ok => results.push(ok), ' 2.1 ')")->getBoolValue());
    ASSERT_EQ(browser_->sent.size(), 1u);
    EXPECT_EQ(browser_->sent[0]->getName(), messages::kInstallCoreRequest);
    EXPECT_EQ(browser_->sent[0]->getArgumentList().getString(0), L"pavo://resources");
    EXPECT_EQ(browser_->sent[0]->getArgumentList().getString(1), L" 2.1 ");
    EXPECT_EQ(browser_->sent[0]->getArgumentList().getSize(), 2u);

    // While pending, a second request of any page is refused and sends nothing.
    EXPECT_FALSE(run(L"_pavo.installCore(ok => results.push('second'))")->getBoolValue());
    EXPECT_FALSE(run(b_, L"_pavo.installCore(() => 0)")->getBoolValue());
    EXPECT_EQ(browser_->sent.size(), 1u);
    EXPECT_NE(log().find("Install requested, but one is already in progress - returning failure."), std::string::npos);

    ASSERT_TRUE(a_->exit());
    callInstallCompletionCallback(true);
    EXPECT_EQ(run(L"JSON.stringify(results)")->getStringValue(), L"[true]");
    // A reply with nothing pending calls nothing.
    callInstallCompletionCallback(false);
    EXPECT_EQ(run(L"JSON.stringify(results)")->getStringValue(), L"[true]");
    EXPECT_NE(log().find("Attempt to call install completion callback when no install is in progress."),
              std::string::npos);
}

TEST_F(PavoObjectTest, InstallCoreCallbackRunsInItsContextAndMayAskAgain) {
    run(a_, L"globalThis.marker = 'A'");
    run(b_,
        L"globalThis.marker = 'B'; globalThis.calls = [];"
        L"globalThis.retry = ok => { calls.push(marker + ok); if (!ok) calls.push(_pavo.installCore(retry)); }");
    EXPECT_TRUE(run(b_, L"_pavo.installCore(retry, '')")->getBoolValue());
    ASSERT_EQ(browser_->sent.size(), 1u);
    EXPECT_EQ(browser_->sent[0]->getArgumentList().getString(0), L"pavo-no-slash");
    EXPECT_EQ(browser_->sent[0]->getArgumentList().getString(1), L"");

    // The reply arrives while the other page's context is current.
    callInstallCompletionCallback(false);
    EXPECT_EQ(run(b_, L"JSON.stringify(calls)")->getStringValue(), L"[\"Bfalse\",true]");
    EXPECT_EQ(browser_->sent.size(), 2u);
    callInstallCompletionCallback(true);
    EXPECT_EQ(run(b_, L"JSON.stringify(calls)")->getStringValue(), L"[\"Bfalse\",true,\"Btrue\"]");
}

TEST_F(PavoObjectTest, RequestThatCannotBeSentLeavesNothingPending) {
    browser_->canSend = false;
    EXPECT_FALSE(run(L"_pavo.installCore(() => 0)")->getBoolValue());
    browser_->canSend = true;
    EXPECT_TRUE(run(L"_pavo.installCore(() => 0)")->getBoolValue());
}

}  // namespace
