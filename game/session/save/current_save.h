// The game object's current save; storage_write_request (engine/shell/services/storage_layer.h) writes it.
//
// current_save holds either the serialised player (a counted buffer) or a packed saved game, never
// both; every change happens under its spin lock, which the save and load code and the storage
// layer's write of the packed save take as well. The player buffer is shared by counted references,
// so a write request may keep it after the record has moved on.
#pragma once

#include <cstdint>

#include "core/save/save_data.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/services/storage_layer.h"

struct current_save {
    spin_lock lock;
    storage_ref player_state;
    save_data packed; // state 0 when empty, 2 when it holds a packed save

    current_save() = default;
    current_save(const current_save&) = delete;
    current_save& operator=(const current_save&) = delete;

    // Moves a freshly packed save in: the player state and the old packed save go, and other is
    // left as the cleared, empty save. Nothing happens when other is this record's own save.
    void take_packed(save_data& other);
    // Replaces the player state and clears the packed save; nothing happens when state is the
    // current one (null on a packed record keeps the packed save).
    void set_player_state(storage_data_t* state);
};
