// A GInputStream whose bytes come from a resource handler's ReadResponse, so a response body is
// streamed, never held whole. A worker of a small shared pool calls ReadResponse in blocks of
// kResourceReadBlock, one call at a time per handler, and keeps at most kResourceReadAhead bytes
// ahead of the reader; the stream is pollable, so WebKit's reads of a few KiB each are served from
// that buffer on the thread that asks, without a thread hop per read.
#pragma once

#include <gio/gio.h>

#include <cstddef>

#include "engine/resource_handler.h"

namespace engine::webkit {

constexpr int kResourceReadBlock = 256 * 1024;
constexpr std::size_t kResourceReadAhead = std::size_t{4} * kResourceReadBlock;

// A new stream (one reference); reading ahead starts at once. Closing it before a reader got the
// end of the body calls Cancel once, after the handler's read in progress has returned. The
// handler is released when a reader gets the end, or when the stream is closed.
GInputStream* newResourceStream(const ResourceHandlerRef& handler);

}  // namespace engine::webkit
