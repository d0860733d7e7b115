// Shared pieces of the JavaScriptCore implementation of engine/js.h.
#pragma once

#include <jsc/jsc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/js.h"

namespace engine::webkit {

// UTF-8 <-> wide text for the engine's strings. JavaScript strings may hold lone surrogates and
// page input anything at all, so both directions replace what they cannot encode with U+FFFD
// instead of failing.
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const char* bytes, size_t length);

// What the engine knows about one JSCContext, attached to it and freed with it.
struct ContextState {
    std::shared_ptr<Frame> frame;
    uint64_t generation = 0;
    bool released = false;
};

// Null when the context was never wrapped.
ContextState* contextStateOf(JSCContext* context);

// False only for a value whose context was released.
bool contextAlive(JSCContext* context);

class JSContextImpl final : public JSContext, public std::enable_shared_from_this<JSContextImpl> {
public:
    JSContextImpl(JSCContext* context, uint64_t generation);
    ~JSContextImpl() override;
    JSContextImpl(const JSContextImpl&) = delete;
    JSContextImpl& operator=(const JSContextImpl&) = delete;

    JSCContext* jsc() const { return context_; }

    bool isValid() const override;
    bool isSame(const JSContextRef& other) const override;
    JSValueRef getGlobal() override;
    std::shared_ptr<Frame> getFrame() const override;
    bool enter() override;
    bool exit() override;
    bool eval(const std::wstring& code, JSValueRef& retval, std::wstring& exception) override;

private:
    JSCContext* context_;  // one reference
    uint64_t generation_;
};

// The innermost entered context of this thread, or null.
JSContextImpl* currentContextImpl();

class JSValueImpl final : public JSValue {
public:
    // Adopts the reference the caller owns.
    explicit JSValueImpl(JSCValue* value);
    ~JSValueImpl() override;
    JSValueImpl(const JSValueImpl&) = delete;
    JSValueImpl& operator=(const JSValueImpl&) = delete;

    JSCValue* jsc() const { return value_; }
    JSCContext* jscContext() const { return jsc_value_get_context(value_); }

    bool isValid() const override;
    bool isUndefined() const override;
    bool isNull() const override;
    bool isBool() const override;
    bool isInt() const override;
    bool isUInt() const override;
    bool isDouble() const override;
    bool isString() const override;
    bool isObject() const override;
    bool isArray() const override;
    bool isFunction() const override;
    bool isSame(const JSValueRef& other) const override;

    bool getBoolValue() const override;
    int32_t getIntValue() const override;
    uint32_t getUIntValue() const override;
    double getDoubleValue() const override;
    std::wstring getStringValue() const override;

    bool hasValue(const std::wstring& key) const override;
    JSValueRef getValue(const std::wstring& key) const override;
    bool setValue(const std::wstring& key, const JSValueRef& value) override;
    bool deleteValue(const std::wstring& key) override;
    std::vector<std::wstring> getKeys() const override;

    int getArrayLength() const override;
    JSValueRef getValue(int index) const override;
    bool setValue(int index, const JSValueRef& value) override;

    std::wstring getFunctionName() const override;
    JSValueRef executeFunction(const JSValueRef& thisObject, const JSValueList& arguments) override;
    bool hasException() const override;
    std::wstring getException() const override;

private:
    JSCValue* value_;  // one reference
    std::wstring exception_;
    bool hasException_ = false;
};

// Adopts `value` (null stays null).
JSValueRef adoptValue(JSCValue* value);

// Takes the context's pending exception, if any: returns true and its message, and clears it.
bool takeException(JSCContext* context, std::wstring& message);

// Takes the reference to `result` of a call: adopted into `value` when the call did not throw,
// else dropped (value null) and false with the exception's message.
bool adoptResult(JSCContext* context, JSCValue* result, JSValueRef& value, std::wstring& message);

}  // namespace engine::webkit
