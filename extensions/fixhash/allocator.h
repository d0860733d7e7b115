// Where every byte of a table comes from: records, key and value copies, the table header and
// its buckets. A Core runtime with an accounted allocator would put its own three here; on
// CPython they are the PyMem family, whose small-object allocator packs the fixed-size records
// without a malloc chunk each. All three need the GIL.
#pragma once

#include <cstddef>

namespace fixhash {

struct Allocator {
    void* (*malloc)(size_t size);
    void* (*realloc)(void* block, size_t size);
    void (*free)(void* block);
};

// Filled in at load time, before any table exists.
extern const Allocator allocator;

}  // namespace fixhash
