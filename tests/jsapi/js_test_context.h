// Headless JavaScriptCore contexts for the object tests: two contexts of one virtual machine,
// the first entered, and helpers that run script and report what it threw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/browser.h"
#include "engine/webkit/js_webkit.h"

class JsContextTest : public testing::Test {
protected:
    void SetUp() override {
        group_ = JSContextGroupCreate();
        jscA_ = JSGlobalContextCreateInGroup(group_, nullptr);
        jscB_ = JSGlobalContextCreateInGroup(group_, nullptr);
        a_ = engine::webkit::wrapJSContext(jscA_, frameA());
        b_ = engine::webkit::wrapJSContext(jscB_, frameB());
        ASSERT_TRUE(a_->enter());
    }

    void TearDown() override {
        while (engine::JSContext::inContext())
            engine::JSContext::getCurrentContext()->exit();
        a_.reset();
        b_.reset();
        engine::webkit::releaseJSContext(jscA_);
        engine::webkit::releaseJSContext(jscB_);
        JSGlobalContextRelease(jscA_);
        JSGlobalContextRelease(jscB_);
        JSContextGroupRelease(group_);
    }

    // The frames the contexts belong to; none unless a test's fixture gives one.
    virtual engine::FrameRef frameA() { return nullptr; }
    virtual engine::FrameRef frameB() { return nullptr; }

    engine::JSValueRef run(const engine::JSContextRef& context, const std::wstring& code) {
        engine::JSValueRef result;
        std::wstring exception;
        EXPECT_TRUE(context->eval(code, result, exception)) << "threw: " << testing::PrintToString(exception);
        return result;
    }
    engine::JSValueRef run(const std::wstring& code) { return run(a_, code); }

    // The message of what `code` threw; "(nothing thrown)" when it did not throw.
    std::wstring thrown(const std::wstring& code) {
        engine::JSValueRef result;
        std::wstring exception;
        if (a_->eval(L"(function () { try { " + code +
                         L"; } catch (e) { return (e instanceof Error) ? e.message : 'not an Error'; } return "
                         L"'(nothing thrown)'; })()",
                     result, exception))
            return result->getStringValue();
        return L"eval failed: " + exception;
    }

    JSContextGroupRef group_ = nullptr;
    JSGlobalContextRef jscA_ = nullptr;
    JSGlobalContextRef jscB_ = nullptr;
    engine::JSContextRef a_;
    engine::JSContextRef b_;
};
