#include "game/object/game_alloc.h"

#include <atomic>

#include "core/memory/global_heap.h"

namespace {
std::atomic<game_alloc_fail_fn> g_fail{nullptr};
}

void* game_alloc(size_t size, size_t alignment) {
    if (game_alloc_fail_fn f = g_fail.load(std::memory_order_acquire); f && f(size)) return nullptr;
    // The heap honours 16-byte alignment only for sizes that are multiples of 16.
    if (alignment >= 16) size = (size + 15) & ~size_t(15);
    return mem_alloc_aligned(size ? size : 1, alignment);
}

void game_free(void* p) { mem_free(p); }

void game_alloc_set_fail(game_alloc_fail_fn fn) { g_fail.store(fn, std::memory_order_release); }
