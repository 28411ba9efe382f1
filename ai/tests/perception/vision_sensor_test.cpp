// An NPC's sight: the throttled gather and ray jobs, the ray tests of the vision points with their
// cached blocking triangle, the visibility values and the visual records they write, look
// requests, the queries, and the saved state.
#include "ai/perception/vision_sensor_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "ai/perception/vision_points.h"
#include "ai/perception/vision_world.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/taskpool/taskpool.h"
#include "testing/archive_bytes.h"

namespace {

// A game object reduced to the answers the sight asks for. The tests hold it by value, and the
// sensors know it through weak references, so one that goes out of scope simply reads as gone.
struct v_thing : ref_object {
    vec3f at{0.0f, 0.0f, 0.0f};
    bool alive = true, enemy = false, buddy = false;
    // The player's answer to the alternative-check query (hold 0: not a player).
    uint32_t hold = 0, strict_limit = 0, full_limit = 0;
    // Raised by on_watch_begin and lowered by on_watch_end, so it returns to 0 when each begun
    // watch has been ended.
    int watchers = 0;
    std::vector<vec3f> checked; // the positions it was told it is looked for at
    const base_brain_unit* brain = nullptr;
};

// References made separately for one object share its cell, which is why tests may compare the
// cell of a fresh reference with that of a stored one.
weak_ref ref_of(v_thing& t) {
    weak_ref r;
    r.set_object(&t);
    return r;
}

// Objects in view, a wall at x = wall_x (none at +inf) whose triangle the rays report, urgent
// objects and the visibility notifications.
struct v_world final : vision_world {
    std::vector<v_thing*> in_view;
    std::vector<const v_thing*> urgent;
    uint32_t frame = 1;
    float wall_x = 1e30f;
    taskpool* pool = nullptr;
    // Atomic because the ray tasks may run on several workers at once, and mutable because the
    // interface's calls are const.
    mutable std::atomic<uint32_t> rays{0};
    mutable std::mutex told_lock;
    mutable std::vector<std::string> told;

    void view_volume(const ai_npc&, const vec3f&, const vec3f&, float, float, float,
                     void (*fn)(void*, const weak_ref&), void* context) const override {
        // The whole list is offered whatever the cone and range asked for, so a test decides by
        // itself what is a candidate, and may list an object twice.
        for (v_thing* t : in_view)
            fn(context, ref_of(*t));
    }
    bool pose_point(const weak_ref& o, const vec3f& local, bool, const vec3f* origin,
                    vec3f& out) const override {
        const v_thing* t = o.get<v_thing>();
        if (!t) return false;
        // A given origin replaces the object's own position, which lets the same body points be
        // placed where the object was last seen or heard. The offset is scaled to a tenth, so a
        // unit local vector moves the point by 0.1 m and tested distances stay close to the
        // object's.
        const vec3f base = origin ? *origin : t->at;
        out = base + local * 0.1f;
        return true;
    }
    bool ray_blocked(const ai_npc&, const weak_ref&, const vec3f& from, const vec3f& dir, float length,
                     uint32_t, float (&tri)[3][4]) const override {
        ++rays;
        const vec3f to = from + dir * length;
        // The signs differ when the ends lie on opposite sides of the plane: from x 0 to x 10 with
        // the wall at 5 gives -5 x 5, which is blocked. With the wall at 1e30 both factors are
        // huge and negative, so the product is positive, even as an infinity, and nothing blocks.
        const bool crosses = (from.x - wall_x) * (to.x - wall_x) < 0.0f;
        if (crosses) {
            // One triangle in the wall's plane, large enough to cover the rays of these tests: at
            // y 0 it spans z from -100 to 200. The sensor may keep it and answer a later test from
            // it without coming back here. It is written for a blocked ray and left untouched
            // otherwise.
            const float c[3][3] = {
                {wall_x, -100.0f, -100.0f}, {wall_x, 300.0f, -100.0f}, {wall_x, -100.0f, 300.0f}};
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k)
                    tri[r][k] = c[r][k];
                tri[r][3] = 0.0f;
            }
        }
        return crosses;
    }
    // Defined after v_npc, whose position and direction it reads.
    void eye_pose(const ai_npc& npc, vec3f& position, vec3f& direction, float& extent) const override;
    float eye_extent = 0.5f; // the wider of the box's floor sides
    uint32_t frame_number() const override { return frame; }
    taskpool* tasks() const override { return pool; }
    bool check_priority(const ai_npc&, const weak_ref& o, uint8_t&) const override {
        for (const v_thing* t : urgent)
            if (o.get<v_thing>() == t) return true;
        return false;
    }
    bool is_friend(const ai_npc&, const weak_ref& o) const override {
        const v_thing* t = o.get<v_thing>();
        return t && t->buddy;
    }
    vec3f visual_reference_point(const weak_ref& o) const override {
        const v_thing* t = o.get<v_thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    bool watched_point(const weak_ref& o, uint16_t, vec3f& out) const override {
        const v_thing* t = o.get<v_thing>();
        if (!t) return false;
        out = t->at;
        return true;
    }
    void on_watch_begin(const weak_ref& o) const override {
        if (v_thing* t = o.get<v_thing>()) {
            ++t->watchers;
            told.push_back("watch begin");
        }
    }
    void on_watch_end(const weak_ref& o) const override {
        if (v_thing* t = o.get<v_thing>()) {
            --t->watchers;
            told.push_back("watch end");
        }
    }
    bool alt_check_params(const weak_ref& o, uint32_t& hold, uint32_t& strict,
                          uint32_t& full) const override {
        const v_thing* t = o.get<v_thing>();
        if (!t || !t->hold) return false;
        hold = t->hold;
        strict = t->strict_limit;
        full = t->full_limit;
        return true;
    }
    void on_checked_position(const ai_npc&, const weak_ref& o, const vec3f& p) const override {
        if (v_thing* t = o.get<v_thing>()) t->checked.push_back(p);
    }
    void on_visible_change(const ai_npc&, const weak_ref&, bool visible) const override {
        // In the threaded test several NPCs' passes report at the same time into this one list.
        std::lock_guard<std::mutex> hold(told_lock);
        told.push_back(visible ? "sees" : "loses");
    }
    float lum = 1.0f;
    float light_level(const weak_ref&, const vec3f&, uint8_t) const override { return lum; }
    // One report of a value that became full: the time and the number of passes it took, and the
    // distance and light at that moment.
    struct growth {
        uint32_t ms, passes;
        float distance, light;
    };
    mutable std::vector<growth> grown;
    void on_visibility_full(const ai_npc&, const weak_ref&, uint32_t ms, uint32_t passes, float distance,
                            float light) const override {
        grown.push_back({ms, passes, distance, light});
    }
};

// Holds a pointer and not a time, so the squad reads the same clock the test advances; it must be
// set before the registry uses it.
struct v_clock final : ai_group_world {
    uint32_t* now = nullptr;
    uint32_t now_ms() const override { return *now; }
};

// Plays both the NPC and its memory world and returns itself as the latter, so the sensor's own
// passes and those built by the fixture ask the same object.
struct v_npc final : ai_npc, memory_world {
    uint32_t* now = nullptr;
    vec3f at{0.0f, 0.0f, 0.0f};
    vec3f dir{0.0f, 0.0f, 1.0f};
    v_thing self;
    v_world* world = nullptr;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    // A weak reference needs a non-const object, while the interface's call is const.
    weak_ref ai_self() const override { return ref_of(const_cast<v_thing&>(self)); }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return dir; }
    uint32_t ai_clock_ms() const override { return *now; }
    const memory_world* ai_memory_world() const override { return this; }
    const vision_world* ai_vision_world() const override { return world; }
    bool object_alive(const weak_ref& o) const override {
        const v_thing* t = o.get<v_thing>();
        return t && t->alive;
    }
    vec3f object_position(const weak_ref& o) const override {
        const v_thing* t = o.get<v_thing>();
        return t ? t->at : vec3f{0.0f, 0.0f, 0.0f};
    }
    bool is_enemy(const ai_npc&, const weak_ref& o) const override {
        const v_thing* t = o.get<v_thing>();
        return t && t->enemy;
    }
    bool is_friend(const ai_npc&, const weak_ref& o) const override {
        const v_thing* t = o.get<v_thing>();
        return t && t->buddy;
    }
    const base_brain_unit* brain_of(const weak_ref& o) const override {
        const v_thing* t = o.get<v_thing>();
        return t ? t->brain : nullptr;
    }
};

void v_world::eye_pose(const ai_npc& npc, vec3f& position, vec3f& direction, float& extent) const {
    // The cast relies on each NPC in these tests being a v_npc.
    const auto& n = static_cast<const v_npc&>(npc);
    position = n.at;
    direction = n.dir;
    extent = eye_extent;
}

// Four NPCs of one squad on one clock, their jobs run on the calling thread.
struct vision_fixture : ::testing::Test {
    static constexpr int count = 4;
    uint32_t now = 100000;
    v_clock clock;
    v_world world;
    ai_groups registry;
    v_npc npc[count];
    ai_brain_unit brain[count];
    void SetUp() override {
        // The throttle is one instance for the whole process: spent tokens and waiting sensors of
        // an earlier test would otherwise decide who may start a job in this one.
        vision_throttle::instance().reset();
        clock.now = &now;
        registry.set_world(&clock);
        for (int i = 0; i < count; ++i) {
            npc[i].now = &now;
            npc[i].world = &world;
            // One centimetre apart, so the four have nearly the same view and a wall hides the
            // same things from each.
            npc[i].at = {float(i) * 0.01f, 0.0f, 0.0f};
            // The order matters: the brain needs its NPC before it can join, and joining goes by
            // the group name. Joining in index order gives NPC 0 the member bit 1, which later
            // tests count on.
            brain[i].attach(&npc[i]);
            brain[i].group_name = str_shared("squad");
            ASSERT_TRUE(brain[i].join_group(registry));
        }
    }
    void TearDown() override {
        for (ai_brain_unit& b : brain) {
            // Detaching comes first because it waits for the sensor's running jobs, which may
            // still use the squad's shared store.
            b.memory.detach();
            b.leave_group();
        }
        vision_throttle::instance().reset();
    }
    vision_sensor& eyes(int i) { return *brain[i].memory.vision(); }
    // The inputs of one sight pass, for tests that call the points directly without the scheduler.
    // The time is copied, so advancing the clock afterwards does not reach a pass already built. A
    // cone cosine of 0.5 is 60 degrees to either side of the direction.
    vision_pass pass(int i) {
        vision_pass p;
        p.npc = &npc[i];
        p.world = &world;
        p.memory = &npc[i];
        p.eye = npc[i].at;
        p.direction = npc[i].dir;
        p.near_radius = 1.0f;
        p.cone_cos = 0.5f;
        p.now = now;
        return p;
    }
    // One working point of the object in the first NPC's set.
    vision_point& point_of(v_thing& t) {
        vision_points& vp = eyes(0).points;
        vision_point* pt = vp.working().emplace_back();
        pt->object = ref_of(t);
        return *pt;
    }
};

// ---- scheduling --------------------------------------------------------------------------------------

TEST_F(vision_fixture, threeRayJobsDueInOneFrameStartTwoAndTheThirdGoesFirstNextFrame) {
    for (int i = 0; i < count; ++i) {
        // A due time of 0xFFFFFFFF is never reached and 0 is long past at the clock's 100000, so
        // just the ray job is wanted.
        eyes(i).due_gather = 0xFFFFFFFFu;
        eyes(i).due_rays = 0;
    }
    for (int i = 0; i < 3; ++i)
        eyes(i).schedule();
    EXPECT_EQ(eyes(0).ray_jobs, 1u);
    EXPECT_EQ(eyes(1).ray_jobs, 1u);
    EXPECT_EQ(eyes(2).ray_jobs, 0u) << "two ray jobs a frame";
    EXPECT_EQ(vision_throttle::instance().waiting(false), 1u);
    // Next frame the fourth NPC takes a token, but the waiting one is served instead of it.
    world.frame = 2;
    eyes(3).schedule();
    EXPECT_EQ(eyes(2).ray_jobs, 1u) << "the waiting sensor starts first";
    EXPECT_EQ(eyes(3).ray_jobs, 0u);
    // The budget of two has a place left in this frame, yet one call starts one job at the most:
    // the fourth's turn went to the third, and the fourth takes over its place in the queue.
    EXPECT_EQ(vision_throttle::instance().waiting(false), 1u) << "the fourth waits in its place";
}

// A sight switched off spends none of the frame's two ray jobs: neither by its own call nor by
// its place in the ring, which it held from before it went off.
TEST_F(vision_fixture, aSightSwitchedOffTakesNoneOfTheFramesJobs) {
    // The expected jobs cover two frames. With all on, 0 and 1 start, 2 and 3 wait, and the
    // fourth's call in the next frame serves 2. With 0 off, 1 and 2 start, and 3 is the first
    // waiting. With 2 off while it waits, its place is passed over and 3 is served.
    struct row {
        const char* what;
        int off_before;  // switched off before the first frame's calls, or -1
        int off_waiting; // switched off while waiting in the ring, or -1
        uint32_t jobs[count];
    } rows[] = {
        {"all on", -1, -1, {1, 1, 1, 0}},
        {"the first off", 0, -1, {0, 1, 1, 1}},
        {"the third off while it waits", -1, 2, {1, 1, 0, 1}},
    };
    uint32_t frame = 1;
    for (const row& c : rows) {
        vision_throttle::instance().reset();
        // The job counters run on through the rows, so each row compares differences.
        uint32_t before[count];
        for (int i = 0; i < count; ++i) {
            before[i] = eyes(i).ray_jobs;
            eyes(i).vision_enabled = i != c.off_before;
            eyes(i).due_gather = 0xFFFFFFFFu;
            eyes(i).due_rays = 0;
        }
        world.frame = frame;
        for (int i = 0; i < count; ++i)
            eyes(i).schedule();
        if (c.off_waiting >= 0) eyes(c.off_waiting).vision_enabled = false;
        // Next frame the fourth calls: the one waiting longest is served first, unless off.
        world.frame = frame + 1;
        eyes(3).schedule();
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(eyes(i).ray_jobs - before[i], c.jobs[i]) << c.what << ", NPC " << i;
        // Each row uses two new frame numbers, since a sensor that already started a job in a
        // frame gets no other in it.
        frame += 2;
    }
}

TEST_F(vision_fixture, sensorsDueEveryFrameAllTakeTurnsWhateverTheirOrder) {
    // More sensors due each frame than the budget: the first ones of each frame give their turns to
    // the waiting ones, and get theirs in the frames after.
    for (uint32_t frame = 2; frame < 14; ++frame) {
        // Making all four due again before each call is the worst case for the order: without the
        // queue, 0 and 1 would take both jobs of each frame and 2 and 3 would never start.
        world.frame = frame;
        for (int i = 0; i < count; ++i) {
            eyes(i).due_gather = 0xFFFFFFFFu;
            eyes(i).due_rays = 0;
            eyes(i).schedule();
        }
    }
    // Twelve frames of two jobs are 24, or 6 for each of the four when shared evenly; 4 leaves
    // room for the first and last frames.
    for (int i = 0; i < count; ++i)
        EXPECT_GE(eyes(i).ray_jobs, 4u) << "NPC " << i << " of " << count;
}

TEST_F(vision_fixture, aSensorAskedTwiceInAFrameStartsOneJob) {
    eyes(0).due_gather = 0;
    eyes(0).due_rays = 0;
    eyes(0).schedule();
    // The gather made the rays due; the same frame still starts nothing more.
    eyes(0).due_rays = 0;
    eyes(0).schedule();
    // The sum is tested because the limit is one job per sensor and frame, whichever kind comes
    // first.
    EXPECT_EQ(eyes(0).gather_jobs + eyes(0).ray_jobs, 1u);
    world.frame = 2;
    eyes(0).schedule();
    EXPECT_EQ(eyes(0).ray_jobs, 1u) << "the next frame runs the ray job";
}

TEST_F(vision_fixture, periodsOfAMinimumUpdateOf400AndDivisor4) {
    vision_sensor& s = eyes(0);
    s.parameters.min_update = 400;
    s.parameters.schedule_divisor = 4;
    uint32_t ray_lo = ~0u, ray_hi = 0, gather_lo = ~0u, gather_hi = 0;
    // Even rounds make the gather due and odd rounds the rays, so each kind gets 200 draws of its
    // random period.
    for (uint32_t k = 0; k < 400; ++k) {
        world.frame = 10 + k;
        s.due_gather = (k & 1) ? 0xFFFFFFFFu : 0u;
        s.due_rays = (k & 1) ? 0u : 0xFFFFFFFFu;
        // Returns the spent tokens, so that the throttle refuses none of the 400 calls.
        vision_throttle::instance().reset();
        s.schedule();
        if (k & 1) {
            ray_lo = std::min(ray_lo, s.period_rays);
            ray_hi = std::max(ray_hi, s.period_rays);
            // A job that starts clears its own due time and sets the other kind's: rays plan the
            // next gather, and a gather plans the next rays. Leaving its own time in place would
            // start the same job again in the next frame.
            EXPECT_EQ(s.due_rays, 0xFFFFFFFFu);
            EXPECT_GT(s.due_gather, now);
        } else {
            gather_lo = std::min(gather_lo, s.period_gather);
            gather_hi = std::max(gather_hi, s.period_gather);
            EXPECT_EQ(s.due_gather, 0xFFFFFFFFu);
        }
    }
    // Both periods spread over 400 ms, and the gather's lies 200 ms later. A period of 0 does not
    // occur, so a planned job never falls due at the very moment it is planned.
    EXPECT_GE(ray_lo, 1u);
    EXPECT_LE(ray_hi, 400u);
    EXPECT_GE(gather_lo, 201u);
    EXPECT_LE(gather_hi, 600u);
    EXPECT_GT(ray_hi - ray_lo, 300u) << "the jitter spreads over 400 ms";
}

// ---- the visibility pass ---------------------------------------------------------------------------

TEST_F(vision_fixture, anObjectDeletedWhileNotYetVisibleIsDroppedNextPass) {
    vision_sensor& s = eyes(0);
    // On the heap so that the test can end its life while the sensor's entry still refers to it.
    auto* gone = new v_thing;
    v_thing stays;
    EXPECT_GT(s.add_visibility(ref_of(*gone), 0, 0.1f, 10.0f), 0.0f);
    s.add_visibility(ref_of(stays), 0, 0.1f, 10.0f);
    ASSERT_EQ(s.not_yet_visible.size(), 2u);
    delete gone;
    // The pass drops entries whose weak reference has gone empty; kept, they would pile up with
    // nothing left to raise or lower them.
    s.update(100);
    ASSERT_EQ(s.not_yet_visible.size(), 1u);
    EXPECT_EQ(s.not_yet_visible[0].object.get<v_thing>(), &stays);
    EXPECT_EQ(s.add_visibility(weak_ref(), 0, -1.0f, 10.0f), 0.0f) << "a decay creates no entry";
    EXPECT_EQ(s.not_yet_visible.size(), 1u);
}

TEST_F(vision_fixture, anExpiredRecordLosesThisMembersFiveBitsOnly) {
    v_thing t;
    group_memory& g = *brain[0].memory.squad_memory();
    visual_memory_record& r = g.visual1.records[0];
    r.obj = ref_of(t);
    // Valid until the present moment already counts as expired, so the clock need not move.
    r.valid_time = now;
    // Bits 0 and 1 stand for two members of the squad. The record is shared, so clearing a whole
    // mask on one member's expiry would make the other forget the object too.
    r.owner_mask = r.squad_mask = r.los_mask = r.visible_mask = r.visible_strict_mask = 0x3u;
    const uint32_t mine = eyes(0).member_bit;
    ASSERT_EQ(mine, 1u);
    eyes(0).update(100);
    for (uint32_t m : {r.owner_mask, r.squad_mask, r.los_mask, r.visible_mask, r.visible_strict_mask})
        EXPECT_EQ(m, 0x2u) << "the other member's bit stays";
}

TEST_F(vision_fixture, aVisibleObjectReachesTheRecordsOnceItsValueIsFull) {
    v_thing t;
    t.at = {0.0f, 0.0f, 0.5f}; // nearer than the minimum distance: full at once
    world.in_view = {&t};
    vision_sensor& s = eyes(0);
    const vision_pass p = pass(0);
    // The path from the world to the records: gather lists the candidates, refresh makes points of
    // them, spends one ray and publishes, and update raises the values from the published points.
    // With no task pool set, all of it has run when the calls return.
    ASSERT_TRUE(s.points.gather(p, 30.0f, 3.0f, 2.0f));
    s.points.refresh(p, 1);
    ASSERT_EQ(s.points.published().size(), 1u);
    EXPECT_EQ(s.update(300), 1u) << "sight is on";
    EXPECT_EQ(world.told, std::vector<std::string>{"sees"});
    // The bit of NPC 0, the one member whose sight was updated.
    EXPECT_EQ(s.visible_bits(ref_of(t)), 1u);
    EXPECT_EQ(s.visibility_level(ref_of(t), nullptr), 4);
    EXPECT_TRUE(s.visible_within(ref_of(t), 0));
}

TEST_F(vision_fixture, aCrowdInViewKeepsOneEntryEachAndEveryOneGrowsAlike) {
    // More points than the entries' index holds at first, the last one also tracked at its
    // alternative point (a second entry of the same object).
    std::vector<v_thing> crowd(60);
    vision_sensor& s = eyes(0);
    for (v_thing& t : crowd) {
        t.at = {0.0f, 0.0f, 5.0f};
        // The points are published by hand, already clear, so the test needs no rays and exercises
        // just the lookup of entries during a pass.
        vision_point* pt = s.points.published().emplace_back();
        pt->object = ref_of(t);
        pt->flags = vp_los | vp_visible;
        pt->time = now;
        pt->wpoint = t.at;
    }
    // The second argument tells the entry for the object's alternative point from the one for the
    // object itself, so this adds an entry that the passes must not mix up with the first.
    s.add_visibility(ref_of(crowd.back()), 1, 0.5f, 10.0f);
    for (int pass = 0; pass < 3; ++pass) {
        s.update(100);
        now += 100;
    }
    // 60 objects and the one extra entry make 61. A lookup that failed after the index grew would
    // add duplicates, and the affected objects would also fall behind in value.
    ASSERT_EQ(s.not_yet_visible.size(), crowd.size() + 1);
    float first = 0.0f;
    ASSERT_TRUE(s.visibility_value(ref_of(crowd[0]), first));
    EXPECT_GT(first, 0.0f);
    // Each object stands at the same place under the same light, so any difference would come from
    // being skipped or counted twice.
    for (v_thing& t : crowd) {
        float v = -1.0f;
        ASSERT_TRUE(s.visibility_value(ref_of(t), v));
        EXPECT_FLOAT_EQ(v, first);
    }
}

TEST_F(vision_fixture, visibilityGrowsOverPassesFasterWhenNearAndLitAndIsToldOnceFull) {
    struct growth_case {
        float distance, light;
    };
    // Nearer than the minimum distance, then near and lit, near and dimmer, farther and lit.
    const growth_case cases[] = {{0.5f, 1.0f}, {5.0f, 1.0f}, {5.0f, 0.8f}, {10.0f, 1.0f}};
    std::vector<uint32_t> passes;
    vision_sensor& s = eyes(0);
    // A sight that needs many passes of a lit object in plain view: dim light gains nothing.
    vision_parameters q = s.parameters;
    q.range = 70.0f;
    q.vis_threshold = 100.0f;
    q.luminocity_fac = 0.25f;
    q.luminocity_factor = 0.0f;
    q.min_threshold = 0.1f;
    q.decrease_value = 0.1f;
    q.lum_min_distance = 0.1f;
    q.light_alert_threshold = 20.0f;
    // The same values go into each copy: with a different destination or set, the passes would
    // blend the sight away from what is being measured.
    s.parameters = s.destination = s.sets[0] = s.sets[1] = s.sets[2] = q;
    for (const growth_case& c : cases) {
        v_thing t;
        t.at = {0.0f, 0.0f, c.distance};
        world.in_view = {&t};
        world.lum = c.light;
        world.grown.clear();
        const vision_pass p = pass(0);
        ASSERT_TRUE(s.points.gather(p, 70.0f, 3.0f, 2.0f));
        s.points.refresh(p, 1);
        // Stops at the first report. The bound of 400 passes keeps a value that never fills from
        // hanging the test; the size test below then fails.
        for (uint32_t i = 0; i < 400 && world.grown.empty(); ++i) {
            s.update(300);
            now += 300;
        }
        ASSERT_EQ(world.grown.size(), 1u) << "at " << c.distance << " m, light " << c.light;
        const v_world::growth& g = world.grown[0];
        // The pass that first raises the value counts as time 0: full at once is 1 pass and 0 ms,
        // and full on the fourth pass is 900 ms.
        EXPECT_EQ(g.ms, (g.passes - 1) * 300) << "the first raising pass starts the clock";
        EXPECT_NEAR(g.distance, c.distance, 0.2f);
        EXPECT_FLOAT_EQ(g.light, c.light);
        passes.push_back(g.passes);
        // Full and staying full is told once.
        s.update(300);
        EXPECT_EQ(world.grown.size(), 1u);
        s.points.working().clear();
        s.points.refresh(p, 1);
        s.update(300);
    }
    EXPECT_EQ(passes[0], 1u) << "nearer than the minimum distance is full at once";
    EXPECT_GT(passes[1], 1u) << "beyond it the value grows over passes";
    EXPECT_LT(passes[1], passes[2]) << "a lit object is seen sooner";
    EXPECT_LT(passes[1], passes[3]) << "a near object is seen sooner";
}

TEST_F(vision_fixture, bestTargetKindOneIgnoresFriendsAndScoresBySineSquaredDistance) {
    v_thing foe, buddy, other;
    foe.enemy = true;
    foe.at = {3.0f, 0.0f, 10.0f};
    buddy.buddy = true;
    buddy.at = {0.0f, 0.0f, 10.0f};
    other.at = {0.0f, 0.0f, 5.0f};
    vision_sensor& s = eyes(0);
    // The order matters: buddy and other lie exactly on the axis and tie at 0, and kind 0 is
    // expected to keep the first of them.
    for (v_thing* t : {&buddy, &other, &foe}) {
        vision_point* e = s.visible.emplace_back();
        e->object = ref_of(*t);
        e->flags = vp_visible | vp_los;
    }
    struct row {
        uint8_t kind;
        const v_thing* want;
    } rows[] = {{1, &foe}, {2, &buddy}, {0, &buddy}};
    // Kind 1 must pass over other as well as the friend. Both would beat the foe, which stands 3 m
    // off the axis, so picking the foe shows that neither was allowed to compete.
    for (const row& r : rows) {
        weak_ref out;
        vec3f at{0.0f, 0.0f, 0.0f};
        float score = 0.0f;
        EXPECT_TRUE(s.best_target({0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, 1e9f, out, at, score, r.kind));
        EXPECT_EQ(out.get<v_thing>(), r.want) << int(r.kind);
    }
    weak_ref out;
    vec3f at;
    float score = 0.0f;
    // Looking along x, each of the three stands well off the axis and scores above 0.01. A search
    // that finds nothing must leave the output reference empty.
    EXPECT_FALSE(s.best_target({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 0.01f, out, at, score, 1))
        << "nothing scores below a tiny limit";
    EXPECT_FALSE(out.cell());
}

// ---- ray tests -------------------------------------------------------------------------------------

TEST_F(vision_fixture, nearerThanTheNearRadiusIsVisibleWithoutARayWhateverTheCone) {
    v_thing t;
    t.at = {0.0f, 0.0f, -0.5f}; // behind the eyes
    vision_point& pt = point_of(t);
    // Straight behind has a cosine of -1, far outside the cone's 0.5. Being 0.5 m away, within the
    // radius of 1, is enough by itself, and it counts as a clear test with a fresh time.
    eyes(0).points.test_point(pt, false, pass(0));
    EXPECT_EQ(world.rays.load(), 0u);
    EXPECT_EQ(pt.flags & (vp_los | vp_visible), vp_los | vp_visible);
    EXPECT_EQ(pt.time, now);
}

// A sensor's ray job takes the NPC's own width for its near radius: what stands closer behind it
// is seen, what stands farther back is not.
TEST_F(vision_fixture, theRayJobsNearRadiusIsTheWidthOfTheNpcsBox) {
    struct row {
        float extent, behind;
        bool seen;
    } rows[] = {{0.5f, 0.4f, true}, {0.5f, 0.7f, false}, {0.8f, 0.7f, true}};
    for (const row& r : rows) {
        // The radius comes from the world's eye pose when the sensor builds its own pass: 0.7 m
        // behind is out of sight for a width of 0.5 and seen with 0.8.
        world.eye_extent = r.extent;
        v_thing t;
        t.at = {0.0f, 0.0f, -r.behind};
        vision_point& pt = point_of(t);
        eyes(0).due_gather = 0xFFFFFFFFu;
        eyes(0).due_rays = 0;
        // A new frame for each row, or the sensor's one job per frame would already be spent.
        ++world.frame;
        eyes(0).schedule();
        EXPECT_EQ((pt.flags & vp_visible) != 0, r.seen) << r.extent << " " << r.behind;
        // The object ends with this round, and its point must not stand in the way of the next
        // row's.
        eyes(0).points.working().clear();
    }
}

TEST_F(vision_fixture, theStrictPhaseNeedsASecondVisibleTestAndABlockClearsItsOwnBits) {
    v_thing t;
    t.at = {0.0f, 0.0f, 10.0f};
    vision_point& pt = point_of(t);
    vision_points& vp = eyes(0).points;
    const vision_pass p = pass(0);
    // How the bits move: a clear test sets los and visible, and a visible point is next tested in
    // the strict phase. A clear strict test adds strict visible, while a blocked one takes away
    // that bit alone. From the strict phase without strict visible, the next test goes back to the
    // stored point, and a block there clears los and visible. One blocked ray therefore does not
    // lose an object that was just seen.
    struct step {
        const char* what;
        float wall;
        uint32_t want; // los, visible, strict visible, strict phase
    } steps[] = {
        {"first clear test", 1e30f, vp_los | vp_visible},
        {"second clear test, strict", 1e30f, vp_los | vp_visible | vp_strict_visible | vp_strict_phase},
        {"blocked in the strict phase", 5.0f, vp_los | vp_visible | vp_strict_phase},
        {"strict, not strict-visible: back to the stored point", 1e30f, vp_los | vp_visible},
        {"a visible point's next test is strict: blocked", 5.0f, vp_los | vp_visible | vp_strict_phase},
        {"blocked outside the strict phase", 5.0f, 0},
    };
    // The flags also carry the point's age and other bits, so just these four are compared.
    const uint32_t bits = vp_los | vp_visible | vp_strict_visible | vp_strict_phase;
    for (const step& s : steps) {
        // A wall crosses the line of sight when its plane lies between the eye (x 0) and the point.
        world.wall_x = s.wall;
        if (s.wall < 1e29f) {
            // At x 10 the point lies behind the wall at 5, seen from the eye at 0.
            t.at.x = 10.0f;
        } else {
            t.at.x = 0.0f;
            // Empties the remembered triangle, so that a clear step does not depend on what the
            // blocked step before it left behind.
            for (auto& r : pt.blocker)
                for (float& c : r)
                    c = 0.0f;
        }
        vp.test_point(pt, false, p);
        EXPECT_EQ(pt.flags & bits, s.want) << s.what;
    }
}

TEST_F(vision_fixture, aCrowdOfferedTwiceIsGatheredOnceAndARefreshKeepsOnlyThePointsStillInView) {
    // Past the candidates' inline entries and the index's first table; each object offered twice.
    std::vector<v_thing> crowd(120);
    // Ten to a row, one metre apart. The division is a whole-number one, giving each ten objects a
    // row of their own from z 5 on.
    for (uint32_t i = 0; i < crowd.size(); ++i)
        crowd[i].at = {float(i % 10), 0.0f, 5.0f + float(i / 10)};
    world.in_view.clear();
    // 160 offers of 80 different objects, so the gather has to recognise the second round.
    for (int twice = 0; twice < 2; ++twice)
        for (uint32_t i = 0; i < 80; ++i)
            world.in_view.push_back(&crowd[i]);
    vision_points& vp = eyes(0).points;
    // Points of the last pass: 40 to 119, each marked by its time; 80 to 119 are out of view now.
    for (uint32_t i = 40; i < 120; ++i) {
        vision_point* pt = vp.published().emplace_back();
        pt->object = ref_of(crowd[i]);
        // Marks of 1040 to 1119 can be neither 0, the time of a new point, nor the clock's 100000,
        // which a ray test writes. The mark thus shows whether the old point was carried over.
        pt->time = 1000u + i;
    }
    const vision_pass p = pass(0);
    ASSERT_TRUE(vp.gather(p, 70.0f, 3.0f, 2.0f));
    ASSERT_EQ(vp.candidate_list().size(), 80u);
    for (uint32_t i = 0; i < 80; ++i)
        ASSERT_EQ(vp.candidate_list()[i].get<v_thing>(), &crowd[i]) << "in the order first offered";
    // Merges the candidates with the last pass's points: 40 to 79 are in both and keep their
    // state, 0 to 39 are new, and 80 to 119 have no candidate any more and go.
    vp.refresh(p, 1);
    ASSERT_EQ(vp.working().size(), 80u);
    std::vector<int> seen(crowd.size(), 0);
    uint32_t kept = 0;
    for (const vision_point& pt : vp.working()) {
        // The object's index in the crowd, from its address; this works because the objects lie in
        // one vector that no longer grows.
        const auto i = uint32_t(pt.object.get<v_thing>() - crowd.data());
        ASSERT_LT(i, 80u) << "a point out of view is dropped";
        ++seen[i];
        // The pass's one ray may have tested a point and written its time.
        if (i >= 40 && pt.time == 1000u + i) ++kept;
        if (i < 40) {
            EXPECT_TRUE(pt.time == 0 || pt.time == now) << "a new point starts unseen";
        }
    }
    for (uint32_t i = 0; i < 80; ++i)
        EXPECT_EQ(seen[i], 1) << i;
    // Of the 40 points carried over, each one chosen for a ray may have had its time rewritten, so
    // that many marks may be missing.
    EXPECT_GE(kept, 40u - vp.selected_count()) << "points still in view keep their state";
}

TEST_F(vision_fixture, aStillHiddenObjectIsBlockedByItsCachedTriangleWithoutAQuery) {
    v_thing t;
    t.at = {10.0f, 0.0f, 10.0f};
    world.wall_x = 5.0f;
    vision_point& pt = point_of(t);
    vision_points& vp = eyes(0).points;
    // The ray from x 0 to x 10 meets the wall at x 5, inside the reported triangle. This first
    // test has to ask the world, and the triangle it gets back is stored in the point.
    vp.test_point(pt, false, pass(0));
    EXPECT_EQ(world.rays.load(), 1u);
    EXPECT_EQ(pt.flags & vp_los, 0u);
    // Neither end moves, so the line still crosses the stored triangle, and five more tests cost
    // no query. This is what keeps objects that stay hidden cheap.
    for (int k = 0; k < 5; ++k)
        vp.test_point(pt, false, pass(0));
    EXPECT_EQ(world.rays.load(), 1u) << "the remembered triangle answers";
    EXPECT_EQ(vp.physics_queries, 1u);
}

TEST_F(vision_fixture, fivePointsOneRayAndOneUrgentObjectRunTwoTestsUrgentFirst) {
    v_thing t[5];
    vision_points& vp = eyes(0).points;
    for (int i = 0; i < 5; ++i) {
        t[i].at = {0.0f, 0.0f, 5.0f + float(i)};
        vision_point& pt = point_of(t[i]);
        // The low bits of the flags are the age, so the points start at ages 10 to 14 and t[4] has
        // waited longest.
        pt.flags = uint32_t(10 + i); // ages
    }
    world.urgent = {&t[1]};
    vp.schedule_rays(pass(0), 1, nullptr);
    // The urgent object is tested in addition to the one ray allowed, so it does not take the turn
    // of the oldest point.
    ASSERT_EQ(vp.selected_count(), 2u);
    EXPECT_EQ(vp.selected_priority(0), 201);
    EXPECT_EQ(vp.working()[uint32_t(vp.selected_index(0))].object.get<v_thing>(), &t[1]);
    EXPECT_EQ(vp.working()[uint32_t(vp.selected_index(1))].object.get<v_thing>(), &t[4]) << "the oldest next";
    // With no pool, the tasks ran inside the call, so the counts and the published set can be read
    // at once.
    EXPECT_EQ(world.rays.load(), 2u);
    EXPECT_EQ(vp.published().size(), 5u) << "the last task publishes";
    // The tested points' ages start again, the others grew by one.
    EXPECT_EQ(vp.working()[uint32_t(vp.selected_index(0))].age(), 0);
    EXPECT_EQ(vp.working()[0].age(), 11);
}

TEST_F(vision_fixture, aRepeatingLookRequestFiresEveryPassAnOtherOnce) {
    v_thing t;
    t.at = {0.0f, 0.0f, 5.0f};
    vision_points& vp = eyes(0).points;
    vision_point* pub = vp.published().emplace_back();
    pub->object = ref_of(t);
    // A clear line is enough here: the request's own distance and cosine limits are met by an
    // object 5 m straight ahead.
    pub->flags = vp_los;
    int fired_repeat = 0, fired_once = 0;
    for (uint32_t repeat : {1u, 0u}) {
        u_vector<look_request> requests;
        look_request* r = requests.emplace_back();
        r->object = ref_of(t);
        r->max_distance = 10.0f;
        r->min_cos = 0.5f;
        // Seconds, while the passes count milliseconds: passes of 100 ms add up to 0.1, 0.2 and
        // 0.3, so the third is the first to reach 0.25. Of five passes, the third, fourth and
        // fifth fire for a repeating request, and the third alone for the other, which is then
        // removed.
        r->required = 0.25f;
        r->repeat = repeat;
        int& counter = repeat ? fired_repeat : fired_once;
        r->callback = {[](void* c) { ++*static_cast<int*>(c); }, &counter};
        for (int k = 0; k < 5; ++k) {
            u_vector<look_callback> out;
            // Due callbacks are collected and not called, so the caller chooses the thread they
            // run on.
            vp.process_look_requests(pass(0), requests, out, 100);
            for (const look_callback& c : out)
                c.fn(c.context);
        }
        EXPECT_EQ(requests.size(), repeat ? 1u : 0u);
    }
    EXPECT_EQ(fired_repeat, 3) << "from the third pass on, every pass";
    EXPECT_EQ(fired_once, 1);
}

TEST_F(vision_fixture, aReplacedLookRequestKeepsOneTwoRequestersKeepTwo) {
    v_thing t, other;
    vision_sensor& s = eyes(0);
    s.add_look_request(ref_of(t), 3, 10.0f, 0.5f, 1.0f, 0, 0, {}, 7);
    // The same object and the same last argument, the requester's key, name the same request, so
    // this replaces the first one and its required time of 1.
    s.add_look_request(ref_of(t), 3, 10.0f, 0.5f, 2.0f, 0, 0, {}, 7);
    ASSERT_EQ(s.look_requests.size(), 1u);
    EXPECT_EQ(s.look_requests[0].required, 2.0f);
    EXPECT_EQ(s.look_requests[0].bone, 0xFFFF) << "no skeleton: the object's centre";
    // The angle is given in radians and stored as its cosine, ready to be compared with a dot
    // product.
    EXPECT_FLOAT_EQ(s.look_requests[0].min_cos, std::cos(0.5f));
    EXPECT_EQ(world.told, (std::vector<std::string>{"watch begin", "watch end", "watch begin"}))
        << "the replaced request ends its watch before the new one begins";
    // Neither matches the request above: the first has another key, the second another object.
    // Both are therefore added, which makes three.
    s.add_look_request(ref_of(t), 0, 10.0f, 0.5f, 1.0f, 0, 0, {}, 8);
    s.add_look_request(ref_of(other), 0, 10.0f, 0.5f, 1.0f, 0, 0, {}, 7);
    EXPECT_EQ(s.look_requests.size(), 3u);
    EXPECT_EQ(t.watchers, 2);
    // The list stays in the order of the objects' links, so each object's requests lie together.
    for (uint32_t i = 1; i < s.look_requests.size(); ++i)
        EXPECT_FALSE(
            std::less<const void*>()(s.look_requests[i].object.cell(), s.look_requests[i - 1].object.cell()));
    s.remove_look_request(ref_of(t), 7);
    EXPECT_TRUE(s.is_watched(ref_of(t))) << "the other requester still watches";
    EXPECT_EQ(t.watchers, 1);
    s.remove_look_request(ref_of(t), 9);
    EXPECT_EQ(t.watchers, 1) << "another requester's key removes nothing";
    s.remove_look_request(ref_of(t), 8);
    EXPECT_FALSE(s.is_watched(ref_of(t)));
    EXPECT_TRUE(s.is_watched(ref_of(other)));
    EXPECT_EQ(t.watchers, 0);
}

// ---- alternative check points ------------------------------------------------------------------------

struct alt_fixture : vision_fixture {
    v_thing player, npc_thing;
    vision_point* seen = nullptr;
    void SetUp() override {
        // The base comes first, as publish needs the sensors that attaching the brains creates.
        vision_fixture::SetUp();
        // The player's answer to the check query: a check lasts at most 3000 ms, and the limits of
        // 2000 and 1000 are compared with the time left. npc_thing keeps a hold of 0 and so never
        // answers.
        player.hold = 3000;
        player.strict_limit = 2000;
        player.full_limit = 1000;
        player.at = {0.0f, 0.0f, 5.0f};
    }
    // The object's published point with these flags, last seen clear `age` ms ago.
    vision_point& publish(v_thing& t, uint32_t flags, uint32_t age = 0) {
        vision_point* pt = eyes(0).points.published().emplace_back();
        pt->object = ref_of(t);
        pt->wpoint = t.at;
        pt->time = now - age;
        pt->flags = flags;
        return *pt;
    }
    // Tests ask for the point again after a pass, since publishing may replace the set; the result
    // is null for an object with no published point.
    vision_point* published(v_thing& t) {
        for (vision_point& p : eyes(0).points.published())
            if (p.object.get<v_thing>() == &t) return &p;
        return nullptr;
    }
};

TEST_F(alt_fixture, aHeardPositionIsCheckedForTheHoldTimeWithoutLimitAndNotAtAllUntilNow) {
    vision_sensor& s = eyes(0);
    const vec3f heard{2.0f, 0.0f, 4.0f};
    struct row {
        uint32_t until;
        bool set;
        uint32_t left;
    };
    // The time left is the smaller of the hold time and what remains until the given time: no
    // limit gives 3000, 500 ms ahead gives 500, and the present moment gives nothing, so no point
    // is made.
    for (const row& r : {row{0xFFFFFFFFu, true, 3000u}, row{now, false, 0u}, row{now + 500u, true, 500u}}) {
        s.points.published().clear();
        player.checked.clear();
        s.check_heard_position(ref_of(player), heard, 10, 0, 0, r.until);
        const vision_point* pt = published(player);
        ASSERT_EQ(pt != nullptr, r.set) << "until " << r.until;
        if (!pt) continue;
        EXPECT_EQ(s.points.alt_time_left(ref_of(player), now), r.left);
        EXPECT_TRUE(pt->flags & vp_alt_set);
        // A check begins as if its place were in clear view, strictly too; the strict phase itself
        // is not yet entered.
        EXPECT_EQ(pt->flags & (vp_alt_los | vp_alt_visible | vp_alt_strict_visible | vp_alt_strict_phase),
                  vp_alt_los | vp_alt_visible | vp_alt_strict_visible);
        EXPECT_EQ(pt->alt_pos.x, heard.x);
        ASSERT_EQ(player.checked.size(), 1u);
        EXPECT_EQ(player.checked[0].x, FLT_MAX) << "set, not yet looked for";
    }
    // Another NPC's object never answers the query: nothing is checked for it.
    s.check_heard_position(ref_of(npc_thing), heard, 10, 0, 0, 0xFFFFFFFFu);
    EXPECT_EQ(published(npc_thing), nullptr);
}

TEST_F(alt_fixture, aLostPlayerIsCheckedWhereLastSeenUntilSeenAgainAtFullVisibility) {
    vision_sensor& s = eyes(0);
    // Seen in full: the check point follows the player; the pass counts it as seen.
    publish(player, vp_los | vp_visible | vp_strict_visible, 0);
    // The increment equals the cap, so the value is full in one call and the pass treats the
    // player as seen without growing it first.
    s.add_visibility(ref_of(player), 0, 500.0f, 500.0f);
    s.update(100);
    ASSERT_NE(published(player), nullptr);
    EXPECT_TRUE(published(player)->flags & vp_alt_set);
    EXPECT_FALSE(published(player)->flags & vp_alt_check);
    EXPECT_EQ(published(player)->alt_pos.z, 5.0f);
    EXPECT_EQ(s.visible_bits(ref_of(player)), 1u);
    // Gone behind a wall: the next pass starts the check there and tells the player.
    vision_point& p = *published(player);
    // Losing these bits is what a blocked ray would do. The player then moves to x 4, so that the
    // place last seen and the present place can be told apart.
    p.flags &= ~(vp_los | vp_visible | vp_strict_visible);
    player.at = {4.0f, 0.0f, 5.0f};
    player.checked.clear();
    s.update(100);
    ASSERT_TRUE(published(player)->flags & vp_alt_check);
    ASSERT_EQ(player.checked.size(), 1u);
    EXPECT_EQ(player.checked[0].z, 5.0f) << "looked for where it was last seen";
    EXPECT_EQ(player.checked[0].x, 0.0f);
    // While the check runs, the record keeps the player seen at the checked place, strictly
    // while the time left reaches the strict limit.
    now += 500;
    s.update(500);
    EXPECT_EQ(s.visible_bits(ref_of(player)), 1u);
    {
        // The squad's shared store is searched directly, since the position written there is what
        // the other members act on.
        group_memory& g = *brain[0].memory.squad_memory();
        const visual_memory_record* r = nullptr;
        for (const visual_memory_record& x : g.visual1.records)
            if (x.obj.get<v_thing>() == &player) r = &x;
        ASSERT_NE(r, nullptr);
        EXPECT_NEAR(r->real.z, 5.0f, 1e-4f);
        EXPECT_NEAR(r->real.x, 0.0f, 1e-4f) << "at the checked place, not where it went";
    }
    // Seen again in full: the check ends and the player is told it is no longer looked for.
    published(player)->flags |= vp_los | vp_visible;
    s.add_visibility(ref_of(player), 0, 500.0f, 500.0f);
    player.checked.clear();
    s.update(100);
    EXPECT_FALSE(published(player)->flags & vp_alt_check);
    ASSERT_EQ(player.checked.size(), 1u);
    EXPECT_EQ(player.checked[0].x, FLT_MAX);
}

TEST_F(alt_fixture, aCheckEndsWhenItsTimeRunsOut) {
    vision_sensor& s = eyes(0);
    publish(player, 0, 0);
    // The limit of 300 ms is shorter than the player's hold of 3000, so it decides when the check
    // ends.
    s.check_heard_position(ref_of(player), vec3f{1.0f, 0.0f, 3.0f}, 10, 0, 0, now + 300u);
    // The player is not visible, so this pass turns the set position into a running check.
    s.update(100);
    ASSERT_TRUE(published(player)->flags & vp_alt_check);
    now += 400;
    player.checked.clear();
    // 400 ms have gone by, more than the 300 allowed. The end clears the position along with both
    // flags, or the next pass would start the same check again, and the player is told with
    // FLT_MAX.
    s.update(400);
    EXPECT_FALSE(published(player)->flags & (vp_alt_check | vp_alt_set));
    EXPECT_FALSE(published(player)->has_alt_pos());
    ASSERT_EQ(player.checked.size(), 1u);
    EXPECT_EQ(player.checked[0].x, FLT_MAX);
}

TEST_F(alt_fixture, aRayPassKeepsTheChecksTheSensorChangedMeanwhile) {
    vision_sensor& s = eyes(0);
    world.in_view = {&player};
    const vision_pass p = pass(0);
    ASSERT_TRUE(s.points.gather(p, 30.0f, 3.0f, 2.0f));
    // From here there are two copies of the points: the working set, which the ray pass changes,
    // and the published one, which the sensor reads and marks.
    s.points.refresh(p, 1);
    ASSERT_NE(published(player), nullptr);
    // Between the refresh and the pass's publishing, the sensor sets a check on the published set.
    s.check_heard_position(ref_of(player), vec3f{1.0f, 0.0f, 3.0f}, 10, 0, 0, 0xFFFFFFFFu);
    s.points.enable_alt_check(ref_of(player));
    // Publishes the working set, which knows nothing of the check. Unless the alternative state is
    // carried over from the published points, the check set in between would be lost.
    s.points.schedule_rays(p, 1, nullptr);
    ASSERT_NE(published(player), nullptr);
    EXPECT_TRUE(published(player)->flags & vp_alt_check) << "the ray pass did not undo the check";
    EXPECT_EQ(published(player)->alt_pos.x, 1.0f);
}

// Heard in danger and told to look: the sight checks where the player was heard; an NPC's sound
// is remembered alike but never checked.
TEST_F(alt_fixture, aHeardEnemyToLookForIsCheckedWhereItWasHeard) {
    player.enemy = npc_thing.enemy = true;
    sound_sensor& ears = *brain[0].memory.sound();
    for (v_thing* t : {&player, &npc_thing}) {
        ai_sound_event e;
        e.part[0].object = ref_of(*t);
        e.part[0].position = {3.0f, 0.0f, 1.0f};
        // The two positions differ in z, 1 and 2, so the result shows which of them the check
        // uses.
        e.part[0].real_position = {3.0f, 0.0f, 2.0f};
        // Longer than the hold of 3000 ms, so the hold time is the one that counts.
        e.part[0].valid_until = now + 5000;
        e.type = 4;
        e.power = 0.9f;
        e.notify = 1;
        EXPECT_NE(ears.hear(e, false, str_shared("test")), 0u);
    }
    ASSERT_NE(published(player), nullptr);
    EXPECT_EQ(published(player)->alt_pos.z, 2.0f) << "at its real position";
    EXPECT_EQ(eyes(0).points.alt_time_left(ref_of(player), now), player.hold);
    EXPECT_EQ(published(npc_thing), nullptr);
}

// A look request that fires in the senses' pass calls back at the brain's next heavy update.
TEST_F(alt_fixture, aFiredLookRequestCallsBackOnTheBrainsThread) {
    v_thing t;
    t.at = {0.0f, 0.0f, 4.0f};
    publish(t, vp_los | vp_visible, 0);
    int fired = 0;
    eyes(0).add_look_request(ref_of(t), 0xFFFF, 10.0f, 0.5f, 0.1f, 0, 0,
                             {[](void* c) { ++*static_cast<int*>(c); }, &fired}, 1);
    // The 200 ms of this pass exceed the 0.1 s the request needs, so it fires now, but its
    // callback is just queued. A callback may touch game state that belongs to the brain's thread.
    brain[0].update_sensor_conditions(200);
    EXPECT_EQ(fired, 0) << "not on the senses' thread";
    EXPECT_EQ(brain[0].run_look_callbacks(), 1u);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(eyes(0).is_watched(ref_of(t))) << "done once";
    EXPECT_EQ(t.watchers, 0);
}

// A visual record expires 2 s after the object's last clear ray: while the rays have not come
// back to it, the pass writes it again at once; the member was never told it lost the object.
TEST_F(alt_fixture, anObjectStillInViewWhoseRecordExpiresIsNotLostAndSeenAgain) {
    vision_sensor& s = eyes(0);
    v_thing t;
    t.at = {0.0f, 0.0f, 0.5f};
    publish(t, vp_los | vp_visible, 0);
    s.update(100);
    ASSERT_EQ(world.told, std::vector<std::string>{"sees"});
    // No rays run here, so the point's last clear time stays where it was. After 1500 ms the
    // record is still valid; from 3000 ms on each pass meets an expired one and has to renew it
    // without reporting a loss.
    for (int k = 0; k < 4; ++k) {
        now += 1500;
        s.update(100);
    }
    EXPECT_EQ(world.told, std::vector<std::string>{"sees"}) << "no loss while it stays in view";
    // Out of view for good: the expiry that follows is a loss.
    published(t)->flags &= ~(vp_los | vp_visible);
    // The value may be above the threshold and take a while to decay; dropping it lets the object
    // count as lost at the next expiry.
    s.not_yet_visible.clear();
    now += 2500;
    s.update(100);
    EXPECT_EQ(world.told, (std::vector<std::string>{"sees", "loses"}));
}

// ---- visibility values -----------------------------------------------------------------------------

TEST_F(vision_fixture, theIncrementFollowsDistanceConeAndRange) {
    vision_sensor& s = eyes(0);
    vision_parameters& q = s.parameters;
    q.range = 20.0f;
    q.fov = 2.0f;
    q.near_range_factor = 0.5f;
    q.far_range_factor = 1.0f;
    q.update_divisor = 5;
    q.decrease_value = 0.01f;
    // Any lit point within range gains.
    q.min_threshold = 0.0f;
    q.luminocity_factor = 0.5f;
    // Set by hand because no update has run to take it from the NPC.
    s.eye_direction_ = {0.0f, 0.0f, 1.0f};
    // The elapsed 100 ms over the update divisor of 5 are 20 units, so a pass without sight costs
    // 20 x 0.01 = 0.2.
    const float l = 100.0f / 5.0f;
    // The reach shrinks from the centre to the edge of the cone: straight ahead it is 20 x 1 = 20,
    // so 15 m gains and 25 m loses, while at the edge it is 20 x 0.5 = 10, so 12 m already loses.
    const float edge = 1.0f; // half the field of view
    struct row {
        const char* what;
        vec3f p;
        bool visible;
        // A gain depends on light and distance, so for that row only its sign is tested.
        float want; // < -1e8: positive expected
    } rows[] = {
        {"nearer than the minimum distance", {0.0f, 0.0f, 0.5f}, true, q.vis_threshold},
        {"ahead beyond the range", {0.0f, 0.0f, 25.0f}, true, -l * 0.01f},
        {"ahead within the range", {0.0f, 0.0f, 15.0f}, true, -1e9f},
        {"at the cone's edge beyond range x near factor",
         {std::sin(edge) * 12.0f, 0.0f, std::cos(edge) * 12.0f},
         true,
         -l * 0.01f},
        {"not visible", {0.0f, 0.0f, 5.0f}, false, -l * 0.01f},
    };
    for (const row& r : rows) {
        float inc = 0.0f, cap = 0.0f;
        s.visibility_increment(weak_ref(), 0, 100, r.visible, r.p, inc, cap);
        if (r.want < -1e8f)
            EXPECT_GT(inc, 0.0f) << r.what;
        else
            EXPECT_FLOAT_EQ(inc, r.want) << r.what;
        // The cap lies 300 x 0.01 = 3 above the threshold. At 0.2 lost per 100 ms that lasts 15
        // passes, so an object seen in full stays so for 1.5 s after it goes out of sight.
        EXPECT_FLOAT_EQ(cap, q.vis_threshold + 1500.0f / 5.0f * 0.01f);
    }
    v_thing t;
    float v = 0.0f;
    // 50 steps of 1 against a cap of 2: without the limit the value would reach 50 and take as
    // many steps to fall again.
    for (int k = 0; k < 50; ++k)
        v = s.add_visibility(ref_of(t), 0, 1.0f, 2.0f);
    EXPECT_FLOAT_EQ(v, 2.0f) << "never above the cap";
    for (int k = 0; k < 50; ++k)
        v = s.add_visibility(ref_of(t), 0, -1.0f, 2.0f);
    EXPECT_FLOAT_EQ(v, 0.0f) << "never below 0";
}

TEST_F(vision_fixture, aDangerWithoutObjectIsFoundAgainByItsPosition) {
    vision_sensor& s = eyes(0);
    const vec3f at{3.0f, 0.0f, 4.0f};
    memory_store<visual_memory_record>& d = *s.danger_store();
    // Counts the records in use that have no object; a level time of 0 marks a free slot.
    auto places = [&] {
        uint32_t n = 0;
        for (const visual_memory_record& r : d.records)
            n += r.level_time != 0 && !r.obj.cell();
        return n;
    };
    s.update_danger_record(weak_ref(), at, nullptr, now + 2000, true, true);
    EXPECT_EQ(places(), 1u);
    // With no object to compare, the position is the identity: half a millimetre away is the same
    // danger, while a centimetre away is a new one.
    s.update_danger_record(weak_ref(), {3.0005f, 0.0f, 4.0f}, nullptr, now + 2000, true, true);
    EXPECT_EQ(places(), 1u) << "the same record, already known";
    s.update_danger_record(weak_ref(), {3.01f, 0.0f, 4.0f}, nullptr, now + 2000, true, true);
    EXPECT_EQ(places(), 2u) << "another place, another record";
}

// ---- state -----------------------------------------------------------------------------------------

TEST_F(vision_fixture, theStateRoundTripsAgesAndTestStatesAndRefusesACountBeyondTheBytes) {
    vision_sensor& s = eyes(0);
    vision_point* pt = s.points.published().emplace_back();
    // 0x2A in the low bits is an age of 42, kept in the same word as the test results, so both
    // must survive together.
    pt->flags = vp_los | vp_visible | 0x2A;
    pt->time = now - 500;
    pt->spoint = {0.0f, 1.0f, 0.0f};
    s.points.random_seed() = 77;
    v_thing t;
    // An entry for the alternative point, so the flag has a value other than 0 to bring back.
    s.add_visibility(ref_of(t), 1, 0.5f, 2.0f);
    const std::vector<uint8_t> bytes = test_support::archive_bytes(
        uint8_t(archive_stream::flag_keyed), [&](archive_stream& w) { s.save_state(w); });
    // Loaded into another NPC's sensor, so nothing left over from the source can pass for a loaded
    // value.
    vision_sensor& copy = eyes(1);
    // The clock moves on between saving and loading. The time is stored as 500 ms ago, so it comes
    // back as 500 ms before the new present, and a point does not grow older while a game lies
    // saved.
    now += 1000;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && copy.load_state(*r));
    ASSERT_EQ(copy.points.published().size(), 1u);
    const vision_point& back = copy.points.published()[0];
    EXPECT_EQ(back.flags, vp_los | vp_visible | 0x2Au);
    EXPECT_EQ(back.age(), 0x2A);
    EXPECT_EQ(back.time, now - 500) << "saved as an age";
    EXPECT_EQ(back.spoint.y, 1.0f);
    EXPECT_EQ(copy.points.random_seed(), 77);
    ASSERT_EQ(copy.not_yet_visible.size(), 1u);
    EXPECT_EQ(copy.not_yet_visible[0].flag, 1);
    EXPECT_FLOAT_EQ(copy.not_yet_visible[0].value, 0.5f);

    // A damaged count: "_outer" says a million points in a few bytes.
    const std::vector<uint8_t> bad = test_support::archive_bytes(0, [&](archive_stream& w) {
        // The count is the last thing in the archive, with no points after it. The loader must
        // hold it against the bytes left before making room, then mark the reader as failed and
        // keep no half-read points.
        int32_t seed = 1;
        uint32_t n = 1000000;
        io(w, "random", seed);
        io(w, "_outer", n);
    });
    ref_ptr<archive_stream> rb = test_support::archive_reader(bad);
    ASSERT_TRUE(rb);
    EXPECT_FALSE(eyes(2).load_state(*rb));
    EXPECT_TRUE(rb->failed());
    EXPECT_EQ(eyes(2).points.published().size(), 0u);
}

// ---- threads -------------------------------------------------------------------------------------------

// The game's way: each frame every NPC's brain schedules its jobs and runs its visibility pass on a
// thread of its own, the jobs and ray tasks run on the pool's workers, and the frame ends with the
// pool drained; the squad's store and the throttle are shared.
struct vision_mt : vision_fixture {
    taskpool pool;
    // The objects in view outlive the test's body: its last jobs may still gather over them until
    // the tear-down's detach has waited for them.
    v_thing open, hidden;
    void SetUp() override {
        // The brains attach while no pool is set; the workers then start before the world hands
        // the pool out, so no job is queued without a thread to run it.
        vision_fixture::SetUp();
        pool.start_workers(7);
        world.pool = &pool;
    }
    void TearDown() override {
        // The base goes first, since its detach waits for running jobs and needs the workers alive
        // for that. Stopping them earlier could leave it waiting for a job that nobody finishes.
        vision_fixture::TearDown();
        pool.stop_workers();
        world.pool = nullptr;
    }
};

TEST_F(vision_mt, brainsOnSeveralThreadsStayWithinTheBudgetAndSeeOnlyWhatNoWallHides) {
    open.at = {0.0f, 0.0f, 6.0f};
    hidden.at = {9.0f, 0.0f, 6.0f};
    // The eyes stand between x 0 and 0.03 and the open object at 0, on the near side of the wall
    // at 4; the hidden one at 9 lies beyond it.
    world.wall_x = 4.0f;
    world.in_view = {&open, &hidden};
    for (int i = 0; i < count; ++i) {
        // A gather has to come first, as there are no points to test yet; starting it sets the
        // time of the rays.
        eyes(i).due_gather = 0;
        eyes(i).due_rays = 0xFFFFFFFFu;
    }
    for (uint32_t frame = 2; frame < 120; ++frame) {
        world.frame = frame;
        now += 100;
        uint32_t gathers = 0, rays = 0;
        for (int i = 0; i < count; ++i) {
            gathers += eyes(i).gather_jobs;
            rays += eyes(i).ray_jobs;
        }
        std::thread brains[count];
        for (int i = 0; i < count; ++i)
            brains[i] = std::thread([this, i] {
                eyes(i).schedule();
                eyes(i).update(100, nullptr);
            });
        // Joined before the asserts below: a failing assert returns from the test, and destroying
        // a thread that is still joinable ends the program.
        for (std::thread& t : brains)
            t.join();
        for (int i = 0; i < count; ++i) {
            // The count before minus the count after wraps below zero, and 0u minus that gives the
            // jobs started: 5 before and 6 after leave 0xFFFFFFFF, which turns into 1.
            gathers -= eyes(i).gather_jobs;
            rays -= eyes(i).ray_jobs;
        }
        ASSERT_LE(0u - gathers, 1u) << "one gather job a frame, frame " << frame;
        ASSERT_LE(0u - rays, 2u) << "two ray jobs a frame, frame " << frame;
        // No job may be running when the next round writes the clock and the frame number, which
        // the jobs read without a lock.
        pool.drain();
    }
    uint32_t seen = 0;
    for (int i = 0; i < count; ++i) {
        // The bits are joined over the squad, as it is enough that one member saw the open object;
        // the hidden one is tested for each NPC.
        seen |= eyes(i).visible_bits(ref_of(open));
        EXPECT_EQ(eyes(i).visible_bits(ref_of(hidden)), 0u) << "behind the wall, NPC " << i;
    }
    EXPECT_NE(seen, 0u) << "nobody saw the open object";
    // Detached while the next jobs run: the sensors wait for them and cancel what is queued.
    world.frame = 200;
    now += 2000;
    for (int i = 0; i < count; ++i)
        eyes(i).schedule();
}

} // namespace

TEST_F(vision_fixture, alliesInClearViewPassOnTheirThreatAndTheirKiller) {
    v_thing ally, foe;
    ally.buddy = true;
    // The ally's news is reached through this brain, so the sight learns what NPC 1 published.
    ally.brain = &brain[1];
    ally.at = {0.0f, 0.0f, 5.0f};
    foe.enemy = true;
    foe.at = {3.0f, 0.0f, 20.0f};
    base_brain_unit::ally_news news;
    news.mental_state = 40;
    news.threat_valid = true;
    news.threat.reset();
    news.threat.obj = ref_of(foe);
    news.threat.feel = news.threat.real = foe.at;
    news.threat.valid_time = now + 5000;
    news.last_enemy = news.threat;
    brain[1].publish_news(news);
    memory_store<visual_memory_record>& d = *eyes(0).danger_store();
    // The foe's danger record, if NPC 0 itself knows it: the store is shared by the squad, so the
    // member's bit is tested too.
    auto known = [&]() -> const visual_memory_record* {
        for (const visual_memory_record& r : d.records)
            if (r.obj.cell() == ref_of(foe).cell() && (r.squad_mask & 1u)) return &r;
        return nullptr;
    };
    struct ally_case {
        const char* what;
        uint32_t flags;
        uint8_t state;
        bool ally_dead, learns;
        uint32_t valid;
    };
    // A living ally passes on its threat when it is in uber alert and strictly visible; lacking
    // either, nothing is learned. A dead one passes on its last enemy even with state 0. The valid
    // time is taken from the news as it stands for the living, and for the dead it has no end.
    const ally_case cases[] = {
        {"uber alert in clear view", vp_los | vp_visible | vp_strict_visible, 40, false, true, now + 5000},
        {"only alert", vp_los | vp_visible | vp_strict_visible, 30, false, false, 0},
        {"not strictly visible", vp_los | vp_visible, 40, false, false, 0},
        {"dead: its last enemy, for ever", vp_los | vp_visible | vp_strict_visible, 0, true, true,
         0xFFFFFFFFu},
    };
    for (const ally_case& c : cases) {
        // Empties the store, or a record learned in an earlier case would make the next one look
        // as if it had learned too.
        brain[0].memory.squad_memory()->clear();
        news.mental_state = c.state;
        // Changing the local news has no effect on what others read until it is published again.
        brain[1].publish_news(news);
        ally.alive = !c.ally_dead;
        if (c.ally_dead) {
            // The sight goes by what the NPC remembers of the ally, so its death is written as a
            // current record with this member's bit, besides the flag on the object itself.
            visual_memory_record& r = eyes(0).object_store()->records[0];
            r.reset_slot();
            r.obj = ref_of(ally);
            r.obj_alive = memory_info::alive_no;
            r.level_time = now;
            r.valid_time = now + 5000;
            r.squad_mask = 1u;
        }
        eyes(0).points.published().clear();
        vision_point* p = eyes(0).points.published().emplace_back();
        p->object = ref_of(ally);
        p->flags = c.flags;
        // The expected times were fixed before the loop, and the news holds the same absolute
        // time. They still match after the clock moves, since the record takes over the time and
        // does not start a new period.
        now += 16;
        eyes(0).update(16);
        const visual_memory_record* r = known();
        EXPECT_EQ(r != nullptr, c.learns) << c.what;
        if (r && c.learns) {
            EXPECT_EQ(r->valid_time, c.valid) << c.what;
        }
    }
}
