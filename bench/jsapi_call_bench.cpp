// Native call overhead on a headless JavaScriptCore context, in ns per call of a page's loop of
// 20,000 calls, best of 40 rounds (short rounds, so that some run unpreempted on a loaded
// machine), the loops interleaved round by round:
//   - `_pavo.getVersion()` against a bare C-API function returning the same string
//     (goal: at most 1.3x);
//   - a three-argument `sendMessage('name', 'payload', 7)` that reads its arguments as the
//     `core` object does and answers true: the JS-side cost of a message (goal: under 500 ns);
//   - the same sendMessage on the bare C API and a plain JavaScript function, for scale.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/check_version.h"
#include "engine/webkit/js_webkit.h"
#include "jsapi/PavoObject.h"
#include "jsbind/JSArguments.h"
#include "jsbind/JSObjectImpl.h"
#include "quoraxlib/text.h"

using namespace jsapi;

namespace {

constexpr int kCalls = 20000;
constexpr int kRounds = 40;

// The `core` object's sendMessage without the queue: its argument reading and its answer.
class SendProbe : public JSObjectImpl<SendProbe> {
public:
    SendProbe() { methods[L"sendMessage"] = &SendProbe::sendMessage; }
    void sendMessage(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
        const JSArguments in(arguments, 3);
        const std::string a = in.getUtf8String(0);
        const std::string b = in.getUtf8String(1);
        const std::uint32_t n = in.getUInt(2);
        in.finish();
        bytes += a.size() + b.size() + n;
        retval = engine::JSValue::createBool(true);
    }
    size_t bytes = 0;
};

std::string version() {
    return quoraxlib::toNarrow(quoraxlib::formatString(L"%s (%s)", kApplicationVersion, kBuildVersion), true);
}

JSValueRef bareVersion(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    static const std::string text = version();
    JSStringRef string = JSStringCreateWithUTF8CString(text.c_str());
    const JSValueRef value = JSValueMakeString(context, string);
    JSStringRelease(string);
    return value;
}

// sendMessage on the bare C API: the same argument checks and reads, no engine layer. The floor
// the engine's sendMessage can come down to, printed for scale.
JSValueRef bareSend(JSContextRef context, JSObjectRef, JSObjectRef, size_t count, const JSValueRef values[],
                    JSValueRef* exception) {
    static size_t bytes = 0;
    if (count != 3 || JSValueGetType(context, values[0]) != kJSTypeString ||
        JSValueGetType(context, values[1]) != kJSTypeString || JSValueGetType(context, values[2]) != kJSTypeNumber) {
        *exception = JSValueMakeUndefined(context);
        return nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        JSStringRef text = JSValueToStringCopy(context, values[i], nullptr);
        char buffer[64];
        bytes += JSStringGetUTF8CString(text, buffer, sizeof buffer);
        JSStringRelease(text);
    }
    bytes += static_cast<size_t>(JSValueToNumber(context, values[2], nullptr));
    return JSValueMakeBoolean(context, bytes != 0);
}

void addBare(JSGlobalContextRef global, const char* name, JSObjectCallAsFunctionCallback callback) {
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(global, JSContextGetGlobalObject(global), key,
                        JSObjectMakeFunctionWithCallback(global, key, callback), kJSPropertyAttributeNone, nullptr);
    JSStringRelease(key);
}

struct Loop {
    const char* label;
    std::wstring code;
    double best = 1e300;
};

Loop makeLoop(const char* label, const std::wstring& callee) {
    return {label, L"(function () { let s; for (let i = 0; i < " + std::to_wstring(kCalls) + L"; ++i) s = " + callee +
                       L"; return s; })()"};
}

bool runOnce(const engine::JSContextRef& context, Loop& loop) {
    engine::JSValueRef result;
    std::wstring exception;
    const auto start = std::chrono::steady_clock::now();
    if (!context->eval(loop.code, result, exception)) {
        std::fprintf(stderr, "%s threw: %ls\n", loop.label, exception.c_str());
        return false;
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    loop.best = std::min(loop.best, elapsed.count() / kCalls);
    return true;
}

}  // namespace

int main() {
    JSGlobalContextRef global = JSGlobalContextCreate(nullptr);
    const engine::JSContextRef context = engine::webkit::wrapJSContext(global);
    context->enter();
    context->getGlobal()->setValue(L"_pavo", createObject<PavoObject>());
    context->getGlobal()->setValue(L"core", createObject<SendProbe>());
    addBare(global, "bareVersion", bareVersion);
    addBare(global, "bareSend", bareSend);
    engine::JSValueRef ignored;
    std::wstring exception;
    context->eval(L"globalThis.plain = { getVersion() { return '" + quoraxlib::toWide(version(), true) + L"'; } }",
                  ignored, exception);

    std::vector<Loop> loops = {
        makeLoop("_pavo.getVersion()", L"_pavo.getVersion()"),
        makeLoop("bare C-API function", L"bareVersion()"),
        makeLoop("core.sendMessage, 3 arguments", L"core.sendMessage('pavo.echo', 'payload text', 7)"),
        makeLoop("bare C-API sendMessage", L"bareSend('pavo.echo', 'payload text', 7)"),
        makeLoop("plain JS function", L"plain.getVersion()"),
    };
    for (int round = 0; round < kRounds; ++round) {
        for (Loop& loop : loops) {
            if (!runOnce(context, loop))
                return 1;
        }
    }
    for (const Loop& loop : loops)
        std::printf("jsapi_call_bench: %-32s %8.1f ns per call\n", loop.label, loop.best);

    const double ratio = loops[0].best / loops[1].best;
    const bool met = ratio <= 1.3 && loops[2].best < 500;
    std::printf(
        "jsapi_call_bench: sendMessage JS side %.0f ns (goal < 500); getVersion / bare C-API ratio %.2f "
        "(goal <= 1.30)\n",
        loops[2].best, ratio);
    context->exit();
    engine::webkit::releaseJSContext(global);
    JSGlobalContextRelease(global);
    return met ? 0 : 1;
}
