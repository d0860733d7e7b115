// Engine values over JSCValue: kinds with V8's int/uint rule, conversions, properties, calls.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/webkit/gref.h"
#include "engine/webkit/js_internal.h"
#include "engine/webkit/js_webkit.h"

namespace engine::webkit {

namespace {

// Number kinds are decided from the double: jsc_value_to_int32 wraps, so it cannot tell.
bool isIntegralIn(JSCValue* value, double low, double high) {
    if (!jsc_value_is_number(value))
        return false;
    const double d = jsc_value_to_double(value);
    if (std::trunc(d) != d || d < low || d > high)
        return false;
    return !(d == 0 && std::signbit(d));
}

JSCContext* currentJsc() {
    JSContextImpl* current = currentContextImpl();
    return current && current->isValid() ? current->jsc() : nullptr;
}

const JSValueImpl* implOf(const JSValueRef& value) {
    return dynamic_cast<const JSValueImpl*>(value.get());
}

// Values of another virtual machine must never reach this one's calls.
bool sameMachine(JSCContext* a, JSCContext* b) {
    return a == b || jsc_context_get_virtual_machine(a) == jsc_context_get_virtual_machine(b);
}

}  // namespace

JSValueRef adoptValue(JSCValue* value) {
    return value ? std::make_shared<JSValueImpl>(value) : nullptr;
}

JSValueRef wrapJSValue(JSCValue* value) {
    return value ? adoptValue(JSC_VALUE(g_object_ref(value))) : nullptr;
}

JSValueImpl::JSValueImpl(JSCValue* value) : value_(value) {}

JSValueImpl::~JSValueImpl() {
    g_object_unref(value_);
}

bool JSValueImpl::isValid() const {
    return contextAlive(jscContext());
}

bool JSValueImpl::isUndefined() const {
    return jsc_value_is_undefined(value_);
}
bool JSValueImpl::isNull() const {
    return jsc_value_is_null(value_);
}
bool JSValueImpl::isBool() const {
    return jsc_value_is_boolean(value_);
}
bool JSValueImpl::isString() const {
    return jsc_value_is_string(value_);
}
bool JSValueImpl::isObject() const {
    return jsc_value_is_object(value_);
}
bool JSValueImpl::isArray() const {
    return jsc_value_is_array(value_);
}
bool JSValueImpl::isFunction() const {
    return jsc_value_is_function(value_);
}
bool JSValueImpl::isDouble() const {
    return jsc_value_is_number(value_);
}

bool JSValueImpl::isInt() const {
    return isIntegralIn(value_, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

bool JSValueImpl::isUInt() const {
    return isIntegralIn(value_, 0, std::numeric_limits<uint32_t>::max());
}

bool JSValueImpl::isSame(const JSValueRef& other) const {
    const JSValueImpl* impl = implOf(other);
    if (!impl)
        return false;
    if (impl->value_ == value_)
        return true;
    // JSC keeps one wrapper per object and context, so distinct wrappers of objects are distinct
    // objects; primitives compare by value as === does.
    if (isObject() || impl->isObject())
        return false;
    if (isUndefined() || isNull())
        return isUndefined() ? impl->isUndefined() : impl->isNull();
    if (isBool())
        return impl->isBool() && getBoolValue() == impl->getBoolValue();
    if (isDouble())
        return impl->isDouble() && getDoubleValue() == impl->getDoubleValue();
    if (isString())
        return impl->isString() && getStringValue() == impl->getStringValue();
    return false;
}

bool JSValueImpl::getBoolValue() const {
    return jsc_value_to_boolean(value_);
}

int32_t JSValueImpl::getIntValue() const {
    const int32_t result = jsc_value_to_int32(value_);
    jsc_context_clear_exception(jscContext());
    return result;
}

uint32_t JSValueImpl::getUIntValue() const {
    // ToUint32 and ToInt32 share their bits.
    return static_cast<uint32_t>(getIntValue());
}

double JSValueImpl::getDoubleValue() const {
    const double result = jsc_value_to_double(value_);
    jsc_context_clear_exception(jscContext());
    return result;
}

namespace {

std::wstring bytesToWide(JSCValue* value) {
    // The bytes keep embedded NULs that a C string would cut off.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    jsc_context_clear_exception(jsc_value_get_context(value));
    if (!bytes)
        return std::wstring();
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::wstring result = fromUtf8(data, size);
    g_bytes_unref(bytes);
    return result;
}

size_t utf16Length(const std::wstring& text) {
    size_t length = text.size();
    for (wchar_t c : text)
        length += static_cast<char32_t>(c) > 0xFFFF;
    return length;
}

}  // namespace

std::wstring JSValueImpl::getStringValue() const {
    if (!jsc_value_is_string(value_))
        return bytesToWide(value_);
    std::wstring result = bytesToWide(value_);
    // JavaScriptCore's UTF-8 stops at a lone surrogate; such a string is read again in its
    // well-formed form (each lone surrogate becomes U+FFFD) rather than cut short.
    const GObjectPtr<JSCValue> length(jsc_value_object_get_property(value_, "length"));
    if (length && static_cast<size_t>(jsc_value_to_double(length.get())) != utf16Length(result)) {
        const GObjectPtr<JSCValue> wellFormed(jsc_value_object_invoke_methodv(value_, "toWellFormed", 0, nullptr));
        jsc_context_clear_exception(jscContext());
        if (wellFormed && jsc_value_is_string(wellFormed.get()))
            result = bytesToWide(wellFormed.get());
    }
    return result;
}

bool JSValueImpl::hasValue(const std::wstring& key) const {
    if (!isValid() || !isObject())
        return false;
    const bool result = jsc_value_object_has_property(value_, toUtf8(key).c_str());
    jsc_context_clear_exception(jscContext());
    return result;
}

JSValueRef JSValueImpl::getValue(const std::wstring& key) const {
    if (!isValid() || !isObject())
        return nullptr;
    JSValueRef value;
    std::wstring message;
    adoptResult(jscContext(), jsc_value_object_get_property(value_, toUtf8(key).c_str()), value, message);
    return value;
}

bool JSValueImpl::setValue(const std::wstring& key, const JSValueRef& value) {
    const JSValueImpl* impl = implOf(value);
    if (!isValid() || !isObject() || !impl || !sameMachine(jscContext(), impl->jscContext()))
        return false;
    jsc_value_object_set_property(value_, toUtf8(key).c_str(), impl->value_);
    std::wstring message;
    return !takeException(jscContext(), message);
}

bool JSValueImpl::deleteValue(const std::wstring& key) {
    if (!isValid() || !isObject())
        return false;
    const bool result = jsc_value_object_delete_property(value_, toUtf8(key).c_str());
    std::wstring message;
    return !takeException(jscContext(), message) && result;
}

std::vector<std::wstring> JSValueImpl::getKeys() const {
    std::vector<std::wstring> keys;
    if (!isValid() || !isObject())
        return keys;
    gchar** names = jsc_value_object_enumerate_properties(value_);
    jsc_context_clear_exception(jscContext());
    for (gchar** name = names; name && *name; ++name)
        keys.push_back(fromUtf8(*name, strlen(*name)));
    g_strfreev(names);
    return keys;
}

int JSValueImpl::getArrayLength() const {
    if (!isValid() || !isArray())
        return 0;
    const JSValueRef length = getValue(std::wstring(L"length"));
    return length ? length->getIntValue() : 0;
}

JSValueRef JSValueImpl::getValue(int index) const {
    if (!isValid() || !isObject() || index < 0)
        return nullptr;
    JSValueRef value;
    std::wstring message;
    adoptResult(jscContext(), jsc_value_object_get_property_at_index(value_, static_cast<guint>(index)), value,
                message);
    return value;
}

bool JSValueImpl::setValue(int index, const JSValueRef& value) {
    const JSValueImpl* impl = implOf(value);
    if (!isValid() || !isObject() || index < 0 || !impl || !sameMachine(jscContext(), impl->jscContext()))
        return false;
    jsc_value_object_set_property_at_index(value_, static_cast<guint>(index), impl->value_);
    std::wstring message;
    return !takeException(jscContext(), message);
}

std::wstring JSValueImpl::getFunctionName() const {
    if (!isFunction())
        return std::wstring();
    const JSValueRef name = getValue(std::wstring(L"name"));
    return name && name->isString() ? name->getStringValue() : std::wstring();
}

JSValueRef JSValueImpl::executeFunction(const JSValueRef& thisObject, const JSValueList& arguments) {
    hasException_ = false;
    exception_.clear();
    auto fail = [this](const wchar_t* text) -> JSValueRef {
        hasException_ = true;
        exception_ = text;
        return nullptr;
    };
    if (!isValid())
        return fail(L"The context is no longer valid.");
    if (!isFunction())
        return fail(L"The value is not a function.");

    JSCContext* context = jscContext();
    // Slot 0 is the receiver, used only when one is given (through Function.prototype.call).
    std::vector<JSCValue*> values(arguments.size() + 1);
    std::vector<JSValueRef> owned;
    auto valueFor = [&](const JSValueRef& value) -> JSCValue* {
        const JSValueImpl* impl = implOf(value);
        if (impl)
            return sameMachine(context, impl->jscContext()) ? impl->value_ : nullptr;
        owned.push_back(adoptValue(jsc_value_new_undefined(context)));
        return implOf(owned.back())->value_;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        values[i + 1] = valueFor(arguments[i]);
        if (!values[i + 1])
            return fail(L"An argument belongs to another virtual machine.");
    }

    jsc_context_clear_exception(context);
    JSCValue* result;
    if (thisObject) {
        values[0] = valueFor(thisObject);
        if (!values[0])
            return fail(L"The receiver belongs to another virtual machine.");
        result = jsc_value_object_invoke_methodv(value_, "call", static_cast<guint>(values.size()), values.data());
    } else {
        result = jsc_value_function_callv(value_, static_cast<guint>(arguments.size()), values.data() + 1);
    }
    JSValueRef value;
    if (!adoptResult(context, result, value, exception_))
        hasException_ = true;
    return value;
}

bool JSValueImpl::hasException() const {
    return hasException_;
}

std::wstring JSValueImpl::getException() const {
    return exception_;
}

}  // namespace engine::webkit

namespace engine {

using webkit::adoptValue;
using webkit::currentJsc;
using webkit::toUtf8;

JSValueRef JSValue::createUndefined() {
    JSCContext* context = currentJsc();
    return context ? adoptValue(jsc_value_new_undefined(context)) : nullptr;
}

JSValueRef JSValue::createNull() {
    JSCContext* context = currentJsc();
    return context ? adoptValue(jsc_value_new_null(context)) : nullptr;
}

JSValueRef JSValue::createBool(bool value) {
    JSCContext* context = currentJsc();
    return context ? adoptValue(jsc_value_new_boolean(context, value)) : nullptr;
}

JSValueRef JSValue::createInt(int32_t value) {
    return createDouble(value);
}

JSValueRef JSValue::createUInt(uint32_t value) {
    return createDouble(value);
}

JSValueRef JSValue::createDouble(double value) {
    JSCContext* context = currentJsc();
    return context ? adoptValue(jsc_value_new_number(context, value)) : nullptr;
}

JSValueRef JSValue::createString(const std::wstring& value) {
    JSCContext* context = currentJsc();
    if (!context)
        return nullptr;
    const std::string utf8 = toUtf8(value);
    GBytes* bytes = g_bytes_new(utf8.data(), utf8.size());
    JSValueRef result = adoptValue(jsc_value_new_string_from_bytes(context, bytes));
    g_bytes_unref(bytes);
    return result;
}

JSValueRef JSValue::createObject() {
    JSCContext* context = currentJsc();
    return context ? adoptValue(jsc_value_new_object(context, nullptr, nullptr)) : nullptr;
}

JSValueRef JSValue::createArray(int length) {
    JSCContext* context = currentJsc();
    if (!context || length < 0)
        return nullptr;
    JSValueRef array = adoptValue(jsc_value_new_array_from_garray(context, nullptr));
    if (length > 0) {
        JSValueRef size = createInt(length);
        if (!array->setValue(std::wstring(L"length"), size))
            return nullptr;
    }
    return array;
}

}  // namespace engine
