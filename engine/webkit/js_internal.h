// Shared pieces of the JavaScriptCore implementation of engine/js.h, over JavaScriptCore's C API.
//
// engine:: names JSValueRef and JSContextRef for its own shared pointers, so the C API's value
// and context handles are spelled ApiValue and ApiContext here.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/js.h"

namespace engine::webkit {

using ApiValue = ::JSValueRef;
using ApiContext = ::JSContextRef;

// Wide text <-> JavaScript strings (UTF-16). Lone surrogates and code points outside Unicode
// become U+FFFD both ways instead of failing; embedded NULs are kept.
JSStringRef toJSString(const std::wstring& text);
// `length` ASCII bytes without NULs, followed by a NUL.
JSStringRef asciiToJSString(const char* text, size_t length);
std::wstring fromJSString(JSStringRef string);
// quoraxlib::toNarrow(fromJSString(string), true), without the wide copy.
std::string utf8FromJSString(JSStringRef string);

// Owns one string reference.
class JSStringHolder {
public:
    explicit JSStringHolder(JSStringRef string) : string_(string) {}
    explicit JSStringHolder(const std::wstring& text) : string_(toJSString(text)) {}
    ~JSStringHolder() {
        if (string_)
            JSStringRelease(string_);
    }
    JSStringHolder(const JSStringHolder&) = delete;
    JSStringHolder& operator=(const JSStringHolder&) = delete;

    JSStringRef get() const { return string_; }

private:
    JSStringRef string_;
};

// The native object behind a function value. The context's release empties it, so the objects
// a document made end with the document, not whenever the collector gets to its functions.
struct HandlerSlot {
    JSHandlerRef handler;
};

// One global context as the engine sees it. A context stays registered (and retained) from its
// first wrapJSContext until releaseJSContext; values keep their context object alive, and with it
// the global context, so every call on them stays safe after a release.
class JSContextImpl final : public JSContext, public std::enable_shared_from_this<JSContextImpl> {
public:
    JSContextImpl(JSGlobalContextRef context, std::shared_ptr<Frame> frame);
    ~JSContextImpl() override;
    JSContextImpl(const JSContextImpl&) = delete;
    JSContextImpl& operator=(const JSContextImpl&) = delete;

    JSGlobalContextRef api() const { return context_; }
    // This context's true, false, undefined and null, made once: every JSValueMake call takes
    // the engine's lock, which a native call has dropped.
    ApiValue boolean(bool value) const { return value ? true_ : false_; }
    ApiValue undefined() const { return undefined_; }
    ApiValue null() const { return null_; }
    void setFrame(std::shared_ptr<Frame> frame) { frame_ = std::move(frame); }
    // Ties a function's slot made here to this context: release() lets its handler go.
    void keepHandler(const std::shared_ptr<HandlerSlot>& slot);
    void release();

    bool isValid() const override { return !released_; }
    bool isSame(const JSContextRef& other) const override;
    JSValueRef getGlobal() override;
    std::shared_ptr<Frame> getFrame() const override;
    bool enter() override;
    bool exit() override;
    bool eval(const std::wstring& code, JSValueRef& retval, std::wstring& exception) override;

    // enter() for a native call whose caller keeps this alive until the matching exit().
    void enterForCall();

private:
    JSGlobalContextRef context_;                // retained
    ApiValue true_, false_, undefined_, null_;  // protected
    std::shared_ptr<Frame> frame_;
    bool released_ = false;
    std::vector<std::weak_ptr<HandlerSlot>> handlers_;
};

// The innermost entered context of this thread, or null.
JSContextImpl* currentContextImpl();

// The registered engine context of `context`; null when it is not registered (never wrapped, or
// released). The registration keeps it alive, and during a native call so does NativeCallDepth.
JSContextImpl* registeredContext(ApiContext context);

// Counts the native calls in progress on this thread. While one runs, what a release lets go
// (the context's registration, its functions' handlers) is kept until the outermost call
// returns: a call works on its context and handler without references of its own, as atomic
// reference counting would cost more than the rest of a short call.
class NativeCallDepth {
public:
    NativeCallDepth();
    ~NativeCallDepth();
    NativeCallDepth(const NativeCallDepth&) = delete;
    NativeCallDepth& operator=(const NativeCallDepth&) = delete;

    // The calls in progress, counting this one.
    int depth() const { return depth_; }

private:
    int depth_;
};

// Whether values of `a` may be handed to calls in `b`: one virtual machine (context group).
bool sameMachine(ApiContext a, ApiContext b);

class JSValueImpl;

// Roots the values made while one native call runs. They sit in this frame on the machine stack,
// which JavaScriptCore's collector scans, so they need no protection, and the call keeps their
// context for them (NativeCallDepth); those still alive when the call returns (kept by the
// handler) are protected and take a reference of their own then. Frames nest with the calls;
// values that do not fit, or belong to another context, are protected at once.
class NativeCallScope {
public:
    // `context` is the called function's, kept alive by the caller for the scope's length.
    explicit NativeCallScope(JSContextImpl& context);
    ~NativeCallScope();
    NativeCallScope(const NativeCallScope&) = delete;
    NativeCallScope& operator=(const NativeCallScope&) = delete;

    // The innermost scope of this thread, or null.
    static NativeCallScope* current();

    // False when the value must be protected by its owner instead.
    bool adopt(JSValueImpl* value, const JSContextImpl& context, ApiValue raw);
    void forget(int slot);

private:
    static constexpr int kSlots = 16;
    const JSContextImpl* context_;
    NativeCallScope* outer_;
    int used_ = 0;
    JSValueImpl* values_[kSlots];
    // Read by the collector's conservative scan, never by this code: volatile keeps the stores.
    ApiValue volatile roots_[kSlots];
};

class JSValueImpl final : public JSValue {
public:
    // `context` is the value's own context; the value is rooted by the current native call or
    // protected (and then holds a reference on its context).
    JSValueImpl(JSContextImpl& context, ApiValue value);
    ~JSValueImpl() override;
    JSValueImpl(const JSValueImpl&) = delete;
    JSValueImpl& operator=(const JSValueImpl&) = delete;

    ApiValue api() const { return value_; }
    JSGlobalContextRef apiContext() const { return context_->api(); }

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
    std::string getUtf8StringValue() const override;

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

    // Called by the scope that rooted the value when its call returns.
    void protectAfterScope();

private:
    friend class NativeCallScope;

    JSType type() const;
    double number() const;

    JSContextImpl* context_;
    // Empty while a native call's scope roots the value: atomic reference counting would cost
    // more than the rest of a short call.
    std::shared_ptr<JSContextImpl> owner_;
    ApiValue value_;
    NativeCallScope* scope_ = nullptr;  // the rooting scope, else the value is protected
    int slot_ = 0;
    // A value's type and number never change: read once.
    mutable int type_ = -1;
    mutable bool numberKnown_ = false;
    mutable double number_ = 0;
    std::wstring exception_;
    bool hasException_ = false;
};

// The engine's own value behind `value`, or null (a null or foreign value). JSValueImpl is final,
// so comparing the exact type answers what a dynamic_cast would, for less on every native call.
inline const JSValueImpl* implOf(const JSValue* value) {
    return value && typeid(*value) == typeid(JSValueImpl) ? static_cast<const JSValueImpl*>(value) : nullptr;
}

// An engine value of `context` for `value`; null for a null value.
JSValueRef makeValue(JSContextImpl& context, ApiValue value);

// The message of a thrown value as the page's engine reports it: an object's `message` turned
// into text, else empty.
std::wstring exceptionMessage(ApiContext context, ApiValue exception);

// An Error with exactly `message`.
ApiValue makeError(ApiContext context, const std::wstring& message);

}  // namespace engine::webkit
