#include "extensions/fixhash/allocator.h"

#include <Python.h>

namespace fixhash {

const Allocator allocator = {PyMem_Malloc, PyMem_Realloc, PyMem_Free};

}  // namespace fixhash
