#include "jsbind/JSCallback.h"

#include "quoraxlib/log.h"

ContextScope::ContextScope(engine::JSContextRef context) : context_(std::move(context)) {
    const engine::JSContextRef current = engine::JSContext::getCurrentContext();
    if (current && current->isSame(context_))
        return;
    entered_ = context_->enter();
}

ContextScope::~ContextScope() {
    if (entered_)
        context_->exit();
}

JSCallback::JSCallback(engine::JSValueRef function)
    : context_(engine::JSContext::getCurrentContext()), function_(std::move(function)) {}

JSCallback::JSCallback(engine::JSContextRef context, engine::JSValueRef function)
    : context_(std::move(context)), function_(std::move(function)) {}

namespace {

engine::JSValueRef toValue(const JSCallbackArgument& argument) {
    struct Convert {
        engine::JSValueRef operator()(std::nullptr_t) const { return engine::JSValue::createNull(); }
        engine::JSValueRef operator()(bool value) const { return engine::JSValue::createBool(value); }
        engine::JSValueRef operator()(int32_t value) const { return engine::JSValue::createInt(value); }
        engine::JSValueRef operator()(uint32_t value) const { return engine::JSValue::createUInt(value); }
        engine::JSValueRef operator()(const quoraxlib::tstring& value) const {
            return engine::JSValue::createString(value);
        }
        engine::JSValueRef operator()(const std::vector<quoraxlib::tstring>& texts) const {
            engine::JSValueRef array = engine::JSValue::createArray(static_cast<int>(texts.size()));
            for (size_t i = 0; array && i < texts.size(); ++i)
                array->setValue(static_cast<int>(i), engine::JSValue::createString(texts[i]));
            return array;
        }
        engine::JSValueRef operator()(const Utf8Text& text) const {
            return engine::JSValue::createUtf8String(text.bytes);
        }
    };
    return std::visit(Convert{}, argument);
}

}  // namespace

engine::JSValueRef JSCallback::invoke(const std::vector<JSCallbackArgument>& arguments) const {
    if (empty()) {
        QLOG(L"No callback to call.");
        return nullptr;
    }
    if (!context_->isValid()) {
        QLOG(L"Callback dropped: its page is gone.");
        return nullptr;
    }
    ContextScope scope(context_);
    engine::JSValueList values;
    values.reserve(arguments.size());
    for (const JSCallbackArgument& argument : arguments)
        values.push_back(toValue(argument));
    engine::JSValueRef result = function_->executeFunction(nullptr, values);
    if (!result && function_->hasException())
        QLOG(L"Callback threw an exception: %s", function_->getException().c_str());
    return result;
}
