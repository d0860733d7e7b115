// Native function values: the C callback that carries a page's call to a JSHandler.
#include <exception>

#include "engine/webkit/js_internal.h"
#include "engine/webkit/js_webkit.h"
#include "quoraxlib/text.h"

namespace engine::webkit {

namespace {

struct FunctionRecord {
    std::wstring name;
    std::shared_ptr<HandlerSlot> slot;
    // The context the last call ran in; weak, as the function must not keep its own global alive.
    std::weak_ptr<JSContextImpl> context;
};

// Keeps the called function's context entered for the handler, whatever way it leaves.
class EnteredScope {
public:
    explicit EnteredScope(JSContextImpl& context) : context_(context) { context.enterForCall(); }
    ~EnteredScope() { context_.exit(); }
    EnteredScope(const EnteredScope&) = delete;
    EnteredScope& operator=(const EnteredScope&) = delete;

private:
    JSContextImpl& context_;
};

std::shared_ptr<JSContextImpl> contextOf(ApiContext called, FunctionRecord& record) {
    std::shared_ptr<JSContextImpl> context = record.context.lock();
    if (context && context->isValid() && context->api() == called)
        return context;
    context = registeredContext(called);
    record.context = context;
    return context;
}

ApiValue runHandler(ApiContext called, FunctionRecord& record, size_t count, const ApiValue values[],
                    ApiValue* thrown) {
    const std::shared_ptr<JSContextImpl> context = contextOf(called, record);
    // A released context's functions do nothing; held for the call, as the handler may end its
    // own context (which empties its slot).
    const JSHandlerRef handler = record.slot->handler;
    if (!context || !handler)
        return JSValueMakeUndefined(called);
    EnteredScope entered(*context);
    // Declared before what it roots, so that it ends after them and sees who outlives the call.
    NativeCallScope scope(called);

    JSValueList arguments;
    arguments.reserve(count);
    for (size_t i = 0; i < count; ++i)
        arguments.push_back(makeValue(context, values[i]));

    JSValueRef retval;
    std::wstring exception;
    const bool handled = handler->Execute(record.name, nullptr, arguments, retval, exception);
    if (!exception.empty()) {
        *thrown = makeError(called, exception);
        return JSValueMakeUndefined(called);
    }
    const JSValueImpl* result = implOf(retval.get());
    if (!handled || !result || !result->isValid() || !sameMachine(result->apiContext(), called))
        return JSValueMakeUndefined(called);
    return result->api();
}

// Called by JavaScriptCore. No C++ exception may leave; every path returns a value, as a null
// result would not reach the page as undefined.
ApiValue callNative(ApiContext context, JSObjectRef function, JSObjectRef, size_t count, const ApiValue values[],
                    ApiValue* thrown) {
    auto* record = static_cast<FunctionRecord*>(JSObjectGetPrivate(function));
    if (!record)
        return JSValueMakeUndefined(context);
    try {
        return runHandler(context, *record, count, values, thrown);
    } catch (const std::exception& e) {
        *thrown = makeError(context, quoraxlib::toWide(e.what(), true));
    } catch (...) {
        *thrown = makeError(context, L"Unexpected native error.");
    }
    return JSValueMakeUndefined(context);
}

void finalizeFunction(JSObjectRef function) {
    delete static_cast<FunctionRecord*>(JSObjectGetPrivate(function));
}

JSClassRef functionClass() {
    static const JSClassRef cls = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "Function";
        definition.attributes = kJSClassAttributeNoAutomaticPrototype;
        definition.callAsFunction = callNative;
        definition.finalize = finalizeFunction;
        return JSClassCreate(&definition);
    }();
    return cls;
}

ApiValue property(ApiContext context, ApiValue object, const char* name) {
    const JSStringHolder key(JSStringCreateWithUTF8CString(name));
    return JSObjectGetProperty(context, JSValueToObject(context, object, nullptr), key.get(), nullptr);
}

}  // namespace

}  // namespace engine::webkit

namespace engine {

JSValueRef JSValue::createFunction(const std::wstring& name, const JSHandlerRef& handler) {
    using namespace webkit;
    JSContextImpl* current = currentContextImpl();
    if (!current || !current->isValid() || !handler)
        return nullptr;
    const std::shared_ptr<JSContextImpl> context = current->shared_from_this();
    ApiContext api = context->api();
    auto slot = std::make_shared<HandlerSlot>(HandlerSlot{handler});
    context->keepHandler(slot);
    JSObjectRef function = JSObjectMake(api, functionClass(), new FunctionRecord{name, std::move(slot), context});
    // Made a real function for the page: Function.prototype's call, apply and bind, and the name
    // and length that native functions have.
    const auto attributes = kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum;
    const JSStringHolder nameKey(JSStringCreateWithUTF8CString("name"));
    const JSStringHolder nameText(name);
    JSObjectSetProperty(api, function, nameKey.get(), JSValueMakeString(api, nameText.get()), attributes, nullptr);
    const JSStringHolder lengthKey(JSStringCreateWithUTF8CString("length"));
    JSObjectSetProperty(api, function, lengthKey.get(), JSValueMakeNumber(api, 0), attributes, nullptr);
    // After the own properties: Function.prototype's read-only name and length would refuse them.
    const ApiValue prototype = property(api, property(api, JSContextGetGlobalObject(api), "Function"), "prototype");
    if (JSValueIsObject(api, prototype))
        JSObjectSetPrototype(api, function, prototype);
    return makeValue(context, function);
}

}  // namespace engine
