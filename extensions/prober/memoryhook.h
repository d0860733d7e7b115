// The memory probe's event source: wrappers around CPython's MEM and OBJ allocator domains (the
// RAW domain runs without the interpreter lock, so it is left alone). The wrappers report each
// allocation and release to the tracing core and allocate nothing from Python themselves.
#pragma once

namespace prober {

// Installs the wrappers when the core is active with the memory probe on, removes them otherwise.
// Call with the interpreter lock held.
void syncMemoryHooks();

}  // namespace prober
