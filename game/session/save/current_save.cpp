#include "game/session/save/current_save.h"

#include <new>

#include "game/object/game_alloc.h"

namespace {
// The game's requests count in the game's heap accounting: none may be left at shutdown. Installed
// as the program starts, before any request can be made.
struct game_request_heap final : storage_request_heap {
    game_request_heap() { storage_request_heap_install(this); }
    void* allocate(size_t size, size_t alignment) override { return game_alloc(size, alignment); }
    void release(void* p) override { game_free(p); }
} g_request_heap;
} // namespace

void current_save::take_packed(save_data& other) {
    if (&other == &packed) return;
    lock_guard<spin_lock> g(lock);
    player_state.reset();
    packed.clear();
    std::swap(packed.state, other.state);
    std::swap(packed.header, other.header);
    std::swap(packed.dynamic, other.dynamic);
    std::swap(packed.active, other.active);
    // The record's list is empty after the clear, so taking other's list is the exchange.
    packed.chunks = static_cast<u_vector32<save_chunk>&&>(other.chunks);
}

void current_save::set_player_state(storage_data_t* state) {
    if (state == player_state.get()) return;
    lock_guard<spin_lock> g(lock);
    player_state.reset();
    packed.clear();
    player_state = storage_ref(state);
}
