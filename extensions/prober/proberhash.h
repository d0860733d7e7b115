// uthash configured for the prober: buckets come from the counting heap, and running out of
// memory drops the one record instead of ending the process.
#pragma once

#include "extensions/prober/proberalloc.h"

namespace prober {
// Set by uthash when an add failed for want of memory; the caller frees the record.
extern bool hashOutOfMemory;
}  // namespace prober

#define HASH_NONFATAL_OOM 1
#define uthash_malloc(size) ::prober::proberMalloc(size)
#define uthash_free(block, size) ::prober::proberFree(block)
#define uthash_nonfatal_oom(element) (::prober::hashOutOfMemory = true)

#include <uthash.h>
