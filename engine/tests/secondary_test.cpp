#include "core/taskpool/taskpool.h"
#include "engine/shell/cengine.h"
#include "engine/shell/secondary_thread.h"
#include "engine/tests/fake_modules.h"
#include "core/threading/thread.h"
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<uint32_t> g_tasks_run{0};
void count_task(void*) {
    g_tasks_run.fetch_add(1);
}

// Records which frame each game update ran in and whether the main thread was between its two
// meetings at that moment.
// The meetings of a frame as both threads see them, in the order they happened.
struct meeting_log {
    std::mutex m;
    std::vector<std::string> events;
    void add(const char* what, uint32_t frame) {
        std::lock_guard<std::mutex> hold(m);
        events.push_back(std::string(what) + std::to_string(frame));
    }
};

struct probe_game : fake_session {
    std::atomic<uint32_t> window_open{0}; // frame number while main is between go and done
    std::vector<uint32_t> updates;
    std::atomic<uint32_t> bad{0};
    meeting_log* log = nullptr;
    std::string thread;
    void on_frame() override {
        fake_session::on_frame();
        const uint32_t f = g_engine.game_frame.load();
        if (window_open.load() != f) bad.fetch_add(1);
        if (log) log->add("update", f);
        thread = thread_name();
        updates.push_back(f);
        for (int i = 0; i < 10; ++i)
            g_engine.tasks.push(task{&count_task, nullptr});
    }
};

TEST(secondary_thread_mt, meetsTheMainThreadTwiceAFrame) {
    probe_game game;
    meeting_log log;
    game.log = &log;
    g_engine.game = &game;
    g_engine.state.store(engine_state_startup); // state 16 runs a game update
    g_tasks_run = 0;
    g_engine.tasks.start_workers(8);
    secondary_start();

    const uint32_t frames = 300;
    for (uint32_t f = 1; f <= frames; ++f) {
        g_engine.frame = f;
        for (int i = 0; i < 5; ++i)
            g_engine.tasks.push(task{&count_task, nullptr});
        game.window_open.store(f);
        g_engine.secondary_idle.store(0);
        log.add("go", f);
        g_engine.go.release(1);
        for (int i = 0; i < 5; ++i)
            g_engine.tasks.push(task{&count_task, nullptr});
        g_engine.tasks.drain();
        g_engine.tasks.wait_helping(g_engine.done);
        g_engine.tasks.drain();
        g_engine.secondary_idle.store(1);
        log.add("done", f);
        // Once `done` arrived the frame's update has finished: nothing of it may still run, and
        // the tasks both threads queued this frame have all run.
        ASSERT_EQ(game.updates.size(), f);
        ASSERT_EQ(g_tasks_run.load(), f * 20);
        game.window_open.store(0);
    }
    secondary_stop();
    g_engine.game = nullptr;

    EXPECT_EQ(game.bad.load(), 0u);
    for (uint32_t f = 1; f <= frames; ++f)
        ASSERT_EQ(game.updates[f - 1], f);
    EXPECT_EQ(g_tasks_run.load(), frames * 20);
    EXPECT_TRUE(game.stopped());
    EXPECT_EQ(g_engine.secondary_stop.load(), 0);
    ASSERT_EQ(log.events.size(), frames * 3);
    for (uint32_t f = 1; f <= frames; ++f) {
        const std::string n = std::to_string(f);
        ASSERT_EQ(log.events[(f - 1) * 3], "go" + n);
        ASSERT_EQ(log.events[(f - 1) * 3 + 1], "update" + n);
        ASSERT_EQ(log.events[(f - 1) * 3 + 2], "done" + n);
    }
    // The OS gets 15 bytes of the name; the engine keeps it whole.
    EXPECT_EQ(game.thread, "zAdered :: Secondary");
}

// The same meetings driven by the shell's own frame step: the main thread's hook before `go`, the
// game update between the meetings, the frame's render task and the update's tasks all finished
// before the next frame's hook.
struct frame_order_log {
    std::mutex m;
    std::vector<std::string> events;
    void add(const char* what, uint32_t frame) {
        std::lock_guard<std::mutex> hold(m);
        events.push_back(std::string(what) + std::to_string(frame));
    }
    size_t position(const std::string& e) {
        std::lock_guard<std::mutex> hold(m);
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i] == e) return i;
        return size_t(-1);
    }
};

struct ordered_game : fake_session {
    frame_order_log* log = nullptr;
    std::atomic<uint32_t> late_tasks{0}; // update tasks not yet run when the next frame began
    uint32_t queued = 0;
    // The frame's render phase, whichever road it took.
    void phase_done(const char* name) override {
        fake_session::phase_done(name);
        if (std::strncmp(name, "crender::render/", 16) == 0) log->add("render", g_engine.frame);
    }
    void on_frame_begin() override {
        fake_session::on_frame_begin();
        if (g_tasks_run.load() != queued) late_tasks.fetch_add(1);
        log->add("main", g_engine.frame);
    }
    void on_frame() override {
        fake_session::on_frame();
        log->add("update", g_engine.game_frame.load());
        for (int i = 0; i < 10; ++i)
            g_engine.tasks.push(task{&count_task, nullptr});
        queued += 10;
    }
};

TEST(secondary_thread_mt, frameStepMeetsTheGameUpdateTwiceAFrame) {
    frame_order_log log;
    ordered_game game;
    game.log = &log;
    g_tasks_run = 0;
    g_engine.game = &game;
    const uint8_t was_active = g_engine.window.active;
    g_engine.window.active = 1; // an inactive window also sleeps a millisecond a frame
    g_engine.state.store(engine_state_running);
    g_engine.tasks.start_workers(4);
    secondary_start();
    g_engine.engine_ready.store(1);
    const uint32_t first = g_engine.frame + 1;
    const uint32_t frames = 300;
    for (uint32_t i = 0; i < frames; ++i)
        frame_step();
    g_engine.engine_ready.store(0);
    secondary_stop();
    g_engine.window.active = was_active;
    g_engine.game = nullptr;

    EXPECT_EQ(game.late_tasks.load(), 0u);
    EXPECT_EQ(g_tasks_run.load(), frames * 10);
    ASSERT_EQ(log.events.size(), frames * 3);
    for (uint32_t f = first; f < first + frames; ++f) {
        SCOPED_TRACE(f);
        const size_t main = log.position("main" + std::to_string(f));
        const size_t update = log.position("update" + std::to_string(f));
        const size_t render = log.position("render" + std::to_string(f));
        const size_t next =
            f + 1 < first + frames ? log.position("main" + std::to_string(f + 1)) : log.events.size();
        ASSERT_NE(main, size_t(-1));
        ASSERT_NE(update, size_t(-1));
        ASSERT_NE(render, size_t(-1));
        EXPECT_LT(main, update);
        EXPECT_LT(main, render);
        EXPECT_LT(update, next);
        EXPECT_LT(render, next);
    }
}

// One frame of the secondary thread in each engine state: the loads run in their states, the
// game update in every other one.
struct state_case {
    const char* name;
    uint32_t state;
    int map_loads, save_loads, updates;
};
class secondary_state_mt : public testing::TestWithParam<state_case> {};
std::atomic<int> g_map_loads{0}, g_save_loads{0};
// Counts the loads the secondary thread runs, in place of the map loader's.
struct counted_loads final : level_loads {
    void run_map_load() override { g_map_loads.fetch_add(1); }
    void run_save_load() override { g_save_loads.fetch_add(1); }
};

TEST_P(secondary_state_mt, runsTheWorkOfTheState) {
    probe_game game;
    g_engine.game = &game;
    g_map_loads = g_save_loads = 0;
    counted_loads loads;
    level_loads* const was = level_loads_install(&loads);
    g_engine.state.store(GetParam().state);
    secondary_start();
    g_engine.frame = 7;
    game.window_open.store(7);
    g_engine.go.release(1);
    g_engine.tasks.wait_helping(g_engine.done);
    secondary_stop();
    level_loads_install(was);
    g_engine.game = nullptr;
    EXPECT_EQ(g_map_loads.load(), GetParam().map_loads);
    EXPECT_EQ(g_save_loads.load(), GetParam().save_loads);
    EXPECT_EQ(int(game.updates.size()), GetParam().updates);
    EXPECT_EQ(g_engine.state.load(), GetParam().state);
    g_engine.state.store(engine_state_running);
}
INSTANTIATE_TEST_SUITE_P(states, secondary_state_mt,
                         testing::Values(state_case{"startup", engine_state_startup, 0, 0, 1},
                                         state_case{"mapLoad", engine_state_map_load, 1, 0, 0},
                                         state_case{"saveLoad", engine_state_save_load, 0, 1, 0},
                                         state_case{"waitKey", engine_state_wait_key, 0, 0, 1},
                                         state_case{"running", engine_state_running, 0, 0, 1}),
                         [](const testing::TestParamInfo<state_case>& i) {
                             return std::string(i.param.name);
                         });

TEST(engine_state, valuesAreTheEnginesOwn) {
    EXPECT_EQ(uint32_t(engine_state_startup), 16u);
    EXPECT_EQ(uint32_t(engine_state_map_load), 1u);
    EXPECT_EQ(uint32_t(engine_state_save_load), 4u);
    EXPECT_EQ(uint32_t(engine_state_wait_key), 2u);
    EXPECT_EQ(uint32_t(engine_state_running), 8u);
}

// Delayed calls fall due by game time and run inside the game update on the secondary thread.
struct delayed_probe {
    std::atomic<int> runs{0};
    std::string thread;
    void run() {
        thread = thread_name();
        runs.fetch_add(1);
    }
};

TEST(secondary_thread_mt, gameUpdateRunsDueDelayedCalls) {
    probe_game game;
    g_engine.game = &game;
    g_engine.state.store(engine_state_running);
    delayed_probe due, other;
    delayed_call_queue& q = g_engine.timer.delayed_calls;
    q.clear();
    const uint32_t now = g_engine.timer.game_ms;
    q.add(make_member_delegate<&delayed_probe::run>(&due), now + 5);
    q.add(make_member_delegate<&delayed_probe::run>(&other), now + 5);
    // An object that dies takes its calls along.
    EXPECT_TRUE(q.remove_object(&other));
    secondary_start();
    auto frame = [&](uint32_t n) {
        g_engine.frame = n;
        game.window_open.store(n);
        g_engine.go.release(1);
        g_engine.tasks.wait_helping(g_engine.done);
    };
    g_engine.timer.game_ms = now + 5; // due exactly now: not yet
    frame(1);
    EXPECT_EQ(due.runs.load(), 0);
    g_engine.timer.game_ms = now + 6;
    frame(2);
    secondary_stop();
    g_engine.game = nullptr;
    g_engine.timer.game_ms = now;
    EXPECT_EQ(due.runs.load(), 1);
    EXPECT_EQ(other.runs.load(), 0);
    EXPECT_EQ(due.thread, "zAdered :: Secondary");
    EXPECT_EQ(q.size(), 0u);
}

// A requested save (1) is taken up by the next game update (2); the update ends with the game's
// "game_finish" event.
TEST(secondary_thread_mt, gameUpdateTakesUpARequestedSave) {
    probe_game game;
    g_engine.game = &game;
    g_engine.state.store(engine_state_running);
    secondary_start();
    std::vector<uint32_t> seen;
    for (uint32_t request : {0u, 1u, 2u}) {
        game.save_request = request;
        g_engine.frame = request + 1;
        game.window_open.store(request + 1);
        g_engine.go.release(1);
        g_engine.tasks.wait_helping(g_engine.done);
        seen.push_back(game.save_request);
    }
    secondary_stop();
    g_engine.game = nullptr;
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 2, 2}));
    EXPECT_EQ(game.events(), 3u);
}

TEST(secondary_thread_mt, switchToRunningTakesEffectBeforeTheStateIsRead) {
    std::atomic<int>& loads = g_map_loads;
    loads = 0;
    probe_game game;
    g_engine.game = &game;
    counted_loads counted;
    level_loads* const was = level_loads_install(&counted);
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
    level_loads_install(was);
    g_engine.game = nullptr;
}

} // namespace
