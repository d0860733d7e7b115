// The event source of CPython 3.11: the interpreter's C-level trace function, which feeds line
// and return events to the tracing core. (From 3.12 on, sys.monitoring would be a second source
// feeding the core the same way.)
#pragma once

#include <Python.h>

namespace prober {

// Installs the trace function on the calling thread with `owner` as its argument, keeping the
// thread's previous trace function for stopTraceSource.
void startTraceSource(PyObject* owner);

// Removes the trace function from the calling thread; puts back the one that was there before
// when this thread was the one that started tracing.
void stopTraceSource();

// Drops the cached line locations, which hold references to code objects. Call with the core
// inactive.
void clearLineCache();

// Drops the cache and the kept previous trace function, as when the module goes away.
void clearTraceSource();

}  // namespace prober
