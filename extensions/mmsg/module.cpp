// The _mmsg module: the Core's side of the host's message queues in C, with the calls of the
// ctypes module it stands in for. Multi-phase initialisation with heap types in the module state,
// as the Core thread finalises and initialises the interpreter again on every connection.
#include <Python.h>

#include <cstdint>
#include <vector>

#include "core/mmsg.h"
#include "extensions/mmsg/queuetypes.h"

namespace mmsgext {
namespace {

ModuleState* stateOf(PyObject* module) {
    return static_cast<ModuleState*>(PyModule_GetState(module));
}

// parse(buffer, max_parts=3): the parts of a message buffer (bytes each), or None when it is
// malformed or has more than max_parts parts.
PyObject* parse(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"buffer", "max_parts", nullptr};
    Py_buffer view;
    int maxParts = 3;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|i:parse", const_cast<char**>(keywords), &view, &maxParts))
        return nullptr;
    PyObject* result = nullptr;
    if (view.len > UINT32_MAX || maxParts < 0) {
        result = Py_NewRef(Py_None);
    } else {
        // The host's own parser, over a stand-in element.
        mmsg_queue_elem_t element = {nullptr, view.buf, static_cast<uint32_t>(view.len)};
        std::vector<mmsg_part_t> parts(static_cast<size_t>(maxParts) + 1);
        const int count = mmsg_message_parse(&element, parts.data(), &maxParts);
        if (count < 0) {
            result = Py_NewRef(Py_None);
        } else if ((result = PyList_New(count))) {
            for (int i = 0; i < count; ++i) {
                PyObject* part = PyBytes_FromStringAndSize(static_cast<const char*>(parts[i].data), parts[i].length);
                if (!part) {
                    Py_CLEAR(result);
                    break;
                }
                PyList_SET_ITEM(result, i, part);
            }
        }
    }
    PyBuffer_Release(&view);
    return result;
}

int execModule(PyObject* module) {
    ModuleState* state = stateOf(module);
    state->allocatorType = PyType_FromModuleAndSpec(module, &allocatorSpec, nullptr);
    if (!state->allocatorType || PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(state->allocatorType)) < 0)
        return -1;
    state->queueType = PyType_FromModuleAndSpec(module, &queueSpec, nullptr);
    if (!state->queueType || PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(state->queueType)) < 0)
        return -1;
    return 0;
}

int traverseModule(PyObject* module, visitproc visit, void* arg) {
    Py_VISIT(stateOf(module)->allocatorType);
    Py_VISIT(stateOf(module)->queueType);
    return 0;
}

int clearModule(PyObject* module) {
    Py_CLEAR(stateOf(module)->allocatorType);
    Py_CLEAR(stateOf(module)->queueType);
    return 0;
}

void freeModule(void* module) {
    clearModule(static_cast<PyObject*>(module));
}

PyMethodDef moduleMethods[] = {
    {"parse", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse)), METH_VARARGS | METH_KEYWORDS,
     "parse(buffer, max_parts=3): the parts of a message buffer, or None when it is malformed."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execModule)},
    {0, nullptr},
};

}  // namespace

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT,
    "_mmsg",
    "The Core's side of the host's message queues (the ctypes module quorax/mmsg.py in C).",
    sizeof(ModuleState),
    moduleMethods,
    moduleSlots,
    traverseModule,
    clearModule,
    freeModule,
};

}  // namespace mmsgext

PyMODINIT_FUNC PyInit__mmsg() {
    return PyModuleDef_Init(&mmsgext::moduleDef);
}
