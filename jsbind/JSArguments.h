// Typed readers of a native method's arguments and the argument count rule. Every failure is a
// JSException with the fixed texts the page relies on; indexes count from 0.
#pragma once

#include <cstdint>
#include <string>

#include "engine/js.h"
#include "jsbind/JSException.h"
#include "quoraxlib/text.h"

bool getBoolArg(const engine::JSValueList& arguments, int index);
// Integers of int32 range, and unsigned ones below 2^31.
int32_t getIntArg(const engine::JSValueList& arguments, int index);
// Integers of uint32 range, and signed ones of 0 or more.
uint32_t getUIntArg(const engine::JSValueList& arguments, int index);
quoraxlib::tstring getStringArg(const engine::JSValueList& arguments, int index);
std::string getUtf8StringArg(const engine::JSValueList& arguments, int index);
engine::JSValueRef getFunctionArg(const engine::JSValueList& arguments, int index);

// The count rule for a method of `count` arguments: before argument i is read, more than i must
// have been passed; after the last one, exactly `count`. Arguments from `firstOptional` on may
// be left out and then read as the empty string. Failures throw "Method does not take %d
// parameters." with the number actually passed.
//
//   JSArguments in(arguments, 2, 1);
//   engine::JSValueRef callback = in.getFunction(0);
//   quoraxlib::tstring version = in.getOptionalString(1);
//   in.finish();
class JSArguments {
public:
    JSArguments(const engine::JSValueList& arguments, int count, int firstOptional = -1);

    bool getBool(int index) const;
    int32_t getInt(int index) const;
    uint32_t getUInt(int index) const;
    quoraxlib::tstring getString(int index) const;
    std::string getUtf8String(int index) const;
    engine::JSValueRef getFunction(int index) const;
    // A string argument marked optional; empty when it was left out.
    quoraxlib::tstring getOptionalString(int index) const;

    // The check after the last argument.
    void finish() const;

private:
    void require(int index) const;
    [[noreturn]] void countError() const;

    const engine::JSValueList& arguments_;
    int count_;
    int firstOptional_;
    mutable int defaulted_ = 0;
};
