// A GInputStream whose reads call a resource handler's ReadResponse, so a response body is
// streamed, never held whole. GInputStream allows one read at a time, which is what a handler
// expects; the reads may run on a GLib worker thread.
#pragma once

#include <gio/gio.h>

#include "engine/resource_handler.h"

namespace engine::webkit {

// A new stream (one reference). Closing it before the handler reported the end calls Cancel.
GInputStream* newResourceStream(const ResourceHandlerRef& handler);

}  // namespace engine::webkit
