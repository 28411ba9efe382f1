// Allocation of game objects, creators and class parameter blocks: all from the engine heap, with
// the alignment the object model asks for (16 for objects and item blocks, 8 for creators and the
// other blocks) and no tag. Null when the heap is exhausted.
//
// Tests make the heap look exhausted with game_alloc_set_fail; any thread may allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

void* game_alloc(size_t size, size_t alignment);
void game_free(void* p);

// Blocks allocated here and not freed yet, on every thread. The game's objects, creators, blocks and
// HUD items all come from here, so once the game library has cleared its classes at shutdown
// nothing may be left (the engine heap is its own, which the leak checkers do not see into).
uint64_t game_alloc_live();

// While installed, an allocation of `size` bytes fails when the function answers true.
using game_alloc_fail_fn = bool (*)(size_t size);
void game_alloc_set_fail(game_alloc_fail_fn fn);

// Allocates and constructs a T; null (nothing constructed) when the heap is exhausted.
template <class T, class... A> T* game_new(size_t alignment, A&&... args) {
    void* mem = game_alloc(sizeof(T), alignment);
    return mem ? ::new (mem) T(std::forward<A>(args)...) : nullptr;
}
// Runs T's destructor and frees the memory (null is ignored).
template <class T> void game_delete(T* p) {
    if (!p) return;
    p->~T();
    game_free(p);
}
