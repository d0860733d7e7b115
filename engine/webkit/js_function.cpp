// Native function values: the C callback that carries a page's call to a JSHandler.
#include <exception>

#include "engine/webkit/js_internal.h"
#include "engine/webkit/js_webkit.h"

namespace engine::webkit {

namespace {

struct FunctionRecord {
    std::wstring name;
    JSHandlerRef handler;
};

void freeRecord(gpointer record) {
    delete static_cast<FunctionRecord*>(record);
}

// Keeps the called function's context entered for the handler, whatever way it leaves.
class EnteredScope {
public:
    explicit EnteredScope(const JSContextRef& context) : context_(context), entered_(context->enter()) {}
    ~EnteredScope() {
        if (entered_)
            context_->exit();
    }
    EnteredScope(const EnteredScope&) = delete;
    EnteredScope& operator=(const EnteredScope&) = delete;

private:
    JSContextRef context_;
    bool entered_;
};

JSCValue* runHandler(JSCContext* context, GPtrArray* args, const FunctionRecord& record) {
    const JSContextRef engineContext = wrapJSContext(context);
    if (!engineContext->isValid())
        return jsc_value_new_undefined(context);
    EnteredScope scope(engineContext);

    JSValueList arguments;
    arguments.reserve(args ? args->len : 0);
    for (guint i = 0; args && i < args->len; ++i)
        arguments.push_back(wrapJSValue(JSC_VALUE(g_ptr_array_index(args, i))));

    JSValueRef retval;
    std::wstring exception;
    const bool handled = record.handler->Execute(record.name, nullptr, arguments, retval, exception);
    if (!exception.empty()) {
        jsc_context_throw(context, toUtf8(exception).c_str());
        return jsc_value_new_undefined(context);
    }
    const auto* result = dynamic_cast<const JSValueImpl*>(retval.get());
    if (!handled || !result || !result->isValid() ||
        jsc_context_get_virtual_machine(result->jscContext()) != jsc_context_get_virtual_machine(context))
        return jsc_value_new_undefined(context);
    return JSC_VALUE(g_object_ref(result->jsc()));
}

// Called by JavaScriptCore; the value returned is transferred to it. No C++ exception may leave.
JSCValue* callNative(GPtrArray* args, gpointer data) {
    JSCContext* context = jsc_context_get_current();
    if (!context)
        return nullptr;
    try {
        return runHandler(context, args, *static_cast<FunctionRecord*>(data));
    } catch (const std::exception& e) {
        jsc_context_throw(context, e.what());
    } catch (...) {
        jsc_context_throw(context, "Unexpected native error.");
    }
    return jsc_value_new_undefined(context);
}

}  // namespace

}  // namespace engine::webkit

namespace engine {

JSValueRef JSValue::createFunction(const std::wstring& name, const JSHandlerRef& handler) {
    JSContextRef current = JSContext::getCurrentContext();
    auto* impl = dynamic_cast<webkit::JSContextImpl*>(current.get());
    if (!impl || !impl->isValid() || !handler)
        return nullptr;
    auto* record = new webkit::FunctionRecord{name, handler};
    JSCValue* function =
        jsc_value_new_function_variadic(impl->jsc(), webkit::toUtf8(name).c_str(), G_CALLBACK(webkit::callNative),
                                        record, webkit::freeRecord, JSC_TYPE_VALUE);
    return webkit::adoptValue(function);
}

}  // namespace engine
