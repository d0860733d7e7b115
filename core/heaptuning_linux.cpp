#include "core/heaptuning.h"

#include <malloc.h>

namespace core {

bool keepHeapForLargeMessages() {
    // Setting either one turns off glibc's own adjustment of both, so both are set.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeMessageBlock)) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeTop)) == 1;
    return mapped && trimmed;
}

}  // namespace core
