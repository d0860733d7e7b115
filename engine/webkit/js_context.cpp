// Engine contexts over global contexts: registration, the thread's entered-context stack,
// evaluation, thrown values.
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/webkit/js_internal.h"
#include "engine/webkit/js_webkit.h"

namespace engine::webkit {

namespace {

// Only the renderer thread runs script; both tables are per thread so that a stray call
// elsewhere cannot corrupt them.
thread_local std::unordered_map<JSGlobalContextRef, std::shared_ptr<JSContextImpl>> registry;
// Entered contexts, innermost last. enter() keeps its context alive here; a native call's entry
// holds no reference, as its caller holds one for the call's length.
struct Entry {
    JSContextImpl* context;
    std::shared_ptr<JSContextImpl> owner;
};
thread_local std::vector<Entry> enteredContexts;

thread_local int nativeCalls = 0;
// What releases let go of while native calls ran; dropped when the outermost one returns.
thread_local std::vector<std::shared_ptr<void>> retired;

// Keeps `object` until the native calls in progress have returned, or drops it now.
template <class T>
void retire(std::shared_ptr<T>&& object) {
    if (nativeCalls > 0)
        retired.push_back(std::move(object));
    else
        object.reset();
}

}  // namespace

JSContextImpl::JSContextImpl(JSGlobalContextRef context, std::shared_ptr<Frame> frame)
    : context_(JSGlobalContextRetain(context)),
      true_(JSValueMakeBoolean(context, true)),
      false_(JSValueMakeBoolean(context, false)),
      undefined_(JSValueMakeUndefined(context)),
      null_(JSValueMakeNull(context)),
      frame_(std::move(frame)) {
    for (ApiValue value : {true_, false_, undefined_, null_})
        JSValueProtect(context_, value);
}

JSContextImpl::~JSContextImpl() {
    for (ApiValue value : {true_, false_, undefined_, null_})
        JSValueUnprotect(context_, value);
    JSGlobalContextRelease(context_);
}

void JSContextImpl::keepHandler(const std::shared_ptr<HandlerSlot>& slot) {
    // Functions the collector has freed leave expired entries; drop them now and then.
    if (handlers_.size() >= 64 && (handlers_.size() & (handlers_.size() - 1)) == 0)
        std::erase_if(handlers_, [](const std::weak_ptr<HandlerSlot>& kept) { return kept.expired(); });
    handlers_.push_back(slot);
}

void JSContextImpl::release() {
    released_ = true;
    frame_.reset();
    // Taken out first: a handler's destructor may do anything, this context included.
    std::vector<JSHandlerRef> ending;
    for (const std::weak_ptr<HandlerSlot>& kept : std::exchange(handlers_, {})) {
        if (const std::shared_ptr<HandlerSlot> slot = kept.lock(); slot && slot->handler)
            ending.push_back(std::move(slot->handler));
    }
    // The objects end in the order the page made them.
    for (JSHandlerRef& handler : ending)
        retire(std::move(handler));
}

bool JSContextImpl::isSame(const JSContextRef& other) const {
    const auto* impl = dynamic_cast<const JSContextImpl*>(other.get());
    return impl && impl->context_ == context_;
}

JSValueRef JSContextImpl::getGlobal() {
    if (!isValid())
        return nullptr;
    return makeValue(*this, JSContextGetGlobalObject(context_));
}

std::shared_ptr<Frame> JSContextImpl::getFrame() const {
    return frame_;
}

bool JSContextImpl::enter() {
    if (!isValid())
        return false;
    enteredContexts.push_back({this, shared_from_this()});
    return true;
}

void JSContextImpl::enterForCall() {
    enteredContexts.push_back({this, nullptr});
}

bool JSContextImpl::exit() {
    if (enteredContexts.empty() || enteredContexts.back().context != this)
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
    const JSStringHolder script(code);
    ApiValue thrown = nullptr;
    const ApiValue result = JSEvaluateScript(context_, script.get(), nullptr, nullptr, 1, &thrown);
    if (thrown) {
        exception = exceptionMessage(context_, thrown);
        return false;
    }
    retval = makeValue(*this, result);
    return true;
}

JSContextImpl* currentContextImpl() {
    return enteredContexts.empty() ? nullptr : enteredContexts.back().context;
}

JSContextImpl* registeredContext(ApiContext context) {
    const auto found = registry.find(const_cast<JSGlobalContextRef>(context));
    return found == registry.end() ? nullptr : found->second.get();
}

NativeCallDepth::NativeCallDepth() : depth_(++nativeCalls) {}

NativeCallDepth::~NativeCallDepth() {
    if (--nativeCalls > 0 || retired.empty())
        return;
    // Taken out first: what ends here may make native calls of its own.
    std::vector<std::shared_ptr<void>> ending = std::exchange(retired, {});
    ending.clear();
}

bool sameMachine(ApiContext a, ApiContext b) {
    return a == b || JSContextGetGroup(a) == JSContextGetGroup(b);
}

std::wstring exceptionMessage(ApiContext context, ApiValue exception) {
    if (!JSValueIsObject(context, exception))
        return std::wstring();
    const JSStringHolder name(JSStringCreateWithUTF8CString("message"));
    const ApiValue message =
        JSObjectGetProperty(context, JSValueToObject(context, exception, nullptr), name.get(), nullptr);
    if (!message || JSValueIsUndefined(context, message))
        return std::wstring();
    const JSStringHolder text(JSValueToStringCopy(context, message, nullptr));
    return text.get() ? fromJSString(text.get()) : std::wstring();
}

ApiValue makeError(ApiContext context, const std::wstring& message) {
    const JSStringHolder text(message);
    const ApiValue argument = JSValueMakeString(context, text.get());
    return JSObjectMakeError(context, 1, &argument, nullptr);
}

JSContextRef wrapJSContext(JSGlobalContextRef context, std::shared_ptr<Frame> frame) {
    if (!context)
        return nullptr;
    std::shared_ptr<JSContextImpl>& entry = registry[context];
    if (!entry)
        entry = std::make_shared<JSContextImpl>(context, std::move(frame));
    else if (frame)
        entry->setFrame(std::move(frame));
    return entry;
}

void releaseJSContext(JSGlobalContextRef context) {
    const auto found = registry.find(context);
    if (found == registry.end())
        return;
    std::shared_ptr<JSContextImpl> entry = found->second;
    entry->release();
    // Found again: what the release ended may have wrapped or released contexts.
    registry.erase(context);
    retire(std::move(entry));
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
