// The bridge between JavaScriptCore GLib and the engine's JS interface (engine/js.h).
// Only engine/webkit includes this header.
#pragma once

#include <jsc/jsc.h>

#include "engine/js.h"

namespace engine::webkit {

// The engine context for `context` (taking a reference to it). The first call for a JSCContext
// attaches `frame` (a later non-null `frame` replaces it); every call for the same JSCContext gives
// contexts for which isSame() holds. Wrapping a released JSCContext again (the engine may reuse one
// for a new document) makes it valid for the new wrappers only: contexts wrapped before the release
// stay invalid. Null for a null context.
JSContextRef wrapJSContext(JSCContext* context, std::shared_ptr<Frame> frame = nullptr);

// Mark the context as gone (its frame or document was destroyed, or a new document replaced it):
// isValid() turns false for it and its values, and calls into it are refused. Idempotent.
void releaseJSContext(JSCContext* context);

// The engine value for `value` (taking a reference); null for a null value.
JSValueRef wrapJSValue(JSCValue* value);

}  // namespace engine::webkit
