#include "jsbind/JSArguments.h"

using quoraxlib::formatString;
using quoraxlib::tstring;

namespace {

// Null entries never come from the engine; treated as the wrong type all the same.
const engine::JSValue* argumentAt(const engine::JSValueList& arguments, int index) {
    if (index < 0 || static_cast<size_t>(index) >= arguments.size())
        return nullptr;
    return arguments[static_cast<size_t>(index)].get();
}

[[noreturn]] void fail(const wchar_t* format, int index) {
    throw JSException(formatString(format, index));
}

}  // namespace

bool getBoolArg(const engine::JSValueList& arguments, int index) {
    const engine::JSValue* value = argumentAt(arguments, index);
    if (!value || !value->isBool())
        fail(L"Type of argument %d is incorrect - expected an bool.", index);
    return value->getBoolValue();
}

int32_t getIntArg(const engine::JSValueList& arguments, int index) {
    const engine::JSValue* value = argumentAt(arguments, index);
    if (value && value->isInt())
        return value->getIntValue();
    // Unsigned values below 2^31 are ints as well, so one that is not must be too big.
    if (value && value->isUInt())
        fail(L"Argument %d is out of range - should be a signed integer.", index);
    fail(L"Type of argument %d is incorrect - expected an integer.", index);
}

uint32_t getUIntArg(const engine::JSValueList& arguments, int index) {
    const engine::JSValue* value = argumentAt(arguments, index);
    if (value && value->isUInt())
        return value->getUIntValue();
    if (value && value->isInt())
        fail(L"Argument %d is out of range - should be an unsigned integer.", index);
    fail(L"Type of argument %d is incorrect - expected an integer.", index);
}

namespace {

const engine::JSValue* stringAt(const engine::JSValueList& arguments, int index) {
    const engine::JSValue* value = argumentAt(arguments, index);
    if (!value || !value->isString())
        fail(L"Type of argument %d is incorrect - expected a string.", index);
    return value;
}

}  // namespace

tstring getStringArg(const engine::JSValueList& arguments, int index) {
    return stringAt(arguments, index)->getStringValue();
}

std::string getUtf8StringArg(const engine::JSValueList& arguments, int index) {
    return stringAt(arguments, index)->getUtf8StringValue();
}

engine::JSValueRef getFunctionArg(const engine::JSValueList& arguments, int index) {
    const engine::JSValue* value = argumentAt(arguments, index);
    if (!value || !value->isFunction())
        fail(L"Type of argument %d is incorrect - excpected a function reference.", index);
    return arguments[static_cast<size_t>(index)];
}

JSArguments::JSArguments(const engine::JSValueList& arguments, int count, int firstOptional)
    : arguments_(arguments), count_(count), firstOptional_(firstOptional < 0 ? count : firstOptional) {}

void JSArguments::countError() const {
    throw JSException(formatString(L"Method does not take %d parameters.", static_cast<int>(arguments_.size())));
}

void JSArguments::require(int index) const {
    if (static_cast<size_t>(index) >= arguments_.size())
        countError();
}

bool JSArguments::getBool(int index) const {
    require(index);
    return getBoolArg(arguments_, index);
}

int32_t JSArguments::getInt(int index) const {
    require(index);
    return getIntArg(arguments_, index);
}

uint32_t JSArguments::getUInt(int index) const {
    require(index);
    return getUIntArg(arguments_, index);
}

tstring JSArguments::getString(int index) const {
    require(index);
    return getStringArg(arguments_, index);
}

std::string JSArguments::getUtf8String(int index) const {
    require(index);
    return getUtf8StringArg(arguments_, index);
}

engine::JSValueRef JSArguments::getFunction(int index) const {
    require(index);
    return getFunctionArg(arguments_, index);
}

tstring JSArguments::getOptionalString(int index) const {
    if (index >= firstOptional_ && static_cast<size_t>(index) >= arguments_.size()) {
        ++defaulted_;
        return tstring();
    }
    return getString(index);
}

void JSArguments::finish() const {
    if (static_cast<int>(arguments_.size()) + defaulted_ != count_)
        countError();
}
