// What a web process tells the renderer application. Every call runs on the RENDERER thread.
#pragma once

#include <memory>

#include "engine/app.h"
#include "engine/browser.h"
#include "engine/js.h"
#include "engine/process_message.h"

namespace engine {

class RenderProcessHandler {
public:
    virtual ~RenderProcessHandler() = default;
    // A page came to this process / went away.
    virtual void OnBrowserCreated(const BrowserRef& browser) = 0;
    virtual void OnBrowserDestroyed(const BrowserRef& browser) = 0;
    // Asked when a frame's new global object exists, with the frame's security origin as its
    // document reports it (`self.origin`, "null" when opaque); false leaves the frame without any
    // object of the program and OnContextCreated is not called for it.
    virtual bool AllowNativeObjects(const std::wstring& securityOrigin) = 0;
    // A frame's new global object exists, before any of the frame's scripts runs (iframes too,
    // and again for every new document of a frame).
    virtual void OnContextCreated(const BrowserRef& browser, const FrameRef& frame, const JSContextRef& context) = 0;
    // A message from the program; true when handled.
    virtual bool OnProcessMessageReceived(const BrowserRef& browser, ProcessId sourceProcess,
                                          const ProcessMessageRef& message) = 0;
};

using RenderProcessHandlerRef = std::shared_ptr<RenderProcessHandler>;

// Defined by the renderer application that is linked into the renderer module; the module calls
// it once when WebKit loads it and asks the result for its render-process handler.
AppRef createRendererApp();

}  // namespace engine
