#include "core/async/async_queue.h"
#include "core/console/console.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"
#include "engine/input/cinput.h"
#include "engine/session/game_session.h"
#include "engine/session/modules.h"
#include "engine/shell/loading/benchmark.h"
#include "engine/shell/cengine.h"
#include "engine/shell/loading/map_loader.h"
#include "engine/shell/render_glue.h"
#include "engine/shell/services/xbox_state.h"
#include "engine/window/main_window.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_threads.h"
#include "platform/window/window.h"
#include "urender/front/crender.h"

namespace {

CONSOLE_VAR(int32_t, dbg_time, 0, 0, 1, cmd_var, "main loop: log each frame step's milliseconds");

} // namespace

void test_mode_step() {
    // Every 10 s of game time, a memory report and the next level; without a level, test mode ends.
    cengine& e = g_engine;
    if (e.test_mode == 0) return;
    if (e.test_mode == -1) {
        e.test_mode = int32_t(e.timer.game_ms + 10000);
    } else if (e.timer.game_ms > uint32_t(e.test_mode)) {
        if (e.level && !e.level->level_name().empty()) {
            console::instance()->execute("memstat");
            console::instance()->queue("nextlevel");
            e.test_mode = -1;
        } else {
            e.test_mode = 0;
        }
    }
}

void frame_step() {
    cengine& e = g_engine;
    if (!e.engine_ready.load()) {
        plat::thread_yield(1);
        return;
    }
    if (g_benchmark.state != bench_off) benchmark_step();
    ++e.frame;
    e.save_icon_check();
    e.install_pending_stable();
    online_pump();
    if (g_xbox) g_xbox->update();
    console::instance()->run_queue();
    loading_screen_frame();
    render_glue_video_pauses();
    // An async video's player steps the timer itself (and only then).
    if (!(g_render && g_render->video_playing())) e.timer.update();
    if (e.game) e.game->on_frame_begin();
    if (!(e.state.load() == engine_state_running && e.level)) {
        if (g_input) g_input->update();
        if (e.entities) e.entities->idle_update();
    }
    if (e.entities) e.entities->flush_player_input();
    if (e.entities) e.entities->process_destroy_queue();
    modules_game().net_update();
    if (g_render) {
        // The lights are prepared on a worker while the rest of the frame step runs.
        g_render->prepare_frame(e.timer.measured_us);
        g_render->set_camera_entity(false);
        g_render->sample_frame_rate();
        g_render->end_frame(0);
    }
    e.world_lists.end_frame();

    if (g_render) {
        // The particle step goes to the pool with the secondary thread's signal; the frame's
        // drain below meets its jobs.
        static uint32_t last_game = e.timer.game_ms, last_real = e.timer.real_ms;
        const uint32_t game = e.timer.game_ms - last_game, real = e.timer.real_ms - last_real;
        last_game = e.timer.game_ms;
        last_real = e.timer.real_ms;
        g_render->step_particles(e.view, game, real);
    }
    e.secondary_idle.store(0);
    e.go.release(1);
    e.world_lists.wait_visual_batches();
    const uint32_t layers = g_render ? g_render->loading_layers() : 0;
    if ((e.window.active || e.network) && g_render) {
        g_render->copy_view(e.view);
        // Its frame tells the game's frame join which road it took.
        g_render->render(0);
    } else {
        if (g_async) g_async->dispatch_completed(2);
        // Nothing is drawn, yet the game's frame join still meets this frame's render phase.
        if (e.game) e.game->phase_done("crender::render/0");
    }
    loading_screen_after_render(layers);
    if (g_render) {
        g_render->end_frame(1);
        g_render->set_camera_entity(true);
    }
    e.tasks.drain();
    e.tasks.wait_helping(e.done);
    e.tasks.drain();
    e.secondary_idle.store(1);
    if (e.network) modules_game().net_queue_poll();
    if (!e.window.active) plat::thread_yield(1);

    test_mode_step();
}

void main_loop() {
    plat::window::keyboard_hook_remove();
    plat::window::message m;
    for (;;) {
        if (plat::window::poll_message(&m)) {
            if (!main_window_dispatch(m)) {
                // Before shutdown clears the listeners: a run's log shows that frames ran.
                log_printf("* [shell] main loop ended after %u frames", g_engine.frame);
                break;
            }
            continue;
        }
        const uint64_t t0 = plat::counter();
        frame_step();
        if (dbg_time) log_printf("%d", int(((plat::counter() - t0) * 1000) / plat::counter_frequency()));
    }
}
