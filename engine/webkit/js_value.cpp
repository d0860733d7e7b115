// Engine values over the C API: rooting, kinds with V8's int/uint rule, conversions, properties,
// calls.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "engine/webkit/js_internal.h"
#include "engine/webkit/js_webkit.h"
#include "quoraxlib/text.h"

namespace engine::webkit {

namespace {

thread_local NativeCallScope* innermostScope = nullptr;

const JSValueImpl* implOf(const JSValueRef& value) {
    return webkit::implOf(value.get());
}

JSObjectRef asObject(ApiValue value) {
    // An object's value handle is its object handle.
    return const_cast<JSObjectRef>(value);
}

// ToInt32 of a number.
int32_t wrapToInt32(double number) {
    if (!std::isfinite(number))
        return 0;
    double wrapped = std::fmod(std::trunc(number), 4294967296.0);
    if (wrapped < 0)
        wrapped += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(wrapped));
}

// Entered contexts are kept alive by their entry or by the native call that entered them.
JSContextImpl* currentContext() {
    JSContextImpl* current = currentContextImpl();
    return current && current->isValid() ? current : nullptr;
}

}  // namespace

NativeCallScope::NativeCallScope(JSContextImpl& context) : context_(&context), outer_(innermostScope) {
    innermostScope = this;
}

NativeCallScope::~NativeCallScope() {
    innermostScope = outer_;
    for (int i = 0; i < used_; ++i) {
        if (values_[i])
            values_[i]->protectAfterScope();
    }
}

NativeCallScope* NativeCallScope::current() {
    return innermostScope;
}

bool NativeCallScope::adopt(JSValueImpl* value, const JSContextImpl& context, ApiValue raw) {
    if (used_ == kSlots || &context != context_)
        return false;
    values_[used_] = value;
    roots_[used_] = raw;
    value->scope_ = this;
    value->slot_ = used_++;
    return true;
}

void NativeCallScope::forget(int slot) {
    values_[slot] = nullptr;
    roots_[slot] = nullptr;
    while (used_ > 0 && !values_[used_ - 1])
        --used_;
}

namespace {

// Set when the thread's cache is gone: a value that outlives it (held by a static) frees its
// block directly. A plain flag, so that it can still be read then.
thread_local bool blocksGone = false;

// Values come and go by the million (every argument of every native call): their blocks are kept
// for reuse by the thread that frees them, which saves the general allocator's work. A block
// freed on another thread simply joins that thread's list.
class BlockCache {
public:
    ~BlockCache() {
        blocksGone = true;
        while (head_) {
            Block* next = head_->next;
            ::operator delete(head_);
            head_ = next;
        }
    }
    void* take(size_t size) {
        if (!head_)
            return ::operator new(size);
        Block* block = head_;
        head_ = block->next;
        --count_;
        return block;
    }
    void give(void* memory) {
        if (blocksGone || count_ == kMaxBlocks) {
            ::operator delete(memory);
            return;
        }
        head_ = new (memory) Block{head_};
        ++count_;
    }

private:
    struct Block {
        Block* next;
    };
    static constexpr size_t kMaxBlocks = 4096;
    Block* head_ = nullptr;
    size_t count_ = 0;
};

thread_local BlockCache valueBlocks;

template <class T>
struct ValueAllocator {
    using value_type = T;
    ValueAllocator() = default;
    template <class U>
    ValueAllocator(const ValueAllocator<U>&) {}
    T* allocate(size_t n) {
        static_assert(sizeof(T) >= sizeof(void*));
        return n == 1 ? static_cast<T*>(valueBlocks.take(sizeof(T))) : std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) {
        if (n == 1)
            valueBlocks.give(p);
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const ValueAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const ValueAllocator<U>&) const {
        return false;
    }
};

}  // namespace

JSValueRef makeValue(JSContextImpl& context, ApiValue value) {
    return value ? std::allocate_shared<JSValueImpl>(ValueAllocator<JSValueImpl>(), context, value) : nullptr;
}

JSValueImpl::JSValueImpl(JSContextImpl& context, ApiValue value) : context_(&context), value_(value) {
    NativeCallScope* scope = NativeCallScope::current();
    if (scope && scope->adopt(this, context, value_))
        return;
    owner_ = context.shared_from_this();
    JSValueProtect(apiContext(), value_);
}

JSValueImpl::~JSValueImpl() {
    if (scope_)
        scope_->forget(slot_);
    else
        JSValueUnprotect(apiContext(), value_);
}

void JSValueImpl::protectAfterScope() {
    owner_ = context_->shared_from_this();
    JSValueProtect(apiContext(), value_);
    scope_ = nullptr;
}

JSType JSValueImpl::type() const {
    if (type_ < 0)
        type_ = JSValueGetType(apiContext(), value_);
    return static_cast<JSType>(type_);
}

double JSValueImpl::number() const {
    if (!numberKnown_) {
        number_ = JSValueToNumber(apiContext(), value_, nullptr);
        numberKnown_ = true;
    }
    return number_;
}

bool JSValueImpl::isValid() const {
    return context_->isValid();
}

bool JSValueImpl::isUndefined() const {
    return type() == kJSTypeUndefined;
}
bool JSValueImpl::isNull() const {
    return type() == kJSTypeNull;
}
bool JSValueImpl::isBool() const {
    return type() == kJSTypeBoolean;
}
bool JSValueImpl::isString() const {
    return type() == kJSTypeString;
}
bool JSValueImpl::isObject() const {
    return type() == kJSTypeObject;
}
bool JSValueImpl::isArray() const {
    return isObject() && JSValueIsArray(apiContext(), value_);
}
bool JSValueImpl::isFunction() const {
    return isObject() && JSObjectIsFunction(apiContext(), asObject(value_));
}
bool JSValueImpl::isDouble() const {
    return type() == kJSTypeNumber;
}

namespace {

// Number kinds are decided from the double, as ToInt32 wraps and cannot tell.
bool integralIn(double d, double low, double high) {
    if (std::trunc(d) != d || d < low || d > high)
        return false;
    return !(d == 0 && std::signbit(d));
}

}  // namespace

bool JSValueImpl::isInt() const {
    return isDouble() && integralIn(number(), std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

bool JSValueImpl::isUInt() const {
    return isDouble() && integralIn(number(), 0, std::numeric_limits<uint32_t>::max());
}

bool JSValueImpl::isSame(const JSValueRef& other) const {
    const JSValueImpl* impl = implOf(other);
    if (!impl)
        return false;
    if (impl->value_ == value_)
        return true;
    return sameMachine(apiContext(), impl->apiContext()) && JSValueIsStrictEqual(apiContext(), value_, impl->value_);
}

bool JSValueImpl::getBoolValue() const {
    return JSValueToBoolean(apiContext(), value_);
}

int32_t JSValueImpl::getIntValue() const {
    return wrapToInt32(getDoubleValue());
}

uint32_t JSValueImpl::getUIntValue() const {
    // ToUint32 and ToInt32 share their bits.
    return static_cast<uint32_t>(getIntValue());
}

double JSValueImpl::getDoubleValue() const {
    // Only a number's conversion is kept: an object's runs page code each time.
    return isDouble() ? number() : JSValueToNumber(apiContext(), value_, nullptr);
}

std::wstring JSValueImpl::getStringValue() const {
    const JSStringHolder text(JSValueToStringCopy(apiContext(), value_, nullptr));
    return text.get() ? fromJSString(text.get()) : std::wstring();
}

std::string JSValueImpl::getUtf8StringValue() const {
    const JSStringHolder text(JSValueToStringCopy(apiContext(), value_, nullptr));
    return text.get() ? utf8FromJSString(text.get()) : std::string();
}

bool JSValueImpl::hasValue(const std::wstring& key) const {
    if (!isValid() || !isObject())
        return false;
    const JSStringHolder name(key);
    return JSObjectHasProperty(apiContext(), asObject(value_), name.get());
}

JSValueRef JSValueImpl::getValue(const std::wstring& key) const {
    if (!isValid() || !isObject())
        return nullptr;
    const JSStringHolder name(key);
    ApiValue thrown = nullptr;
    const ApiValue value = JSObjectGetProperty(apiContext(), asObject(value_), name.get(), &thrown);
    return thrown ? nullptr : makeValue(*context_, value);
}

bool JSValueImpl::setValue(const std::wstring& key, const JSValueRef& value) {
    const JSValueImpl* impl = implOf(value);
    if (!isValid() || !isObject() || !impl || !sameMachine(apiContext(), impl->apiContext()))
        return false;
    const JSStringHolder name(key);
    ApiValue thrown = nullptr;
    JSObjectSetProperty(apiContext(), asObject(value_), name.get(), impl->value_, kJSPropertyAttributeNone, &thrown);
    return !thrown;
}

bool JSValueImpl::deleteValue(const std::wstring& key) {
    if (!isValid() || !isObject())
        return false;
    const JSStringHolder name(key);
    ApiValue thrown = nullptr;
    const bool deleted = JSObjectDeleteProperty(apiContext(), asObject(value_), name.get(), &thrown);
    return !thrown && deleted;
}

std::vector<std::wstring> JSValueImpl::getKeys() const {
    std::vector<std::wstring> keys;
    if (!isValid() || !isObject())
        return keys;
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(apiContext(), asObject(value_));
    const size_t count = JSPropertyNameArrayGetCount(names);
    keys.reserve(count);
    for (size_t i = 0; i < count; ++i)
        keys.push_back(fromJSString(JSPropertyNameArrayGetNameAtIndex(names, i)));
    JSPropertyNameArrayRelease(names);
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
    ApiValue thrown = nullptr;
    const ApiValue value =
        JSObjectGetPropertyAtIndex(apiContext(), asObject(value_), static_cast<unsigned>(index), &thrown);
    return thrown ? nullptr : makeValue(*context_, value);
}

bool JSValueImpl::setValue(int index, const JSValueRef& value) {
    const JSValueImpl* impl = implOf(value);
    if (!isValid() || !isObject() || index < 0 || !impl || !sameMachine(apiContext(), impl->apiContext()))
        return false;
    ApiValue thrown = nullptr;
    JSObjectSetPropertyAtIndex(apiContext(), asObject(value_), static_cast<unsigned>(index), impl->value_, &thrown);
    return !thrown;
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

    JSGlobalContextRef context = apiContext();
    // Slot 0 is the receiver, used only when one is given (through Function.prototype.call).
    std::vector<ApiValue> values(arguments.size() + 1);
    auto valueFor = [&](const JSValueRef& value) -> ApiValue {
        const JSValueImpl* impl = implOf(value);
        if (impl)
            return sameMachine(context, impl->apiContext()) ? impl->value_ : nullptr;
        return JSValueMakeUndefined(context);
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        values[i + 1] = valueFor(arguments[i]);
        if (!values[i + 1])
            return fail(L"An argument belongs to another virtual machine.");
    }

    ApiValue thrown = nullptr;
    ApiValue result;
    if (thisObject) {
        values[0] = valueFor(thisObject);
        if (!values[0])
            return fail(L"The receiver belongs to another virtual machine.");
        const JSStringHolder callKey(JSStringCreateWithUTF8CString("call"));
        const ApiValue call = JSObjectGetProperty(context, asObject(value_), callKey.get(), &thrown);
        if (!thrown && !(JSValueIsObject(context, call) && JSObjectIsFunction(context, asObject(call))))
            return fail(L"The value is not a function.");
        result = thrown ? nullptr
                        : JSObjectCallAsFunction(context, asObject(call), asObject(value_), values.size(),
                                                 values.data(), &thrown);
    } else {
        result =
            JSObjectCallAsFunction(context, asObject(value_), nullptr, arguments.size(), values.data() + 1, &thrown);
    }
    if (thrown) {
        hasException_ = true;
        exception_ = exceptionMessage(context, thrown);
        return nullptr;
    }
    return makeValue(*context_, result);
}

bool JSValueImpl::hasException() const {
    return hasException_;
}

std::wstring JSValueImpl::getException() const {
    return exception_;
}

}  // namespace engine::webkit

namespace engine {

namespace {

// A value made by `make` from the current context; null when none is entered.
template <class Make>
JSValueRef createInCurrent(Make make) {
    webkit::JSContextImpl* context = webkit::currentContext();
    if (!context)
        return nullptr;
    return webkit::makeValue(*context, make(*context));
}

}  // namespace

JSValueRef JSValue::createUndefined() {
    return createInCurrent([](const webkit::JSContextImpl& context) { return context.undefined(); });
}

JSValueRef JSValue::createNull() {
    return createInCurrent([](const webkit::JSContextImpl& context) { return context.null(); });
}

JSValueRef JSValue::createBool(bool value) {
    return createInCurrent([value](const webkit::JSContextImpl& context) { return context.boolean(value); });
}

JSValueRef JSValue::createInt(int32_t value) {
    return createDouble(value);
}

JSValueRef JSValue::createUInt(uint32_t value) {
    return createDouble(value);
}

JSValueRef JSValue::createDouble(double value) {
    return createInCurrent(
        [value](const webkit::JSContextImpl& context) { return JSValueMakeNumber(context.api(), value); });
}

JSValueRef JSValue::createString(const std::wstring& value) {
    return createInCurrent([&value](const webkit::JSContextImpl& context) {
        const webkit::JSStringHolder text(value);
        return JSValueMakeString(context.api(), text.get());
    });
}

JSValueRef JSValue::createUtf8String(const std::string& bytes) {
    // ASCII goes in as it is; the rest takes the wide way, whose decoder defines the replacements.
    const size_t length = std::strlen(bytes.c_str());
    if (!quoraxlib::isAscii({bytes.data(), length}))
        return createString(quoraxlib::toWide(bytes, true));
    return createInCurrent([&bytes, length](const webkit::JSContextImpl& context) {
        const webkit::JSStringHolder text(webkit::asciiToJSString(bytes.c_str(), length));
        return JSValueMakeString(context.api(), text.get());
    });
}

JSValueRef JSValue::createObject() {
    return createInCurrent(
        [](const webkit::JSContextImpl& context) { return JSObjectMake(context.api(), nullptr, nullptr); });
}

JSValueRef JSValue::createArray(int length) {
    if (length < 0)
        return nullptr;
    JSValueRef array = createInCurrent(
        [](const webkit::JSContextImpl& context) { return JSObjectMakeArray(context.api(), 0, nullptr, nullptr); });
    if (array && length > 0 && !array->setValue(std::wstring(L"length"), createInt(length)))
        return nullptr;
    return array;
}

}  // namespace engine
