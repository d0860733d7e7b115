#include "extensions/prober/greenletapi.h"

namespace prober {

namespace {

// Slots of the capsule's table that are used: the greenlet type, and the getter of the running
// greenlet.
constexpr int kTypeSlot = 0;
constexpr int kGetCurrentSlot = 4;

using GetCurrent = PyObject* (*)();

bool tried = false;
GetCurrent getCurrent = nullptr;

// The table is trusted only when its type slot holds greenlet.greenlet and its getter returns
// what greenlet.getcurrent() does.
bool tableMatches(void** table, GetCurrent candidate) {
    PyObject* module = PyImport_ImportModule("greenlet");
    if (!module)
        return false;
    PyObject* type = PyObject_GetAttrString(module, "greenlet");
    PyObject* expected = PyObject_CallMethod(module, "getcurrent", nullptr);
    bool matches = false;
    if (type && expected && table[kTypeSlot] == static_cast<void*>(type)) {
        PyObject* got = candidate();
        matches = got == expected;
        Py_XDECREF(got);
    }
    Py_XDECREF(expected);
    Py_XDECREF(type);
    Py_DECREF(module);
    return matches;
}

}  // namespace

void importGreenletApi() {
    if (tried)
        return;
    tried = true;
    void** table = static_cast<void**>(PyCapsule_Import("greenlet._C_API", 0));
    if (table) {
        GetCurrent candidate = reinterpret_cast<GetCurrent>(table[kGetCurrentSlot]);
        if (tableMatches(table, candidate))
            getCurrent = candidate;
    }
    PyErr_Clear();
}

PyObject* currentGreenlet() {
    if (!getCurrent)
        return nullptr;
    PyObject* greenlet = getCurrent();
    if (!greenlet)
        PyErr_Clear();
    return greenlet;
}

void forgetGreenletApi() {
    tried = false;
    getCurrent = nullptr;
}

}  // namespace prober
