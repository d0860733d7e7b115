// The _mmsg module's types: Allocator (the host's allocator table) and Queue (one of the host's
// queues, worked on in place with the host's own queue code).
#pragma once

#include <Python.h>

namespace mmsgext {

// Filled by the module's exec slot; the types find the module's Allocator type through it.
struct ModuleState {
    PyObject* allocatorType;
    PyObject* queueType;
};

extern PyType_Spec allocatorSpec;
extern PyType_Spec queueSpec;
extern PyModuleDef moduleDef;

}  // namespace mmsgext
