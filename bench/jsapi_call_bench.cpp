// Native call overhead: a page's loop calling `_pavo.getVersion()` 100,000 times on a headless
// JavaScriptCore context, in ns per call, against the same loop calling a plain JavaScript
// function that returns a string. Goal: under 2,000 ns per native call.
#include <chrono>
#include <cstdio>
#include <string>

#include "engine/webkit/js_webkit.h"
#include "jsapi/JSObjectImpl.h"
#include "jsapi/PavoObject.h"

namespace {

constexpr int kCalls = 100000;
constexpr int kRounds = 5;

// Best of kRounds, in ns per call.
double timeLoop(const engine::JSContextRef& context, const std::wstring& callee) {
    const std::wstring code = L"(function () { let s; for (let i = 0; i < " + std::to_wstring(kCalls) + L"; ++i) s = " +
                              callee + L"; return s; })()";
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        engine::JSValueRef result;
        std::wstring exception;
        const auto start = std::chrono::steady_clock::now();
        if (!context->eval(code, result, exception)) {
            std::fprintf(stderr, "loop threw: %ls\n", exception.c_str());
            return -1;
        }
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / kCalls);
    }
    return best;
}

}  // namespace

int main() {
    JSCContext* jsc = jsc_context_new();
    const engine::JSContextRef context = engine::webkit::wrapJSContext(jsc);
    context->enter();
    context->getGlobal()->setValue(L"_pavo", createObject<PavoObject>());
    engine::JSValueRef ignored;
    std::wstring exception;
    context->eval(L"globalThis.plain = { getVersion() { return '3.3.0 (0.1.14)'; } }", ignored, exception);

    const double native = timeLoop(context, L"_pavo.getVersion()");
    const double plain = timeLoop(context, L"plain.getVersion()");
    std::printf(
        "jsapi_call_bench: _pavo.getVersion() %.0f ns per call (goal < 2000), "
        "plain JS function %.1f ns per call, ratio %.1f\n",
        native, plain, plain > 0 ? native / plain : 0.0);
    context->exit();
    g_object_unref(jsc);
    return native > 0 && native < 2000 ? 0 : 1;
}
