#include "engine/shell/secondary_thread.h"

#include "core/console/console.h"
#include "core/threading/thread.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/session/cgame.h"
#include "physics/world/physics_world.h"
#include "ui/manager/ui_manager.h"

namespace {

void secondary_body(void*) {
    g_engine.secondary_running.store(1);
    for (;;) {
        g_engine.tasks.wait_helping(g_engine.go);
        if (g_engine.secondary_stop.load()) break;
        switch (g_engine.state.load()) {
        case engine_state_running:
            game_update();
            break;
        default:
            // Map and saved-game loads run here with the map loader.
            break;
        }
        g_engine.done.release(1);
    }
    g_engine.secondary_running.store(0);
    g_engine.done.release(1);
}

}  // namespace

void game_update() {
    g_engine.world_lists.commit();
    if (g_level) {
        // The level's due events run with the level subsystem.
    }
    if (g_game) {
        g_game->on_frame();
        g_game->on_frame_late();
    }
    ui_manager::instance()->update();
    if (g_physics_world) g_physics_world->step();
    if (g_game) g_game->named_event("game_finish");
    if (g_spatial_db) g_spatial_db->update();
}

void secondary_start() {
    g_engine.secondary_stop.store(0);
    g_engine.timer.update();
    thread_spawn(&secondary_body, "zAdered :: Secondary", 262144, nullptr);
}

void secondary_stop() {
    if (g_game) g_game->stop();
    g_engine.tasks.stop_workers();
    g_engine.secondary_stop.store(1);
    g_engine.go.release(1);
    // The thread answers through `done` once it has left its loop.
    while (g_engine.secondary_running.load()) g_engine.tasks.wait_helping(g_engine.done);
}
