#include "extensions/prober/memoryhook.h"

#include "extensions/prober/ProberCore.h"

#include <Python.h>

#include <cstdint>

namespace prober {

namespace {

struct Domain {
    PyMemAllocatorDomain id;
    PyMemAllocatorEx original;  // valid while installed
    PyMemAllocatorEx wrapper;
    bool installed;
    bool leftInChain;  // removed while wrapped by someone else: still called, passing through
};

uintptr_t addressOf(void* block) {
    return reinterpret_cast<uintptr_t>(block);
}

void* hookMalloc(void* context, size_t size) {
    auto* domain = static_cast<Domain*>(context);
    void* block = domain->original.malloc(domain->original.ctx, size);
    if (block)
        core().allocated(addressOf(block), size);
    return block;
}

void* hookCalloc(void* context, size_t count, size_t size) {
    auto* domain = static_cast<Domain*>(context);
    void* block = domain->original.calloc(domain->original.ctx, count, size);
    if (block)
        core().allocated(addressOf(block), count * size);
    return block;
}

void* hookRealloc(void* context, void* block, size_t size) {
    auto* domain = static_cast<Domain*>(context);
    void* moved = domain->original.realloc(domain->original.ctx, block, size);
    if (moved) {
        if (block)
            core().released(addressOf(block));
        core().allocated(addressOf(moved), size);
    }
    return moved;
}

void hookFree(void* context, void* block) {
    auto* domain = static_cast<Domain*>(context);
    if (block)
        core().released(addressOf(block));
    domain->original.free(domain->original.ctx, block);
}

Domain domains[] = {
    {PYMEM_DOMAIN_MEM, {}, {}, false, false},
    {PYMEM_DOMAIN_OBJ, {}, {}, false, false},
};

bool sameAllocator(const PyMemAllocatorEx& a, const PyMemAllocatorEx& b) {
    return a.ctx == b.ctx && a.malloc == b.malloc && a.calloc == b.calloc && a.realloc == b.realloc && a.free == b.free;
}

void install(Domain& domain) {
    domain.installed = true;
    // Still reached through the other wrapper; wrapping again would make the two call each other.
    if (domain.leftInChain)
        return;
    PyMem_GetAllocator(domain.id, &domain.original);
    domain.wrapper = {&domain, hookMalloc, hookCalloc, hookRealloc, hookFree};
    PyMem_SetAllocator(domain.id, &domain.wrapper);
}

// When someone wrapped the allocator after us, taking ours out would cut theirs off: then our
// wrapper stays in their chain, passing calls through (the core records nothing while inactive).
void remove(Domain& domain) {
    PyMemAllocatorEx now;
    PyMem_GetAllocator(domain.id, &now);
    if (sameAllocator(now, domain.wrapper))
        PyMem_SetAllocator(domain.id, &domain.original);
    else
        domain.leftInChain = true;
    domain.installed = false;
}

}  // namespace

void syncMemoryHooks() {
    bool wanted = core().active() && core().probes().memory;
    if (wanted && !domains[0].installed)
        core().hooksInstalled();
    for (Domain& domain : domains) {
        if (wanted && !domain.installed)
            install(domain);
        else if (!wanted && domain.installed)
            remove(domain);
    }
}

}  // namespace prober
