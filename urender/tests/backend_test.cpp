// The render backend: mode choice, the buffer pool, FIFO execution on the backend thread, waits
// that help the task pool, and the drain on stop. The threaded cases set the mode directly, so they
// run wherever the machine has fewer than four processors too.
#include "core/taskpool/taskpool.h"
#include "testing/log_recorder.h"
#include "platform/os/os_sync.h"
#include "platform/os/os_threads.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_words.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_services.h"
#include "urender/tests/fake_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace render_fake;

namespace {

uint32_t g_processors = 8;
const char* g_command_line = " -map 000 ";
taskpool* g_pool = nullptr;
uint32_t g_state = render_engine_startup;

struct hooks_scope : render_services {
    const char* command_line() override { return g_command_line; }
    uint32_t processor_word() override { return g_processors << 2; }
    uint32_t engine_state() override { return g_state; }
    taskpool* tasks() override { return g_pool; }
    uint8_t* rendering_flag() override { return nullptr; }
    uint32_t* frames_after_load() override { return nullptr; }
    hooks_scope() { render_set_services(this); }
    ~hooks_scope() {
        render_set_services(nullptr);
        g_processors = 8;
        g_command_line = " -map 000 ";
        g_pool = nullptr;
        g_state = render_engine_startup;
    }
};

// A buffer holding one draw whose first vertex numbers it.
void record_draw(uint32_t* b, uint32_t n) {
    b[0] = rcmd_word(rcmd_draw);
    b[1] = rcmd_pack_draw(4, 1);
    b[2] = n;
    b[3] = rcmd_end_word;
}

void submit_draw(rbackend& b, uint32_t n) {
    uint32_t* buf = b.get_buffer();
    record_draw(buf, n);
    b.submit_buffer(&buf);
    if (buf) b.return_buffer(buf); // the replacement is not needed here
}

std::string os_thread_name(uint32_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

struct mode_case {
    uint32_t processors;
    const char* command_line;
    const char* logged;
    bool thread;
};

class backend_mode_mt : public ::testing::TestWithParam<mode_case> {};

TEST_P(backend_mode_mt, shouldFollowProcessorsAndCommandLine) {
    const mode_case& c = GetParam();
    hooks_scope hooks;
    g_processors = c.processors;
    g_command_line = c.command_line;
    rbackend b;
    std::vector<std::string> lines;
    {
        test_support::log_recorder log;
        b.start();
        lines = log.lines();
    }
    EXPECT_EQ(lines, std::vector<std::string>{std::string("* [render] backend: ") + c.logged});
    EXPECT_EQ(b.thread_running(), c.thread);
    EXPECT_EQ(b.serial(), !c.thread);
    if (c.thread) {
        while (!b.thread_id())
            plat::thread_yield(0);
        // The OS keeps 15 bytes of the name.
        EXPECT_EQ(os_thread_name(b.thread_id()), "zAdered : R-Bac");
    }
    b.stop();
    EXPECT_FALSE(b.thread_running());
    EXPECT_TRUE(b.serial());
}

INSTANTIATE_TEST_SUITE_P(choice, backend_mode_mt,
                         ::testing::Values(mode_case{8, " -map 000 ", "multi-threaded", true},
                                           mode_case{4, " -map 000 ", "multi-threaded", true},
                                           mode_case{3, " -map 000 ", "serial", false},
                                           mode_case{8, " -map 000 -backend_serial ", "serial", false}));

TEST(render_backend_mt, allThirtyTwoBuffersExistFromTheStart) {
    rbackend b;
    EXPECT_EQ(b.buffers_made(), 32u);
    EXPECT_EQ(b.free_buffers(), 32u);
    uint32_t* first = b.get_buffer();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
    b.return_buffer(first);
    EXPECT_EQ(b.get_buffer(), first); // last in, first out
    b.return_buffer(first);
}

TEST(render_backend_mt, serialModeRunsEverythingAtOnceAndTheCallerKeepsItsBuffer) {
    fake_backend device;
    device_scope scope(&device);
    rbackend b;
    b.start_mode(true);
    uint32_t* buf = b.get_buffer();
    record_draw(buf, 3);
    uint32_t* kept = buf;
    b.submit_buffer(&buf);
    EXPECT_EQ(buf, kept);
    EXPECT_EQ(device.take(), std::vector<std::string>{"draw 4 3 1"});
    std::memset(buf, 0x5A, 32);
    b.submit_range(&buf, 100, 32);
    EXPECT_EQ(buf, kept);
    EXPECT_EQ(device.dynamic.bytes[100], 0x5A);
    EXPECT_EQ(device.dynamic.bytes[132], 0xAB);
    int ran = 0;
    b.run_call([](void* a) { ++*static_cast<int*>(a); }, &ran);
    EXPECT_EQ(ran, 1);
    b.flush_and_wait();
    EXPECT_EQ(b.queued(), 0u);
    b.return_buffer(buf);
}

TEST(render_backend_mt, flushAndWaitReturnsAfterEveryEarlierItemInOrder) {
    fake_backend device;
    device_scope scope(&device);
    rbackend b;
    b.start_mode(false);
    std::atomic<uint32_t> call_thread{0};
    for (uint32_t i = 0; i < 100; ++i) {
        submit_draw(b, i);
        if (i == 49)
            b.submit_call(
                [](void* a) { static_cast<std::atomic<uint32_t>*>(a)->store(plat::thread_current_id()); },
                &call_thread);
    }
    b.flush_and_wait();
    const std::vector<std::string> calls = device.take();
    ASSERT_EQ(calls.size(), 100u);
    for (uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(calls[i], "draw 4 " + std::to_string(i) + " 1");
    EXPECT_EQ(call_thread.load(), b.thread_id()); // calls run on the backend thread
    EXPECT_EQ(b.done(), b.queued());
    b.stop();
    EXPECT_EQ(b.free_buffers(), 32u);
}

TEST(render_backend_mt, aCallRunsBetweenTheBuffersAroundIt) {
    fake_backend device;
    device_scope scope(&device);
    rbackend b;
    b.start_mode(false);
    submit_draw(b, 1);
    b.submit_call([](void* d) { static_cast<fake_backend*>(d)->effect_word(5); }, &device);
    submit_draw(b, 2);
    b.flush_and_wait();
    EXPECT_EQ(device.take(), (std::vector<std::string>{"draw 4 1 1", "effect_word 5", "draw 4 2 1"}));
    b.stop();
}

TEST(render_backend_mt, theThirtyThirdRequestWaitsAndRunsQueuedTasks) {
    fake_backend device;
    device_scope scope(&device);
    hooks_scope hooks;
    taskpool pool; // no workers: only a waiting thread runs its tasks
    g_pool = &pool;
    rbackend b;
    b.start_mode(false);
    uint32_t* taken[32];
    for (uint32_t*& t : taken)
        t = b.get_buffer();
    EXPECT_EQ(b.free_buffers(), 0u);

    struct context {
        rbackend* b;
        uint32_t* buffer;
        std::atomic<uint32_t> ran_on{0};
    } c{&b, taken[0]};
    record_draw(taken[0], 33);
    pool.push(task{[](void* a) {
                       auto* c = static_cast<context*>(a);
                       c->ran_on.store(plat::thread_current_id());
                       uint32_t* p = c->buffer;
                       c->b->submit_buffer(&p); // nothing free to hand back: p becomes null
                   },
                   &c});
    uint32_t* got = b.get_buffer(); // blocks until the backend frees the submitted buffer
    EXPECT_EQ(got, taken[0]);
    EXPECT_EQ(c.ran_on.load(), plat::thread_current_id());
    EXPECT_EQ(device.take(), std::vector<std::string>{"draw 4 33 1"});
    for (uint32_t i = 1; i < 32; ++i)
        b.return_buffer(taken[i]);
    b.return_buffer(got);
    b.stop();
    EXPECT_EQ(b.free_buffers(), 32u);
}

TEST(render_backend_mt, stopRunsEverythingStillQueued) {
    fake_backend device;
    device_scope scope(&device);
    hooks_scope hooks;
    taskpool pool;
    g_pool = &pool;
    g_state = render_engine_running; // waits help the pool
    rbackend b;
    b.start_mode(false);

    // The backend is held inside a call until the stop itself releases it, so everything below is
    // still queued when stop begins.
    struct gate {
        std::atomic<bool> entered{false};
        plat::event open{true, false};
    } g;
    b.submit_call(
        [](void* a) {
            auto* g = static_cast<gate*>(a);
            g->entered.store(true);
            g->open.wait();
        },
        &g);
    while (!g.entered.load())
        plat::thread_yield(0);
    for (uint32_t i = 0; i < 10; ++i)
        submit_draw(b, i);
    pool.push(task{[](void* a) { static_cast<gate*>(a)->open.set(); }, &g});
    EXPECT_EQ(b.done(), 0u);
    b.stop(); // waits helping: runs the task that opens the gate
    EXPECT_FALSE(b.thread_running());
    EXPECT_EQ(device.take().size(), 10u);
    EXPECT_EQ(b.done(), b.queued());
    EXPECT_EQ(b.free_buffers(), 32u);

    // Serial from then on: later items run at once.
    submit_draw(b, 77);
    EXPECT_EQ(device.take(), std::vector<std::string>{"draw 4 77 1"});
}

// The frame's end queues its marker and goes on; the frame's thread and a loader may then wait for
// the same marker (or the next), and every one of them wakes when its marker has run.
TEST(render_backend_mt, aQueuedMarkerWakesEveryThreadWaitingForIt) {
    fake_backend device;
    device_scope scope(&device);
    rbackend b;
    b.start_mode(false);
    struct gate {
        std::atomic<bool> open{false};
    } g;
    // The backend is held inside a call until the waiters are asleep.
    b.submit_call(
        [](void* a) {
            while (!static_cast<gate*>(a)->open.load())
                std::this_thread::yield();
        },
        &g);
    submit_draw(b, 7);
    const uint32_t first = b.submit_marker();
    submit_draw(b, 8);
    const uint32_t second = b.submit_marker();
    ASSERT_NE(first, 0u);
    EXPECT_GT(second, first);
    EXPECT_LT(b.done(), first) << "the marker was queued, not waited for";
    std::atomic<uint32_t> returned{0};
    std::vector<std::thread> waiters;
    for (uint32_t t : {first, first, second, first})
        waiters.emplace_back([&b, &returned, t] {
            if (b.wait_ticket(t) >= t) returned.fetch_add(1);
        });
    while (b.waiting() < waiters.size())
        std::this_thread::yield();
    g.open.store(true);
    for (std::thread& w : waiters)
        w.join();
    EXPECT_EQ(returned.load(), 4u);
    EXPECT_EQ(device.take(), (std::vector<std::string>{"draw 4 7 1", "draw 4 8 1"}));
    b.stop();
}

// Each entry into the device lock binds the device's context to the thread that takes it. With
// workers to run the pool's tasks the backend thread keeps the lock while it waits for more work,
// markers included, so frame after frame enters it once; a thread that asks for the lock meanwhile
// wakes it and gets it. Without workers it lets the lock go at every marker.
struct keep_case {
    const char* name;
    uint32_t workers_for; // the processors the pool's workers are counted for
    uint32_t entries_after_two_frames;
};

class backend_keeps_device_mt : public ::testing::TestWithParam<keep_case> {};

std::atomic<uint32_t> g_entries{0};

TEST_P(backend_keeps_device_mt, entersTheDeviceOnceWhileWorkersRunTheTasks) {
    const keep_case& c = GetParam();
    fake_backend device;
    device_scope scope(&device);
    hooks_scope hooks;
    taskpool pool;
    pool.start_workers(c.workers_for);
    g_pool = &pool;
    named_lock& lock = render_lock(render_lock_rbackend);
    g_entries.store(0);
    lock.set_hooks([](void*) { g_entries.fetch_add(1); }, nullptr, nullptr);
    {
        rbackend b;
        b.start_mode(false);
        for (uint32_t frame = 0; frame < 2; ++frame) {
            submit_draw(b, frame);
            b.wait_ticket(b.submit_marker());
        }
        EXPECT_EQ(g_entries.load(), c.entries_after_two_frames);

        // Another thread takes the lock while the backend idles, then the backend works on.
        std::thread other([&lock] {
            lock.lock();
            lock.unlock();
        });
        other.join();
        submit_draw(b, 9);
        b.wait_ticket(b.submit_marker());
        EXPECT_EQ(device.take(), (std::vector<std::string>{"draw 4 0 1", "draw 4 1 1", "draw 4 9 1"}));
        EXPECT_EQ(g_entries.load(), c.entries_after_two_frames + 2)
            << "the other thread's entry and the backend's";
        b.stop();
    }
    EXPECT_TRUE(lock.try_lock()) << "the stopped backend let the lock go";
    lock.unlock();
    lock.set_hooks(nullptr, nullptr, nullptr);
    pool.stop_workers();
}

const keep_case keep_cases[] = {
    {"with_workers", 8, 1},
    {"without_workers", 4, 2},
};

INSTANTIATE_TEST_SUITE_P(cases, backend_keeps_device_mt, testing::ValuesIn(keep_cases),
                         [](const testing::TestParamInfo<keep_case>& i) { return i.param.name; });

} // namespace
