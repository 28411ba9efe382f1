/*
 * Drives the skeletal motion player through a small skeleton built in memory and checks what its
 * motions do over time: starting, replacing, fading, stopping, looping, moving the root, and
 * surviving a save and load. Time comes from the global g_now, which the fixture installs as the
 * animation clock, so a test moves time by hand. The fixture makes the skeleton, an instance on it
 * and the instance's player, and takes the clock once before any motion plays. The save tests
 * derive from that fixture, write the player to memory and load it into a second instance on the
 * same or a smaller skeleton. The remaining tests call the skeleton, the root sampler or the phase
 * function directly.
 */
#include "testing/anim_test_clock.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton_sequence.h"
#include "animation/playback/param_values.h"
#include "animation/data/sequence_set.h"
#include "animation/model/model_resource.h"
#include "animation/resources/anim_resource_manager.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/math/engine_random.h"
#include "testing/log_recorder.h"
#include "testing/random_sequence_scope.h"
#include "core/storage/storage_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace {

// Shared by every test that uses the fixture, so SetUp puts it back to 1000 and no test starts
// from another's time.
uint32_t g_now = 1000;
uint32_t test_clock() {
    return g_now;
}

// Bones root, spine, hand; a locator and an aux bone; parts "default" (all) and "upper" (no root);
// motions with and without root travel; a four-member collection "idle".
ref_ptr<skeleton> test_skeleton() {
    // The order of the calls fixes the ids: bones take 0 to 2, then locators 3 and 4, then the aux
    // bone 5. A bone added after a locator is refused, so bones must come first.
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("spine", 0, matrix::identity());
    s->add_bone("hand", 1, matrix::identity());
    s->add_locator("loc_gun", 2, matrix::identity());
    s->add_locator("spine", 1, matrix::identity()); // same name as a bone
    s->add_aux_bone("aux_cloth", 3);
    // One weight byte for each bone, in id order. The 0 for bone 0 is what makes "upper" a part
    // without the root.
    const uint8_t all[3] = {255, 255, 255}, upper[3] = {0, 255, 255};
    s->add_bone_part("default", all);
    s->add_bone_part("upper", upper);
    skeleton::motion_keys walk;
    walk.name = "walk";
    walk.frames = 30;
    walk.flags = motion_flag_looped | motion_flag_root;
    // One metre a second along z, no turn.
    for (uint32_t i = 0; i < 30; ++i) {
        // The identity rotation, one key per frame. The z keys climb by 1/30 a frame, so at 30
        // frames a second the travel in metres equals the time in seconds, which the root tests
        // below rely on.
        walk.root_q.push_back({0.0f, 0.0f, 0.0f, 1.0f});
        walk.root_t.push_back({0.0f, 0.0f, float(i) / 30.0f});
    }
    s->add_motion(walk);
    skeleton::motion_keys door;
    door.name = "door_open";
    // 31 frames have 30 steps between them, so without looping this motion lasts exactly 1 second.
    door.frames = 31;
    s->add_motion(door);
    skeleton::motion_keys none;
    none.name = "empty";
    // A named motion without frames is still accepted and can be played; the test on time zero
    // needs it.
    none.frames = 0;
    s->add_motion(none);
    for (const char* n : {"idle_a", "idle_b", "idle_c", "idle_d"}) {
        skeleton::motion_keys m;
        m.name = n;
        m.frames = 10;
        m.flags = motion_flag_looped;
        s->add_motion(m);
    }
    const skeleton::collection_member idle[4] = {
        {"idle_a", 1.0f}, {"idle_b", 1.0f}, {"idle_c", 1.0f}, {"idle_d", 1.0f}};
    s->add_collection("idle", idle, 4);
    const skeleton::collection_member weighted[2] = {{"idle_a", 1.0f}, {"idle_b", 3.0f}};
    s->add_collection("weighted", weighted, 2);
    const skeleton::collection_member one[1] = {{"door_open", 1.0f}};
    s->add_collection("door", one, 1);
    return s;
}

// Counts the calls of whichever callback it is bound to. Delegates take its address, so it must
// stay alive for as long as a motion may call it.
struct stops {
    int count = 0;
    void on_stop() { ++count; }
};

// The members' order matters: inst is built from skel, so skel must be declared first. sk comes
// from inst and the fixture never deletes it.
struct controller : ::testing::Test {
    ref_ptr<skeleton> skel = test_skeleton();
    skeleton_instance inst{skel.get()};
    simple_skeleton* sk = nullptr;
    void SetUp() override {
        // The clock goes in before the player is made, and TearDown takes it out again so that
        // later tests don't run on this file's time.
        test_support::set_anim_clock(&test_clock);
        g_now = 1000;
        sk = inst.create_simple_skeleton();
        ASSERT_NE(sk, nullptr);
        // Takes the starting time while nothing plays, so that a test's first advance is a step of
        // its own milliseconds.
        sk->update_tracks(g_now);
    }
    void TearDown() override { test_support::set_anim_clock(nullptr); }
    uint16_t motion(const char* name) { return skel->find_motion(str_shared(name)); }
    // The whole gap is given to the player as a single step: advance(500) is one update of half a
    // second, not many small ones.
    void advance(uint32_t ms) {
        g_now += ms;
        sk->update_tracks(g_now);
    }
};

} // namespace

TEST(skeleton, namesMapToOneIdSpaceOfBonesLocatorsAndAuxBones) {
    ref_ptr<skeleton> s = test_skeleton();
    skeleton_instance inst(s.get());
    // These ids follow from the order in test_skeleton: "hand" is the third bone, "loc_gun" the
    // first id after the three bones, and "aux_cloth" comes after both locators.
    EXPECT_EQ(s->find_bone(str_shared("hand")), 2u);
    EXPECT_EQ(s->find_locator(str_shared("loc_gun")), 3u);
    EXPECT_EQ(s->find_aux_bone(str_shared("aux_cloth")), 5u);
    // A name both a bone and a locator carry is the bone for the instance's lookup.
    EXPECT_EQ(inst.find_bone_id(str_shared("spine")), 1u);
    EXPECT_EQ(inst.find_bone_id(str_shared("loc_gun")), 3u);
    EXPECT_EQ(inst.find_bone_id(str_shared("aux_cloth")), 5u);
    EXPECT_EQ(inst.find_bone_id(str_shared("never used by the skeleton")), bone_none);
    EXPECT_EQ(inst.find_bone_id(str_shared()), bone_none);
    // The way back from id to name is not ambiguous: id 4 is the locator called "spine", though
    // looking that name up gives bone 1. Id 6 is one past the last, so it has no name.
    EXPECT_STREQ(s->id_name(4).c_str(), "spine");
    EXPECT_STREQ(s->id_name(5).c_str(), "aux_cloth");
    EXPECT_TRUE(s->id_name(6).is_null());
    // The locator's offset is looked up by its id.
    matrix m;
    EXPECT_TRUE(inst.locator_xform(3, m));
    // Id 2 is a bone, and the lookup refuses it rather than reading a locator that isn't there.
    EXPECT_FALSE(inst.locator_xform(2, m));
    EXPECT_FALSE(s->add_bone("late", 0, matrix::identity())); // after the locators: ids would clash
    // Read it as: add_motion returns bone_none for a motion with nothing filled in. Zero frames
    // alone is no ground for refusal, as "empty" in test_skeleton shows.
    EXPECT_FALSE(s->add_motion(skeleton::motion_keys{}) != bone_none);
}

TEST(skeleton, bonePartsTellWhetherTheyMoveTheRoot) {
    ref_ptr<skeleton> s = test_skeleton();
    EXPECT_EQ(s->find_bone_part(str_shared("upper")), 1u);
    EXPECT_EQ(s->find_bone_part(str_shared("legs")), bone_none);
    // bone_none in place of a part stands for the whole body, which includes the root. Id 7 was
    // never added, and an unknown part moves no root.
    EXPECT_TRUE(s->part_has_root(bone_none));
    EXPECT_TRUE(s->part_has_root(0));
    EXPECT_FALSE(s->part_has_root(1));
    EXPECT_FALSE(s->part_has_root(7));
}

TEST(skeleton, collectionsPickAmongTheirMembers) {
    ref_ptr<skeleton> s = test_skeleton();
    // A fixed seed makes the draws the same on every run, so the measured share of the weighted
    // draw further down can't pass one time and fail the next. It must stay in scope for the whole
    // test.
    const test_support::random_sequence_scope sequence(12345);
    // One member: that motion, no draw.
    EXPECT_EQ(s->find_motion(str_shared("door")), s->find_motion(str_shared("door_open")));
    EXPECT_EQ(s->pick_motion(str_shared("walk")), bone_none); // a motion, no collection
    // With a mask every member comes once per cycle, and a cycle never starts with the last one.
    for (int trial = 0; trial < 20; ++trial) {
        // The mask carries the progress through a cycle from call to call, so the caller owns it
        // and starts it at zero for a fresh cycle.
        uint32_t mask = 0;
        std::set<uint16_t> seen;
        uint16_t last = bone_none;
        for (int i = 0; i < 4; ++i) {
            last = s->pick_motion(str_shared("idle"), &mask);
            seen.insert(last);
        }
        EXPECT_EQ(seen.size(), 4u);
        // The fifth draw, with the four members already used up in the mask, starts the next
        // cycle. It may be any member but the one just drawn, so no motion plays twice running.
        const uint16_t first_of_next = s->pick_motion(str_shared("idle"), &mask);
        EXPECT_NE(first_of_next, last);
    }
    // Weights 1 and 3: the second member three times in four.
    int second = 0;
    // No mask here, so the draws are independent. About 3000 of the 4000 should be "idle_b"; the
    // standard deviation of the share is about 0.007, which puts the tolerance of 0.03 more than
    // four deviations out.
    for (int i = 0; i < 4000; ++i)
        second += s->pick_motion(str_shared("weighted")) == s->find_motion(str_shared("idle_b"));
    EXPECT_NEAR(second / 4000.0, 0.75, 0.03);
    ref_ptr<skeleton> bare(new skeleton);
    bare->add_bone("root", bone_none, matrix::identity());
    EXPECT_EQ(bare->find_motion(str_shared("idle")), bone_none);
}

TEST_F(controller, aMotionReplacesTheChannelsMotionOnItsBonePart) {
    stops s;
    // The last two arguments are the accrue and falloff rates; the delegate is called when the
    // motion reaches its end. The stop callback is a separate field, set on the returned record.
    playing_motion* a = sk->play(1, 0, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(a, nullptr);
    a->callback_on_stop = make_member_delegate<&stops::on_stop>(&s);
    // The same channel but another bone part, so the first motion is left alone.
    playing_motion* other_part = sk->play(1, 1, motion("door_open"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(other_part, nullptr);
    EXPECT_EQ(sk->playing_count(), 2u);
    // Falloff 1000: the old motion of channel 1 on part 0 goes at once, its stop callback called.
    playing_motion* b = sk->play(1, 0, motion("door_open"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(sk->playing_count(), 2u);
    EXPECT_EQ(sk->find_motion_on_channel(1, 0), b);
    // The start amount is capped at full: 1000 x 0.01 would be 10, and it comes out as 1.
    EXPECT_EQ(b->amount, 1.0f);
    // A slower fade-in starts at accrue x 0.01; a cross-fade from almost nothing.
    playing_motion* c = sk->play(2, 0, motion("walk"), delegate(), 0, 1.0f, 50.0f, 1000.0f);
    EXPECT_FLOAT_EQ(c->amount, 0.5f);
    // A falloff of 4 is too slow to drop c at once. It stays in the list as fading while d comes
    // in from almost nothing, and so both are counted below.
    playing_motion* d = sk->play(2, 0, motion("walk"), delegate(), 0, 1.0f, 50.0f, 4.0f);
    EXPECT_FLOAT_EQ(d->amount, 1e-7f);
    EXPECT_EQ(c->state, pm_fading);
    // A missing bone part refuses the start and leaves everything as it was.
    EXPECT_EQ(sk->play(1, 9, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
    EXPECT_EQ(sk->play(1, 0, bone_none, delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
    // The four are other_part, b, c and d. Had a refused start cleared its channel first, b would
    // be missing.
    EXPECT_EQ(sk->playing_count(), 4u);
    // The part 0xFFFF takes in every part here: motions on parts 0 and 1 are all faded out.
    // find_motion_on_channel reads the same value as an exact match. The falloff of 1000 removes
    // them at once, the fading one included.
    EXPECT_EQ(sk->fade_out(0xFFFFFFFFu, 0xFFFF, 1000.0f, false, false), 4u);
    EXPECT_EQ(sk->playing_count(), 0u);
}

TEST_F(controller, findingOnAChannelWantsThatExactPartAndSkipsDeltaMotions) {
    playing_motion* walk = sk->play(1, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    // start_motion is called directly because the true among its flags is what makes this a delta
    // motion; play has no such argument.
    playing_motion* step = sk->start_motion(2, 0, motion("door_open"), 1000.0f, 1000.0f, 1.0f, false, false,
                                            true, delegate(), 0, 1.0f, false, false);
    playing_motion* door = sk->play(3, 0, motion("door_open"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_TRUE(walk && step && door);
    ASSERT_TRUE(step->flags & pm_delta);
    // 0xFFFFFFFF matches any channel, but no part value matches any part. So {any, 0} passes over
    // step and gives door, while {any, 1} finds nothing although walk covers the whole body.
    const struct {
        uint32_t channel;
        uint16_t p_id;
        playing_motion* want;
    } cases[] = {
        {1, 0xFFFF, walk},      {1, 0, nullptr}, // the whole body is a part of its own, no wildcard
        {2, 0, nullptr},        {3, 0, door},    // the delta motion is passed over
        {0xFFFFFFFFu, 0, door}, {0xFFFFFFFFu, 0xFFFF, walk},
        {4, 0xFFFF, nullptr},   {0xFFFFFFFFu, 1, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sk->find_motion_on_channel(c.channel, c.p_id), c.want) << c.channel << " " << c.p_id;
}

TEST_F(controller, activityFollowsThePlayingMotionsTheirSpeedsAndTheListsRoom) {
    EXPECT_FALSE(sk->is_active());
    EXPECT_FALSE(sk->has_animation());
    EXPECT_TRUE(sk->can_play_more());
    playing_motion* r = sk->play(1, 0, motion("door_open"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(sk->is_active());
    EXPECT_TRUE(sk->has_animation());
    advance(1500); // past its end: no longer running, but still at speed
    ASSERT_FALSE(r->flags & pm_running);
    EXPECT_TRUE(sk->has_animation());
    // Speed or acceleration must be above a small threshold: 0.001 doesn't count and 0.002 does.
    // The acceleration keeps its sign, so slowing down from a standstill is not animation.
    const struct {
        float speed, accel;
        bool animated;
    } speeds[] = {{0.0f, 0.0f, false},
                  {0.001f, 0.001f, false},
                  {0.002f, 0.0f, true},
                  {0.0f, 0.002f, true},
                  {0.0f, -1.0f, false}};
    for (const auto& c : speeds) {
        r->speed = c.speed;
        r->accel = c.accel;
        EXPECT_EQ(sk->has_animation(), c.animated) << c.speed << " " << c.accel;
    }
    EXPECT_TRUE(sk->is_active()); // a halted motion still plays
    // The door motion already holds one place on channel 1, so max_playing - 1 more fill the list.
    // Each has its own channel, or it would replace another instead of taking a place.
    for (uint32_t ch = 2; ch <= simple_skeleton::max_playing; ++ch)
        ASSERT_NE(sk->play(ch, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr) << ch;
    EXPECT_FALSE(sk->can_play_more());
    // Channel 99 is free, so it is the full list alone that refuses this start.
    EXPECT_EQ(sk->play(99, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f), nullptr);
    sk->stop_all();
    EXPECT_FALSE(sk->is_active());
    EXPECT_TRUE(sk->can_play_more());
}

TEST_F(controller, lengthsFollowTheFrameCountAndLooping) {
    struct row {
        uint32_t frames;
        bool looped;
        float length;
    };
    // A looped motion counts the step from its last frame back to the first, so 31 frames last
    // 31/30 s; unlooped they have 30 steps and last 1 s. A single unlooped frame still lasts one
    // frame, and only zero frames give zero length.
    for (const row& r : {row{31, true, 31.0f / 30.0f}, row{31, false, 1.0f}, row{1, false, 1.0f / 30.0f},
                         row{0, true, 0.0f}, row{0, false, 0.0f}})
        EXPECT_FLOAT_EQ(motion_length(r.frames, r.looped), r.length) << r.frames << " " << r.looped;
    EXPECT_FLOAT_EQ(sk->play(1, 0, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f)->length, 1.0f);
}

TEST_F(controller, anAccelerationStopsTheMotionAndCallsTheStopCallbackOnce) {
    stops s;
    playing_motion* r = sk->play(1, 0, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    r->speed = 1.0f;
    r->target_speed = 0.0f;
    // After 250 ms the speed is 1 - 2 x 0.25 = 0.5. The next 500 ms would take off a whole 1.0, so
    // the speed must land on the target of 0 and not go below it.
    r->accel = -2.0f; // decelerating at 2 per second
    r->callback_on_stop = make_member_delegate<&stops::on_stop>(&s);
    advance(250);
    EXPECT_NEAR(r->speed, 0.5f, 1e-5f);
    EXPECT_EQ(s.count, 0);
    advance(500);
    EXPECT_EQ(r->speed, 0.0f);
    EXPECT_EQ(r->accel, 0.0f);
    EXPECT_EQ(s.count, 1);
    const float t = r->time_current;
    // Speed and acceleration are both zero now, so a further step must neither move the time nor
    // report the stop again.
    advance(500);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(r->time_current, t);
}

TEST_F(controller, aMotionOfNoFramesStaysAtTimeZero) {
    playing_motion* r = sk->play(1, 0, motion("empty"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(r, nullptr);
    // Looping over a length of zero is the hard case: no number of loops brings the time into
    // range. Both are set by hand because "empty" is not looped in the skeleton.
    r->flags |= pm_looped;
    r->length = 0.0f;
    advance(100);
    EXPECT_EQ(r->time_current, 0.0f);
    quatf q;
    vec4f t;
    // Sampling far past a motion without keys must still fill in the rotation with the identity,
    // not leave it unset.
    sample_motion_root(q, t, 5.0f, true, true, *skel->get_motion(motion("empty")));
    EXPECT_EQ(q.w, 1.0f);
}

TEST_F(controller, aNonLoopedMotionEndsOnItsLastFrameAndCallsItsCallback) {
    stops s;
    playing_motion* r = sk->play(1, 0, motion("door_open"), make_member_delegate<&stops::on_stop>(&s), 0,
                                 1.0f, 1000.0f, 1000.0f);
    advance(600);
    EXPECT_NEAR(r->time_current, 0.6f, 1e-4f);
    // 1.2 s in all against a length of 1 s: the time is held at exactly 1, the running flag goes,
    // and the end callback comes once.
    advance(600);
    EXPECT_EQ(r->time_current, 1.0f);
    EXPECT_FALSE(r->flags & pm_running);
    EXPECT_EQ(s.count, 1);
}

TEST_F(controller, rootMotionIsTheTravelSinceTheLastCall) {
    quatf q;
    vec3f t;
    // A value that root_delta wouldn't return, so that the check for 0 below proves that it was
    // written.
    uint32_t flags = 7;
    EXPECT_FALSE(sk->root_delta(q, t, flags));
    playing_motion* r = sk->play(1, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(r, nullptr);
    // The first call has no earlier root to measure from. It stores the reference and reports
    // success with no travel.
    EXPECT_TRUE(sk->root_delta(q, t, flags));
    EXPECT_EQ(flags, 0u);
    EXPECT_NEAR(t.z, 0.0f, 1e-6f);
    advance(500);
    ASSERT_TRUE(sk->root_delta(q, t, flags));
    EXPECT_NEAR(t.z, 0.5f, 1e-4f);
    // Each call moves the reference, so this one gives the 0.25 m since the previous call and not
    // 0.75 in total.
    advance(250);
    ASSERT_TRUE(sk->root_delta(q, t, flags));
    EXPECT_NEAR(t.z, 0.25f, 1e-4f);
    EXPECT_NEAR(q.w, 1.0f, 1e-5f);
    // The absolute root follows the motion's time.
    ASSERT_TRUE(sk->root_transform(q, t));
    EXPECT_NEAR(t.z, 0.75f, 1e-4f);
    // The sequence's own motions are its root motion, not the simple skeleton's.
    skeleton_sequence* seq = sk->sequence();
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(inst.skeleton_adv(), seq);
    EXPECT_FALSE(seq->root_delta(q, t, flags));
    ASSERT_NE(seq->play(0, seq->find_sequence(str_shared("walk")), delegate(), 1.0f, false, 0.0f), nullptr);
    param_values none;
    // Two updates are needed with time between them: the first has no earlier time to step from,
    // and the second does the work.
    seq->update(none); // takes the clock
    g_now += 1;
    seq->update(none); // starts the walk on the sequence's first channel
    playing_motion* own = sk->find_motion_on_channel(100, 0);
    ASSERT_NE(own, nullptr);
    // Sets a known speed and phase, so that the travel below doesn't depend on how the sequence
    // started the motion.
    own->speed = 1.0f;
    own->time_current = 0.0f;
    ASSERT_TRUE(seq->root_delta(q, t, flags));
    // The sequence's motion sits in the player's own list, so updating the player steps it too.
    advance(100);
    ASSERT_TRUE(seq->root_delta(q, t, flags));
    EXPECT_NEAR(t.z, 0.1f, 1e-4f);
    ASSERT_TRUE(sk->root_delta(q, t, flags));
    // The player's reference was last moved before the sequence started, so 1 + 100 ms have passed
    // for it. With the sequence's walk mixed in, the travel would be about twice that.
    EXPECT_NEAR(t.z, 0.101f, 1e-4f); // with the millisecond the sequence took to start
}

// A model's sequence object needs the manager's set: without one the model is named, nothing is
// made, and the next ask tries again rather than keeping the refusal.
TEST_F(controller, aModelsSequenceObjectWithoutASetIsRefusedByTheModelsNameAndAskedAgain) {
    // The recorder has to exist before the refused call, or the message would be missed.
    test_support::log_recorder log;
    ref_ptr<model_resource> model(new model_resource);
    model->name = str_shared("props\\crate");
    model->extra_name = str_shared("crate_set");
    model->skeleton_ref = skel;
    inst.bind_model(model.get(), nullptr, str_shared());
    // The manager is global, so the one in place is kept aside and put back at the end of the
    // test.
    anim_resource_manager* saved = anim_manager();
    anim_set_manager(nullptr);
    EXPECT_EQ(sk->sequence(), nullptr);
    EXPECT_TRUE(log.contains("Can't create sequence: props\\crate"));
    EXPECT_EQ(inst.skeleton_adv(), nullptr);
    {
        anim_resource_manager anim;
        anim_set_manager(&anim);
        skeleton_sequence* seq = sk->sequence();
        ASSERT_NE(seq, nullptr) << "asked again once a set can be had";
        // Once made, the object is kept: a second ask gives the same one.
        EXPECT_EQ(sk->sequence(), seq);
        EXPECT_STREQ(seq->set()->name.c_str(), "crate_set") << "named by the model's extra name";
        EXPECT_NE(seq->find_sequence(str_shared("walk")), skeleton_sequence::none) << "implicit";
        // All of this happens inside the block, while the local manager still exists. The player
        // is reset and the model unbound first, and the global pointer goes back before that
        // manager is destroyed.
        sk->reset();
        inst.bind_model(nullptr, nullptr, str_shared());
        anim_set_manager(saved);
    }
}

TEST(root_sampling, pastTheEndOfANonLoopedMotionIsItsLastFrame) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    skeleton::motion_keys k;
    k.name = "line";
    k.frames = 30;
    // x is the frame's own number, so the sampled x tells directly which frame, or which point
    // between two frames, was read.
    for (uint32_t i = 0; i < 30; ++i) {
        k.root_q.push_back({0.0f, 0.0f, 0.0f, 1.0f});
        k.root_t.push_back({float(i), 0.0f, 0.0f});
    }
    // A reference into the skeleton, good only while s holds it.
    const motion& m = *s->get_motion(s->add_motion(k));
    quatf q;
    vec4f t;
    // The spline's weights come from key times in thirtieths: within a few units in the last place.
    sample_motion_root(q, t, 2.0f, false, false, m);
    EXPECT_FLOAT_EQ(t.x, 29.0f);
    sample_motion_root(q, t, 0.0f, false, true, m); // backwards from the start: the end
    EXPECT_FLOAT_EQ(t.x, 29.0f);
    // Half a frame in time gives a value halfway between key 0 and key 1.
    sample_motion_root(q, t, 0.5f / 30.0f, false, false, m);
    EXPECT_NEAR(t.x, 0.5f, 1e-5f);
}

// Runs each test with two archive forms: the parameter is or-ed into the writer's flags. The
// reader isn't told which form was used.
class saved_controller : public controller, public ::testing::WithParamInterface<uint8_t> {
  protected:
    storage_ref storage;
    // Replaces the storage on each call and returns its size in bytes. finish() must come before
    // the length is read, so that the writer is done with the storage.
    uint32_t save() {
        storage = storage_ref(memory_writer::create());
        ref_ptr<archive_stream> w =
            archive_writer_create(storage.get(), uint8_t(archive_stream::flag_unsized | GetParam()));
        sk->save_state(*w, g_now, false);
        w->finish();
        return uint32_t(storage->content_length());
    }
    // Shows the reader just the first keep bytes of the last save, which is how a test cuts a
    // state short. Failures are muted because several tests expect them. save() must have run
    // first.
    ref_ptr<archive_stream> reader(uint32_t keep) {
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), keep);
        if (r) r->mute_failures();
        return r;
    }
};

TEST_P(saved_controller, playingMotionsComeBackByNameWithTheirValues) {
    playing_motion* walk = sk->play(1, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    playing_motion* door = sk->play(2, 1, motion("door_open"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_TRUE(walk && door);
    advance(400);
    quatf q;
    vec3f t;
    uint32_t flags;
    // Taken at 0.4 s, so the stored inverse has z = -0.4. The 100 ms that follow leave 0.1 m still
    // to be reported after the load.
    ASSERT_TRUE(sk->root_delta(q, t, flags)); // sets walk's root reference
    door->speed = 0.5f;
    door->accel = -0.25f;
    advance(100);
    const uint32_t size = save();

    skeleton_instance other(skel.get());
    simple_skeleton* loaded = other.create_simple_skeleton();
    ref_ptr<archive_stream> r = reader(size);
    ASSERT_TRUE(r);
    // A second passes between saving and loading. It must not count as playing time: the walk
    // still stands at 0.5 s below.
    g_now += 1000;
    ASSERT_TRUE(loaded->load_state(*r, g_now, false));
    // Saved the moment it was brought up to date: it comes back as now.
    EXPECT_EQ(loaded->last_track_time(), g_now);
    ASSERT_EQ(loaded->playing_count(), 2u);
    const playing_motion* w = loaded->find_motion_on_channel(1, 0xFFFF);
    const playing_motion* d = loaded->find_motion_on_channel(2, 1);
    ASSERT_TRUE(w && d);
    EXPECT_EQ(w->m_id, motion("walk"));
    EXPECT_NEAR(w->time_current, 0.5f, 1e-4f);
    EXPECT_TRUE(w->flags & pm_root_ref);
    EXPECT_NEAR(w->mov_pos_inv.z, -0.4f, 1e-4f);
    EXPECT_EQ(w->length, 1.0f);
    // Compared with the live record, since the advance after setting 0.5 may have changed the
    // speed.
    EXPECT_EQ(d->speed, door->speed);
    EXPECT_EQ(d->accel, -0.25f);
    EXPECT_EQ(d->state, door->state);
    // The root motion goes on from the saved reference: 0.1 s of walking since then.
    ASSERT_TRUE(loaded->root_delta(q, t, flags));
    EXPECT_NEAR(t.z, 0.1f, 1e-4f);
}

TEST_P(saved_controller, aShortStateLeavesNoMotionPlaying) {
    sk->play(1, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    sk->play(2, 1, motion("door_open"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    const uint32_t size = save();
    // Cuts after the first byte, halfway and two bytes before the end, so the failure comes at
    // different depths of the read.
    for (uint32_t keep : {1u, size / 2, size - 2}) {
        skeleton_instance other(skel.get());
        simple_skeleton* loaded = other.create_simple_skeleton();
        // Something is already playing in the target, so a count of 0 shows that a failed load
        // also clears what was there before.
        loaded->play(3, 0, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
        ref_ptr<archive_stream> r = reader(keep);
        ASSERT_TRUE(r);
        EXPECT_FALSE(loaded->load_state(*r, g_now, false)) << keep;
        EXPECT_EQ(loaded->playing_count(), 0u) << keep;
    }
    // Nothing playing: the time and a zero byte.
    sk->stop_all();
    skeleton_instance other(skel.get());
    simple_skeleton* loaded = other.create_simple_skeleton();
    // save() runs as the argument, so the storage is already the new one when reader looks at it.
    ref_ptr<archive_stream> r = reader(save());
    ASSERT_TRUE(r);
    EXPECT_TRUE(loaded->load_state(*r, g_now, false));
    EXPECT_EQ(loaded->playing_count(), 0u);
    // 0xFFFFFFFF means that no time has been taken: with no motions there is no step to continue.
    EXPECT_EQ(loaded->last_track_time(), 0xFFFFFFFFu);
}

// Covers the parameterised tests further down as well; googletest joins tests and values when it
// registers them, whatever their order in the file.
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, saved_controller, ::testing::Values(uint8_t(0), uint8_t(1)));

TEST_P(saved_controller, aMotionOnABonePartTheSkeletonLacksIsDroppedAtLoad) {
    ASSERT_TRUE(sk->play(1, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f));
    ASSERT_TRUE(sk->play(2, 1, motion("door_open"), delegate(), 0, 1.0f, 1000.0f, 1000.0f));
    const uint32_t size = save();
    // The same bones and motions with the whole-body part alone: part 1 names nothing here.
    ref_ptr<skeleton> fewer(new skeleton);
    fewer->add_bone("root", bone_none, matrix::identity());
    fewer->add_bone("spine", 0, matrix::identity());
    fewer->add_bone("hand", 1, matrix::identity());
    const uint8_t all[3] = {255, 255, 255};
    fewer->add_bone_part("default", all);
    // Both motions are found by name here, so the missing part is the reason the second one is
    // dropped.
    for (const char* n : {"walk", "door_open"}) {
        skeleton::motion_keys k;
        k.name = n;
        k.frames = 30;
        fewer->add_motion(k);
    }
    skeleton_instance other(fewer.get());
    simple_skeleton* loaded = other.create_simple_skeleton();
    ref_ptr<archive_stream> r = reader(size);
    ASSERT_TRUE(r);
    // A motion that can't be placed is left out and the load still succeeds, unlike a state cut
    // short, which fails as a whole.
    EXPECT_TRUE(loaded->load_state(*r, g_now, false));
    ASSERT_EQ(loaded->playing_count(), 1u);
    EXPECT_EQ(loaded->playing_at(0)->p_id, 0xFFFF);
}

TEST(controller_parts, aPartIdPastTheSixteenPartsIsRefusedEvenWhenTheModelHasIt) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    const uint8_t all[1] = {255};
    // The skeleton accepts 18 parts, ids 0 to 17, so ids 16 and 17 exist and the refusal below
    // comes from the player's own limit.
    for (int i = 0; i < 18; ++i)
        ASSERT_TRUE(s->add_bone_part(str_shared(("part" + std::to_string(i)).c_str()), all));
    skeleton::motion_keys walk;
    walk.name = "walk";
    walk.frames = 10;
    s->add_motion(walk);
    skeleton_instance inst(s.get());
    simple_skeleton* sk = inst.create_simple_skeleton();
    ASSERT_NE(sk, nullptr);
    const uint16_t m = s->find_motion(str_shared("walk"));
    // 15 is the last part that plays and 16 the first that doesn't. 0xFFFF is no index but the
    // whole body, so the limit doesn't apply to it.
    const struct {
        uint16_t p_id;
        bool plays;
    } cases[] = {{0, true}, {15, true}, {16, false}, {17, false}, {0x7FFF, false}, {0xFFFF, true}};
    for (const auto& c : cases) {
        // The part id doubles as the channel, so no motion replaces another and the three accepted
        // ones are still there at the end.
        playing_motion* r = sk->play(uint32_t(c.p_id), c.p_id, m, delegate(), 0, 1.0f, 1000.0f, 1000.0f);
        EXPECT_EQ(r != nullptr, c.plays) << c.p_id;
        if (r) {
            EXPECT_EQ(r->p_id, c.p_id) << "kept as given, never folded onto another part";
        }
    }
    EXPECT_EQ(sk->playing_count(), 3u);
}

TEST_F(controller, removingEveryMotionGoesLastToFirstWithoutStopCallbacksAndForgetsTheClock) {
    stops s;
    for (uint32_t ch = 0; ch < 3; ++ch) {
        playing_motion* r = sk->play(ch, 0xFFFF, motion("door_open"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
        ASSERT_NE(r, nullptr);
        r->callback_on_stop = make_member_delegate<&stops::on_stop>(&s);
    }
    advance(100);
    // Unlike a replacement by play, which calls the old motion's stop callback, stop_all leaves
    // the callbacks uncalled.
    sk->stop_all();
    EXPECT_EQ(sk->playing_count(), 0u);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(sk->last_track_time(), 0xFFFFFFFFu);
    // The next advance only takes the time again: a new motion does not jump by the gap.
    g_now += 5000;
    playing_motion* r = sk->play(0, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sk->last_track_time(), g_now);
    EXPECT_FLOAT_EQ(r->time_current, 0.0f);
}

TEST_F(controller, advancesInOneMillisecondRampsAndLongLoopsByTheTable) {
    playing_motion* walk = sk->play(1, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(walk, nullptr);
    advance(100);
    const float t = walk->time_current;
    sk->update_tracks(g_now); // the same millisecond again
    EXPECT_FLOAT_EQ(walk->time_current, t);

    // A ramp whose step overshoots lands on its target and stops ramping.
    const struct {
        float speed, accel, target, want;
    } ramps[] = {
        {1.0f, 50.0f, 2.0f, 2.0f},  // up, 5 in 0.1 s against 1 to go
        {2.0f, -50.0f, 0.5f, 0.5f}, // down
        {1.0f, 0.5f, 3.0f, 1.05f},  // not there yet: still ramping
    };
    for (const auto& c : ramps) {
        walk->speed = c.speed, walk->accel = c.accel, walk->target_speed = c.target;
        advance(100);
        EXPECT_FLOAT_EQ(walk->speed, c.want) << c.speed << " -> " << c.target;
        EXPECT_EQ(walk->accel == 0.0f, c.want == c.target) << c.speed << " -> " << c.target;
    }
    // Back to a steady speed of 1, or the third ramp would go on through the long run.
    walk->accel = 0.0f, walk->speed = 1.0f;

    // A long run keeps the looped time inside one loop, however many loops went by.
    for (int i = 0; i < 50; ++i)
        advance(997);
    EXPECT_GE(walk->time_current, 0.0f);
    EXPECT_LT(walk->time_current, walk->length);
    EXPECT_LT(walk->time_current, 4.0f * walk->length);
}

TEST_F(controller, aRestartedMotionStepsFromItsStartInsteadOfJumpingBack) {
    quatf q;
    vec3f t;
    uint32_t flags = 0;
    playing_motion* r = sk->play(1, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(sk->root_delta(q, t, flags));
    advance(500);
    ASSERT_TRUE(sk->root_delta(q, t, flags));
    EXPECT_NEAR(t.z, 0.5f, 1e-4f);
    // Makes the record look like a motion that has ended, so that the restart has to set the flag
    // again.
    r->flags &= uint8_t(~pm_running);
    simple_skeleton::restart_motion(*r, skel->get_motion(r->m_id), false);
    EXPECT_TRUE(r->flags & pm_running);
    EXPECT_FLOAT_EQ(r->time_current, 0.0f);
    ASSERT_TRUE(sk->root_delta(q, t, flags));
    // The stored reference was at 0.5 m. The restart has to renew it along with the time,
    // otherwise this call would report -0.5.
    EXPECT_NEAR(t.z, 0.0f, 1e-4f) << "its root at the start, not back by half a metre";
    advance(250);
    ASSERT_TRUE(sk->root_delta(q, t, flags));
    EXPECT_NEAR(t.z, 0.25f, 1e-4f);

    // Keeping the phase takes whole lengths off the time and the next event alike.
    const struct {
        float time, event, want_time, want_event;
    } kept[] = {{2.25f, 2.5f, 0.25f, 0.5f}, {0.75f, 0.9f, 0.75f, 0.9f}, {3.0f, 3.5f, 0.0f, 0.5f}};
    for (const auto& c : kept) {
        r->time_current = c.time, r->e_time_to_fire = c.event;
        simple_skeleton::restart_motion(*r, nullptr, true);
        EXPECT_NEAR(r->time_current, c.want_time, 1e-5f) << c.time;
        EXPECT_NEAR(r->e_time_to_fire, c.want_event, 1e-5f) << c.time;
    }
}

TEST_P(saved_controller, valuesNoBlendOrStepCouldUseAreDroppedAtLoad) {
    // The first two rows mark what must still pass: full amount and weight 20 with speed 3 are
    // ordinary values. Each later row spoils a single field, so a drop can be traced to that
    // field.
    const struct {
        float amount, weight, speed, accel;
        bool kept;
        const char* what;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, 0.0f, true, "as played"},
        {0.5f, 20.0f, 3.0f, -2.0f, true, "a heavy, fast one slowing down"},
        {3e35f, 1.0f, 1.0f, 0.0f, false, "an amount past full"},
        {-0.5f, 1.0f, 1.0f, 0.0f, false, "an amount below none"},
        {1.0f, 1.3e31f, 1.0f, 0.0f, false, "a weight that overflows the blend"},
        {1.0f, 1.0f, 1.8e22f, 0.0f, false, "a speed past any"},
        {1.0f, 1.0f, 1.0f, 7.2e22f, false, "an acceleration past any"},
    };
    for (const auto& c : cases) {
        sk->stop_all();
        playing_motion* walk = sk->play(1, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
        ASSERT_NE(walk, nullptr);
        // Written straight into the live record, past any check that play makes, so that the saved
        // state really holds these values.
        walk->amount = c.amount, walk->weight = c.weight, walk->speed = c.speed, walk->accel = c.accel;
        const uint32_t size = save();
        skeleton_instance other(skel.get());
        simple_skeleton* loaded = other.create_simple_skeleton();
        ref_ptr<archive_stream> r = reader(size);
        ASSERT_TRUE(r);
        // One bad record costs that motion alone: the load still reports success.
        EXPECT_TRUE(loaded->load_state(*r, g_now, false)) << c.what;
        EXPECT_EQ(loaded->playing_count(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST_P(saved_controller, aRootReferenceNoStepCouldComposeWithIsDroppedAtLoad) {
    const struct {
        quatf q;
        // The fourth row's 3.4e38 is itself finite but would overflow as soon as more travel is
        // added. A rotation of all zeros has no direction to normalise, while one of length 1.41
        // has and is kept.
        vec4f t;
        bool kept;
        const char* what;
    } cases[] = {
        {{-0.0f, -0.0f, -0.0f, 1.0f}, {0.0f, 0.0f, -0.4f, 0.0f}, true, "a sampled reference"},
        {{0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, true, "unnormalised as a track may store it"},
        {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 3.4028235e38f, 0.0f, 0.0f}, false, "the largest float of travel"},
        {{3e38f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, false, "a rotation past all size"},
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, false, "no rotation at all"},
    };
    for (const auto& c : cases) {
        sk->stop_all();
        playing_motion* walk = sk->play(1, 0xFFFF, motion("walk"), delegate(), 0, 1.0f, 1000.0f, 1000.0f);
        ASSERT_NE(walk, nullptr);
        // The flag says that the two inverse fields hold a reference; it is set by hand because
        // root_delta hasn't been called.
        walk->flags |= pm_root_ref;
        walk->mov_quat_inv = c.q;
        walk->mov_pos_inv = c.t;
        const uint32_t size = save();
        skeleton_instance other(skel.get());
        simple_skeleton* loaded = other.create_simple_skeleton();
        ref_ptr<archive_stream> r = reader(size);
        ASSERT_TRUE(r);
        EXPECT_TRUE(loaded->load_state(*r, g_now, false)) << c.what;
        EXPECT_EQ(loaded->playing_count(), c.kept ? 1u : 0u) << c.what;
        quatf q;
        vec4f t;
        // Run for the dropped cases too, with nothing playing. Adding the components is enough to
        // test them together, since one infinity or NaN makes the sum non-finite.
        loaded->update_root_mover(q, t);
        EXPECT_TRUE(std::isfinite(q.x + q.y + q.z + q.w) && std::isfinite(t.x + t.y + t.z)) << c.what;
    }
}

TEST(record_phase, everyTimeGivesAPhaseOfTheCycle) {
    // The length is 1, so phase and time are the same number. Unlooped times are clamped to 0 and
    // 1 at the ends; looped ones wrap, so -0.25 gives 0.75 and 3.0 gives 0, never 1.
    const struct {
        float time;
        bool looped;
        float want;
    } cases[] = {
        {0.25f, false, 0.25f}, {1.0f, false, 1.0f},  {7.0f, false, 1.0f},   // held past its end
        {-0.5f, false, 0.0f},  {2.25f, true, 0.25f}, {-0.25f, true, 0.75f}, // wrapped from below
        {3.0f, true, 0.0f},
    };
    for (const auto& c : cases) {
        playing_motion r;
        r.length = 1.0f;
        r.time_current = c.time;
        r.flags = c.looped ? pm_looped : 0;
        EXPECT_NEAR(record_phase(r), c.want, 1e-6f) << c.time << (c.looped ? " looped" : "");
    }
    // The length is left at its default, and the phase must come out as 0 and not as a division by
    // zero.
    playing_motion none;
    none.time_current = 0.5f;
    EXPECT_EQ(record_phase(none), 0.0f) << "no length";
}
