#include "core/taskpool/taskpool.h"

#include "core/log/log.h"
#include "core/threading/thread.h"
#include "platform/os/os_system.h"
#include "testing/thread_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the ids of the tasks that ran, in order (single-threaded use).
struct order_log {
    std::vector<int> ids;
    struct entry {
        order_log* log;
        int id;
    };
    std::vector<std::unique_ptr<entry>> entries;
    task make(int id) {
        entries.push_back(std::make_unique<entry>(entry{this, id}));
        return task{[](void* p) {
                        auto* e = static_cast<entry*>(p);
                        e->log->ids.push_back(e->id);
                    },
                    entries.back().get()};
    }
};

void bump(void* p) {
    static_cast<std::atomic<int>*>(p)->fetch_add(1, std::memory_order_relaxed);
}

bool log_has_line(const char* text) {
    log_lock();
    bool found = false;
    for (uint32_t i = 0; i < log_history_size() && !found; ++i)
        found = std::strcmp(log_history_line(i), text) == 0;
    log_unlock();
    return found;
}

class taskpool_fixture_mt : public ::testing::Test {
  protected:
    std::unique_ptr<taskpool> pool = std::make_unique<taskpool>();
    void TearDown() override { pool->stop_workers(); }
};

// ---- ring order --------------------------------------------------------------------------------

struct push_op {
    uint32_t flags;
    int id;
};
struct order_case {
    const char* name;
    std::vector<push_op> pushes;
    std::vector<int> expected;
};

class taskpool_order_mt : public ::testing::TestWithParam<order_case> {};

TEST_P(taskpool_order_mt, runsInRingOrder) {
    taskpool pool;
    order_log log;
    for (const push_op& p : GetParam().pushes)
        pool.push(log.make(p.id), p.flags);
    pool.run_all();
    EXPECT_EQ(log.ids, GetParam().expected);
    EXPECT_EQ(pool.queued(), 0u);
    EXPECT_FALSE(pool.run_one());
}

INSTANTIATE_TEST_SUITE_P(
    cases, taskpool_order_mt,
    ::testing::Values(
        order_case{"tailIsFifo", {{0, 1}, {0, 2}, {0, 3}}, {1, 2, 3}},
        order_case{"headRunsNext", {{0, 1}, {0, 2}, {task_at_head, 9}}, {9, 1, 2}},
        order_case{"headsStackLastFirst", {{task_at_head, 1}, {task_at_head, 2}, {0, 3}}, {2, 1, 3}},
        order_case{"urgentBeforeNormal", {{0, 1}, {task_urgent, 2}, {0, 3}, {task_urgent, 4}}, {2, 4, 1, 3}},
        order_case{
            "urgentHead", {{task_urgent, 1}, {task_urgent | task_at_head, 2}, {task_at_head, 3}}, {2, 1, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(taskpool_fixture_mt, ringsWrapAroundTheirMasks) {
    // Head pushes into an empty ring go below slot 0, tail pushes cross the last slot: order holds.
    order_log log;
    std::vector<int> expected;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 200; ++i)
            pool->push(log.make(round * 1000 + i), task_urgent | task_at_head);
        for (int i = 199; i >= 0; --i)
            expected.push_back(round * 1000 + i);
        pool->run_all();
    }
    EXPECT_EQ(log.ids, expected);

    order_log normal;
    for (int i = 0; i < 10000; ++i) {
        pool->push(normal.make(i));
        if (i % 3000 == 2999) pool->run_all();
    }
    pool->run_all();
    ASSERT_EQ(normal.ids.size(), 10000u);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(normal.ids[i], i);
}

// ---- full rings --------------------------------------------------------------------------------

struct full_case {
    const char* name;
    uint32_t flags;
    uint32_t capacity;
};
class taskpool_full_mt : public ::testing::TestWithParam<full_case> {};

TEST_P(taskpool_full_mt, pushOntoFullRingRunsOldestThenStores) {
    taskpool pool;
    order_log log;
    const full_case& c = GetParam();
    for (uint32_t i = 0; i < c.capacity; ++i)
        pool.push(log.make(int(i)), c.flags);
    EXPECT_TRUE(log.ids.empty());
    EXPECT_EQ(pool.queued(), c.capacity);
    pool.push(log.make(int(c.capacity)), c.flags);
    ASSERT_EQ(log.ids, std::vector<int>{0});
    EXPECT_EQ(pool.queued(), c.capacity);
    EXPECT_EQ(pool.stalls(), 1u);
    pool.run_all();
    ASSERT_EQ(log.ids.size(), c.capacity + 1);
    for (uint32_t i = 0; i <= c.capacity; ++i)
        ASSERT_EQ(log.ids[i], int(i));
}

INSTANTIATE_TEST_SUITE_P(rings, taskpool_full_mt,
                         ::testing::Values(full_case{"normal", 0, taskpool::normal_slots},
                                           full_case{"urgent", task_urgent, taskpool::urgent_slots}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(taskpool_fixture_mt, lowRingRunsFifoAndFullPushRunsInline) {
    order_log log;
    for (uint32_t i = 0; i < taskpool::low_slots; ++i)
        pool->push_low_priority(log.make(int(i)));
    EXPECT_TRUE(log.ids.empty());
    EXPECT_EQ(pool->queued_low(), taskpool::low_slots);
    pool->push_low_priority(log.make(-1));
    ASSERT_EQ(log.ids, std::vector<int>{-1}); // ran before the push returned
    // run_all and drain leave the low ring alone.
    pool->run_all();
    pool->drain();
    EXPECT_EQ(pool->queued_low(), taskpool::low_slots);
    EXPECT_FALSE(pool->run_one());
    while (pool->run_low_one()) {
    }
    ASSERT_EQ(log.ids.size(), taskpool::low_slots + 1);
    for (uint32_t i = 0; i < taskpool::low_slots; ++i)
        ASSERT_EQ(log.ids[i + 1], int(i));
}

void bump_twice(void* p) {
    static_cast<std::atomic<int>*>(p)->fetch_add(2);
}

TEST_F(taskpool_fixture_mt, cancellingByObjectAndFunctionLeavesTheObjectsOtherTasks) {
    std::atomic<int> a{0};
    pool->push(task{&bump, &a});
    pool->push(task{&bump_twice, &a}, task_urgent);
    pool->push(task{&bump_twice, &a});
    EXPECT_EQ(pool->cancel_task(&a, nullptr), 0u);
    EXPECT_EQ(pool->cancel_task(&a, &bump_twice), 2u);
    pool->run_all();
    EXPECT_EQ(a.load(), 1);
}

TEST_F(taskpool_fixture_mt, noOpAndCancelledTasksAreSkipped) {
    std::atomic<int> a{0}, b{0};
    pool->push(task{});
    pool->push(task{&bump, &a});
    pool->push(task{&bump, &b}, task_urgent);
    pool->push(task{&bump, &a}, task_at_head);
    pool->push(task{nullptr, &a}); // no function: nothing to call
    EXPECT_EQ(pool->cancel_tasks(&a), 3u);
    EXPECT_EQ(pool->queued(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(pool->run_one());
    EXPECT_FALSE(pool->run_one());
    EXPECT_EQ(a.load(), 0);
    EXPECT_EQ(b.load(), 1);
}

// Several threads push onto full rings of all three kinds with nobody else running tasks: every
// task runs exactly once.
TEST_F(taskpool_fixture_mt, concurrentPushesOntoFullRingsNeverDropATask) {
    constexpr int threads = 4;
    constexpr int per_thread = 12000;
    std::vector<std::atomic<int>> runs(threads * per_thread);
    std::vector<std::thread> pushers;
    for (int t = 0; t < threads; ++t) {
        pushers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                task k{&bump, &runs[size_t(t * per_thread + i)]};
                switch (i % 5) {
                case 0:
                    pool->push(k, task_urgent);
                    break;
                case 1:
                    pool->push(k, task_at_head);
                    break;
                case 2:
                    pool->push_low_priority(k);
                    break;
                default:
                    pool->push(k);
                    break;
                }
            }
        });
    }
    for (auto& p : pushers)
        p.join();
    EXPECT_GT(pool->stalls(), 0u);
    pool->drain();
    while (pool->run_low_one()) {
    }
    for (size_t i = 0; i < runs.size(); ++i)
        ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

// ---- drain -------------------------------------------------------------------------------------

struct gate_task {
    std::atomic<bool> started{false};
    std::atomic<bool> open{false};
    std::atomic<bool> finished{false};
    static void run(void* p) {
        auto* g = static_cast<gate_task*>(p);
        g->started = true;
        while (!g->open.load())
            thread_yield(0);
        g->finished = true;
    }
};

TEST_F(taskpool_fixture_mt, drainWaitsForTasksRunningElsewhere) {
    gate_task gate;
    std::atomic<int> after{0};
    pool->push(task{&gate_task::run, &gate});
    std::thread runner([&] { EXPECT_TRUE(pool->run_one()); });
    while (!gate.started)
        thread_yield(0);
    pool->push(task{&bump, &after}); // drain runs this one itself
    // The gate opens from the low ring, which a drain turns to only once the other rings are empty
    // and it waits for the running task: a drain that wrongly ignores that task has returned by then.
    pool->push_low_priority(task{[](void* g) { static_cast<gate_task*>(g)->open = true; }, &gate});
    semaphore drained;
    std::thread watchdog([&] {
        if (drained.wait_ms(30000)) return;
        ADD_FAILURE() << "the drain never ran the low ring while it waited";
        gate.open = true;
    });
    pool->drain();
    drained.release(1);
    EXPECT_TRUE(gate.finished.load());
    EXPECT_EQ(after.load(), 1);
    gate.open = true; // a drain that returned early left it shut
    runner.join();
    watchdog.join();
}

// Processor time this thread has used.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A task that sleeps (not spins) until its gate opens, so the waiters' processor time is their own.
struct sleeping_gate {
    std::atomic<bool> started{false};
    std::atomic<bool> open{false};
    static void run(void* p) {
        auto* g = static_cast<sleeping_gate*>(p);
        g->started = true;
        while (!g->open.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Waits on a task that runs elsewhere for 300 ms: the waiter sleeps after a short spin, taking a
// small part of that time on its processor (a waiter that spins or yields takes all of it), and
// still returns once the task is done. Both waits: drain, and help_while on a condition.
TEST_F(taskpool_fixture_mt, waitsForTasksElsewhereSleepInsteadOfSpinning) {
    for (const bool use_drain : {true, false}) {
        sleeping_gate gate;
        pool->push(task{&sleeping_gate::run, &gate});
        std::thread runner([&] { EXPECT_TRUE(pool->run_one()); });
        while (!gate.started)
            thread_yield(0);
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            gate.open = true;
        });
        const double before = thread_cpu_ms();
        if (use_drain)
            pool->drain();
        else
            pool->help_while([&] { return !gate.open.load(); });
        const double used = thread_cpu_ms() - before;
        EXPECT_TRUE(gate.open.load()) << (use_drain ? "drain" : "help_while");
        EXPECT_LT(used, 150.0) << (use_drain ? "drain" : "help_while") << " spun while it waited";
        opener.join();
        runner.join();
    }
}

// help_while runs the tasks its condition waits for when no other thread would (no workers).
TEST_F(taskpool_fixture_mt, helpWhileRunsTheTasksItWaitsFor) {
    std::atomic<int> done{0};
    for (int i = 0; i < 100; ++i)
        pool->push(task{&bump, &done}, i % 2 ? task_urgent : 0);
    pool->help_while([&] { return done.load() < 100; });
    EXPECT_EQ(done.load(), 100);
    // Low-priority tasks run only where the caller asks for them.
    pool->push_low_priority(task{&bump, &done});
    pool->help_while([&] { return done.load() < 101; }, true);
    EXPECT_EQ(done.load(), 101);
    // Without a pool the wait only waits.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done.store(200);
    });
    help_tasks_while(nullptr, [&] { return done.load() != 200; });
    late.join();
    EXPECT_EQ(done.load(), 200);
}

// ---- wait_helping ------------------------------------------------------------------------------

struct release_after {
    semaphore* handle;
    std::atomic<int>* count;
    std::thread::id* ran_on;
    static void run(void* p) {
        auto* r = static_cast<release_after*>(p);
        *r->ran_on = std::this_thread::get_id();
        if (r->count->fetch_add(1) + 1 == 3) r->handle->release(1);
    }
};

TEST_F(taskpool_fixture_mt, waitHelpingRunsQueuedTasksUntilSignalled) {
    semaphore handle;
    std::atomic<int> count{0};
    std::thread::id ran[3];
    release_after r[3] = {{&handle, &count, &ran[0]}, {&handle, &count, &ran[1]}, {&handle, &count, &ran[2]}};
    pool->push(task{&release_after::run, &r[0]});
    pool->push_low_priority(task{&release_after::run, &r[1]});
    pool->push(task{&release_after::run, &r[2]}, task_urgent);
    pool->wait_helping(handle);
    EXPECT_EQ(count.load(), 3);
    for (auto& id : ran)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_FALSE(handle.try_wait()); // the one count was consumed, no stray count left
}

TEST_F(taskpool_fixture_mt, blockedHelperIsWokenForNewTasks) {
    // No workers: a task pushed while the waiter sleeps can only run on the waiter.
    semaphore handle, probed;
    std::atomic<bool> ran{false};
    std::thread::id ran_on;
    struct probe {
        std::atomic<bool>* ran;
        std::thread::id* on;
        semaphore* probed;
    } p{&ran, &ran_on, &probed};
    const int waiter = test_support::thread_id();
    std::thread pusher([&] {
        for (int round = 0; round < 20; ++round) {
            test_support::wait_until_asleep(waiter); // past its spin, blocked on the handle
            ran = false;
            pool->push(task{[](void* a) {
                                auto* q = static_cast<probe*>(a);
                                *q->on = std::this_thread::get_id();
                                q->ran->store(true);
                                q->probed->release(1);
                            },
                            &p});
            probed.wait_ms(2000);
            if (!ran.load()) break; // the waiter never woke: release it so the test fails, not hangs
        }
        handle.release(1);
    });
    pool->wait_helping(handle);
    pusher.join();
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_FALSE(handle.try_wait());
}

TEST_F(taskpool_fixture_mt, severalHelpersOnOneHandleEachTakeOneSignal) {
    constexpr int helpers = 3;
    constexpr int tasks = 20000;
    semaphore handle;
    std::atomic<int> done{0}, runs{0};
    std::vector<std::atomic<int>> tids(helpers);
    std::vector<std::thread> waiters;
    for (int i = 0; i < helpers; ++i)
        waiters.emplace_back([&, i] {
            tids[size_t(i)] = test_support::thread_id();
            pool->wait_helping(handle);
            done.fetch_add(1);
        });
    for (int i = 0; i < tasks; ++i) {
        pool->push(task{&bump, &runs}, i & 1);
        if (i % 1000 == 0) {
            // The helpers fall asleep between bursts.
            for (auto& tid : tids) {
                while (tid.load() == 0)
                    thread_yield(0);
                test_support::wait_until_asleep(tid.load());
            }
        }
    }
    while (runs.load() < tasks)
        thread_yield(0);
    EXPECT_EQ(done.load(), 0); // wake-ups for work were never taken for the signal
    for (int i = 0; i < helpers; ++i)
        handle.release(1);
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ(done.load(), helpers);
    EXPECT_FALSE(handle.try_wait());
}

// A lingering wait spins through its whole linger: a task pushed meanwhile is left to it, so the
// sleeping worker stays asleep and the waiter runs the task itself.
TEST_F(taskpool_fixture_mt, lingeringHelperRunsTheTaskPushedWhileItSpins) {
    pool->start_workers(5); // one worker
    for (int i = 0; i < 1000000 && pool->waiting() < pool->workers(); ++i)
        thread_yield(0);
    ASSERT_EQ(pool->waiting(), pool->workers());
    semaphore handle;
    std::atomic<bool> entered{false};
    std::thread::id waiter_id, ran_on;
    struct probe {
        semaphore* handle;
        std::thread::id* on;
    } p{&handle, &ran_on};
    std::thread waiter([&] {
        waiter_id = std::this_thread::get_id();
        entered = true;
        pool->wait_helping(handle, 5000000000ull);
    });
    while (!entered.load())
        thread_yield(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // well past the usual spin
    pool->push(task{[](void* a) {
                        auto* q = static_cast<probe*>(a);
                        *q->on = std::this_thread::get_id();
                        q->handle->release(1);
                    },
                    &p});
    waiter.join();
    EXPECT_EQ(ran_on, waiter_id);
    EXPECT_FALSE(handle.try_wait());
}

// A push that left its task to a lingering waiter must not strand it when the waiter's signal comes
// first and it leaves without running it: the task is handed to a sleeping worker then.
TEST_F(taskpool_fixture_mt, aLingeringHelperLeavingWithItsSignalHandsItsTaskOn) {
    pool->start_workers(5); // one worker
    constexpr int rounds = 300;
    semaphore handle, ran;
    std::atomic<int> entered{0};
    std::thread waiter([&] {
        for (int round = 0; round < rounds; ++round) {
            entered = round + 1;
            pool->wait_helping(handle, 1000000000ull);
        }
    });
    int stranded = 0;
    for (int round = 0; round < rounds && stranded == 0; ++round) {
        while (entered.load() != round + 1)
            thread_yield(0);
        for (int i = 0; i < 1000 && pool->waiting() < pool->workers(); ++i)
            thread_yield(0);
        pool->push(task{[](void* a) { static_cast<semaphore*>(a)->release(1); }, &ran});
        handle.release(1);
        if (!ran.wait_ms(5000)) ++stranded;
    }
    if (stranded) {
        // Fail rather than hang: the lost task runs here and the waiter's last rounds end at once.
        pool->run_all();
        handle.release(rounds);
    }
    waiter.join();
    EXPECT_EQ(stranded, 0);
}

// ---- workers -----------------------------------------------------------------------------------

struct worker_case {
    uint32_t processors;
    int32_t logged;
    int32_t started;
};
class taskpool_workers_mt : public ::testing::TestWithParam<worker_case> {};

TEST_P(taskpool_workers_mt, countFollowsProcessorsAndStopEndsThemAll) {
    taskpool pool;
    const worker_case& c = GetParam();
    EXPECT_EQ(taskpool::worker_count_for(c.processors), c.logged);
    pool.start_workers(c.processors);
    const std::string line = "* thread pool spawning " + std::to_string(c.logged) + " workers";
    EXPECT_TRUE(log_has_line(line.c_str()));
    EXPECT_EQ(pool.workers(), c.started);
    if (c.started > 0) {
        // Plain waits: only a worker can run these.
        semaphore done;
        struct probe {
            semaphore* done;
            std::atomic<bool> on_worker{true};
        } p{&done};
        for (int i = 0; i < 64; ++i)
            pool.push(task{[](void* a) {
                               auto* q = static_cast<probe*>(a);
                               if (std::strcmp(thread_name(), taskpool::worker_name) != 0)
                                   q->on_worker = false;
                               q->done->release(1);
                           },
                           &p},
                      i & 1);
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE(done.wait_ms(10000));
        EXPECT_TRUE(p.on_worker.load());
    }
    pool.stop_workers();
    EXPECT_EQ(pool.workers(), 0);
    // Afterwards tasks still run on threads that help.
    std::atomic<int> n{0};
    pool.push(task{&bump, &n});
    pool.drain();
    EXPECT_EQ(n.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(processors, taskpool_workers_mt,
                         ::testing::Values(worker_case{0, 0, 0}, worker_case{1, 0, 0}, worker_case{2, 0, 0},
                                           worker_case{4, 0, 0}, worker_case{5, 1, 1}, worker_case{8, 4, 4},
                                           worker_case{12, 8, 8}, worker_case{36, 32, 32},
                                           worker_case{40, 32, 32}, worker_case{255, 32, 32}));

// Many short bursts with plain waits: a lost wake-up between a worker's last look and its sleep
// would leave a burst unfinished.
TEST_F(taskpool_fixture_mt, workersNeverMissAWakeUp) {
    pool->start_workers(6); // two workers
    struct burst {
        std::atomic<int> left{0};
        semaphore done;
        static void run(void* p) {
            auto* b = static_cast<burst*>(p);
            if (b->left.fetch_sub(1) == 1) b->done.release(1);
        }
    } b;
    for (int round = 0; round < 3000; ++round) {
        const int n = 1 + round % 7;
        b.left = n;
        for (int i = 0; i < n; ++i) {
            if (i % 3 == 2)
                pool->push_low_priority(task{&burst::run, &b});
            else
                pool->push(task{&burst::run, &b}, round & 1);
        }
        ASSERT_TRUE(b.done.wait_ms(10000)) << "round " << round;
        if (round % 500 == 0) {
            // The workers go to sleep now and then.
            for (int i = 0; i < 1000000 && pool->waiting() < pool->workers(); ++i)
                thread_yield(0);
        }
    }
    pool->stop_workers();
    EXPECT_EQ(pool->waiting(), 0);
}

TEST_F(taskpool_fixture_mt, waitHelpingWithWorkersRunsEverything) {
    pool->start_workers(8); // four workers
    constexpr int n = 50000;
    std::atomic<int> runs{0};
    semaphore handle;
    struct last {
        std::atomic<int>* runs;
        semaphore* handle;
        static void run(void* p) {
            auto* l = static_cast<last*>(p);
            if (l->runs->fetch_add(1) + 1 == n) l->handle->release(1);
        }
    } l{&runs, &handle};
    std::thread pusher([&] {
        for (int i = 0; i < n; ++i) {
            if (i % 4 == 3)
                pool->push_low_priority(task{&last::run, &l});
            else
                pool->push(task{&last::run, &l}, i & 3);
        }
    });
    pool->wait_helping(handle);
    pusher.join();
    EXPECT_EQ(runs.load(), n);
    pool->stop_workers();
}

// Four tasks that each wait until all four run at once (or give up after a while): all four meet
// only when four threads took one each.
struct meeting {
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    std::atomic<int> done{0};
    static void run(void* p) {
        auto* m = static_cast<meeting*>(p);
        m->arrived.fetch_add(1);
        for (int i = 0; i < 20000 && m->arrived.load() < 4; ++i)
            thread_yield(0);
        if (m->arrived.load() >= 4) m->met.fetch_add(1);
        m->done.fetch_add(1);
    }
};

// Stops the process when `done` is not set in time: a hang shows as a failure, not a stuck run.
void await_or_abort(const std::atomic<bool>& done, int seconds, const char* what) {
    for (int i = 0; i < seconds * 1000 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done.load()) {
        ADD_FAILURE() << what << " did not finish within " << seconds << " s";
        std::abort();
    }
}

// drain returns only once every task has run, also when a worker takes the last ones just as the
// drain looks: a few short tasks a round, many rounds.
TEST_F(taskpool_fixture_mt, drainNeverReturnsBeforeTakenTasksRan) {
    pool->start_workers(8); // four workers
    struct job {
        std::atomic<int>* ran;
        static void run(void* p) {
            uint64_t x = 1;
            for (int i = 0; i < 200; ++i)
                x = x * 6364136223846793005ull + 1442695040888963407ull;
            if (x == 0) std::abort(); // keeps the loop
            static_cast<job*>(p)->ran->fetch_add(1, std::memory_order_release);
        }
    };
    std::atomic<int> ran{0};
    job j{&ran};
    int pushed = 0;
    for (int round = 0; round < 20000; ++round) {
        for (int i = 0; i <= round % 3; ++i, ++pushed)
            pool->push(task{&job::run, &j});
        pool->drain();
        ASSERT_EQ(ran.load(std::memory_order_acquire), pushed) << "round " << round;
    }
}

// stop_workers returns while another thread keeps pushing: the workers run what is there and leave,
// and what is pushed afterwards waits for a thread that helps.
TEST_F(taskpool_fixture_mt, stopReturnsWhileAnotherThreadKeepsPushing) {
    pool->start_workers(8);
    std::atomic<int> ran{0};
    std::atomic<bool> pushing{true};
    std::atomic<int> pushed{0};
    std::thread pusher([&] {
        for (int i = 1; pushing.load(); ++i) {
            pool->push(task{&bump, &ran});
            pushed.fetch_add(1);
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    while (ran.load() < 10000)
        std::this_thread::yield();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        pool->stop_workers();
        stopped.store(true);
    });
    await_or_abort(stopped, 30, "stop_workers");
    stopper.join();
    pushing.store(false);
    pusher.join();
    EXPECT_EQ(pool->workers(), 0);
    pool->drain();
    EXPECT_EQ(ran.load(), pushed.load()) << "what the workers left runs on the draining thread";
}

// A task may wait through wait_helping for a task queued behind it, also when one thread took both
// in one batch: the waiting thread runs the rest of its own batch itself.
class taskpool_wait_in_batch_mt : public ::testing::TestWithParam<int> {};

TEST_P(taskpool_wait_in_batch_mt, aTaskWaitingForOneBehindItInItsBatchGetsIt) {
    const int workers = GetParam();
    taskpool pool;
    pool.start_workers(uint32_t(workers) + 4);
    struct pair {
        taskpool* pool;
        semaphore handle;
        std::atomic<int> quick{0};
        static void waiter(void* p) {
            auto* s = static_cast<pair*>(p);
            s->pool->wait_helping(s->handle);
        }
        static void signaller(void* p) { static_cast<pair*>(p)->handle.release(1); }
        static void filler(void* p) { static_cast<pair*>(p)->quick.fetch_add(1); }
    };
    for (int round = 0; round < 50; ++round) {
        pair s;
        s.pool = &pool;
        const int fill = workers ? 2000 : 0;
        for (int i = 0; i < fill; ++i)
            pool.push(task{&pair::filler, &s});
        pool.push(task{&pair::waiter, &s});
        pool.push(task{&pair::signaller, &s});
        for (int i = 0; i < fill; ++i)
            pool.push(task{&pair::filler, &s});
        std::atomic<bool> done{false};
        std::thread drainer([&] {
            pool.drain();
            done.store(true);
        });
        await_or_abort(done, 30, "a drain over a waiting task");
        drainer.join();
        ASSERT_EQ(s.quick.load(), 2 * fill);
    }
    pool.stop_workers();
}

INSTANTIATE_TEST_SUITE_P(workers, taskpool_wait_in_batch_mt, ::testing::Values(0, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::to_string(i.param) + "_workers";
                         });

// A new generation of workers measures its tasks afresh: after one that ran tiny tasks, a backlog
// of long tasks still spreads, and the draining thread does not take it in one batch.
TEST_F(taskpool_fixture_mt, restartedWorkersSpreadLongTasksAgain) {
    // How a backlog spreads shows only where the four workers and the drainer can run at once.
    if (plat::processor_count() < 5) GTEST_SKIP() << "needs five processors";
    pool->start_workers(8);
    std::atomic<int> ran{0};
    for (int burst = 0; burst < 8; ++burst) {
        for (int i = 0; i < 4000; ++i)
            pool->push(task{&bump, &ran});
        pool->drain();
    }
    pool->stop_workers();
    pool->start_workers(8);
    struct slow_job {
        std::atomic<int> by_drainer{0};
        std::thread::id drainer;
        static void run(void* p) {
            auto* j = static_cast<slow_job*>(p);
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
            while (std::chrono::steady_clock::now() < until) {
            }
            if (std::this_thread::get_id() == j->drainer) j->by_drainer.fetch_add(1);
        }
    };
    // The new workers are all up before the backlog comes.
    for (int tries = 0;; ++tries) {
        ASSERT_LT(tries, 50) << "four workers never ran at once";
        meeting r;
        for (int i = 0; i < 4; ++i)
            pool->push(task{&meeting::run, &r});
        pool->drain();
        if (r.met.load() == 4) break;
    }
    // A worker the machine descheduled lets the drainer take more in one backlog; a pool that kept
    // the old generation's pace takes it for itself every time, so three backlogs tell them apart.
    int least = 20;
    for (int attempt = 0; attempt < 3 && least > 14; ++attempt) {
        slow_job j;
        j.drainer = std::this_thread::get_id();
        for (int i = 0; i < 20; ++i)
            pool->push(task{&slow_job::run, &j});
        pool->drain();
        least = std::min(least, j.by_drainer.load());
    }
    EXPECT_LE(least, 14) << "the draining thread took the backlog for itself";
}

// Holds the worker that takes its task until released.
struct worker_hold {
    std::atomic<bool> taken{false};
    semaphore go;
    // Returns once a worker runs the holding task.
    void hold(taskpool& pool) {
        pool.push(task{[](void* p) {
                           auto* h = static_cast<worker_hold*>(p);
                           h->taken = true;
                           h->go.wait();
                       },
                       this});
        while (!taken.load())
            thread_yield(0);
    }
};

// The draining thread's first take of a backlog of 20 while the pool's one worker is held (so that
// counts show the take, on any number of processors): how many were still queued when the first of
// them ran. That task lets the worker go.
int queued_after_the_drainers_first_take(taskpool& pool) {
    worker_hold h;
    h.hold(pool);
    struct backlog {
        taskpool* pool;
        worker_hold* h;
        std::thread::id drainer;
        int left = -1; // written and read by the draining thread only
    } b{&pool, &h, std::this_thread::get_id()};
    for (int i = 0; i < 20; ++i)
        pool.push(task{[](void* p) {
                           auto* k = static_cast<backlog*>(p);
                           if (std::this_thread::get_id() != k->drainer || k->left >= 0) return;
                           k->left = int(k->pool->queued());
                           k->h->go.release(1);
                       },
                       &b});
    pool.drain();
    return b.left;
}

// The restart test above where two processors are all there is: one worker, held while the backlog
// comes, and the draining thread's share of it counted instead of timed.
TEST_F(taskpool_fixture_mt, restartedWorkerLeavesTheDrainerAFairShare) {
    pool->start_workers(5); // one worker
    {
        // Empty tasks for the worker alone, queued while it is held so that it takes them in whole
        // batches to the last: it learns they are quick.
        worker_hold h;
        h.hold(*pool);
        for (uint32_t i = 0; i < taskpool::normal_slots / 2 + 32; ++i)
            pool->push(task{});
        h.go.release(1);
        while (pool->queued() > 0 || pool->active() > 0)
            thread_yield(0);
    }
    pool->stop_workers();
    pool->start_workers(5);
    const int left = queued_after_the_drainers_first_take(*pool);
    EXPECT_GE(left, 10) << "the draining thread took more than its share of the backlog";
}

// A few queued tasks go to as many workers, never into one worker's batch: four tasks that each
// wait until all four run at once finish only when four threads took one each.
TEST_F(taskpool_fixture_mt, aSmallBacklogSpreadsOverTheWorkers) {
    pool->start_workers(8); // four workers
    for (int round = 0; round < 20; ++round) {
        if (round % 2) {
            // Bursts of empty tasks first: the taking worker keeps its token for them and the
            // others park, yet the few long tasks after them still reach four threads.
            std::atomic<int> ran{0};
            for (int burst = 0; burst < 4; ++burst) {
                for (int i = 0; i < 4000; ++i)
                    pool->push(task{&bump, &ran});
                pool->drain();
            }
            ASSERT_EQ(ran.load(), 16000);
        }
        meeting m;
        for (int i = 0; i < 4; ++i)
            pool->push(task{&meeting::run, &m});
        while (m.done.load() < 4)
            thread_yield(0);
        ASSERT_EQ(m.met.load(), 4) << "round " << round;
    }
}

} // namespace
