// The `prober` class: switches the module-wide prober on and off and reads its reports.
#pragma once

#include <Python.h>

namespace prober {

// A new heap type bound to `module`; NULL with the exception set on failure.
PyTypeObject* createProberType(PyObject* module);

}  // namespace prober
