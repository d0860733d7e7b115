// get_top_N: the report named by `by`, as Python lists of tuples.
#pragma once

#include <Python.h>

#include <cstddef>

namespace prober {

// A new list, or None (a new reference) for a `by` that names no report; NULL with the
// exception set when out of memory.
PyObject* buildReport(const char* by, size_t limit, bool singlePath);

}  // namespace prober
