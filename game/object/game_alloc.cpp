/*
 * Allocates from the engine heap and counts the blocks in use: game_alloc adds one and game_free
 * takes one off, so a block must go back through game_free or the count drifts.
 */
#include "game/object/game_alloc.h"

#include <atomic>

#include "core/memory/global_heap.h"

namespace {
std::atomic<game_alloc_fail_fn> g_fail{nullptr};
std::atomic<uint64_t> g_live{0};
} // namespace

uint64_t game_alloc_live() {
    return g_live.load(std::memory_order_relaxed);
}

void* game_alloc(size_t size, size_t alignment) {
    if (game_alloc_fail_fn f = g_fail.load(std::memory_order_acquire); f && f(size)) return nullptr;
    // The heap honours 16-byte alignment only for sizes that are multiples of 16.
    if (alignment >= 16) size = (size + 15) & ~size_t(15);
    // A zero size asks for one byte; a failed allocation is not counted.
    void* p = mem_alloc_aligned(size ? size : 1, alignment);
    if (p) g_live.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void game_free(void* p) {
    if (!p) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    mem_free(p);
}

void game_alloc_set_fail(game_alloc_fail_fn fn) {
    g_fail.store(fn, std::memory_order_release);
}
