#include "jsapi/browserrequest.h"

#include "engine/browser.h"
#include "engine/js.h"
#include "quoraxlib/log.h"

namespace jsapi {

bool sendBrowserRequest(const engine::ProcessMessageRef& message) {
    const engine::JSContextRef context = engine::JSContext::getCurrentContext();
    const engine::FrameRef frame = context ? context->getFrame() : nullptr;
    const engine::BrowserRef browser = frame ? frame->getBrowser() : nullptr;
    if (!browser || !browser->sendProcessMessage(engine::ProcessId::Program, message)) {
        QLOG(L"Unable to send %s to the program.", message->getName().c_str());
        return false;
    }
    return true;
}

}  // namespace jsapi
