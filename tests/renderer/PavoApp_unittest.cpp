// The renderer application on real JavaScriptCore contexts: the objects of every frame, the
// scheme it registers, and the dispatch of the program's messages.
#include "renderer/PavoApp.h"
#include "app/messages.h"
#include "install/installcore_renderer.h"
#include "jsbind/JSObjectImpl.h"
#include "tests/jsapi/fake_page.h"
#include "tests/jsapi/js_test_context.h"

using namespace install;

namespace {

class RecordingRegistrar : public engine::SchemeRegistrar {
public:
    bool addCustomScheme(const std::wstring& name, bool isStandard, bool isLocal, bool isDisplayIsolated) override {
        schemes.push_back(name + L":" + std::to_wstring(isStandard) + std::to_wstring(isLocal) +
                          std::to_wstring(isDisplayIsolated));
        return true;
    }
    std::vector<std::wstring> schemes;
};

class StandInClientFunctions : public JSObjectImpl<StandInClientFunctions> {
public:
    StandInClientFunctions() { methods[L"ping"] = &StandInClientFunctions::ping; }
    void ping(const engine::JSValueList&, engine::JSValueRef& retval) {
        retval = engine::JSValue::createString(L"pong");
    }
};

class PavoAppTest : public JsContextTest {
protected:
    void TearDown() override {
        PavoApp::setPavoCefFactory(nullptr);
        JsContextTest::TearDown();
    }
    engine::ProcessMessageRef message(const wchar_t* name) { return engine::ProcessMessage::create(name); }

    engine::FrameRef frameA() override { return std::make_shared<FakeFrame>(L"pavo://resources/index.html", browser_); }

    std::shared_ptr<FakeBrowser> browser_ = std::make_shared<FakeBrowser>();
    std::shared_ptr<PavoApp> app_ = std::make_shared<PavoApp>();
};

TEST_F(PavoAppTest, RegistersThePavoSchemeAsStandard) {
    RecordingRegistrar registrar;
    app_->OnRegisterCustomSchemes(registrar);
    EXPECT_EQ(registrar.schemes, (std::vector<std::wstring>{L"pavo:100"}));
    EXPECT_EQ(app_->GetRenderProcessHandler().get(), app_.get());
}

TEST_F(PavoAppTest, EveryFrameGetsItsOwnRootObject) {
    // The main frame's context is the current one; the iframe's is not entered by anyone.
    app_->OnContextCreated(nullptr, nullptr, a_);
    app_->OnContextCreated(nullptr, nullptr, b_);
    EXPECT_EQ(run(a_, L"_pavo.getVersion()")->getStringValue(), L"3.3.0 (0.1.14)");
    EXPECT_EQ(run(b_, L"_pavo.getVersion()")->getStringValue(), L"3.3.0 (0.1.14)");
    // The application registers the client functions object itself.
    EXPECT_EQ(run(a_, L"typeof pavo_cef.updateUnreadCount")->getStringValue(), L"function");
    EXPECT_TRUE(engine::JSContext::getCurrentContext()->isSame(a_));
    // Ordinary properties: the page may replace and delete them.
    EXPECT_EQ(run(b_, L"_pavo = 1; _pavo")->getIntValue(), 1);
    EXPECT_EQ(run(b_, L"delete globalThis._pavo; typeof _pavo")->getStringValue(), L"undefined");
    // A new document gets a new object.
    run(a_, L"_pavo.extra = 1");
    app_->OnContextCreated(nullptr, nullptr, a_);
    EXPECT_EQ(run(a_, L"typeof _pavo.extra")->getStringValue(), L"undefined");
}

TEST_F(PavoAppTest, ClientFunctionsObjectOnceRegistered) {
    PavoApp::setPavoCefFactory(&createObject<StandInClientFunctions>);
    app_->OnContextCreated(nullptr, nullptr, b_);
    EXPECT_EQ(run(b_, L"pavo_cef.ping()")->getStringValue(), L"pong");
    EXPECT_EQ(run(b_, L"Object.keys(globalThis).filter(k => k.startsWith('_pavo') || k === 'pavo_cef').join()")
                  ->getStringValue(),
              L"_pavo,pavo_cef");
}

TEST_F(PavoAppTest, HandlesTheRendererMessagesOnly) {
    for (const messages::Message& entry : messages::kTable) {
        const bool handled = app_->OnProcessMessageReceived(nullptr, engine::ProcessId::Program,
                                                            message(std::wstring(entry.name).c_str()));
        EXPECT_EQ(handled, entry.direction == messages::Direction::ToWebProcess) << std::wstring(entry.name);
    }
    for (const wchar_t* name : {L"", L"Pavo.Unknown.Request", L"pavo.installcore.reply", L"Pavo.InstallCore.Reply "})
        EXPECT_FALSE(app_->OnProcessMessageReceived(nullptr, engine::ProcessId::Program, message(name))) << name;
}

TEST_F(PavoAppTest, InstallReplyReachesThePendingCallback) {
    app_->OnContextCreated(nullptr, nullptr, a_);
    EXPECT_TRUE(run(L"globalThis.got = []; _pavo.installCore(ok => got.push(ok), '2.1')")->getBoolValue());
    ASSERT_EQ(browser_->sent.size(), 1u);

    engine::ProcessMessageRef reply = message(messages::kInstallCoreReply);
    reply->getArgumentList().setBool(0, true);
    EXPECT_TRUE(app_->OnProcessMessageReceived(nullptr, engine::ProcessId::Program, reply));
    EXPECT_EQ(run(L"JSON.stringify(got)")->getStringValue(), L"[true]");
    // Handled once: a second reply finds nothing pending.
    EXPECT_TRUE(app_->OnProcessMessageReceived(nullptr, engine::ProcessId::Program, reply));
    EXPECT_EQ(run(L"got.length")->getIntValue(), 1);
}

}  // namespace
