// The module's twelve table types, in the order the module adds them.
#pragma once

#include <Python.h>

#include <cstddef>

namespace fixhash {

inline constexpr size_t tableTypeCount = 12;

// Specs for PyType_FromModuleAndSpec; each name is "fixhash." plus the attribute name.
extern PyType_Spec* const tableTypeSpecs[tableTypeCount];

}  // namespace fixhash
