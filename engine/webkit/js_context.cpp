// Engine contexts over JSCContext: validity, the thread's entered-context stack, evaluation.
#include <cstring>
#include <vector>

#include "engine/webkit/gref.h"
#include "engine/webkit/js_internal.h"
#include "engine/webkit/js_webkit.h"

namespace engine::webkit {

namespace {

GQuark stateQuark() {
    static const GQuark quark = g_quark_from_static_string("pavo-engine-context-state");
    return quark;
}

void freeState(gpointer state) {
    delete static_cast<ContextState*>(state);
}

// Entered contexts of this thread, innermost last. Only the renderer thread enters contexts;
// the stack is per thread so that a stray call elsewhere cannot corrupt it.
thread_local std::vector<std::shared_ptr<JSContextImpl>> enteredContexts;

}  // namespace

ContextState* contextStateOf(JSCContext* context) {
    return static_cast<ContextState*>(g_object_get_qdata(G_OBJECT(context), stateQuark()));
}

bool contextAlive(JSCContext* context) {
    const ContextState* state = contextStateOf(context);
    return !state || !state->released;
}

bool takeException(JSCContext* context, std::wstring& message) {
    JSCException* exception = jsc_context_get_exception(context);
    if (!exception)
        return false;
    const char* text = jsc_exception_get_message(exception);
    message = text ? fromUtf8(text, strlen(text)) : std::wstring();
    jsc_context_clear_exception(context);
    return true;
}

bool adoptResult(JSCContext* context, JSCValue* result, JSValueRef& value, std::wstring& message) {
    GObjectPtr<JSCValue> owned(result);
    value = nullptr;
    if (takeException(context, message))
        return false;
    value = adoptValue(owned.release());
    return true;
}

JSContextImpl::JSContextImpl(JSCContext* context, uint64_t generation)
    : context_(JSC_CONTEXT(g_object_ref(context))), generation_(generation) {}

JSContextImpl::~JSContextImpl() {
    g_object_unref(context_);
}

bool JSContextImpl::isValid() const {
    const ContextState* state = contextStateOf(context_);
    return state && !state->released && state->generation == generation_;
}

bool JSContextImpl::isSame(const JSContextRef& other) const {
    const auto* impl = dynamic_cast<const JSContextImpl*>(other.get());
    return impl && impl->context_ == context_;
}

JSValueRef JSContextImpl::getGlobal() {
    if (!isValid())
        return nullptr;
    return adoptValue(jsc_context_get_global_object(context_));
}

std::shared_ptr<Frame> JSContextImpl::getFrame() const {
    const ContextState* state = contextStateOf(context_);
    return state ? state->frame : nullptr;
}

bool JSContextImpl::enter() {
    if (!isValid())
        return false;
    enteredContexts.push_back(shared_from_this());
    return true;
}

bool JSContextImpl::exit() {
    if (enteredContexts.empty() || enteredContexts.back().get() != this)
        return false;
    enteredContexts.pop_back();
    return true;
}

bool JSContextImpl::eval(const std::wstring& code, JSValueRef& retval, std::wstring& exception) {
    retval = nullptr;
    exception.clear();
    if (!isValid()) {
        exception = L"The context is no longer valid.";
        return false;
    }
    const std::string utf8 = toUtf8(code);
    jsc_context_clear_exception(context_);
    JSCValue* result = jsc_context_evaluate(context_, utf8.data(), static_cast<gssize>(utf8.size()));
    return adoptResult(context_, result, retval, exception);
}

JSContextImpl* currentContextImpl() {
    return enteredContexts.empty() ? nullptr : enteredContexts.back().get();
}

JSContextRef wrapJSContext(JSCContext* context, std::shared_ptr<Frame> frame) {
    if (!context)
        return nullptr;
    ContextState* state = contextStateOf(context);
    if (!state) {
        state = new ContextState;
        g_object_set_qdata_full(G_OBJECT(context), stateQuark(), state, freeState);
    } else if (state->released) {
        state->released = false;
        ++state->generation;
    }
    if (frame)
        state->frame = std::move(frame);
    return std::make_shared<JSContextImpl>(context, state->generation);
}

void releaseJSContext(JSCContext* context) {
    if (!context)
        return;
    if (ContextState* state = contextStateOf(context)) {
        state->released = true;
        state->frame.reset();
    }
}

}  // namespace engine::webkit

namespace engine {

JSContextRef JSContext::getCurrentContext() {
    webkit::JSContextImpl* current = webkit::currentContextImpl();
    return current ? current->shared_from_this() : nullptr;
}

bool JSContext::inContext() {
    return webkit::currentContextImpl() != nullptr;
}

}  // namespace engine
