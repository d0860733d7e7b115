#include "renderer/PavoApp.h"

#include "app/messages.h"
#include "app/pavoscheme.h"
#include "app/trustedorigins.h"
#include "core/CoreObject.h"
#include "install/installcore_renderer.h"
#include "jsapi/DesktopObject.h"
#include "jsapi/PavoCefFunctionsObject.h"
#include "jsapi/PavoObject.h"
#include "jsbind/JSCallback.h"
#include "quoraxlib/log.h"

namespace {

ModuleFactory& pavoCefFactory() {
    static ModuleFactory factory = nullptr;
    return factory;
}

}  // namespace

PavoApp::PavoApp() {
    registerModule(L"desktop", &createObject<DesktopObject>);
    registerModule(L"core", &createObject<CoreObject>);
    PavoApp::setPavoCefFactory(&createObject<PavoCefFunctionsObject>);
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
    global->setValue(L"_pavo", createObject<PavoObject>());
    if (const ModuleFactory factory = pavoCefFactory())
        global->setValue(L"pavo_cef", factory());
}

bool PavoApp::OnProcessMessageReceived(const engine::BrowserRef&, engine::ProcessId,
                                       const engine::ProcessMessageRef& message) {
    const std::wstring& name = message->getName();
    const engine::ArgumentList& arguments = message->getArgumentList();
    if (name == messages::kInstallCoreReply) {
        callInstallCompletionCallback(arguments.getBool(0));
    } else if (name == messages::kDialogOpenReply) {
        DesktopObject::handleOpenDialogReply(arguments);
    } else if (name == messages::kDialogSaveReply) {
        DesktopObject::handleSaveDialogReply(arguments);
    } else if (name == messages::kShowMessageRequest) {
        PavoCefFunctionsObject::notifyShowMessageListeners(arguments.getInt(0), arguments.getString(1),
                                                           arguments.getString(2));
    } else if (name == messages::kSetBadgeReply || name == messages::kFlashIconReply) {
        // Accepted; nothing to do.
    } else if (name == messages::kOpenComposerWindowRequest) {
        PavoCefFunctionsObject::openComposerToEmail(arguments.getString(0));
    } else if (name == messages::kNetworkTestRequest) {
        PavoCefFunctionsObject::callNetworkTestSender(arguments.getInt(0));
    } else if (name == messages::kFilesDroppedRequest) {
        DesktopObject::handleFilesDropped(arguments);
    } else {
        return false;
    }
    return true;
}

engine::AppRef engine::createRendererApp() {
    return std::make_shared<PavoApp>();
}
