// The fixhash module: multi-phase initialisation with the table types as heap types held in the
// module state, so that the module imports and works again in an interpreter initialised anew
// after the last one was finalised.
#include <Python.h>

#include "extensions/fixhash/tabletypes.h"

namespace fixhash {
namespace {

struct ModuleState {
    PyObject* types[tableTypeCount];
};

ModuleState* stateOf(PyObject* module) {
    return static_cast<ModuleState*>(PyModule_GetState(module));
}

// Readies and adds the types in their order; the first that fails ends the import there.
int execModule(PyObject* module) {
    ModuleState* state = stateOf(module);
    for (size_t i = 0; i < tableTypeCount; ++i) {
        PyObject* type = PyType_FromModuleAndSpec(module, tableTypeSpecs[i], nullptr);
        if (!type)
            return -1;
        state->types[i] = type;
        if (PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type)) < 0)
            return -1;
    }
    return 0;
}

int traverseModule(PyObject* module, visitproc visit, void* arg) {
    for (PyObject* type : stateOf(module)->types)
        Py_VISIT(type);
    return 0;
}

int clearModule(PyObject* module) {
    for (PyObject*& type : stateOf(module)->types)
        Py_CLEAR(type);
    return 0;
}

void freeModule(void* module) {
    clearModule(static_cast<PyObject*>(module));
}

PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execModule)},
    {0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT,
    "fixhash",
    "Hash tables for Python that allow fixed type keys and values, but which avoid creating "
    "Python objects.",
    sizeof(ModuleState),
    nullptr,
    moduleSlots,
    traverseModule,
    clearModule,
    freeModule,
};

}  // namespace
}  // namespace fixhash

PyMODINIT_FUNC PyInit_fixhash() {
    return PyModuleDef_Init(&fixhash::moduleDef);
}
