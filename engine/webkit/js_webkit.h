// The bridge between JavaScriptCore's C API and the engine's JS interface (engine/js.h).
// Only engine/webkit includes this header.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include "engine/js.h"

namespace engine::webkit {

// The engine context for `context`. The first call registers the context (retaining it) and
// attaches `frame`; a later non-null `frame` replaces it. Every call until the release gives the
// same engine context. Wrapping a released global context again (the engine may reuse one for a
// new document) gives a new engine context: those wrapped before the release, and their values,
// stay invalid. Null for a null context.
JSContextRef wrapJSContext(JSGlobalContextRef context, std::shared_ptr<Frame> frame = nullptr);

// Mark the context as gone (its frame or document was destroyed, or a new document replaced it):
// isValid() turns false for it and its values, calls into it are refused, and the registration
// ends. Idempotent.
void releaseJSContext(JSGlobalContextRef context);

}  // namespace engine::webkit
