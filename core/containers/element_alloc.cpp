/*
 * Turns container allocations and frees into calls to the global heap's one realloc, after an
 * optional hook may refuse an allocation.
 */
#include "core/containers/element_alloc.h"

#include "core/memory/global_heap.h"

namespace {
std::atomic<container_alloc_fail_fn> g_fail{nullptr};
}

void* container_alloc(size_t bytes, size_t alignment) {
    if (bytes == 0) return nullptr;
    // One load into a local: the pointer tested is the pointer called, even if the hook is cleared
    // in between.
    if (container_alloc_fail_fn fail = g_fail.load(std::memory_order_relaxed); fail && fail(bytes))
        return nullptr;
    return global_heap::instance()->realloc(nullptr, bytes, alignment, nullptr);
}

void container_free(void* p) {
    // Size 0 with a live pointer is the release form of realloc.
    if (p) global_heap::instance()->realloc(p, 0, 0, nullptr);
}

void container_set_alloc_fail(container_alloc_fail_fn fn) {
    g_fail.store(fn, std::memory_order_relaxed);
}
