/*
 * Switches the save record from one form to the other and manages the lifetime of the write
 * requests. Both setters drop the old player state and packed save under the lock before storing
 * the new one, so code holding that lock does not meet a half-made change. A request reports +1
 * from its constructor and -1 from its destructor through a replaceable hook.
 */
#include "game/session/current_save.h"

#include <new>

#include "engine/shell/cengine.h"
#include "game/object/game_alloc.h"

namespace {
void engine_count(int32_t delta) {
    g_engine.save_icon_count(delta);
}
} // namespace

void (*storage_write_request::count_hook)(int32_t delta) = &engine_count;

void current_save::take_packed(save_data& other) {
    // Without this test the clear below would empty the very save being handed in.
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
    // Null passed while a player buffer is held gets this far and leaves the record with neither
    // form.
    player_state.reset();
    packed.clear();
    player_state = storage_ref(state);
}

storage_write_request::storage_write_request(const char* file_name, const char* level_name,
                                             storage_data_t* data, uint32_t mode)
    : io_request("$"), file_name_(file_name), display_name_(level_name), data_(data), mode_(mode) {
    if (count_hook) count_hook(1);
}

storage_write_request::~storage_write_request() {
    if (count_hook) count_hook(-1);
}

storage_write_request* storage_write_request::create(const char* file_name, const char* level_name,
                                                     storage_data_t* data, uint32_t mode) {
    void* mem = game_alloc(sizeof(storage_write_request), 16);
    if (!mem) return nullptr;
    // Constructed in place on engine heap memory, so it must end in destroy, which pairs the
    // destructor with game_free.
    return ::new (mem) storage_write_request(file_name, level_name, data, mode);
}

void storage_write_request::destroy(storage_write_request* r) {
    if (!r) return;
    r->~storage_write_request();
    game_free(r);
}
