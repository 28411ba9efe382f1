/*
 * Drives update_lists with fake entities and checks which of them are updated, at what game time,
 * and in how many pool batches. The fixture swaps fake entity operations and a job counter into
 * the global engine state and restores the old ones afterwards. Its frame helper calls end_frame,
 * then run, and drains the task pool after each. The later tests post delegates with post_visual,
 * let end_frame cut them into batches, and use wait_visual_batches to get them all applied.
 */
#include "core/math/engine_random.h"
#include "testing/random_sequence_scope.h"
#include "core/refs/ref_counted.h"
#include "core/taskpool/taskpool.h"
#include "engine/session/game_session.h"
#include "engine/shell/cengine.h"
#include "engine/shell/update_lists.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

// An entity as the update lists see it; its storage is the test's.
struct fake_entity : ref_counted {
    world_update_state st;
    vec3f pos{0, 0, 0};
    uint16_t flags = 0;
    fake_entity* parent = nullptr;
    bool starts_now = false;
    std::atomic<int> updates{0};
    std::atomic<int32_t> last_elapsed{0};
    void dispose(int) override {}
    weak_ref link() {
        weak_ref r;
        r.set_object(this);
        return r;
    }
};
fake_entity* as_fake(ref_counted* e) {
    return static_cast<fake_entity*>(e);
}

struct counting_entities : isession_entities {
    void idle_update() override {}
    void process_destroy_queue() override {}
    // Pairs with task_end: jobs is above zero while a begun job is unfinished, and the tests take
    // a return to 0 as the sign that the work is done.
    void task_begin() override { jobs.fetch_add(1); }
    void task_end() override { jobs.fetch_sub(1); }
    std::atomic<int> jobs{0};
};

// The fake entities as the lists reach them.
struct fake_world_entities : world_entities {
    world_update_state* state(ref_counted* e) override { return &as_fake(e)->st; }
    void world_update(ref_counted* e, int32_t elapsed) override {
        as_fake(e)->updates.fetch_add(1);
        as_fake(e)->last_elapsed.store(elapsed);
    }
    bool starts_batch(ref_counted* e) override { return as_fake(e)->starts_now; }
    ref_counted* parent(ref_counted* e) override { return as_fake(e)->parent; }
    vec3f position(ref_counted* e) override { return as_fake(e)->pos; }
    uint16_t object_flags(ref_counted* e) override { return as_fake(e)->flags; }
};

struct lists_fixture_mt : ::testing::Test {
    fake_world_entities fakes;
    void SetUp() override {
        saved_ops = world_entities_present() ? &world_entities_installed() : nullptr;
        world_entities_install(&fakes);
        saved_entities = g_engine.entities;
        g_engine.entities = &entities;
        // One test narrows the field of view; a fresh view here keeps that from reaching the next
        // test.
        g_engine.view = view_state{};
        lists = std::make_unique<update_lists>();
    }
    void TearDown() override {
        // Leftover tasks finish and the lists are emptied while the fakes are still installed, so
        // nothing from this test runs against the restored operations.
        g_engine.tasks.run_all();
        lists->clear();
        lists.reset();
        g_engine.entities = saved_entities;
        world_entities_install(saved_ops);
    }
    // One run at game time now, its jobs finished.
    void run(uint32_t now, bool paused = false, uint32_t level_state = 0) {
        lists->run(now, paused, level_state);
        g_engine.tasks.run_all();
        EXPECT_EQ(entities.jobs.load(), 0);
    }
    void frame(uint32_t now, bool paused = false, uint32_t level_state = 0) {
        lists->end_frame();
        g_engine.tasks.run_all();
        run(now, paused, level_state);
    }

    std::unique_ptr<update_lists> lists;
    counting_entities entities;
    isession_entities* saved_entities = nullptr;
    world_entities* saved_ops = nullptr;
};

TEST_F(lists_fixture_mt, aDoubleRequestUpdatesOnce) {
    fake_entity e;
    e.st.periodic.store(1);
    lists->request_update(e.link());
    lists->request_update(e.link());
    // Asked for twice before the run, updated once. The first update, at time 100, reports 100
    // elapsed, and the queued mark is back at 0.
    frame(100);
    EXPECT_EQ(e.updates.load(), 1);
    EXPECT_EQ(e.last_elapsed.load(), 100);
    EXPECT_EQ(e.st.queued.load(), 0);
}

// A spawn skips one run: before, added ahead of the run at 10, is updated at 20, and after, added
// between 10 and 20, at 30. One spawn gives one update, so before stays at 1 in the last run.
TEST_F(lists_fixture_mt, aSpawnedEntityWaitsForTheRunAfterTheNext) {
    fake_entity before, after;
    lists->add_spawned(before.link());
    frame(10); // run k
    EXPECT_EQ(before.updates.load(), 0);
    lists->add_spawned(after.link());
    frame(20); // run k + 1
    EXPECT_EQ(before.updates.load(), 1);
    EXPECT_EQ(after.updates.load(), 0);
    frame(30); // run k + 2
    EXPECT_EQ(before.updates.load(), 1);
    EXPECT_EQ(after.updates.load(), 1);
}

TEST_F(lists_fixture_mt, pausedNothingIsUpdatedAndANextRunEntryIsKeptOnce) {
    fake_entity e, seen;
    seen.st.periodic.store(1);
    // Three paused frames add the same two entities again. The added one is held over without
    // duplicates, so the size stays 1, while the seen one is dropped and its queued mark cleared.
    // The first frame that is not paused then updates the held one once, not three times.
    for (uint32_t f = 1; f <= 3; ++f) {
        lists->add(e.link());
        lists->add_seen(seen.link());
        frame(f * 10, true, 1);
        EXPECT_EQ(lists->next_run_size(), 1u);
    }
    EXPECT_EQ(e.updates.load(), 0);
    EXPECT_EQ(seen.updates.load(), 0);
    EXPECT_EQ(seen.st.queued.load(), 0);
    frame(100);
    EXPECT_EQ(e.updates.load(), 1);
}

TEST_F(lists_fixture_mt, aThousandParallelEntitiesMakeNinetySixBatchesAndTheRestRunHere) {
    std::vector<std::unique_ptr<fake_entity>> all;
    for (int i = 0; i < 1000; ++i) {
        all.push_back(std::make_unique<fake_entity>());
        all.back()->st.parallel.store(1);
        lists->add(all.back()->link());
    }
    frame(16);
    // 96 batches of 8 take 768 entities; the other 232 of the 1000 are updated inside run itself.
    EXPECT_EQ(lists->queued_batches(), 96u);
    EXPECT_EQ(lists->counted_parallel(), 768u);
    EXPECT_EQ(lists->counted_first(), 1000u);
    for (const auto& e : all)
        ASSERT_EQ(e->updates.load(), 1);
}

TEST_F(lists_fixture_mt, anEntityThatStartsItsBatchQueuesItAtOnce) {
    fake_entity a, b;
    a.st.parallel.store(1);
    b.st.parallel.store(1);
    a.starts_now = true;
    lists->add(a.link());
    lists->add(b.link());
    frame(5);
    // Both would fit one batch of 8. Since a starts its batch at once, b needs a second one.
    EXPECT_EQ(lists->queued_batches(), 2u);
    EXPECT_EQ(a.updates.load() + b.updates.load(), 2);
}

TEST_F(lists_fixture_mt, visibleRootsAreQueuedByScaledDistance) {
    struct distance_case {
        // A squared distance: 40000 is 200 units and 75625 is 275. The class in root_flags sits in
        // the top three bits, 6u << 13 being 0xC000.
        float d2;
        uint16_t root_flags;
        bool queued;
    };
    const uint16_t class6 = uint16_t(6u << 13), class7 = uint16_t(7u << 13), class5 = uint16_t(5u << 13);
    // With flags 0 a root is queued at 200 units and not at 275. Classes 6 and 7 are refused at
    // 200 where class 5 passes, class 6 is taken at about 55, and bit 0x40 lets a class 7 root
    // through at 200.
    for (const distance_case c :
         {distance_case{3024, class6, true}, distance_case{75625, 0, false}, distance_case{40000, 0, true},
          distance_case{40000, class6, false}, distance_case{40000, class7, false},
          distance_case{40000, uint16_t(class7 | 0x40), true}, distance_case{40000, class5, true}}) {
        fake_entity root, child;
        root.st.periodic.store(1);
        child.parent = &root;
        root.pos = {std::sqrt(c.d2), 0, 0};
        root.flags = c.root_flags;
        // The renderer saw the child: its root is what gets queued.
        lists->add_seen(child.link());
        frame(50);
        EXPECT_EQ(root.updates.load(), c.queued ? 1 : 0) << c.d2 << " " << c.root_flags;
        EXPECT_EQ(child.updates.load(), 0);
        lists->end_frame();
        g_engine.tasks.run_all();
    }
    // A narrower view scales distances down: the far root comes within reach.
    g_engine.view.vertical_fov = 50.625f / 4.0f;
    fake_entity far_root;
    far_root.st.periodic.store(1);
    // About 316 units, further than the 275 that was refused with the default view.
    far_root.pos = {std::sqrt(100000.0f), 0, 0};
    lists->add_seen(far_root.link());
    frame(60);
    EXPECT_EQ(far_root.updates.load(), 1);
}

TEST_F(lists_fixture_mt, scheduledIntervalsGrowWithDistance) {
    struct interval_case {
        float x;
        uint32_t lo, hi;
    };
    const test_support::random_sequence_scope sequence(7);
    for (const interval_case c : {interval_case{0, 20, 22}, interval_case{1000, 1000, 1100}}) {
        for (int round = 0; round < 20; ++round) {
            fake_entity e;
            e.pos = {c.x, 0, 0};
            lists->schedule(e.link(), 1000);
            EXPECT_EQ(lists->due_of(e.link()), 1001u);
            run(1002);
            ASSERT_EQ(e.updates.load(), 1);
            // Scheduling at 1000 made the entry due at 1001, so the run at 1002 took it and set a
            // new due time counted from 1002: at x = 1000 that is 2002 to 2102, the upper end
            // leaving a tenth for the random part.
            const uint32_t due = lists->due_of(e.link());
            EXPECT_GE(due, 1002 + c.lo) << c.x;
            EXPECT_LE(due, 1002 + c.hi) << c.x;
            lists->unschedule(e.link());
            // 5000 is past the latest due time accepted above, 2102, so this run reaches an entry
            // that is still scheduled. The entity goes out of scope next, and the schedule has to
            // be empty before that.
            run(5000);
            EXPECT_EQ(lists->schedule_size(), 0u);
        }
    }
}

TEST_F(lists_fixture_mt, anEntryDueExactlyNowWaitsForTheNextRun) {
    fake_entity e;
    lists->schedule(e.link(), 100);
    // Scheduled at 100 means due at 101, and a run takes an entry whose due time is strictly below
    // its own: 101 leaves it and 102 takes it.
    run(101);
    EXPECT_EQ(e.updates.load(), 0);
    run(102);
    EXPECT_EQ(e.updates.load(), 1);
}

// Batches on pool workers while another thread keeps requesting updates.
TEST_F(lists_fixture_mt, batchesRunOnWorkersWhileRequestsArrive) {
    std::vector<std::unique_ptr<fake_entity>> all;
    for (int i = 0; i < 300; ++i) {
        all.push_back(std::make_unique<fake_entity>());
        all.back()->st.parallel.store(1);
        all.back()->st.periodic.store(1);
    }
    std::vector<weak_ref> links;
    for (const auto& e : all)
        links.push_back(e->link());
    // Queues each entity once before the race starts; how many more updates the producer causes
    // depends on timing, hence the final check for at least 1.
    for (const weak_ref& l : links)
        lists->add(l);
    g_engine.tasks.start_workers(4);
    std::atomic<int> stop{0}, passes{0};
    std::thread producer([&] {
        while (!stop.load()) {
            for (const weak_ref& l : links)
                lists->request_update(l);
            passes.fetch_add(1);
        }
    });
    for (uint32_t f = 1; f <= 20; ++f) {
        lists->end_frame();
        lists->wait_visual_batches();
        lists->run(f * 16, false, 0);
        // This thread helps with the tasks until the begun jobs have ended, so that the next frame
        // does not start over unfinished ones.
        while (entities.jobs.load() != 0)
            g_engine.tasks.run_one();
    }
    // The frames could be over before the producer finishes a pass; waiting for one makes sure
    // requests were really made.
    while (passes.load() == 0)
        std::this_thread::yield();
    stop.store(1);
    producer.join();
    g_engine.tasks.stop_workers();
    frame(1000);
    for (const auto& e : all)
        EXPECT_GE(e->updates.load(), 1);
}

struct visual_counter {
    std::atomic<int> applied{0};
    void apply() { applied.fetch_add(1); }
};

TEST_F(lists_fixture_mt, visualBatchesAreCountedAndAwaited) {
    struct visual_case {
        uint32_t first, second, batches;
    };
    update_lists& u = g_engine.world_lists;
    u.clear();
    // The batch count is the total divided by 32, rounded up: 0 gives 0, 32 gives 1, 20 + 13 = 33
    // gives 2 and 64 + 36 = 100 gives 4.
    for (const visual_case c : {visual_case{0, 0, 0}, visual_case{1, 0, 1}, visual_case{32, 0, 1},
                                visual_case{20, 13, 2}, visual_case{64, 36, 4}}) {
        visual_counter counter;
        const delegate d = make_member_delegate<&visual_counter::apply>(&counter);
        for (uint32_t i = 0; i < c.first + c.second; ++i)
            u.post_visual(d);
        u.end_frame();
        EXPECT_EQ(u.visual_batches(), c.batches) << c.first;
        u.wait_visual_batches();
        EXPECT_EQ(counter.applied.load(), int(c.first + c.second)) << c.first;
        u.run(0, false, 0);
        g_engine.tasks.run_all();
    }
    u.clear();
}

// One entry's applications, for order and count checks.
struct visual_probe {
    // Left null when several threads apply, because push_back on a shared vector is not
    // synchronised.
    std::vector<uint32_t>* order = nullptr;
    uint32_t index = 0;
    std::atomic<int> applied{0};
    void apply() {
        if (order) order->push_back(index);
        applied.fetch_add(1);
    }
};

// More batches than the urgent ring has slots: a lone waiting thread applies the records in the
// order they were posted (the prefetchers' direction), and the batches take no slot of their own,
// so the push never meets a full ring.
TEST_F(lists_fixture_mt, aLoneWaiterAppliesManyBatchesInOrderWithoutFillingTheRing) {
    constexpr uint32_t entries = (taskpool::urgent_slots + 44) * update_lists::visual_batch_entries;
    std::vector<uint32_t> order;
    order.reserve(entries);
    std::vector<std::unique_ptr<visual_probe>> probes;
    for (uint32_t i = 0; i < entries; ++i) {
        // Held by pointer so that the address inside the delegate stays valid while the vector
        // grows.
        probes.push_back(std::make_unique<visual_probe>());
        probes.back()->order = &order;
        probes.back()->index = i;
        lists->post_visual(make_member_delegate<&visual_probe::apply>(probes.back().get()));
    }
    const uint64_t stalls = g_engine.tasks.stalls();
    lists->end_frame();
    EXPECT_EQ(g_engine.tasks.stalls(), stalls);
    EXPECT_LE(g_engine.tasks.queued(), uint32_t(g_engine.tasks.workers()) + 2);
    lists->wait_visual_batches();
    ASSERT_EQ(order.size(), size_t(entries));
    for (uint32_t i = 0; i < entries; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_EQ(g_engine.tasks.queued(), 0u);
}

// Workers and two waiting threads share the batches: every record once a frame, frame after
// frame, and the count back at 0 when both waits return.
TEST_F(lists_fixture_mt, everyRecordIsAppliedOnceAFrameByWorkersAndBothWaiters) {
    struct share_case {
        uint32_t processors, entries;
    };
    // With 0 processors no workers start and the two waiters do it all; 9000 entries make 282
    // batches, the last with 8 records.
    for (const share_case c : {share_case{0, 1}, share_case{0, 33}, share_case{0, 9000}, share_case{8, 1},
                               share_case{8, 100}, share_case{8, 9000}}) {
        if (c.processors) g_engine.tasks.start_workers(c.processors);
        std::vector<std::unique_ptr<visual_probe>> probes;
        for (uint32_t i = 0; i < c.entries; ++i)
            probes.push_back(std::make_unique<visual_probe>());
        for (int frame = 1; frame <= 8; ++frame) {
            for (const auto& p : probes)
                lists->post_visual(make_member_delegate<&visual_probe::apply>(p.get()));
            lists->end_frame();
            std::thread game([this] { lists->wait_visual_batches(); });
            lists->wait_visual_batches();
            game.join();
            EXPECT_EQ(lists->outstanding.load(), 0);
            // The counters are not reset between frames, so after frame 3 each must be exactly 3;
            // a lost or doubled record shows in the frame where it happens.
            for (uint32_t i = 0; i < c.entries; ++i)
                ASSERT_EQ(probes[i]->applied.load(), frame) << c.processors << " " << c.entries << " " << i;
            lists->run(uint32_t(frame) * 16, false, 0);
            g_engine.tasks.run_all();
        }
        g_engine.tasks.stop_workers();
    }
}

// The frame's visual work goes ahead of urgent work queued before it.
TEST_F(lists_fixture_mt, visualBatchesGoToTheHeadOfTheUrgentRing) {
    update_lists& u = g_engine.world_lists;
    u.clear();
    visual_counter counter;
    const delegate d = make_member_delegate<&visual_counter::apply>(&counter);
    for (int i = 0; i < 40; ++i)
        u.post_visual(d);
    // Static so that a lambda without captures, which converts to a plain function pointer, can
    // reach it; the reset covers a repeated run in one process.
    static std::atomic<int> earlier{0};
    earlier = 0;
    g_engine.tasks.push(task{[](void*) { earlier.fetch_add(1); }, nullptr}, task_urgent);
    u.end_frame();
    ASSERT_EQ(u.visual_batches(), 2u);
    // 40 delegates make two batches, 32 and 8, so two tasks finish them while the one pushed
    // earlier is still waiting.
    ASSERT_TRUE(g_engine.tasks.run_one());
    ASSERT_TRUE(g_engine.tasks.run_one());
    EXPECT_EQ(counter.applied.load(), 40);
    EXPECT_EQ(earlier.load(), 0);
    u.wait_visual_batches();
    g_engine.tasks.run_all();
    EXPECT_EQ(earlier.load(), 1);
    u.run(0, false, 0);
    g_engine.tasks.run_all();
    u.clear();
}

} // namespace
