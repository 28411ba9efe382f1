#include "engine/shell/cengine.h"
#include "engine/shell/secondary_thread.h"
#include "game/session/cgame.h"
#include <gtest/gtest.h>
#include <atomic>
#include <vector>

namespace {

std::atomic<uint32_t> g_tasks_run{0};
void count_task(void*) { g_tasks_run.fetch_add(1); }

// Records which frame each game update ran in and whether the main thread was between its two
// meetings at that moment.
struct probe_game : cgame {
    std::atomic<uint32_t> window_open{0};  // frame number while main is between go and done
    std::vector<uint32_t> updates;
    std::atomic<uint32_t> bad{0};
    void on_frame() override {
        cgame::on_frame();
        const uint32_t f = g_engine.game_frame.load();
        if (window_open.load() != f) bad.fetch_add(1);
        updates.push_back(f);
        for (int i = 0; i < 10; ++i) g_engine.tasks.push(task{&count_task, nullptr});
    }
};

TEST(secondary_thread, meetsTheMainThreadTwiceAFrame) {
    probe_game game;
    g_game = &game;
    g_engine.state.store(engine_state_startup);  // state 16 runs a game update
    g_tasks_run = 0;
    g_engine.tasks.start_workers(8);
    secondary_start();

    const uint32_t frames = 300;
    for (uint32_t f = 1; f <= frames; ++f) {
        g_engine.frame = f;
        for (int i = 0; i < 5; ++i) g_engine.tasks.push(task{&count_task, nullptr});
        game.window_open.store(f);
        g_engine.secondary_idle.store(0);
        g_engine.go.release(1);
        for (int i = 0; i < 5; ++i) g_engine.tasks.push(task{&count_task, nullptr});
        g_engine.tasks.drain();
        g_engine.tasks.wait_helping(g_engine.done);
        g_engine.tasks.drain();
        g_engine.secondary_idle.store(1);
        // Once `done` arrived the frame's update has finished: nothing of it may still run.
        ASSERT_EQ(game.updates.size(), f);
        game.window_open.store(0);
    }
    secondary_stop();
    g_game = nullptr;

    EXPECT_EQ(game.bad.load(), 0u);
    for (uint32_t f = 1; f <= frames; ++f) ASSERT_EQ(game.updates[f - 1], f);
    EXPECT_EQ(g_tasks_run.load(), frames * 20);
    EXPECT_TRUE(game.stopped());
    EXPECT_EQ(g_engine.secondary_stop.load(), 0);
}

TEST(secondary_thread, switchToRunningTakesEffectBeforeTheStateIsRead) {
    static std::atomic<int> loads{0};
    loads = 0;
    probe_game game;
    g_game = &game;
    g_engine.map_load = [] { loads.fetch_add(1); };
    g_engine.state.store(engine_state_map_load);
    secondary_start();

    // One frame in state 1: the map load runs, not the game update.
    g_engine.frame = 1;
    g_engine.go.release(1);
    g_engine.tasks.wait_helping(g_engine.done);
    EXPECT_EQ(loads.load(), 1);
    EXPECT_TRUE(game.updates.empty());

    // The request turns the same frame into a running one.
    g_engine.frame = 2;
    game.window_open.store(2);
    g_engine.switch_to_running.store(1);
    g_engine.go.release(1);
    g_engine.tasks.wait_helping(g_engine.done);
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(g_engine.state.load(), uint32_t(engine_state_running));
    ASSERT_EQ(game.updates.size(), 1u);

    secondary_stop();
    g_engine.map_load = nullptr;
    g_game = nullptr;
}

}  // namespace
