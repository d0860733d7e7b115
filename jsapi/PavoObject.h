// `_pavo`, the root of the native API in every page context: versions, memory, the data
// directory, the configuration's debug switch, Core installation and the module factory.
#pragma once

#include "jsbind/JSObjectImpl.h"

namespace jsapi {

class PavoObject : public JSObjectImpl<PavoObject> {
public:
    PavoObject();

    void checkVersion(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void createModule(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void getDebug(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void getMemoryInfo(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void getVersion(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void getWritableDirectory(const engine::JSValueList& arguments, engine::JSValueRef& retval);
    void installCore(const engine::JSValueList& arguments, engine::JSValueRef& retval);
};

}  // namespace jsapi
