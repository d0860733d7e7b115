#include "renderer/PavoApp.h"

#include "app/messages.h"
#include "app/pavoscheme.h"
#include "app/trustedorigins.h"
#include "core/CoreObject.h"
#include "install/installcore_renderer.h"
#include "jsapi/DesktopObject.h"
#include "jsapi/PavoCefFunctionsObject.h"
#include "jsapi/PavoObject.h"
#include "quoraxlib/log.h"

namespace {

ModuleFactory& pavoCefFactory() {
    static ModuleFactory factory = nullptr;
    return factory;
}

}  // namespace

PavoApp::PavoApp() : dispatcher_(messages::namesTo(messages::Direction::ToWebProcess), L"a web process") {
    install::registerInstallMessageHandlers(dispatcher_);
    jsapi::DesktopObject::registerMessageHandlers(dispatcher_);
    jsapi::PavoCefFunctionsObject::registerMessageHandlers(dispatcher_);
    registerModule(L"desktop", &createObject<jsapi::DesktopObject>);
    registerModule(L"core", &createObject<core::CoreObject>);
    PavoApp::setPavoCefFactory(&createObject<jsapi::PavoCefFunctionsObject>);
}

void PavoApp::setPavoCefFactory(ModuleFactory factory) {
    pavoCefFactory() = factory;
}

void PavoApp::OnRegisterCustomSchemes(engine::SchemeRegistrar& registrar) {
    registerPavoScheme(registrar);
}

std::shared_ptr<engine::RenderProcessHandler> PavoApp::GetRenderProcessHandler() {
    return shared_from_this();
}

void PavoApp::OnBrowserCreated(const engine::BrowserRef&) {
    quoraxlib::AppStartLogging(quoraxlib::LogKind::WebProcess);
}

void PavoApp::OnBrowserDestroyed(const engine::BrowserRef&) {
    quoraxlib::AppStopLogging();
}

bool PavoApp::AllowNativeObjects(const std::wstring& securityOrigin) {
    if (isTrustedOrigin(securityOrigin))
        return true;
    QLOG(L"No native objects for a frame of the untrusted origin %s.", securityOrigin.c_str());
    return false;
}

void PavoApp::OnContextCreated(const engine::BrowserRef&, const engine::FrameRef&,
                               const engine::JSContextRef& context) {
    // The objects are made in the new context, whichever one the engine has entered.
    ContextScope scope(context);
    const engine::JSValueRef global = context->getGlobal();
    if (!global)
        return;
    global->setValue(L"_pavo", createObject<jsapi::PavoObject>());
    if (const ModuleFactory factory = pavoCefFactory())
        global->setValue(L"pavo_cef", factory());
}

bool PavoApp::OnProcessMessageReceived(const engine::BrowserRef& browser, engine::ProcessId,
                                       const engine::ProcessMessageRef& message) {
    return dispatcher_.dispatch(browser, message);
}

engine::AppRef engine::createRendererApp() {
    return std::make_shared<PavoApp>();
}
