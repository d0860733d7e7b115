// Requests of the page's native objects to the program, sent through the browser of the
// current context's frame. Renderer thread only.
#pragma once

#include "engine/process_message.h"

namespace jsapi {

// False, with one log line, when the current context has no browser or the browser cannot
// send any more.
bool sendBrowserRequest(const engine::ProcessMessageRef& message);

}  // namespace jsapi
