/*
 * Runs the engine's second thread, which does one turn for each release of go by the frame step. A
 * turn performs a map load, a saved-game load or a game update, chosen by the engine state, then
 * releases done, which the frame step waits for before it ends. Load work is reached through an
 * installed level_loads; with none installed, a load state's turn does nothing but that handshake.
 */
#include "engine/shell/secondary_thread.h"

#include "core/console/console.h"
#include "core/memory/global_heap.h"
#include "core/seams/seam.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"
#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "physics/world/physics_world.h"
#include "platform/os/os_sync.h"
#include "urender/front/crender.h"

namespace {

ORVEL_SEAM(level_loads, g_loads, "level_loads");

void secondary_body(void*) {
    g_engine.secondary_thread_id.store(plat::thread_current_id());
    for (;;) {
        g_engine.tasks.wait_helping(g_engine.go);
        // The stopping turn leaves without releasing done. Clearing the flag is the thread's last
        // step, because secondary_stop waits for that 0.
        if (g_engine.secondary_stop.load()) {
            g_engine.secondary_thread_id.store(0);
            g_engine.secondary_stop.store(0);
            return;
        }
        // Taken before the state is read, so a pending switch gets its first game update in this
        // same turn.
        if (g_engine.switch_to_running.exchange(0)) g_engine.state.store(engine_state_running);
        switch (g_engine.state.load()) {
        case engine_state_map_load:
            if (level_loads* l = g_loads.load()) l->run_map_load();
            break;
        case engine_state_save_load:
            if (level_loads* l = g_loads.load()) l->run_save_load();
            break;
        default:
            game_update();
            break;
        }
        g_engine.tasks.drain();
        g_engine.done.release(1);
    }
}

} // namespace

// Returns the previous loads so that a caller can put them back.
level_loads* level_loads_install(level_loads* loads) {
    level_loads* was = g_loads.load();
    g_loads.store(loads);
    return was;
}

void game_update() {
    cengine& e = g_engine;
    // The request moves from 1 to 2 before the save is written, so the next turn does not
    // serialise it again.
    if (e.game && e.game->save_request == 1) {
        e.game->save_request = 2;
        e.game->serialise_save();
    }
    e.game_frame.store(e.frame);
    e.world_lists.wait_visual_batches();
    if (e.level && !(g_render && g_render->video_in_progress())) {
        // The level's due sound events run here once levels load.
    }
    e.timer.delayed_calls.run_due(e.timer.game_ms);
    modules_ui().update();
    if (e.game) {
        e.game->on_frame();
        e.game->level_frame();
    }
    // The open console's key repeat follows the engine clock.
    if (console::instance()->visible) console::instance()->tick();
    if (g_physics_world) g_physics_world->frame_update();
    if (e.game) e.game->phase_done("game_finish");
    if (g_spatial_db) g_spatial_db->update();
    e.tasks.run_all();
}

// Call on the main thread: the caller's id is recorded as the main thread's.
void secondary_start() {
    cengine& e = g_engine;
    e.main_thread_id = plat::thread_current_id();
    e.timer.update();
    e.secondary_stop.store(0);
    e.secondary_idle.store(1);
    thread_spawn(&secondary_body, "zAdered :: Secondary", 262144, nullptr);
    // Loads hand their work to the thread: it runs before anything can ask for one.
    help_tasks_while(nullptr, [&] { return e.secondary_thread_id.load() == 0; });
    if (e.game) e.game->cgame_init();
    global_heap::create_xmem();
}

void secondary_stop() {
    // The game lets go of its session objects while the pool can still run their last tasks.
    if (g_engine.game) g_engine.game->shutdown();
    g_engine.tasks.stop_workers();
    // Raised before go is released; otherwise the thread could wake, run an ordinary turn and wait
    // for go again, and the wait below would not end.
    g_engine.secondary_stop.store(1);
    g_engine.go.release(1);
    help_tasks_while(nullptr, [] { return g_engine.secondary_stop.load() != 0; });
    g_engine.secondary_thread_id.store(0);
}
