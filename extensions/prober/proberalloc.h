// The prober's own heap: every record and table bucket goes through these wrappers so that the
// prober knows how many bytes it holds (its memory ceiling is measured on this total).
#pragma once

#include <cstddef>

namespace prober {

// Like malloc/realloc/free; a block counts at the size the C library actually gave it.
// proberRealloc returns NULL and leaves the old block (and the total) alone when out of memory.
void* proberMalloc(size_t size);
void* proberRealloc(void* block, size_t size);
void proberFree(void* block);

// NUL-terminated copy of the first `length` bytes of text; NULL when out of memory.
char* proberStrndup(const char* text, size_t length);

// Bytes the prober holds right now.
size_t proberHeldBytes();

}  // namespace prober
