// The member records of the game object that its saving, loading and menu code share: the current
// save with the stored player state, the control presets, the camera manager and the environment
// manager. Made with the game object; the destructor clears the presets, destroys their sprites,
// the camera manager and the environments, and releases both player references.
#pragma once

#include "core/storage/storage_data.h"
#include "game/session/control_presets.h"
#include "game/session/save/current_save.h"

class camera_manager;
class environment_manager;

struct game_records {
    current_save save;
    // Set together with the current save's player state; read by the loading code.
    storage_ref stored_player_state;
    control_presets presets;
    camera_manager* cameras = nullptr; // null when the heap was exhausted
    environment_manager* environments = nullptr;

    game_records();
    ~game_records();
    game_records(const game_records&) = delete;
    game_records& operator=(const game_records&) = delete;

    void set_player_state(storage_data_t* state) {
        stored_player_state = storage_ref(state);
        save.set_player_state(state);
    }
};
