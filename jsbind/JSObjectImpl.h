// Native JavaScript objects made from a table of named member functions.
//
//   class PavoObject : public JSObjectImpl<PavoObject> {
//   public:
//       PavoObject() { methods[L"getVersion"] = &PavoObject::getVersion; }
//       void getVersion(const engine::JSValueList& arguments, engine::JSValueRef& retval);
//   };
//   engine::JSValueRef pavo = createObject<PavoObject>();
//
// Everything runs on the renderer thread. The instance is shared by the object's function
// values and lives as long as the last of them (std::shared_ptr counts the references).
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "engine/js.h"
#include "jsbind/JSException.h"
#include "quoraxlib/text.h"

template <class T>
class JSObjectImpl : public engine::JSHandler, public std::enable_shared_from_this<T> {
public:
    using Method = void (T::*)(const engine::JSValueList& arguments, engine::JSValueRef& retval);

    // Unknown names decline (undefined, no exception). A JSException leaving the method becomes
    // the call's exception; other exceptions are left to the engine, which never lets them
    // cross into the page's engine.
    bool Execute(const std::wstring& name, const engine::JSValueRef& /*object*/, const engine::JSValueList& arguments,
                 engine::JSValueRef& retval, std::wstring& exception) override {
        // A page calls one method many times in a row: the last one found is tried first.
        if (!last_ || *last_ != name) {
            const auto it = methods.find(name);
            if (it == methods.end())
                return false;
            last_ = &it->first;
            lastMethod_ = it->second;
        }
        try {
            (static_cast<T*>(this)->*lastMethod_)(arguments, retval);
        } catch (const JSException& e) {
            exception = e.message();
        }
        return true;
    }

    // Ordered by name: createObject adds the properties in this order. Filled by T's
    // constructor and never changed afterwards.
    std::map<quoraxlib::tstring, Method> methods;

private:
    const quoraxlib::tstring* last_ = nullptr;  // a key of methods
    Method lastMethod_ = nullptr;
};

// A new JavaScript object in the current context with one function property per entry of T's
// methods, in ascending name order, all calling one new instance of T. Null when no context is
// entered.
template <class T, class... Args>
engine::JSValueRef createObject(Args&&... args) {
    engine::JSValueRef object = engine::JSValue::createObject();
    if (!object)
        return nullptr;
    const auto instance = std::make_shared<T>(std::forward<Args>(args)...);
    for (const auto& entry : instance->methods)
        object->setValue(entry.first, engine::JSValue::createFunction(entry.first, instance));
    return object;
}
