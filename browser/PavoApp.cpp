#include "browser/PavoApp.h"

#include "browser/messages.h"
#include "core/CoreObject.h"
#include "install/installcore_renderer.h"
#include "jsapi/JSCallback.h"
#include "jsapi/PavoObject.h"
#include "quoraxlib/log.h"

namespace {

ModuleFactory& pavoCefFactory()
{
    static ModuleFactory factory = nullptr;
    return factory;
}

// A message whose handler belongs to an object that this web process does not have yet.
void logUnhandled(const engine::ProcessMessageRef& message)
{
    QLOG(L"No handler for %s yet; ignored.", message->getName().c_str());
}

}  // namespace

PavoApp::PavoApp()
{
    registerModule(L"core", &createObject<CoreObject>);
}

void PavoApp::setPavoCefFactory(ModuleFactory factory)
{
    pavoCefFactory() = factory;
}

void PavoApp::OnRegisterCustomSchemes(engine::SchemeRegistrar& registrar)
{
    registrar.addCustomScheme(L"pavo", true, false, false);
}

std::shared_ptr<engine::RenderProcessHandler> PavoApp::GetRenderProcessHandler()
{
    return shared_from_this();
}

void PavoApp::OnBrowserCreated(const engine::BrowserRef&)
{
    quoraxlib::AppStartLogging(quoraxlib::LogKind::Browser);
}

void PavoApp::OnBrowserDestroyed(const engine::BrowserRef&)
{
    quoraxlib::AppStopLogging();
}

void PavoApp::OnContextCreated(const engine::BrowserRef&, const engine::FrameRef&,
                               const engine::JSContextRef& context)
{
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
                                       const engine::ProcessMessageRef& message)
{
    const std::wstring& name = message->getName();
    const engine::ArgumentList& arguments = message->getArgumentList();
    if (name == messages::kInstallCoreReply) {
        callInstallCompletionCallback(arguments.getBool(0));
    } else if (name == messages::kDialogOpenReply || name == messages::kDialogSaveReply
               || name == messages::kShowMessageRequest) {
        logUnhandled(message);
    } else if (name == messages::kSetBadgeReply || name == messages::kFlashIconReply) {
        // Accepted; nothing to do.
    } else if (name == messages::kOpenComposerWindowRequest || name == messages::kNetworkTestRequest) {
        logUnhandled(message);
    } else {
        return false;
    }
    return true;
}

engine::AppRef engine::createRendererApp()
{
    return std::make_shared<PavoApp>();
}
