// A JavaScript function kept by native code together with the context it came from, to be
// called later on the renderer thread. Other threads never call one: they post a task to the
// renderer thread that does.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/js.h"
#include "quoraxlib/text.h"

// Enters a context for the time of a callback, unless it is the current one already.
class ContextScope {
public:
    explicit ContextScope(engine::JSContextRef context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

    bool entered() const { return entered_; }

private:
    engine::JSContextRef context_;
    bool entered_ = false;
};

// A text in UTF-8, passed on as a string without a wide copy (up to its first NUL; malformed
// sequences become U+FFFD, as quoraxlib::toWide makes them).
struct Utf8Text {
    std::string bytes;
};

// What native code passes to a callback; each becomes a JavaScript value inside the callback's
// context (nullptr: null; a list of texts: an array of strings).
using JSCallbackArgument = std::variant<std::nullptr_t, bool, int32_t, uint32_t, quoraxlib::tstring,
                                        std::vector<quoraxlib::tstring>, Utf8Text>;

class JSCallback {
public:
    // An empty holder.
    JSCallback() = default;
    // Captures the current context with the function.
    explicit JSCallback(engine::JSValueRef function);
    JSCallback(engine::JSContextRef context, engine::JSValueRef function);

    bool empty() const { return !context_ || !function_; }
    const engine::JSContextRef& context() const { return context_; }
    const engine::JSValueRef& function() const { return function_; }

    // Calls the function inside its own context with no receiver and returns its result. Null,
    // with one log line, when the holder is empty, its page context has gone away, or the
    // function threw.
    engine::JSValueRef invoke(const std::vector<JSCallbackArgument>& arguments) const;

private:
    engine::JSContextRef context_;
    engine::JSValueRef function_;
};
