#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "testing/anim_test_clock.h"
#include "animation/facial/facial_controller.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/spin_lock.h"

namespace {

std::atomic<uint32_t> g_now{1000};
uint32_t test_clock() {
    return g_now.load(std::memory_order_relaxed);
}

// An owner and a frame of the test's own: one lock word, a deferral byte, a pool with a gate.
struct test_services final : skeleton_services {
    std::atomic<uint32_t> lock{0};
    bool forbid = false, visible = true, has_camera = true;
    vec4f camera{0, 0, 0, 1}, position{0, 0, 0, 1};
    taskpool* pool = nullptr;
    std::atomic<int32_t> gate{0};
    std::atomic<int32_t> attached{0};

    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return &lock; }
    bool forbids_deferral(const weak_ref&) override { return forbid; }
    bool owner_visible(const weak_ref&) override { return visible; }
    bool owner_position(const weak_ref&, vec4f& out) override {
        out = position;
        return true;
    }
    bool camera_position(vec4f& out) override {
        out = camera;
        return has_camera;
    }
    void update_attached(const weak_ref&) override { attached.fetch_add(1); }
    taskpool* deferral_pool() override { return pool; }
    void task_begin() override { gate.fetch_add(1); }
    void task_end(uint32_t n) override { gate.fetch_sub(int32_t(n)); }
    uint32_t clock_ms() override { return test_clock(); }
    void motion_started(const weak_ref&) override {}
};

ref_ptr<skeleton> test_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    matrix up = matrix::identity();
    up.m[3][1] = 1.0f;
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("hand", 0, up);
    s->add_locator("loc_hand", 1, matrix::identity());
    skeleton::motion_keys k;
    k.name = "idle";
    k.frames = 30;
    k.flags = motion_flag_looped;
    for (uint32_t i = 0; i < 30; ++i) {
        k.root_q.push_back({0.0f, 0.0f, 0.0f, 1.0f});
        k.root_t.push_back({0.0f, 0.0f, 0.0f});
    }
    s->add_motion(k);
    return s;
}

enum : uint8_t { mode_now = 0, mode_deferred = 1, mode_idle = 2 };

struct schedule : ::testing::Test {
    ref_ptr<skeleton> skel = test_skeleton();
    test_services sv;
    taskpool pool;
    skeleton_instance inst{skel.get()};
    void SetUp() override {
        test_support::set_anim_clock(&test_clock);
        g_now = 1000;
        inst.set_services(&sv);
    }
    void TearDown() override {
        pool.run_all();
        test_support::set_anim_clock(nullptr);
    }
    void animate() {
        simple_skeleton* sk = inst.create_simple_skeleton();
        ASSERT_NE(sk, nullptr);
        ASSERT_NE(sk->play(1, bone_none, skel->find_motion(str_shared("idle")), delegate(), 0, 1.0f, 1000.0f,
                           1000.0f),
                  nullptr);
    }
    void mode(uint8_t m) { inst.update_byte = uint8_t((inst.update_byte & ~7u) | m); }
};

TEST_F(schedule, bonesUpdateOncePerClockValueAndSettleOnceAfterTheAnimationStops) {
    // Each step: advance the clock by dt (0: same frame), play or stop, and the bone updates seen.
    enum action { none, play, stop };
    struct step {
        uint32_t dt;
        action a;
        uint32_t updates; // total after the step
    };
    const step steps[] = {
        {0, none, 1},  // the first update after init runs, from the bind pose
        {16, none, 1}, // nothing animates: settled
        {16, play, 2}, //
        {0, none, 2},  // same clock value: only the finishing step
        {16, none, 3}, //
        {16, stop, 4}, // the animation stopped: one more update
        {16, none, 4}, // and none after it
        {16, none, 4}, //
        {16, play, 5}, // it comes back
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const step& s = steps[i];
        g_now += s.dt;
        if (s.a == play) animate();
        if (s.a == stop) inst.simple()->stop_all();
        inst.update();
        EXPECT_EQ(inst.bone_updates(), s.updates) << "step " << i;
    }
}

TEST_F(schedule, modeTwoNeverUpdatesInTheFrameButAForcedUpdateDoes) {
    animate();
    mode(mode_idle);
    for (int i = 0; i < 3; ++i) {
        g_now += 16;
        inst.update();
    }
    EXPECT_EQ(inst.bone_updates(), 0u);
    inst.update_now("test");
    EXPECT_EQ(inst.bone_updates(), 1u);
    inst.update_now("test"); // the same frame
    EXPECT_EQ(inst.bone_updates(), 1u);
}

TEST_F(schedule, deferredUpdatesRunOnThePoolUnderTheGate) {
    struct row {
        bool forbid;
        bool pool;
        uint32_t after_update; // bone updates right after update()
        int32_t gate;          // the gate then
        uint32_t after_run;    // after the pool ran
        uint8_t bits;          // update_byte bits 3 and 4
    };
    const row rows[] = {
        {false, true, 0, 1, 1, 0x08},  // queued; the gate covers it until it ran
        {true, true, 1, 0, 1, 0x10},   // the owner forbids deferral: at once
        {false, false, 0, 0, 0, 0x08}, // no entity manager: dropped, the bones keep
    };
    for (const row& r : rows) {
        skeleton_instance k(skel.get());
        k.set_services(&sv);
        sv.forbid = r.forbid;
        sv.pool = r.pool ? &pool : nullptr;
        sv.attached = 0;
        k.update_byte = mode_deferred;
        k.update(); // the settling update of a fresh instance: nothing to pose
        sv.attached = 0;
        simple_skeleton* sk = k.create_simple_skeleton();
        ASSERT_NE(sk->play(1, bone_none, 0, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
        const uint32_t before = k.bone_updates();
        g_now += 16;
        k.update();
        EXPECT_EQ(k.bone_updates() - before, r.after_update) << r.forbid << r.pool;
        EXPECT_EQ(sv.gate.load(), r.gate) << r.forbid << r.pool;
        EXPECT_EQ(k.update_byte & 0x18u, r.bits) << r.forbid << r.pool;
        pool.run_all();
        EXPECT_EQ(k.bone_updates() - before, r.after_run) << r.forbid << r.pool;
        EXPECT_EQ(sv.gate.load(), 0) << r.forbid << r.pool;
        // What hangs on the owner follows a deferred update, not an immediate one.
        EXPECT_EQ(sv.attached.load(), r.pool && !r.forbid ? 1 : 0) << r.forbid << r.pool;
    }
}

TEST_F(schedule, releasingControllersOrResettingTakesQueuedUpdatesOffAndLowersTheGate) {
    for (int reset = 0; reset < 2; ++reset) {
        skeleton_instance k(skel.get());
        k.set_services(&sv);
        sv.pool = &pool;
        k.update();
        simple_skeleton* sk = k.create_simple_skeleton();
        ASSERT_NE(sk->play(1, bone_none, 0, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
        k.update_byte = mode_deferred;
        g_now += 16;
        k.update();
        ASSERT_EQ(sv.gate.load(), 1);
        const uint32_t before = k.bone_updates();
        if (reset)
            k.reset();
        else
            k.release_controllers(false);
        EXPECT_EQ(sv.gate.load(), 0) << reset;
        EXPECT_EQ(k.simple(), nullptr);
        pool.run_all();
        EXPECT_EQ(k.bone_updates(), before) << reset;
    }
}

// A face that says whether it ran in full, with a speech sound at a place of its own.
struct test_face final : facial_controller {
    bool busy = true;
    int updates = 0;
    bool last_near = false;
    int sound = 0;
    bool is_busy(bool*) override { return busy; }
    uint32_t update(bool near) override {
        ++updates;
        last_near = near;
        return near ? 7u : 3u;
    }
    void* get_sound() override { return &sound; }
    vec4f speech_position() override { return {1, 2, 3, 1}; }
};

struct test_mover final : anim_sound_mover {
    int moves = 0;
    void* last = nullptr;
    vec4f at{};
    void set_position(void* s, const vec4f& p) override {
        ++moves;
        last = s;
        at = p;
    }
};

TEST_F(schedule, aBusyFaceRunsInFullOnlyCloseByAndCarriesItsSpeechSound) {
    struct row {
        bool visible;
        float distance;
        bool near;
    };
    const row rows[] = {{true, 1.0f, true}, {true, 14.9f, true}, {true, 15.0f, false}, {false, 1.0f, false}};
    test_mover mover;
    anim_set_sound_mover(&mover);
    for (const row& r : rows) {
        skeleton_instance k(skel.get());
        k.set_services(&sv);
        test_face* face = new test_face;
        k.set_facial_controller(face);
        sv.visible = r.visible;
        sv.position = {r.distance, 0, 0, 1};
        mover.moves = 0;
        g_now += 16;
        k.update();
        EXPECT_EQ(face->last_near, r.near) << r.distance;
        EXPECT_EQ(k.facial_flag, r.near ? 7u : 3u) << r.distance;
        EXPECT_EQ(mover.moves, 1) << r.distance;
        EXPECT_EQ(mover.last, &face->sound);
        EXPECT_EQ(mover.at.z, 3.0f);
        // The same frame again: no face update, but the sound still follows.
        k.update();
        EXPECT_EQ(face->updates, 1);
        EXPECT_EQ(mover.moves, 2);
    }
    anim_set_sound_mover(nullptr);
}

// Reads a locator from inside the pose update, on the thread that holds the owner lock.
struct locator_reader final : bone_pose_source {
    skeleton_instance* k = nullptr;
    int reads = 0;
    bool get_bone_pose(uint16_t, matrix&) override {
        matrix m;
        if (k->locator_xform(k->find_locator_id(str_shared("loc_hand")), m)) ++reads;
        return false;
    }
};

TEST_F(schedule, aLocatorQueryInsideABoneUpdateDoesNotBlock) {
    animate();
    locator_reader reader;
    reader.k = &inst;
    ASSERT_TRUE(inst.set_physics_bone(&reader, 1));
    sv.pool = &pool;
    mode(mode_deferred);
    g_now += 16;
    inst.update();
    inst.update();
    pool.run_all();
    EXPECT_EQ(reader.reads, 1);
    EXPECT_EQ(inst.bone_updates(), 1u);
}

TEST(skeleton_schedule_mt, deferredInstancesOnWorkersWhileAnotherThreadReadsLocators) {
    test_support::set_anim_clock(&test_clock);
    ref_ptr<skeleton> skel = test_skeleton();
    taskpool pool;
    pool.start_workers(8); // four workers
    // Owner-less instances share one lock word; each owner here has its own.
    std::vector<test_services> owners(200);
    std::vector<skeleton_instance*> all;
    for (test_services& o : owners) {
        o.pool = &pool;
        skeleton_instance* k = new skeleton_instance(skel.get());
        k->set_services(&o);
        k->update_byte = mode_deferred;
        simple_skeleton* sk = k->create_simple_skeleton();
        ASSERT_NE(sk->play(1, bone_none, 0, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
        all.push_back(k);
    }
    std::atomic<bool> done{false};
    std::atomic<uint32_t> reads{0};
    std::thread reader([&] {
        const uint16_t loc = all[0]->find_locator_id(str_shared("loc_hand"));
        while (!done.load(std::memory_order_acquire))
            for (skeleton_instance* k : all) {
                matrix m;
                if (k->locator_xform(loc, m)) reads.fetch_add(1, std::memory_order_relaxed);
            }
    });
    while (reads.load() == 0)
        std::this_thread::yield();
    for (int frame = 0; frame < 20; ++frame) {
        g_now += 16;
        for (skeleton_instance* k : all)
            k->update();
        pool.drain();
    }
    done.store(true, std::memory_order_release);
    reader.join();
    pool.stop_workers();
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(owners[i].gate.load(), 0);
        EXPECT_EQ(all[i]->bone_updates(), 20u);
        delete all[i];
    }
    EXPECT_GT(reads.load(), 0u);
    test_support::set_anim_clock(nullptr);
}

// The query attached entities make: with a live owner it only tries the owner lock, and while a
// worker poses the bones it reads the slot the worker may be writing. Every locator asked for in a
// frame is batched with the next deferred update, so the slots are written on the workers as the
// reader goes through them.
TEST(skeleton_schedule_mt, deferredInstancesOnWorkersWhileAnotherThreadAsksForTheirLocators) {
    test_support::set_anim_clock(&test_clock);
    ref_ptr<skeleton> skel = test_skeleton();
    taskpool pool;
    pool.start_workers(8); // four workers
    std::vector<test_services> owners(200);
    std::vector<ref_ptr<ref_object>> holders;
    std::vector<skeleton_instance*> all;
    for (test_services& o : owners) {
        o.pool = &pool;
        skeleton_instance* k = new skeleton_instance(skel.get());
        k->set_services(&o);
        holders.emplace_back(new ref_object);
        k->owner.set_object(holders.back().get());
        k->update_byte = mode_deferred;
        simple_skeleton* sk = k->create_simple_skeleton();
        ASSERT_NE(sk->play(1, bone_none, 0, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
        all.push_back(k);
    }
    const uint16_t loc = all[0]->find_locator_id(str_shared("loc_hand"));
    // Every slot holds a matrix before the reader starts (slots begin with the first update).
    g_now += 16;
    for (skeleton_instance* k : all)
        k->update();
    pool.drain();
    for (skeleton_instance* k : all) {
        matrix m;
        ASSERT_TRUE(k->locator_xform(loc, m));
    }
    std::atomic<bool> done{false};
    std::atomic<uint32_t> reads{0}, wrong{0};
    std::thread reader([&] {
        while (!done.load(std::memory_order_acquire))
            for (skeleton_instance* k : all) {
                matrix m;
                if (!k->calc_locator_xform(loc, m)) continue;
                reads.fetch_add(1, std::memory_order_relaxed);
                // The hand never moves: any other matrix is a torn copy.
                if (std::fabs(m.m[3][1] - 1.0f) > 1e-4f || std::fabs(m.m[0][0] - 1.0f) > 1e-4f ||
                    m.m[3][3] != 1.0f)
                    wrong.fetch_add(1, std::memory_order_relaxed);
            }
    });
    while (reads.load() == 0)
        std::this_thread::yield();
    for (int frame = 0; frame < 20; ++frame) {
        g_now += 16;
        for (skeleton_instance* k : all)
            k->update();
        pool.drain();
    }
    done.store(true, std::memory_order_release);
    reader.join();
    pool.stop_workers();
    uint32_t batched = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(owners[i].gate.load(), 0);
        EXPECT_EQ(all[i]->bone_updates(), 21u);
        batched += all[i]->locator_computations() > 1;
        all[i]->owner.reset();
        delete all[i];
    }
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_GT(batched, 0u) << "the workers computed locators the reader asked for";
    test_support::set_anim_clock(nullptr);
}

} // namespace

TEST(skeleton_schedule, aFullRingMakesThePusherRunQueuedUpdates) {
    test_support::set_anim_clock(&test_clock);
    ref_ptr<skeleton> skel = test_skeleton();
    taskpool pool; // no workers: only the pusher can make room
    test_services sv;
    sv.pool = &pool;
    const uint32_t n = taskpool::normal_slots + 8;
    std::vector<skeleton_instance*> all;
    for (uint32_t i = 0; i < n; ++i) {
        skeleton_instance* k = new skeleton_instance(skel.get());
        k->set_services(&sv);
        k->update(); // settled from the bind pose
        ASSERT_NE(k->create_simple_skeleton()->play(1, bone_none, 0, delegate(), 0, 1.0f, 1000.0f, 1000.0f),
                  nullptr);
        k->update_byte = mode_deferred;
        all.push_back(k);
    }
    g_now += 16;
    for (skeleton_instance* k : all)
        k->update();
    EXPECT_GT(pool.stalls(), 0u);
    EXPECT_LE(pool.queued(), taskpool::normal_slots);
    // The pusher ran the oldest updates to make room; the rest run when the pool does.
    EXPECT_EQ(all[0]->bone_updates(), 2u);
    pool.run_all();
    EXPECT_EQ(sv.gate.load(), 0);
    for (skeleton_instance* k : all) {
        EXPECT_EQ(k->bone_updates(), 2u);
        delete k;
    }
    test_support::set_anim_clock(nullptr);
}

namespace {

// What hangs on the owner: following it takes the attached entity's lock, then reads the owner's
// locator, as an entity attached at a locator does.
struct attaching_services final : skeleton_services {
    std::atomic<uint32_t> lock{0};
    std::atomic<uint32_t> child_lock{0};
    skeleton_instance* parent = nullptr;
    taskpool* pool = nullptr;
    std::atomic<int32_t> gate{0};
    std::atomic<int32_t> followed{0};
    std::atomic<uint32_t>* owner_lock(const weak_ref&) override { return &lock; }
    bool forbids_deferral(const weak_ref&) override { return false; }
    bool owner_visible(const weak_ref&) override { return true; }
    bool owner_position(const weak_ref&, vec4f&) override { return false; }
    bool camera_position(vec4f&) override { return false; }
    std::atomic<bool> entered{false};
    void update_attached(const weak_ref&) override {
        entered.store(true);
        owner_lock_scope hold(child_lock);
        matrix m;
        if (parent->locator_xform(parent->find_locator_id(str_shared("loc_hand")), m)) followed.fetch_add(1);
    }
    taskpool* deferral_pool() override { return pool; }
    void task_begin() override { gate.fetch_add(1); }
    void task_end(uint32_t n) override { gate.fetch_sub(int32_t(n)); }
    uint32_t clock_ms() override { return test_clock(); }
    void motion_started(const weak_ref&) override {}
};

} // namespace

TEST(skeleton_schedule_mt, attachedEntitiesFollowAWorkersUpdateWhileTheFrameHoldsThem) {
    test_support::set_anim_clock(&test_clock);
    ref_ptr<skeleton> skel = test_skeleton();
    taskpool pool;
    pool.start_workers(5); // one worker
    attaching_services sv;
    sv.pool = &pool;
    skeleton_instance parent(skel.get());
    sv.parent = &parent;
    parent.set_services(&sv);
    ASSERT_NE(parent.create_simple_skeleton()->play(1, bone_none, 0, delegate(), 0, 1.0f, 1000.0f, 1000.0f),
              nullptr);
    parent.update_byte = mode_deferred;
    const uint16_t loc = parent.find_locator_id(str_shared("loc_hand"));
    for (int frame = 0; frame < 50; ++frame) {
        g_now += 16;
        // The frame thread holds the attached entity while the worker updates the owner.
        const bool held = owner_lock_take(sv.child_lock);
        sv.entered = false;
        parent.update();
        while (!sv.entered.load())
            std::this_thread::yield();
        // The worker waits for the attached entity; the owner's lock must be free meanwhile, or the
        // frame thread's locator query would wait on the worker for ever.
        EXPECT_EQ(sv.lock.load(), 0u) << frame;
        matrix m;
        if (sv.lock.load() == 0) {
            EXPECT_TRUE(parent.locator_xform(loc, m));
        }
        owner_lock_release(sv.child_lock, held);
        while (sv.gate.load() != 0)
            if (!pool.run_one()) std::this_thread::yield();
    }
    pool.stop_workers();
    EXPECT_EQ(sv.followed.load(), 50);
    test_support::set_anim_clock(nullptr);
}

namespace {

// A locator is computed at most once a frame and kept in its slot; every bone update makes the
// slots stale, and the locators asked for in one update are computed with the next one.
TEST_F(schedule, locatorsAreComputedOnceAFrameAndBatchedWithTheNextUpdate) {
    const uint16_t loc = inst.find_locator_id(str_shared("loc_hand"));
    matrix m;
    EXPECT_FALSE(inst.peek_locator_xform(loc, m)) << "never computed";
    EXPECT_FALSE(inst.calc_locator_xform(loc, m)) << "before the first update";
    ASSERT_TRUE(inst.locator_xform(loc, m)) << "computed on the spot before the first update";
    EXPECT_FLOAT_EQ(m.m[3][1], 1.0f);
    animate();
    g_now += 16;
    inst.update();
    const uint32_t base = inst.locator_computations();
    ASSERT_TRUE(inst.locator_xform(loc, m));
    EXPECT_EQ(inst.locator_computations(), base + 1);
    // The bones move within the frame: the slot is current and keeps its matrix.
    matrix moved = inst.bone_matrix(1);
    moved.m[3][1] = 5.0f;
    inst.set_bone_matrix(1, moved);
    ASSERT_TRUE(inst.calc_locator_xform(loc, m));
    EXPECT_FLOAT_EQ(m.m[3][1], 1.0f);
    EXPECT_EQ(inst.locator_computations(), base + 1);
    // The next update computes it in its batch: the query after it computes nothing.
    g_now += 16;
    inst.update();
    EXPECT_TRUE(inst.locator_marked(loc, false));
    EXPECT_EQ(inst.locator_computations(), base + 2);
    ASSERT_TRUE(inst.locator_xform(loc, m));
    EXPECT_FLOAT_EQ(m.m[3][1], 1.0f) << "posed again from the motion";
    EXPECT_EQ(inst.locator_computations(), base + 2);
    // Asked in that frame: in the next batch; then not asked, and out of the one after.
    g_now += 16;
    inst.update();
    EXPECT_TRUE(inst.locator_marked(loc, false));
    EXPECT_EQ(inst.locator_computations(), base + 3);
    g_now += 16;
    inst.update();
    EXPECT_FALSE(inst.locator_marked(loc, false));
    EXPECT_EQ(inst.locator_computations(), base + 3);
}

// A deferred instance answers a stale locator's older matrix at once and leaves it to its update.
TEST_F(schedule, aDeferredInstanceAnswersTheOlderMatrixAndComputesWithItsUpdate) {
    const uint16_t loc = inst.find_locator_id(str_shared("loc_hand"));
    animate();
    sv.pool = &pool;
    g_now += 16;
    inst.update();
    pool.run_all();
    matrix m;
    ASSERT_TRUE(inst.locator_xform(loc, m));
    const uint32_t base = inst.locator_computations();
    mode(mode_deferred);
    g_now += 16;
    inst.update(); // queued; not asked in the previous frame's update
    matrix moved = inst.bone_matrix(1);
    moved.m[3][1] = 7.0f;
    inst.set_bone_matrix(1, moved);
    ASSERT_TRUE(inst.locator_xform(loc, m));
    EXPECT_FLOAT_EQ(m.m[3][1], 1.0f) << "the older matrix";
    EXPECT_EQ(inst.locator_computations(), base);
    EXPECT_TRUE(inst.locator_marked(loc, false));
    pool.run_all();
    EXPECT_EQ(inst.locator_computations(), base + 1) << "computed with the update";
    EXPECT_EQ(sv.gate.load(), 0);
}

// A query that finds the owner lock held by another thread does not wait: it keeps the slot and
// stamps it, so a second query in the frame does not try again.
TEST_F(schedule, aLocatorQueryThatFindsTheLockTakenKeepsTheSlot) {
    ref_ptr<ref_object> holder(new ref_object);
    inst.owner.set_object(holder.get());
    const uint16_t loc = inst.find_locator_id(str_shared("loc_hand"));
    g_now += 16;
    inst.update();
    matrix m;
    ASSERT_TRUE(inst.locator_xform(loc, m));
    // Two frames on it is no longer in a batch.
    for (int i = 0; i < 2; ++i) {
        g_now += 16;
        inst.update_now("test");
    }
    const uint32_t base = inst.locator_computations();
    std::atomic<bool> held{false}, release{false};
    std::thread other([&] {
        bool taken = owner_lock_take(sv.lock);
        held = true;
        while (!release)
            std::this_thread::yield();
        owner_lock_release(sv.lock, taken);
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_TRUE(inst.calc_locator_xform(loc, m));
    EXPECT_TRUE(inst.calc_locator_xform(loc, m));
    release = true;
    other.join();
    EXPECT_EQ(inst.locator_computations(), base);
    inst.owner.reset();
}

} // namespace
