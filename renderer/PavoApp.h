// The renderer application: the engine's application object in a web process. It registers the
// "pavo" scheme, logs per web process while pages exist, puts the native objects on every
// frame's global object and hands the program's messages to the features that registered for
// them.
// Every call runs on the RENDERER thread.
#pragma once

#include <memory>

#include "engine/app.h"
#include "engine/message_dispatcher.h"
#include "engine/render_process_handler.h"
#include "jsbind/ModuleRegistry.h"

class PavoApp : public engine::App, public engine::RenderProcessHandler, public std::enable_shared_from_this<PavoApp> {
public:
    // The modules of `_pavo.createModule` are registered here (registerModule) as they exist.
    PavoApp();

    // engine::App
    void OnRegisterCustomSchemes(engine::SchemeRegistrar& registrar) override;
    std::shared_ptr<engine::RenderProcessHandler> GetRenderProcessHandler() override;

    // engine::RenderProcessHandler
    void OnBrowserCreated(const engine::BrowserRef& browser) override;
    void OnBrowserDestroyed(const engine::BrowserRef& browser) override;
    // Trusted origins only (app/trustedorigins.h); a refusal is logged with the origin.
    bool AllowNativeObjects(const std::wstring& securityOrigin) override;
    void OnContextCreated(const engine::BrowserRef& browser, const engine::FrameRef& frame,
                          const engine::JSContextRef& context) override;
    bool OnProcessMessageReceived(const engine::BrowserRef& browser, engine::ProcessId sourceProcess,
                                  const engine::ProcessMessageRef& message) override;

    // Where the client functions object's maker is registered; until one is, frames get
    // `_pavo` alone.
    static void setPavoCefFactory(ModuleFactory factory);

private:
    engine::MessageDispatcher dispatcher_;
};
