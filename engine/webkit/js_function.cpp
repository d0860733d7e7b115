// Native function values: the C callback that carries a page's call to a JSHandler.
#include <deque>
#include <exception>

#include "engine/webkit/js_internal.h"
#include "engine/webkit/js_webkit.h"
#include "quoraxlib/text.h"

namespace engine::webkit {

namespace {

struct FunctionRecord {
    std::wstring name;
    std::shared_ptr<HandlerSlot> slot;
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

// Argument lists, one per depth of nested calls, kept for reuse: a new list would cost an
// allocation on every call. A deque, so that a deeper call's list never moves an outer one.
thread_local std::deque<JSValueList> argumentLists;

// The arguments of one call, emptied when it returns.
class Arguments {
public:
    explicit Arguments(int depth) {
        if (argumentLists.size() < static_cast<size_t>(depth))
            argumentLists.emplace_back();
        list_ = &argumentLists[static_cast<size_t>(depth - 1)];
    }
    ~Arguments() { list_->clear(); }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    JSValueList& list() { return *list_; }

private:
    JSValueList* list_;
};

ApiValue runHandler(ApiContext called, FunctionRecord& record, size_t count, const ApiValue values[],
                    ApiValue* thrown) {
    // A released context's functions do nothing. From here on a release (the handler may end
    // its own context, which empties the slot) leaves both for the call's length.
    JSContextImpl* context = registeredContext(called);
    JSHandler* handler = record.slot->handler.get();
    if (!context || !handler)
        return JSValueMakeUndefined(called);
    const NativeCallDepth depth;
    EnteredScope entered(*context);
    // Declared before what it roots, so that it ends after them and sees who outlives the call.
    NativeCallScope scope(*context);

    Arguments holder(depth.depth());
    JSValueList& arguments = holder.list();
    for (size_t i = 0; i < count; ++i)
        arguments.push_back(makeValue(*context, values[i]));

    JSValueRef retval;
    std::wstring exception;
    const bool handled = handler->Execute(record.name, nullptr, arguments, retval, exception);
    if (!exception.empty()) {
        *thrown = makeError(called, exception);
        return context->undefined();
    }
    const JSValueImpl* result = implOf(retval.get());
    if (!handled || !result || !result->isValid() || !sameMachine(result->apiContext(), called))
        return context->undefined();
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
    JSObjectRef function = JSObjectMake(api, functionClass(), new FunctionRecord{name, std::move(slot)});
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
    return makeValue(*context, function);
}

}  // namespace engine
