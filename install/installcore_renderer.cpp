#include "install/installcore_renderer.h"

#include "app/messages.h"
#include "engine/browser.h"
#include "jsbind/JSCallback.h"
#include "quoraxlib/log.h"

namespace install {

namespace {

// The pending installation: the context and callback of the request, empty when idle.
JSCallback& pendingInstall() {
    static JSCallback pending;
    return pending;
}

}  // namespace

bool rendererInstallCore(const quoraxlib::tstring& baseAddress, const quoraxlib::tstring& version,
                         const engine::JSValueRef& callback) {
    JSCallback& pending = pendingInstall();
    if (pending.context() || pending.function()) {
        QLOG(L"Install requested, but one is already in progress - returning failure.");
        return false;
    }

    const engine::JSContextRef context = engine::JSContext::getCurrentContext();
    const engine::FrameRef frame = context ? context->getFrame() : nullptr;
    const engine::BrowserRef browser = frame ? frame->getBrowser() : nullptr;
    if (!browser) {
        QLOG(L"No browser to send the install request through - returning failure.");
        return false;
    }

    pending = JSCallback(context, callback);
    const engine::ProcessMessageRef message = engine::ProcessMessage::create(messages::kInstallCoreRequest);
    message->getArgumentList().setString(0, baseAddress);
    message->getArgumentList().setString(1, version);
    if (!browser->sendProcessMessage(engine::ProcessId::Program, message)) {
        // No reply can come for a request that never left: stay idle so the page may ask again.
        QLOG(L"Unable to send the install request - returning failure.");
        pending = JSCallback();
        return false;
    }
    return true;
}

void callInstallCompletionCallback(bool success) {
    JSCallback& pending = pendingInstall();
    if (pending.empty()) {
        QLOG(L"Attempt to call install completion callback when no install is in progress.");
        pending = JSCallback();
        return;
    }
    // Idle again before the page hears of it, so that its callback may ask for a new
    // installation at once (as a page does after a failure).
    const JSCallback callback = pending;
    pending = JSCallback();
    callback.invoke({success});
}

void registerInstallMessageHandlers(engine::MessageDispatcher& dispatcher) {
    dispatcher.setHandler(messages::kInstallCoreReply,
                          [](const engine::BrowserRef&, const engine::ProcessMessageRef& message) {
                              callInstallCompletionCallback(message->getArgumentList().getBool(0));
                          });
}

}  // namespace install
