// uthash as the tables use it: memory from the module's allocator table, and running out of
// memory leaves the table as it was (the record is not added) instead of ending the process.
#pragma once

#include "extensions/fixhash/allocator.h"

#define HASH_NONFATAL_OOM 1
#define uthash_malloc(size) ::fixhash::allocator.malloc(size)
#define uthash_free(block, size) ::fixhash::allocator.free(block)
// A record that could not be added is told apart by its null table pointer.
#define uthash_nonfatal_oom(element) ((element)->hh.tbl = nullptr)

#include <uthash.h>
