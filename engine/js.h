// JavaScript values, contexts and native function handlers of the page engine.
//
// Everything here runs on the renderer thread (the web process's main thread) only. Values and
// contexts are reference counted through std::shared_ptr; a value keeps its engine value alive.
// A context can be released by the engine (its page or frame went away): from then on isValid()
// is false for it and for all its values, and every operation on them fails harmlessly, so a
// late callback can be detected and dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Frame;
class JSContext;
class JSValue;
class JSHandler;

using JSContextRef = std::shared_ptr<JSContext>;
using JSValueRef = std::shared_ptr<JSValue>;
using JSValueList = std::vector<JSValueRef>;
using JSHandlerRef = std::shared_ptr<JSHandler>;

// Native side of a function value. Execute is called for every call of a function created by
// JSValue::createFunction, with that function's name. It returns false when it does not handle
// the name (the call then yields undefined). When it sets `exception` to a non-empty text the call
// throws an Error whose message is exactly that text; otherwise `retval` (null: undefined) is the
// call's result. `object` is the receiver where the engine exposes it, else null. Execute must not
// let a C++ exception escape: it is called from the engine's C callbacks.
class JSHandler {
public:
    virtual ~JSHandler() = default;
    virtual bool Execute(const std::wstring& name, const JSValueRef& object, const JSValueList& arguments,
                         JSValueRef& retval, std::wstring& exception) = 0;
};

// A page's JavaScript context (one per frame and document).
class JSContext {
public:
    virtual ~JSContext() = default;

    // The innermost entered context of this thread, or null when none is entered. While a native
    // handler runs, the context of the called function is entered.
    static JSContextRef getCurrentContext();
    static bool inContext();

    // False once the engine has released the context.
    virtual bool isValid() const = 0;
    // Whether both refer to the same engine context.
    virtual bool isSame(const JSContextRef& other) const = 0;

    // Null when the context is no longer valid.
    virtual JSValueRef getGlobal() = 0;
    // The frame the context belongs to; null for a context without a frame (tests, workers).
    virtual std::shared_ptr<Frame> getFrame() const = 0;

    // Make this the current context of the thread until the matching exit(); entries nest.
    // enter() fails on a released context; exit() fails when this is not the innermost one.
    virtual bool enter() = 0;
    virtual bool exit() = 0;

    // Run `code` in this context. On success `retval` holds the completion value; on a thrown
    // exception the result is false and `exception` holds its message.
    virtual bool eval(const std::wstring& code, JSValueRef& retval, std::wstring& exception) = 0;
};

// A JavaScript value. The create functions make values in the current context and return null
// when no context is entered.
class JSValue {
public:
    virtual ~JSValue() = default;

    static JSValueRef createUndefined();
    static JSValueRef createNull();
    static JSValueRef createBool(bool value);
    static JSValueRef createInt(int32_t value);
    static JSValueRef createUInt(uint32_t value);
    static JSValueRef createDouble(double value);
    static JSValueRef createString(const std::wstring& value);
    // createString(quoraxlib::toWide(bytes, true)) without the wide copy: the UTF-8 text up to its
    // first NUL, malformed sequences as U+FFFD.
    static JSValueRef createUtf8String(const std::string& bytes);
    static JSValueRef createObject();
    static JSValueRef createArray(int length);
    // A function that calls handler->Execute(name, ...); the function values keep the handler.
    static JSValueRef createFunction(const std::wstring& name, const JSHandlerRef& handler);

    virtual bool isValid() const = 0;

    // Kinds. A number is an int when it is integral, not -0 and within int32 range, a uint when
    // integral, not -0 and within uint32 range (so 0..2^31-1 is both), a double always.
    virtual bool isUndefined() const = 0;
    virtual bool isNull() const = 0;
    virtual bool isBool() const = 0;
    virtual bool isInt() const = 0;
    virtual bool isUInt() const = 0;
    virtual bool isDouble() const = 0;
    virtual bool isString() const = 0;
    virtual bool isObject() const = 0;  // arrays and functions too
    virtual bool isArray() const = 0;
    virtual bool isFunction() const = 0;
    virtual bool isSame(const JSValueRef& other) const = 0;

    // Conversions with JavaScript's rules (getIntValue wraps like ToInt32).
    virtual bool getBoolValue() const = 0;
    virtual int32_t getIntValue() const = 0;
    virtual uint32_t getUIntValue() const = 0;
    virtual double getDoubleValue() const = 0;
    virtual std::wstring getStringValue() const = 0;
    // quoraxlib::toNarrow(getStringValue(), true) without the wide copy: UTF-8 up to the first NUL.
    virtual std::string getUtf8StringValue() const = 0;

    // Object properties. Missing properties read as undefined; failures as null / false.
    virtual bool hasValue(const std::wstring& key) const = 0;
    virtual JSValueRef getValue(const std::wstring& key) const = 0;
    virtual bool setValue(const std::wstring& key, const JSValueRef& value) = 0;
    virtual bool deleteValue(const std::wstring& key) = 0;
    // Own enumerable property names, in the engine's order.
    virtual std::vector<std::wstring> getKeys() const = 0;

    // Arrays.
    virtual int getArrayLength() const = 0;
    virtual JSValueRef getValue(int index) const = 0;
    virtual bool setValue(int index, const JSValueRef& value) = 0;

    // Functions. executeFunction calls with `thisObject` (null: undefined) and returns the result,
    // or null when the call threw (then getException() holds the message until the next call).
    virtual std::wstring getFunctionName() const = 0;
    virtual JSValueRef executeFunction(const JSValueRef& thisObject, const JSValueList& arguments) = 0;
    virtual bool hasException() const = 0;
    virtual std::wstring getException() const = 0;
};

}  // namespace engine
