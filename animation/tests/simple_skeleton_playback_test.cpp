/*
 * Plays small hand-built motions on a three-bone skeleton and checks bone positions, events, rates
 * and blend weights against values worked out by hand. test_skeleton writes each keyed motion,
 * loads it back and adds it to the skeleton; the playback fixture puts an instance and its
 * controller on top, with g_now as the clock. A test starts motions with play, then calls
 * update_pose for the bone matrices, or moves g_now and calls update_tracks to advance time and
 * fire events. Where a test plays several rows on the one controller, stop_all separates them.
 */
#include "testing/anim_test_clock.h"
#include "animation/data/motion_writer.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/console/console.h"
#include "core/memory/global_heap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

uint32_t g_now = 1000;
uint32_t test_clock() {
    return g_now;
}

// Sine and cosine of 45 degrees, so the quaternion {0, 0, half, half} is a quarter turn about z.
const float half = std::sqrt(0.5f);

// Constant tracks keep the expected poses exact: no spline between keys. A rotation or translation
// of no values is left unanimated (an identity track).
struct bone_keys {
    uint16_t bone;
    std::initializer_list<float> rotation, translation;
};

// An empty list returns before the kind is set, which leaves the bone at its bind. The number of
// values becomes the component count: four for a rotation, three for a translation.
void constant(motion_track_desc& d, std::initializer_list<float> v) {
    if (v.size() == 0) return;
    d.kind = track_constant;
    for (float x : v)
        d.values.push_back(x);
    d.comps = uint8_t(v.size());
}

struct event_at {
    float time;
    uint32_t value;
};

// Sends the motion through the writer and the loader instead of filling a loaded motion by hand,
// so the tests see what a file would give. The length is 10 frames, a third of a second at 30
// frames a second. Events share the name "step" and are told apart by their value.
uint16_t add_file_motion(skeleton& s, const char* name, std::initializer_list<bone_keys> bones,
                         uint16_t flags = motion_flag_looped, std::initializer_list<event_at> events = {}) {
    motion_desc d;
    for (const event_at& e : events) {
        motion_event me;
        me.time = e.time;
        me.name = str_shared("step");
        me.value = e.value;
        d.events.push_back(static_cast<motion_event&&>(me));
    }
    d.bone_count = s.bone_count();
    d.frame_count = 10;
    d.flags = flags;
    for (const bone_keys& b : bones) {
        motion_bone_desc mb;
        mb.bone = b.bone;
        constant(mb.rotation, b.rotation);
        constant(mb.translation, b.translation);
        d.bones.push_back(static_cast<motion_bone_desc&&>(mb));
    }
    u_vector32<uint8_t> bytes;
    const char* why = nullptr;
    EXPECT_TRUE(motion_write(d, bytes, &why)) << (why ? why : "");
    motion* m = motion::load(bytes.data(), bytes.size(), name);
    EXPECT_NE(m, nullptr) << name;
    return s.add_motion(str_shared(name), m);
}

// root -> arm (1 along x) -> hand (1 along x); partition "upper" weighs root 0, arm 255, hand 128.
// "turn": the root a quarter turn about z. "lift"/"reach": the arm moved two ways, "reach" also the
// hand. "nudge": a delta motion raising the hand. "still": animates nothing.
ref_ptr<skeleton> test_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    const vec4f id{0.0f, 0.0f, 0.0f, 1.0f};
    // A parent is given as an index, so it is added before its children: arm names 0 and hand
    // names 1. Each offset is relative to the parent, which puts the hand at x = 2 in the bind.
    s->add_bone("root", bone_none, id, {0.0f, 0.0f, 0.0f, 0.0f});
    s->add_bone("arm", 0, id, {1.0f, 0.0f, 0.0f, 0.0f});
    s->add_bone("hand", 1, id, {1.0f, 0.0f, 0.0f, 0.0f});
    const uint8_t upper[3] = {0, 255, 128};
    s->add_bone_part("upper", upper);
    add_file_motion(*s, "turn", {{0, {0.0f, 0.0f, half, half}, {}}});
    add_file_motion(*s, "turn_long", {{0, {0.0f, 0.0f, 1.0f, 1.0f}, {}}}); // stored unnormalised
    add_file_motion(*s, "lift", {{1, {}, {1.0f, 1.0f, 0.0f}}});
    add_file_motion(*s, "reach", {{1, {}, {3.0f, 0.0f, 0.0f}}, {2, {}, {1.0f, 0.0f, 3.0f}}});
    add_file_motion(*s, "nudge", {{2, {}, {0.0f, 0.5f, 0.0f}}}, motion_flag_looped | motion_flag_delta);
    add_file_motion(*s, "still", {});
    // A delta motion turning the arm a quarter turn about z.
    add_file_motion(*s, "twist", {{1, {0.0f, 0.0f, half, half}, {}}}, motion_flag_looped | motion_flag_delta);
    // A delta motion that moves nothing: its bones take the additive pass.
    add_file_motion(*s, "zero_delta",
                    {{0, {0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
                     {1, {0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
                     {2, {0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}}},
                    motion_flag_looped | motion_flag_delta);
    // 10 frames, a third of a second looped; events at 0.1 s and 0.2 s.
    add_file_motion(*s, "steps", {}, motion_flag_looped, {{0.1f, 7}, {0.2f, 8}});
    add_file_motion(*s, "once", {}, 0, {{0.05f, 9}});
    // Default rates: soft ones, ones of 1000 and more, and a locked motion.
    const struct {
        const char* name;
        float accrue, falloff;
        uint32_t flags;
    } rated[] = {{"soft", 4.0f, 2.0f, 0}, {"hard", 1500.0f, 1500.0f, 0}, {"locked", 4.0f, 2.0f, 0x30}};
    for (const auto& r : rated) {
        skeleton::motion_keys k;
        k.name = r.name;
        k.frames = 10;
        k.accrue = r.accrue;
        k.falloff = r.falloff;
        k.flags = r.flags;
        s->add_motion(k);
    }
    return s;
}

// Matrices act on row vectors, so the translation is in row 3.
vec3f position(const matrix& m) {
    return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

void expect_near(const vec3f& a, const vec3f& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 2e-3f) << what;
    EXPECT_NEAR(a.y, b.y, 2e-3f) << what;
    EXPECT_NEAR(a.z, b.z, 2e-3f) << what;
}

// inst is built from skel, so skel has to be declared first.
struct playback : ::testing::Test {
    ref_ptr<skeleton> skel = test_skeleton();
    skeleton_instance inst{skel.get()};
    simple_skeleton* sk = nullptr;
    void SetUp() override {
        // The clock is replaced before the controller exists, and the update at the end of SetUp
        // fixes the start at 1000, so the first advance in a test counts from there.
        test_support::set_anim_clock(&test_clock);
        g_now = 1000;
        sk = inst.create_simple_skeleton();
        ASSERT_NE(sk, nullptr);
        sk->update_tracks(g_now);
    }
    void TearDown() override { test_support::set_anim_clock(nullptr); }
    uint16_t motion(const char* name) { return skel->find_motion(str_shared(name)); }
    // Rates of 1000 start the motion in full and drop at once whatever held the channel. The
    // amount is then written directly, so a test states the blend weight instead of waiting for it
    // to build up.
    playing_motion* play(uint32_t channel, const char* name, float amount, uint16_t part = bone_none) {
        playing_motion* r = sk->play(channel, part, motion(name), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
        EXPECT_NE(r, nullptr) << name;
        if (r) r->amount = amount;
        return r;
    }
    vec3f at(const char* bone) { return position(inst.bone_matrix(skel->find_bone(str_shared(bone)))); }
};

// Answers for the arm alone; false leaves a bone to the motions and its parent.
struct moved_bone : bone_pose_source {
    bool get_bone_pose(uint16_t bone, matrix& out) override {
        if (bone != 1) return false;
        out = matrix::identity();
        out.m[3][0] = 5.0f;
        return true;
    }
};

} // namespace

TEST_F(playback, withNothingPlayingEveryBoneIsItsBind) {
    // Wiped first, so the check can't pass on matrices left from before the update.
    for (uint16_t b = 0; b < 3; ++b)
        inst.set_bone_matrix(b, matrix::identity());
    sk->update_pose();
    for (uint16_t b = 0; b < 3; ++b)
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(inst.bone_matrix(b).m[i][k], skel->bone_at(b)->rest.m[i][k], 1e-5f) << b;
}

// The motions' bones are posed and composed parent first; bones a motion leaves alone keep their
// bind under a moved parent.
TEST_F(playback, bonesFollowTheirMotionsAndTheirParents) {
    struct row {
        const char* motions[2];
        float amounts[2];
        vec3f arm, hand;
    };
    // In the halfway row the arm is at ((1 + 3) / 2, (1 + 0) / 2) = (2, 0.5). Lift has no track
    // for the hand and gives its bind offset (1, 0, 0), reach gives (1, 0, 3), so the blended
    // offset is (1, 0, 1.5) and the hand ends at (3, 0.5, 1.5).
    const row rows[] = {
        // A quarter turn of the root carries both children round: x goes to -y.
        {{"turn", nullptr}, {1.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, -2.0f, 0.0f}},
        // A rotation stored at another length turns the same, without scaling.
        {{"turn_long", nullptr}, {1.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.0f, -2.0f, 0.0f}},
        {{"lift", nullptr}, {1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}, {2.0f, 1.0f, 0.0f}},
        // Equal weights meet halfway.
        {{"lift", "reach"}, {0.5f, 0.5f}, {2.0f, 0.5f, 0.0f}, {3.0f, 0.5f, 1.5f}},
        // Under 0.001 a motion gives nothing.
        {{"lift", "reach"}, {1.0f, 0.0005f}, {1.0f, 1.0f, 0.0f}, {2.0f, 1.0f, 0.0f}},
    };
    for (const row& r : rows) {
        sk->stop_all();
        play(1, r.motions[0], r.amounts[0]);
        if (r.motions[1]) play(2, r.motions[1], r.amounts[1]);
        sk->update_pose();
        expect_near(at("arm"), r.arm, r.motions[0]);
        expect_near(at("hand"), r.hand, r.motions[0]);
    }
}

TEST_F(playback, aPartitionsBytesWeighItsBones) {
    // Supplies the bind at weight 1. Without it reach would be the sole entry on arm and hand, and
    // a sole entry gives its full pose whatever its weight.
    play(1, "still", 1.0f);
    play(2, "reach", 1.0f, skel->find_bone_part(str_shared("upper")));
    sk->update_pose();
    // Root byte 0: untouched. Arm 255 against the bind at 1: halfway. Hand 128: a third of the way.
    expect_near(at("root"), {0.0f, 0.0f, 0.0f}, "root");
    expect_near(at("arm"), {2.0f, 0.0f, 0.0f}, "arm");
    // 128 / 255 is about 0.502, and 0.502 / 1.502 is about 0.334, so the hand's z is about 1.0.
    // Its x is the arm's 2 plus 1, as both motions agree on that offset.
    const float k = (128.0f / 255.0f) / (1.0f + 128.0f / 255.0f);
    expect_near(at("hand"), {3.0f, 0.0f, 3.0f * k}, "hand");
}

// Lift alone leaves the hand at (2, 1, 0). The delta of 0.5 is added to that in proportion to its
// amount and isn't averaged in: y becomes 1.5 in full and 1.25 at half.
TEST_F(playback, aDeltaMotionAddsOnTopByItsWeight) {
    play(1, "lift", 1.0f);
    playing_motion* d = play(2, "nudge", 1.0f);
    ASSERT_NE(d, nullptr);
    sk->update_pose();
    expect_near(at("hand"), {2.0f, 1.5f, 0.0f}, "full");
    d->amount = 0.5f;
    sk->update_pose();
    expect_near(at("hand"), {2.0f, 1.25f, 0.0f}, "half");
    // Alone, the delta motion moves the bind.
    sk->stop_all();
    play(2, "nudge", 1.0f);
    sk->update_pose();
    expect_near(at("hand"), {2.0f, 0.5f, 0.0f}, "alone");
}

TEST_F(playback, physicsPlacedBonesTakeTheirBodiesPoseAndCarryTheirChildren) {
    moved_bone src;
    // The placed pose replaces the (1, 1, 0) that lift gives the arm, and the hand is composed on
    // it: 5 plus its bind offset of 1.
    ASSERT_TRUE(inst.set_physics_bone(&src, 1));
    play(1, "lift", 1.0f);
    sk->update_pose();
    expect_near(at("arm"), {5.0f, 0.0f, 0.0f}, "arm");
    expect_near(at("hand"), {6.0f, 0.0f, 0.0f}, "hand");
}

TEST_F(playback, theInstancesUpdatePosesTheBonesAtTheClockAndSkinsThem) {
    play(1, "turn", 1.0f);
    g_now += 100;
    // Takes the time from the replaced clock itself and does both the track step and the pose
    // step.
    inst.update_now("test");
    EXPECT_EQ(sk->last_track_time(), g_now);
    expect_near(at("hand"), {0.0f, -2.0f, 0.0f}, "hand");
    // Skinning: inverse bind x model takes the bind's hand position to the posed one.
    matrix skin[3];
    ASSERT_EQ(inst.build_skinning(skin, 3), 3u);
    const matrix& s = skin[2];
    // The hand's bind position is (2, 0, 0). With y and z at zero, just the first row and the
    // translation row of the matrix count.
    const float x = 2.0f;
    const vec3f moved{x * s.m[0][0] + s.m[3][0], x * s.m[0][1] + s.m[3][1], x * s.m[0][2] + s.m[3][2]};
    expect_near(moved, {0.0f, -2.0f, 0.0f}, "skinned");
}

TEST_F(playback, aPoseUpdateMakesNoHeapCall) {
    play(1, "lift", 0.5f);
    play(2, "reach", 0.5f, skel->find_bone_part(str_shared("upper")));
    play(3, "nudge", 1.0f);
    sk->update_pose(); // motions loaded, nothing left to allocate
    // The counter is kept per thread, so allocations elsewhere don't disturb it. A partition and a
    // delta motion are in play so that the weighted and additive steps are measured too.
    const uint64_t before = global_heap::calls_on_this_thread();
    for (int i = 0; i < 10; ++i)
        sk->update_pose();
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
}

TEST(motion_entry_sampling, bindForUnanimatedBonesAndNothingFromADeltaOrAZeroByte) {
    ref_ptr<skeleton> s = test_skeleton();
    const skeleton::motion& lift = *s->get_motion(s->find_motion(str_shared("lift")));
    const skeleton::motion& nudge = *s->get_motion(s->find_motion(str_shared("nudge")));
    struct row {
        const skeleton::motion* m;
        uint16_t bone;
        const uint8_t* influence;
        uint32_t base, additive;
        float weight;
    };
    // Byte 51 is a fifth of 255, so a weight of 0.8 becomes 0.16. Byte 0 gives no entry at all
    // rather than one of weight 0.
    const uint8_t bytes[3] = {0, 255, 51};
    const row rows[] = {
        {&lift, 1, nullptr, 1, 0, 0.8f}, // animated
        {&lift, 2, nullptr, 1, 0, 0.8f}, // not animated: the bind
        {&lift, 0, bytes, 0, 0, 0.0f},   // byte 0
        {&lift, 2, bytes, 1, 0, 0.16f},  // byte 51 of 255
        {&nudge, 2, nullptr, 0, 1, 0.8f},
        {&nudge, 1, nullptr, 0, 0, 0.0f}, // a delta motion adds nothing where it has no track
        {&lift, 7, nullptr, 0, 0, 0.0f},  // no such bone
    };
    for (const row& r : rows) {
        pose_entry_list base, additive;
        int source = 0;
        motion_entry_sampler(0.1f, true, false, 0.8f, *r.m, *s, r.bone, base, additive, r.influence, &source);
        ASSERT_EQ(base.size(), r.base) << r.bone;
        ASSERT_EQ(additive.size(), r.additive) << r.bone;
        const pose_entry_list& got = r.base ? base : additive;
        // A row that expects no entry ends here, as there is no first element to look at.
        if (got.empty()) continue;
        EXPECT_NEAR(got[0].weight, r.weight, 1e-6f);
        EXPECT_EQ(got[0].parent_id, s->bone_at(r.bone)->parent_id);
        EXPECT_EQ(got[0].source, &source);
    }
    pose_entry_list base, additive;
    motion_entry_sampler(0.1f, true, false, 1.0f, lift, *s, 2, base, additive, nullptr, nullptr);
    EXPECT_FLOAT_EQ(base[0].translation.x, 1.0f); // the hand's bind offset
}

namespace {

// Records what reaches it, and where the other motion stood when it did.
struct event_log : motion_event_receiver {
    std::vector<std::pair<uint32_t, uint32_t>> got;
    std::vector<std::string>* order = nullptr;
    // Optional: when set, its time is noted at each event, which shows whether that motion had
    // been advanced by then.
    const playing_motion* watch = nullptr;
    float watch_time = -1.0f;
    void on_motion_event(uint32_t event, uint32_t argument) override {
        got.emplace_back(event, argument);
        if (order) order->push_back("event");
        if (watch) watch_time = watch->time_current;
    }
};

// Can share its order list with event_log, so that one list shows in which order events and
// callbacks went out.
struct callback_log {
    std::vector<std::string>* order = nullptr;
    int count = 0;
    void on_call() {
        ++count;
        if (order) order->push_back("callback");
    }
};

// paused is the one answer the test varies; the others are fixed and do nothing.
struct paused_console : console_services {
    bool paused = true;
    void push_receiver(input_receiver*, uint32_t) override {}
    void remove_receiver(input_receiver*) override {}
    void enable_rumble() override {}
    void disable_rumble() override {}
    bool paused_by_command() override { return paused; }
    bool level_exists() override { return true; }
    void loading_key() override {}
    bool clipboard_text(char*, size_t) override { return false; }
    uint32_t now_ms() override { return 0; }
    bool benchmark() override { return false; }
    float screen_height() override { return 480.0f; }
};

} // namespace

TEST_F(playback, eventsFireAsTimeReachesThemAgainEachCycleAndNotWhenTurnedOff) {
    event_log log;
    sk->set_event_listener(&log);
    const uint16_t steps = motion("steps");
    playing_motion* r = play(1, "steps", 1.0f);
    ASSERT_NE(r, nullptr);
    struct step {
        uint32_t ms;
        std::vector<uint32_t> values;
    };
    // 0.15, 0.25, 0.3 (nothing), 0.45 = 0.117 in the next cycle, 0.55 = 0.217.
    const step steps_[] = {{150, {7}}, {100, {8}}, {50, {}}, {150, {7}}, {100, {8}}};
    for (const step& st : steps_) {
        log.got.clear();
        g_now += st.ms;
        sk->update_tracks(g_now);
        ASSERT_EQ(log.got.size(), st.values.size()) << st.ms;
        for (size_t i = 0; i < st.values.size(); ++i) {
            EXPECT_EQ(log.got[i].first, st.values[i]);
            EXPECT_EQ(log.got[i].second, steps);
        }
    }
    r->flags |= pm_events_off;
    log.got.clear();
    // The motion stands about 0.217 s into its cycle. 333 ms more take it over the end and again
    // past 0.1 and 0.2, so both events would be due.
    g_now += 333;
    sk->update_tracks(g_now);
    EXPECT_TRUE(log.got.empty());
}

TEST_F(playback, eventsThenCallbacksGoOutAfterEveryMotionMoved) {
    std::vector<std::string> order;
    event_log log;
    log.order = &order;
    callback_log cb;
    cb.order = &order;
    // The callback's motion comes first in the list, the event's second, a third after both.
    playing_motion* first =
        sk->play(1, bone_none, motion("once"), make_member_delegate<&callback_log::on_call>(&cb), 0, 0.1f,
                 1000.0f, 1000.0f);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(play(2, "once", 1.0f), nullptr);
    playing_motion* last = play(3, "steps", 1.0f);
    log.watch = last;
    sk->set_event_listener(&log);
    // 120 ms take both runs of "once" past 0.05 and "steps" past 0.1, which makes three events,
    // and they have to come ahead of the callback.
    g_now += 120;
    sk->update_tracks(g_now);
    ASSERT_EQ(order, (std::vector<std::string>{"event", "event", "event", "callback"}));
    EXPECT_NEAR(log.watch_time, 0.12f, 1e-5f); // the last motion had moved already
    EXPECT_EQ(cb.count, 1);
}

TEST_F(playback, theInstancesListenerIsTheNewControllersAndPauseHoldsEverything) {
    event_log log;
    skeleton_instance other(skel.get());
    // Has to be set before the controller is made, which takes its listener from the instance.
    other.event_listener = &log;
    simple_skeleton* o = other.create_simple_skeleton();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->event_listener(), &log);

    playing_motion* r = play(1, "steps", 1.0f);
    sk->set_event_listener(&log);
    paused_console pc;
    console* c = console::instance();
    // The console is one shared instance, so its services are put back before pc, a local, goes
    // out of scope.
    console_services* before = c->services();
    c->set_services(&pc);
    g_now += 150;
    sk->update_tracks(g_now);
    EXPECT_EQ(r->time_current, 0.0f);
    EXPECT_TRUE(log.got.empty());
    pc.paused = false;
    // The held time isn't lost: the two steps of 150 ms arrive together as 0.3 s and pass both
    // events, at 0.1 and 0.2.
    g_now += 150;
    sk->update_tracks(g_now);
    c->set_services(before);
    // The clock was not taken meanwhile: the first advance after the pause covers it.
    EXPECT_NEAR(r->time_current, 0.3f, 1e-5f);
    EXPECT_EQ(log.got.size(), 2u);
}

TEST_F(playback, theActiveFlagWantsAScriptBlocksCallback) {
    struct row {
        uintptr_t tags;
        bool on_stop;
        bool active;
    };
    // The top bit marks a callback that counts for the flag. The rows with more bits show bit 0
    // taking callback out of the count and bit 1 taking callback_on_stop out.
    const uintptr_t script = uintptr_t(1) << 63;
    const row rows[] = {
        {0, false, false},          {script, false, true},     {script, true, true},
        {script | 1, false, false}, {script | 2, true, false},
    };
    callback_log cb;
    for (const row& r : rows) {
        sk->stop_all();
        playing_motion* m = play(1, "steps", 1.0f);
        ASSERT_NE(m, nullptr);
        const delegate d = make_member_delegate<&callback_log::on_call>(&cb, r.tags);
        (r.on_stop ? m->callback_on_stop : m->callback) = d;
        EXPECT_EQ(sk->active_flag(), r.active) << r.tags;
        // Cleared so that the next row's stop_all finds no callback to run. The motion of the last
        // row keeps playing, and the flag has to be off after the loop all the same.
        m->callback.clear();
        m->callback_on_stop.clear();
    }
    EXPECT_FALSE(sk->active_flag());
}

// A saved state may hold any weight: one past the floats gives no entry instead of NaN bones.
TEST_F(playback, aWeightPastTheFloatsGivesNothing) {
    for (float bad : {INFINITY, NAN, 3.0e38f}) {
        sk->stop_all();
        play(1, "lift", 1.0f);
        playing_motion* r = play(2, "reach", 1.0f);
        ASSERT_NE(r, nullptr);
        r->weight = bad;
        r->amount = 10.0f; // 3e38 x 10 overflows too
        sk->update_pose();
        // Reach is left out entirely, so lift is the sole entry and gives its full pose.
        expect_near(at("arm"), {1.0f, 1.0f, 0.0f}, "arm");
        pose_entry_list base, additive;
        sk->collect_pose_entries(1, base, additive);
        EXPECT_EQ(base.size(), 1u);
    }
}

// Zero rates take the motion's defaults (1000 and more: the stand-in for at once), a locked motion
// acts at once whatever it is given; the falloff fades what the start replaces, and the start's
// amount follows both rates.
TEST_F(playback, startRatesComeFromTheCallTheMotionOrItsLock) {
    struct row {
        const char* motion;
        float accrue, falloff;
        float want_accrue;
        float prior_falloff; // < 0: the replaced motion went at once
        float amount;
    };
    // A soft start begins at an amount of 1e-7, tiny yet not 0. The locked row ignores the rates
    // of 3 it is given and gets the largest float as its accrue.
    const row rows[] = {
        {"soft", 0.0f, 0.0f, 4.0f, 2.0f, 1e-7f},
        {"hard", 0.0f, 0.0f, anim_rate_instant, -1.0f, 1.0f},
        {"soft", 50.0f, 1000.0f, 50.0f, -1.0f, 0.5f},
        {"soft", 500.0f, 1000.0f, 500.0f, -1.0f, 1.0f},
        {"locked", 3.0f, 3.0f, 3.4028235e38f, -1.0f, 1.0f},
        {"soft", 5.0f, 7.0f, 5.0f, 7.0f, 1e-7f},
    };
    for (const row& r : rows) {
        sk->stop_all();
        sk->update_tracks(g_now);
        // On the same channel as the motion started next, so that one replaces it.
        ASSERT_NE(play(1, "still", 1.0f), nullptr);
        const playing_motion* prior = sk->playing_at(0);
        playing_motion* p =
            sk->play(1, bone_none, motion(r.motion), delegate(), 0, 1.0f, r.accrue, r.falloff);
        ASSERT_NE(p, nullptr) << r.motion;
        EXPECT_EQ(p->accrue, r.want_accrue) << r.motion << " " << r.accrue;
        EXPECT_FLOAT_EQ(p->amount, r.amount) << r.motion << " " << r.accrue;
        // prior is read only while the replaced motion is still in the list. If it went at once,
        // its record may no longer be its own, and the count alone is checked.
        if (r.prior_falloff < 0.0f) {
            EXPECT_EQ(sk->playing_count(), 1u) << r.motion;
        } else {
            ASSERT_EQ(sk->playing_count(), 2u) << r.motion;
            EXPECT_EQ(prior->state, pm_fading);
            EXPECT_EQ(prior->falloff, r.prior_falloff);
        }
    }
}

TEST_F(playback, blendsByTheirWeightsGiveTheirPosesByTheTable) {
    // Weights are shares of their sum, so a lone motion gives its full pose at 0.3 and at 0.0005
    // alike; the floor lies lower, between 5e-8 and 0.0005. Shares of 0.25 and 0.75 put the arm at
    // x = 0.25 * 1 + 0.75 * 3 = 2.5 and the hand at z = 0.75 * 3 = 2.25.
    const struct {
        const char* what;
        std::initializer_list<std::pair<const char*, float>> motions;
        vec3f arm, hand;
    } cases[] = {
        {"under the weight floor: the bind", {{"lift", 5e-8f}}, {1, 0, 0}, {2, 0, 0}},
        {"just over it: its full pose", {{"lift", 0.0005f}}, {1, 1, 0}, {2, 1, 0}},
        {"one blend at 0.3: its full pose", {{"lift", 0.3f}}, {1, 1, 0}, {2, 1, 0}},
        {"two equal weights: the midpoint", {{"lift", 0.5f}, {"reach", 0.5f}}, {2, 0.5f, 0}, {3, 0.5f, 1.5f}},
        {"unequal: by their shares",
         {{"lift", 0.25f}, {"reach", 0.75f}},
         {2.5f, 0.25f, 0},
         {3.5f, 0.25f, 2.25f}},
    };
    for (const auto& c : cases) {
        // Each motion of a case gets its own channel: on a shared one, the later start would
        // replace the earlier.
        uint32_t channel = 1;
        for (const auto& m : c.motions)
            play(channel++, m.first, m.second);
        sk->update_pose();
        expect_near(at("arm"), c.arm, c.what);
        expect_near(at("hand"), c.hand, c.what);
        sk->stop_all();
    }
}

TEST_F(playback, theAdditivePassGivesTheSameMatricesAsTheDirectOneForANullDelta) {
    const struct {
        const char* what;
        std::initializer_list<std::pair<const char*, float>> motions;
    } cases[] = {
        {"the bind", {}},
        {"a turned root", {{"turn", 1.0f}}},
        {"three blends", {{"turn", 1.0f}, {"reach", 0.4f}, {"lift", 0.6f}}},
        {"an unnormalised turn half in", {{"turn_long", 0.5f}, {"lift", 0.5f}}},
    };
    for (const auto& c : cases) {
        uint32_t channel = 1;
        for (const auto& m : c.motions)
            play(channel++, m.first, m.second);
        sk->update_pose();
        // Copied out, because the next update_pose writes over the instance's matrices.
        matrix direct[3];
        for (uint16_t b = 0; b < 3; ++b)
            direct[b] = inst.bone_matrix(b);
        // Channel 9 is above those the cases use, so nothing is replaced. The motion changes no
        // bone, but its tracks send all three through the additive pass, so a difference can only
        // come from the pass itself.
        play(9, "zero_delta", 1.0f);
        sk->update_pose();
        for (uint16_t b = 0; b < 3; ++b)
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(inst.bone_matrix(b).m[r][k], direct[b].m[r][k], 1e-5f)
                        << c.what << ": bone " << b << " [" << r << "][" << k << "]";
        sk->stop_all();
    }
}

TEST(blend_descriptors, sampleTimesFollowTheFrameRules) {
    // Times are mostly written as frames over 30, for a motion of 10 frames. Frame 11.5 wraps to
    // 1.5, and backwards, frame 2 is read at 10 - 2 = 8. At frame 12 backwards, 10 - 12 is below 0
    // and one more span gives 8. Played once, a plain motion stops at frame 9, while a looped one
    // goes on to frame 0.
    const struct {
        const char* what;
        float time;
        bool looped, motion_looped, backwards;
        float expect;
    } cases[] = {
        {"between frames", 0.05f, false, false, false, 0.05f},
        {"negative: the start", -1.0f, false, false, false, 0.0f},
        {"looped: wraps by the frames", 11.5f / 30.0f, true, true, false, 1.5f / 30.0f},
        {"once, not looped: the last frame", 0.5f, false, false, false, 9.0f / 30.0f},
        {"once, on the last frame's span: held", 9.5f / 30.0f, false, false, false, 9.0f / 30.0f},
        {"a looped motion played once: frame 0 at n", 10.2f / 30.0f, false, true, false, 0.0f},
        {"backwards: from the end", 2.0f / 30.0f, true, true, true, 8.0f / 30.0f},
        {"backwards past the start: two spans up", 12.0f / 30.0f, true, true, true, 8.0f / 30.0f},
        {"not finite: the start", NAN, true, true, false, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(descriptor_time(c.time, 10, c.looped, c.motion_looped, c.backwards), c.expect, 1e-5f)
            << c.what;
    // Without frames there is no span to wrap by, and the result is 0.
    EXPECT_EQ(descriptor_time(1.0f, 0, true, true, false), 0.0f);
}

TEST(blend_descriptors, weightsQuantiseDownButNeverToZero) {
    EXPECT_EQ(quantise_blend_weight(1.0f), 65535);
    EXPECT_EQ(quantise_blend_weight(4.0f), 65535);
    // 0.5 * 65535 is 32767.5 and is cut to 32767. 1e-7 would be cut to 0 and is raised to 1, so
    // the blend keeps a weight; a value above 1 is capped.
    EXPECT_EQ(quantise_blend_weight(0.5f), 32767);
    EXPECT_EQ(quantise_blend_weight(1e-7f), 1);
}

TEST(blend_descriptors, aPowerKeepsTheAxisAndScalesTheAngle) {
    const quatf quarter{0.0f, 0.0f, half, half};
    // Half of a quarter turn is 45 degrees, and a quaternion holds half its angle, hence the sine
    // and cosine of 22.5 degrees.
    const float s8 = std::sin(0.25f * 3.14159265f * 0.5f), c8 = std::cos(0.25f * 3.14159265f * 0.5f);
    const struct {
        float x;
        quatf expect;
    } cases[] = {{0.0f, {0, 0, 0, 1}}, {1.0f, quarter}, {0.5f, {0, 0, s8, c8}}};
    for (const auto& c : cases) {
        const quatf q = quat_power(quarter, c.x);
        EXPECT_NEAR(q.x, c.expect.x, 1e-6f) << c.x;
        // The power is approximate, so z and w get a wider tolerance than x, which has to stay 0
        // to keep the axis.
        EXPECT_NEAR(q.z, c.expect.z, 3e-3f) << c.x;
        EXPECT_NEAR(q.w, c.expect.w, 3e-3f) << c.x;
    }
}

TEST_F(playback, descriptorsPutFullMotionsFirstThenTheHeavierAndSkipWhatCannotPlay) {
    const uint16_t upper = skel->find_bone_part(str_shared("upper"));
    const struct {
        const char* name;
        float amount;
        uint16_t part;
    } recs[] = {
        {"twist", 1.0f, bone_none}, {"lift", 0.25f, bone_none},  {"nudge", 0.5f, bone_none},
        {"reach", 0.75f, upper},    {"still", 0.25f, bone_none}, {"turn", 1e-8f, bone_none}, // too light
        {"turn", 1.0f, 15}, // a partition the model lacks
    };
    playing_motion r[7];
    playing_motion* list[7];
    for (uint32_t i = 0; i < 7; ++i) {
        r[i].m_id = motion(recs[i].name);
        r[i].amount = recs[i].amount;
        r[i].p_id = recs[i].part;
        list[i] = &r[i];
    }
    blend_descriptor d[simple_skeleton::max_playing];
    // Seven records give five descriptors: one turn is too light, and the other has a partition
    // the model lacks. The sort then puts the additive ones last whatever their weight, which is
    // why twist at 1.0 comes after still at 0.25.
    const uint32_t n = build_blend_descriptors(*skel, list, 7, d);
    sort_blend_descriptors(d, n);
    // Equal weights keep their start order.
    const char* order[] = {"reach", "lift", "still", "twist", "nudge"};
    ASSERT_EQ(n, 5u);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(d[i].m_id, motion(order[i])) << i;
    EXPECT_TRUE(d[3].flags & blend_desc_additive);
    EXPECT_FALSE(d[0].flags & blend_desc_additive);
    EXPECT_EQ((d[0].flags >> blend_desc_part_shift) & 15u, upper);
    EXPECT_EQ(d[0].weight, quantise_blend_weight(0.75f));
}

TEST_F(playback, anAdditiveBlendAloneTurnsTheBindByItsWeight) {
    // Half of a quarter turn is 45 degrees. The arm's offset has no track and stays at (1, 0, 0),
    // while the hand's offset of 1 turns to about (0.707, -0.707), so the hand is at about (1.707,
    // -0.707).
    play(1, "twist", 0.5f);
    sk->update_pose();
    // An eighth of a turn about z on the arm: the hand swings from +x toward -y.
    const float c = std::cos(3.14159265f / 4.0f);
    expect_near(at("arm"), {1.0f, 0.0f, 0.0f}, "arm");
    // The power is a short series: a few thousandths off the exact angle.
    EXPECT_NEAR(at("hand").x, 1.0f + c, 5e-3f);
    EXPECT_NEAR(at("hand").y, -c, 5e-3f);
}

struct places_nothing : bone_pose_source {
    bool get_bone_pose(uint16_t, matrix&) override { return false; }
};

// With a placer that places nothing the per-bone path runs; it must pose as the direct one.
TEST_F(playback, theDirectPathMatchesThePerBonePath) {
    const struct {
        const char* what;
        std::initializer_list<std::pair<const char*, float>> motions;
    } cases[] = {
        {"the bind", {}},
        {"three blends", {{"turn_long", 1.0f}, {"reach", 0.4f}, {"lift", 0.6f}}},
        {"with an additive one", {{"turn", 0.7f}, {"lift", 0.3f}, {"twist", 0.6f}}},
    };
    places_nothing src;
    for (const auto& c : cases) {
        uint32_t channel = 1;
        for (const auto& m : c.motions)
            play(channel++, m.first, m.second);
        // Takes away the placer of the case before, or this pose would go through the per-bone
        // path as well.
        ASSERT_TRUE(inst.set_physics_bone(nullptr, bone_none));
        sk->update_pose();
        matrix direct[3];
        for (uint16_t b = 0; b < 3; ++b)
            direct[b] = inst.bone_matrix(b);
        ASSERT_TRUE(inst.set_physics_bone(&src, 1));
        // Without a source, both poses would come from the direct path and the comparison would
        // show nothing.
        ASSERT_NE(inst.pose_source(), nullptr);
        sk->update_pose();
        for (uint16_t b = 0; b < 3; ++b)
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(inst.bone_matrix(b).m[r][k], direct[b].m[r][k], 1e-5f)
                        << c.what << ": bone " << b << " [" << r << "][" << k << "]";
        sk->stop_all();
    }
}
