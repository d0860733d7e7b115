#include "extensions/prober/proberalloc.h"

#include <malloc.h>
#include <cstdlib>
#include <cstring>

namespace prober {

namespace {
// Guarded by the interpreter lock, like every other piece of prober state.
size_t heldBytes = 0;
}  // namespace

void* proberMalloc(size_t size) {
    void* block = std::malloc(size);
    if (block)
        heldBytes += malloc_usable_size(block);
    return block;
}

void* proberRealloc(void* block, size_t size) {
    size_t before = block ? malloc_usable_size(block) : 0;
    void* moved = std::realloc(block, size);
    if (!moved)
        return nullptr;
    heldBytes = heldBytes - before + malloc_usable_size(moved);
    return moved;
}

void proberFree(void* block) {
    if (!block)
        return;
    heldBytes -= malloc_usable_size(block);
    std::free(block);
}

char* proberStrndup(const char* text, size_t length) {
    char* copy = static_cast<char*>(proberMalloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

size_t proberHeldBytes() {
    return heldBytes;
}

}  // namespace prober
