// The renderer's half of a Core installation: at most one request to the program is pending
// per web process, and its reply calls the page's callback. Renderer thread only.
#pragma once

#include "engine/js.h"
#include "engine/message_dispatcher.h"
#include "quoraxlib/text.h"

namespace install {

// Sends "Pavo.InstallCore.Request" through the browser of the current context's frame and keeps
// the callback with that context. False, with nothing sent, while an installation is pending
// or when there is no browser to send through.
bool rendererInstallCore(const quoraxlib::tstring& baseAddress, const quoraxlib::tstring& version,
                         const engine::JSValueRef& callback);

// The reply arrived: calls the pending callback once, in its context, with `success`, and ends
// the pending state.
void callInstallCompletionCallback(bool success);

// Sets the handler of the installer's reply on a web process's dispatcher.
void registerInstallMessageHandlers(engine::MessageDispatcher& dispatcher);

}  // namespace install
