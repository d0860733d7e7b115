#include "jsapi/PavoObject.h"

#include "app/appfuncs.h"
#include "app/check_version.h"
#include "app/pavocore.h"
#include "engine/browser.h"
#include "install/installcore_renderer.h"
#include "jsapi/processmemory.h"
#include "jsbind/JSArguments.h"
#include "jsbind/ModuleRegistry.h"
#include "jsbind/currentpage.h"
#include "quoraxlib/directories.h"
#include "quoraxlib/log.h"

namespace jsapi {

using quoraxlib::formatString;
using quoraxlib::tstring;

namespace {

// Bits of checkVersion's components mask.
constexpr int32_t kPluginComponent = 1;
constexpr int32_t kCoreComponent = 2;
constexpr int32_t kAcceptedComponent = 4;

}  // namespace

PavoObject::PavoObject() {
    methods[L"checkVersion"] = &PavoObject::checkVersion;
    methods[L"createModule"] = &PavoObject::createModule;
    methods[L"getDebug"] = &PavoObject::getDebug;
    methods[L"getMemoryInfo"] = &PavoObject::getMemoryInfo;
    methods[L"getVersion"] = &PavoObject::getVersion;
    methods[L"getWritableDirectory"] = &PavoObject::getWritableDirectory;
    methods[L"installCore"] = &PavoObject::installCore;
}

void PavoObject::checkVersion(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    const JSArguments in(arguments, 2);
    const int32_t components = in.getInt(0);
    const tstring version = in.getString(1);
    in.finish();

    if (components & ~(kPluginComponent | kCoreComponent | kAcceptedComponent))
        throw JSException(L"Incorrect component argument.");
    bool result = true;
    if (components & kCoreComponent)
        result = checkCoreVersion(version, getCoreVersion);
    if ((components & kPluginComponent) && result)
        result = checkPluginVersion(version);
    retval = engine::JSValue::createBool(result);
}

void PavoObject::createModule(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    const JSArguments in(arguments, 1);
    const tstring name = quoraxlib::asciiLowerCase(in.getString(0));
    in.finish();

    QLOG(L"Create module: %s", name.c_str());
    const ModuleFactory factory = findModule(name);
    if (!factory) {
        QLOG(L"No such module: %s", name.c_str());
        throw JSException(formatString(L"No such module: %s", name.c_str()));
    }
    retval = factory();
}

void PavoObject::getDebug(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    JSArguments(arguments, 0).finish();
    retval = engine::JSValue::createBool(getDebugSetting());
}

void PavoObject::getMemoryInfo(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    JSArguments(arguments, 0).finish();
    uint32_t kib = 0;
    int error = 0;
    if (!getResidentSetKiB(kib, error))
        throw JSException(formatString(L"GetProcessMemoryInfo failed, error code 0x%x.", error));
    retval = engine::JSValue::createUInt(kib);
}

void PavoObject::getVersion(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    JSArguments(arguments, 0).finish();
    static const tstring version = formatString(L"%s (%s)", kApplicationVersion, kBuildVersion);
    retval = engine::JSValue::createString(version);
}

void PavoObject::getWritableDirectory(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    JSArguments(arguments, 0).finish();
    retval = engine::JSValue::createString(quoraxlib::getDataDirectory());
}

void PavoObject::installCore(const engine::JSValueList& arguments, engine::JSValueRef& retval) {
    const JSArguments in(arguments, 2, 1);
    const engine::JSValueRef callback = in.getFunction(0);
    const tstring version = in.getOptionalString(1);
    in.finish();

    Version parsed;
    if (!parseVersion(version, parsed))
        throw JSException(formatString(L"Invalid version requested: %s", version.c_str()));
    retval = engine::JSValue::createBool(install::rendererInstallCore(currentPageBase(), version, callback));
}

}  // namespace jsapi
