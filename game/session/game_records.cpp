/*
 * Creates the camera and environment managers through their factories and destroys them
 * explicitly, since the raw pointers holding them free nothing.
 */
#include "game/session/game_records.h"

#include "game/level/environment/environment_records.h"
#include "game/session/camera/camera_manager.h"

game_records::game_records()
    : cameras(camera_manager::create()), environments(environment_manager::create()) {}

game_records::~game_records() {
    presets.clear();
    presets.destroy_sprites();
    camera_manager::destroy(cameras);
    cameras = nullptr;
    environment_manager::destroy(environments);
    environments = nullptr;
    stored_player_state.reset();
    {
        // The lock covers only the player state's reset; it is released before the packed data is
        // cleared.
        lock_guard<spin_lock> g(save.lock);
        save.player_state.reset();
    }
    save.packed.clear();
}
