// The greenlet package's native interface, when the package is there: which greenlet is running.
#pragma once

#include <Python.h>

namespace prober {

// Imports the interface once (later calls do nothing). Without the package, or with an interface
// that does not look like the one expected, every event counts as one greenlet. Never fails.
void importGreenletApi();

// A new reference to the running greenlet, or NULL when there is no interface.
PyObject* currentGreenlet();

// Forgets the interface, as when the interpreter that imported it goes away.
void forgetGreenletApi();

}  // namespace prober
