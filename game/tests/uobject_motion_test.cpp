// Models and motions of entities, their root mover and the scripts' motion control.
#include "animation/skeleton/skeleton_sequence.h"
#include "animation/playback/param_values.h"
#include "testing/anim_test_clock.h"
#include "animation/skeleton/simple_skeleton.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_stream.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "game/entity/placement/motion_control.h"
#include "game/entity/uobject/uobject.h"
#include "game/tests/test_entity.h"
#include "testing/log_recorder.h"
#include "engine/shell/cengine.h"
#include "urender/models/render_model.h"
#include "vs/blocks/action_motion_control.h"
#include "vs/registry/block_registry.h"
#include "vs/tests/vs_test_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include "testing/debug_msg_hook.h"

namespace {

// Milliseconds that stand in for the engine's animation clock while a fixture is up. SetUp puts it
// back to 5000 for each test, so no test inherits the time of another.
uint32_t g_now = 5000;
uint32_t test_clock() {
    return g_now;
}

// The message hook is a plain function pointer and can carry no object, so the lines land in this
// global. Tests compare its size or its whole content, which works because it is cleared first.
std::vector<std::string> g_dev;
void dev_sink(const char* text) {
    g_dev.push_back(text);
}

// A door: a root-driving open and close motion (one metre along x over 30 frames), a looped idle,
// a motion that follows the absolute root, and one of no frames; parts "default" and "upper" (the
// latter without the root).
ref_ptr<skeleton> door_skeleton() {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("leaf", 0, matrix::identity());
    // One weight per bone in the order the bones were added, root first. The 0 for the root in
    // "upper" is what keeps a motion on that part from making a root mover.
    const uint8_t all[2] = {255, 255}, upper[2] = {0, 255};
    s->add_bone_part("default", all);
    s->add_bone_part("upper", upper);
    // With travel, frame i puts the root at x = i / 30: frame 15 stands at 0.5 and the last one,
    // 29, at about 0.967. Tests at 30 frames a second can therefore read seconds as metres.
    // Without travel the key lists stay empty.
    auto add = [&](const char* name, uint32_t frames, uint32_t flags, bool travel) {
        skeleton::motion_keys m;
        m.name = name;
        m.frames = frames;
        m.flags = flags;
        m.speed = 1.0f;
        if (travel)
            for (uint32_t i = 0; i < frames; ++i) {
                m.root_q.push_back({0.0f, 0.0f, 0.0f, 1.0f});
                m.root_t.push_back({float(i) / 30.0f, 0.0f, 0.0f});
            }
        s->add_motion(m);
    };
    // Both door motions carry the same keys, towards +x. Tests tell them apart by motion id and by
    // time, not by the direction of travel.
    add("door_open", 30, motion_flag_root, true);
    add("door_close", 30, motion_flag_root, true);
    add("idle", 60, motion_flag_looped, false);
    // motion_flag_replaceable is carried by no other motion here; it asks for the absolute root,
    // and so for a mover in root mode.
    add("follow", 30, motion_flag_root | motion_flag_replaceable | motion_flag_looped, true);
    // Two motions without frames, because the scripted control takes a motion and its opposite and
    // both must have length zero in that test.
    add("empty", 0, motion_flag_root, false);
    add("empty_back", 0, motion_flag_root, false);
    return s;
}

// Owns its skeleton instance and deletes it with itself, so the instance lives as long as a
// ref_ptr holds the model. The pointer stays null until a test fills it.
struct door_model : render_model {
    skeleton_instance* s = nullptr;
    ~door_model() override { delete s; }
    skeleton_instance* get_skeleton() const override { return s; }
};

// Lets a test switch off the entity's consent to root motion; the answer is the same for whatever
// motion is asked about.
struct door : test_entity {
    bool root_allowed = true;
    bool allows_root_motion(uint32_t) const override { return root_allowed; }
};

// Target for member delegates. Counting calls, where a flag would hide repeats, lets a test tell
// one call from two.
struct ends {
    int fwd = 0;
    int pause = 0;
    void on_fwd() { ++fwd; }
    void on_pause() { ++pause; }
};

// Every test starts with an entity "gate" bound to a fresh door model and with an empty message
// list. Tests that need the script blocks or saved states derive from this fixture and inherit the
// same clock.
struct motions : ::testing::Test {
    door e;
    ref_ptr<skeleton> skel = door_skeleton();
    simple_skeleton* simple = nullptr;
    test_support::log_recorder log;

    void SetUp() override {
        g_now = 5000;
        // Clock and message hook go in before the model is built and bound, so that work already
        // runs on test time.
        test_support::set_anim_clock(&test_clock);
        g_dev.clear();
        debug_msg_set_hook(&dev_sink);
        door_model* m = new door_model;
        m->name = "door";
        m->s = new skeleton_instance(skel.get());
        // Kept as a plain pointer for direct looks at the playing motions. The fixture does not
        // delete it, and it must not be used once the model is gone.
        simple = m->s->create_simple_skeleton();
        e.model = ref_ptr<render_model>(m);
        e.name = "gate";
        e.bind_visual();
        // Brings the controller to the start time, so that the first advance() is a step from
        // 5000.
        simple->update_tracks(g_now);
    }
    void TearDown() override {
        e.unbind_visual();
        debug_msg_set_hook(nullptr);
        // The engine's clock again for the tests after this one.
        test_support::set_anim_clock(nullptr);
    }
    // Moves the clock and the controller together. Tests that change g_now by hand do so where the
    // code under test has to catch up with the clock itself.
    void advance(uint32_t ms) {
        g_now += ms;
        simple->update_tracks(g_now);
    }
    // Goes through the entity's own play_motion, with no listener. With the speed of 1000 given
    // here, 500 ms of clock carry a motion 0.5 s on, and the travel expected in the root mover
    // tests rests on that.
    playing_motion* play(const char* motion, const char* part, uint16_t frame = 0, uint8_t loop = 0) {
        motion_descriptor d;
        d.motion = motion;
        d.bone_part = part;
        d.speed = 1000.0f;
        d.start_frame = frame;
        d.loop_mode = loop;
        return e.play_motion(d, nullptr);
    }
};

// Translation sits in the fourth row, so m[3][0] to m[3][2] are the x, y and z which the tests
// read back.
matrix translated(float x, float y, float z) {
    matrix m = matrix::identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

} // namespace

TEST_F(motions, theStartFrameAndTheLoopModeShapeThePlayedMotion) {
    playing_motion* r = play("idle", "default", 45);
    ASSERT_NE(r, nullptr);
    // Frame 45 at 30 frames a second is 45 / 30 = 1.5 s, inside the 2 s of "idle".
    EXPECT_FLOAT_EQ(r->time_current, 1.5f);
    struct row {
        const char* motion;
        uint8_t loop_mode;
        bool looped;
    };
    // Mode 0 takes over the motion's own looped flag, mode 1 loops even door_open, and modes 2 and
    // 3 are tried on a motion where they must give no loop. "upper" keeps door_open from making a
    // root mover here.
    for (const row& c : {row{"idle", 0, true}, row{"idle", 1, true}, row{"idle", 2, false},
                         row{"door_open", 0, false}, row{"door_open", 1, true}, row{"door_open", 3, false}}) {
        playing_motion* p = play(c.motion, "upper", 0, c.loop_mode);
        ASSERT_NE(p, nullptr) << c.motion;
        EXPECT_EQ((p->flags & pm_looped) != 0, c.looped) << c.motion << " mode " << int(c.loop_mode);
    }
}

TEST_F(motions, aRootMotionMakesTheRootMoverOnlyOnAPartWithTheRoot) {
    ASSERT_NE(play("door_open", "upper"), nullptr);
    EXPECT_EQ(e.motion, nullptr);
    ASSERT_NE(play("door_open", "default"), nullptr);
    motion_control* mc = e.motion;
    ASSERT_NE(mc, nullptr);
    // door_open asks for travel but not for the absolute root, so its mover adds the root's way to
    // the bind transform instead of running in root mode.
    EXPECT_FALSE(mc->root_mode);
    // Again on the part without the root: the root mover stays as it is.
    ASSERT_NE(play("door_close", "upper"), nullptr);
    EXPECT_EQ(e.motion, mc);
    // Stopping on "upper" must leave the mover alone, since it belongs to the motion on "default".
    // Stopping that one, just below, is what frees it.
    e.stop_motion(str_shared("door_close"), str_shared("upper"));
    EXPECT_EQ(e.motion, mc);
    e.stop_motion(str_shared("door_open"), str_shared("default"));
    EXPECT_EQ(e.motion, nullptr);
    // A class that refuses root motion gets none from the travel flag alone; the absolute-root flag
    // makes one in root mode, and switches the skeleton's root extraction on with it.
    e.root_allowed = false;
    ASSERT_NE(play("door_open", "default"), nullptr);
    EXPECT_EQ(e.motion, nullptr);
    ASSERT_NE(play("follow", "default"), nullptr);
    ASSERT_NE(e.motion, nullptr);
    EXPECT_TRUE(e.motion->root_mode);
    EXPECT_TRUE(simple->root_mode());
    // Releasing the mover has to undo the switch it made on the skeleton, or root extraction would
    // stay on with nobody using it.
    e.release_motion_control();
    EXPECT_FALSE(simple->root_mode());
}

TEST_F(motions, failuresToPlayReachTheDevelopmentSinkNotTheLog) {
    struct row {
        const char* motion;
        const char* part;
        bool played;
        const char* message;
    };
    // An empty and an unknown motion name both fail. An unknown part does not: the motion plays on
    // the default part and the message is just a notice, so this row expects a motion and a line
    // together.
    for (const row& c : {row{"", "default", false, "!G trying to play empty motion on object [gate]"},
                         row{"swing", "default", false, "!G object [gate] has no motion [swing]/[default]"},
                         row{"idle", "legs", true, "!G object [gate] has no bone_part, using DEFAULT"}}) {
        g_dev.clear();
        EXPECT_EQ(play(c.motion, c.part) != nullptr, c.played) << c.motion;
        // Exactly one line per case, which is why the list is cleared at the top of the loop.
        ASSERT_EQ(g_dev.size(), 1u) << c.motion;
        EXPECT_EQ(g_dev[0], c.message);
    }
    // A model without a controller.
    door bare;
    door_model* m = new door_model;
    m->name = "bare";
    // No create_simple_skeleton() follows, unlike in SetUp. The model has a skeleton instance but
    // nothing to play motions with, which is the state both failures below need.
    m->s = new skeleton_instance(skel.get());
    bare.model = ref_ptr<render_model>(m);
    bare.name = "bare";
    g_dev.clear();
    EXPECT_EQ(bare.play_motion_id(0, 0, 1.0f, 0, 0, nullptr, false), nullptr);
    EXPECT_EQ(g_dev,
              std::vector<std::string>{"!G object [bare] has no simple skeleton, cannot play animation"});
    EXPECT_TRUE(log.lines().empty());
    // The skeleton_adv of a model without a controller is a log line.
    skeleton_sequence* slot = nullptr;
    bare.create_skeleton_adv(slot, m);
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(log.has_line("!P trying to create skeleton_adv for non-animated model [bare]"));
    e.create_skeleton_adv(slot, e.model.get());
    // The slot receives the sequence the controller itself holds, not a second one. Taking it into
    // another slot gives the same pointer again, and a release sets the slot it is handed to null.
    EXPECT_EQ(slot, simple->sequence_if_any());
    skeleton_sequence* taken = nullptr;
    e.take_skeleton_adv(taken, e.model.get());
    EXPECT_EQ(taken, slot);
    e.release_skeleton_adv(slot);
    EXPECT_EQ(slot, nullptr);
    // Releasing the controller stops its motions on every channel at once and clears the pointer.
    e.create_skeleton_adv(slot, e.model.get());
    ASSERT_NE(slot, nullptr);
    const uint32_t idle = slot->find_sequence(str_shared("idle"));
    // The unknown-part case above left "idle" playing, so the counts below are measured against
    // this value and not against zero.
    const uint32_t before = simple->playing_count();
    ASSERT_NE(slot->play(0, idle, delegate(), 1.0f, false, 0.0f), nullptr);
    ASSERT_NE(slot->play(3, idle, delegate(), 1.0f, false, 0.0f), nullptr);
    param_values none;
    slot->update(none);
    g_now += 1;
    slot->update(none);
    EXPECT_EQ(simple->playing_count(), before + 2);
    // Both channels, 0 and 3, must be empty right after this call, with no further update; the
    // motion played earlier through the entity stays, as the count returns to its old value.
    e.anim_controller_release(slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(simple->playing_count(), before);
    e.anim_controller_release(slot); // nothing held: nothing happens
    EXPECT_EQ(slot, nullptr);
}

TEST_F(motions, theListenersParameterIsSetWithFullWeightAndItsOptions) {
    motion_listener l;
    l.filled = true;
    l.param_name = "door_param";
    l.options[0] = l.options[2] = true;
    e.apply_motion_params(&l);
    // The value packs a weight of 4095 into the upper twelve bits and the options into the lower
    // four. Options 0 and 2 set bits 0 and 2, 1 + 4 = 5, which makes 0xFFF5.
    EXPECT_EQ(simple->param(str_shared("door_param")), uint16_t((4095u << 4) | 0x5u));
    // "filled" is left unset, so the name alone must not write a parameter; it still reads as 0.
    motion_listener empty;
    empty.param_name = "other";
    e.apply_motion_params(&empty);
    EXPECT_EQ(simple->param(str_shared("other")), 0u);
}

// ---- the root mover --------------------------------------------------------------------------

TEST_F(motions, noElapsedTimeGivesTheTransformButKeepsTheVelocity) {
    e.world = translated(2.0f, 0.0f, 0.0f);
    ASSERT_NE(play("door_open", "default"), nullptr);
    motion_control* mc = e.motion;
    ASSERT_NE(mc, nullptr);
    matrix m = e.world;
    ASSERT_TRUE(mc->update(0, m, e.scale)); // the first step: nothing travelled yet
    advance(500);
    ASSERT_TRUE(mc->update(0, m, e.scale));
    EXPECT_NEAR(m.m[3][0], 2.5f, 1e-4f);
    // The transform has moved on to 2.5, but a step of 0 ms has no speed to measure. Position and
    // velocity of the last timed step are kept, so the next one with time sees the whole way.
    EXPECT_EQ(mc->pos_last.x, 2.0f);
    EXPECT_EQ(mc->lin_vel.x, 0.0f);
    // With time: the velocity eases 80 % of the way toward the measured one.
    advance(100);
    ASSERT_TRUE(mc->update(100, m, e.scale));
    EXPECT_NEAR(m.m[3][0], 2.6f, 1e-4f);
    EXPECT_NEAR(mc->pos_last.x, 2.6f, 1e-4f);
    // The way is counted from the 2.0 kept above: 0.6 m in 0.1 s is 6 m/s. Starting from a
    // velocity of 0, 80 % of that gives 4.8.
    EXPECT_NEAR(mc->lin_vel.x, 0.8f * 6.0f, 1e-2f);
}

TEST_F(motions, aScaledEntityInRootModeKeepsItsScale) {
    // The place is set before the motion starts, because the mover takes its bind transform from
    // the entity's world at that moment.
    e.world = translated(0.0f, 0.0f, 4.0f);
    ASSERT_NE(play("follow", "default"), nullptr);
    motion_control* mc = e.motion;
    ASSERT_NE(mc, nullptr);
    advance(500);
    struct row {
        float scale;
        // Length expected of each axis row after the step. A scale of 2 squares to 4 and is put
        // back on the result. 1.004 squares to about 1.008, inside the tolerance, so the rows come
        // out with length 1.
        float row_length;
    };
    // Within 0.01 of 1 in squared length counts as unscaled.
    for (const row& c : {row{2.0f, 2.0f}, row{1.004f, 1.0f}}) {
        // This matrix has no translation of its own. The z of 4 expected below must therefore come
        // from the bind transform, not from what was passed in.
        matrix m = matrix::identity();
        for (int i = 0; i < 3; ++i)
            m.m[i][i] = c.scale;
        const vec3f scale{c.scale, c.scale, c.scale};
        ASSERT_TRUE(mc->update(16, m, scale));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(std::sqrt(m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]),
                        c.row_length, 1e-4f);
        // The root's half metre, then the bind transform's place.
        EXPECT_NEAR(m.m[3][0], 0.5f, 1e-4f);
        EXPECT_NEAR(m.m[3][2], 4.0f, 1e-4f);
    }
}

TEST_F(motions, theSkeletonAdvsDeltaWinsAndAFalseAnswerLeavesTheTransform) {
    ASSERT_NE(play("door_open", "default"), nullptr);
    motion_control* mc = e.motion;
    ASSERT_NE(mc, nullptr);
    // Asking for the sequence makes the controller have one, and from then on the mover listens to
    // it first. door_open has travelled 0.3 by the next update, yet none of that reaches the
    // matrix.
    skeleton_sequence* adv = simple->sequence();
    matrix m = matrix::identity();
    // The sequence plays nothing: its false answer stops the step.
    advance(300);
    EXPECT_FALSE(mc->update(16, m, e.scale));
    EXPECT_EQ(m.m[3][0], 0.0f);
    // The sequence's own motion travels the other way round (door_close from its start).
    ASSERT_NE(adv->play(0, adv->find_sequence(str_shared("door_close")), delegate(), 1.0f, false, 0.0f),
              nullptr);
    param_values none;
    adv->update(none);
    g_now += 1;
    adv->update(none);
    playing_motion* own = simple->find_motion_on_channel(100, 0);
    ASSERT_NE(own, nullptr);
    // Time and speed are set by hand so the two sources can be told apart: over the same 100 ms
    // the sequence's motion covers 0.2 and the controller's 0.1.
    own->time_current = 0.0f;
    own->speed = 2.0f;
    ASSERT_TRUE(mc->update(16, m, e.scale)); // takes the references
    const float before = m.m[3][0];
    advance(100);
    ASSERT_TRUE(mc->update(16, m, e.scale));
    EXPECT_NEAR(m.m[3][0] - before, 0.2f, 1e-4f); // the sequence's 2 x 0.1 s, not the simple one's 0.1
}

// ---- scripted motion control -------------------------------------------------------------------

TEST_F(motions, playingTheSameMotionAgainSteersItAndNeverRestartsIt) {
    ends cb;
    const delegate fwd = make_member_delegate<&ends::on_fwd>(&cb);
    // The two floats are acceleration and speed, and the last flag asks for backward play. An
    // acceleration of 0 means the speed applies at once, hence 1.0 straight after the call.
    playing_motion* r = e.vs_mcontrol_play(str_shared("door_open"), str_shared("door_close"),
                                           str_shared("default"), fwd, 0.0f, 1.0f, false, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->time_current, 0.0f);
    EXPECT_EQ(r->speed, 1.0f);
    advance(300);
    EXPECT_NEAR(r->time_current, 0.3f, 1e-4f);
    // Again, now backwards with an acceleration: the same record, time mirrored on a 1 s motion.
    playing_motion* again = e.vs_mcontrol_play(str_shared("door_open"), str_shared("door_close"),
                                               str_shared("default"), delegate(), 4.0f, 0.5f, false, true);
    EXPECT_EQ(again, r);
    EXPECT_NEAR(r->time_current, 0.7f, 1e-4f);
    EXPECT_TRUE(r->flags & pm_backwards);
    EXPECT_TRUE(r->flags & pm_running);
    EXPECT_EQ(r->target_speed, 0.5f);
    EXPECT_EQ(r->accel, -4.0f); // slower than now: a deceleration
    // Steering replaces the callback as well. The second call passed an empty delegate, so the
    // first caller's on_fwd is no longer attached.
    EXPECT_TRUE(r->callback.empty());
    EXPECT_EQ(simple->playing_count(), 1u);
}

TEST_F(motions, theOppositeMotionContinuesFromTheMirroredPhase) {
    playing_motion* fwd = e.vs_mcontrol_play(str_shared("door_open"), str_shared("door_close"),
                                             str_shared("default"), delegate(), 0.0f, 1.0f, false, false);
    ASSERT_NE(fwd, nullptr);
    advance(300);
    // The second name tells the control which motion counts as the opposite. Finding door_open 0.3
    // s into its 1 s, it starts door_close at 1 - 0.3 = 0.7 and drops the old record, so one
    // motion remains.
    playing_motion* bwd = e.vs_mcontrol_play(str_shared("door_close"), str_shared("door_open"),
                                             str_shared("default"), delegate(), 2.0f, 1.0f, false, false);
    ASSERT_NE(bwd, nullptr);
    EXPECT_EQ(simple->playing_count(), 1u);
    EXPECT_EQ(bwd->m_id, skel->find_motion(str_shared("door_close")));
    EXPECT_NEAR(bwd->time_current, 0.7f, 1e-4f);
    // Given an acceleration, the motion starts at 0 and works up to target_speed; at 2 per second
    // it needs half a second to reach 1.
    EXPECT_EQ(bwd->speed, 0.0f); // accelerating from rest
    EXPECT_EQ(bwd->target_speed, 1.0f);
    EXPECT_EQ(bwd->accel, 2.0f);
}

TEST_F(motions, pausingAtOnceKeepsNoCallbackAndADecelerationCallsItAtRest) {
    ends cb;
    const delegate pause = make_member_delegate<&ends::on_pause>(&cb);
    playing_motion* r = e.vs_mcontrol_play(str_shared("idle"), str_shared(), str_shared("default"),
                                           delegate(), 0.0f, 1.0f, true, false);
    ASSERT_NE(r, nullptr);
    // A deceleration of 0 sets the speed to 0 inside the call. There is no later moment of coming
    // to rest, so the callback is not stored and the 500 ms below bring no call.
    EXPECT_EQ(e.vs_mcontrol_pause(str_shared("default"), pause, 0.0f), r);
    EXPECT_EQ(r->speed, 0.0f);
    EXPECT_TRUE(r->callback_on_stop.empty());
    advance(500);
    EXPECT_EQ(cb.pause, 0);
    r->speed = 1.0f;
    EXPECT_EQ(e.vs_mcontrol_pause(str_shared("default"), pause, 2.0f), r);
    // The rate is passed as a positive number and stored negative. From speed 1 at 2 per second
    // the motion rests after 0.5 s: still moving at 250 ms, at rest by 550 ms.
    EXPECT_EQ(r->accel, -2.0f);
    advance(250);
    EXPECT_EQ(cb.pause, 0);
    advance(300);
    EXPECT_EQ(cb.pause, 1);
    EXPECT_EQ(r->speed, 0.0f);
    EXPECT_EQ(e.vs_mcontrol_pause(str_shared("upper"), pause, 2.0f), nullptr); // nothing plays there
}

TEST_F(motions, scriptedFailuresNameTheMotionThePartAndTheObject) {
    EXPECT_EQ(e.vs_mcontrol_play(str_shared("swing"), str_shared(), str_shared("default"), delegate(), 0.0f,
                                 1.0f, false, false),
              nullptr);
    // Stricter than play_motion: the scripted control refuses an unknown part, where the other
    // falls back to the default one and plays.
    EXPECT_EQ(e.vs_mcontrol_play(str_shared("idle"), str_shared(), str_shared("legs"), delegate(), 0.0f, 1.0f,
                                 false, false),
              nullptr);
    EXPECT_EQ(g_dev, (std::vector<std::string>{"!G vs_mcontrol_play invalid motion [swing] for object [gate]",
                                               "!G vs_mcontrol_play object [gate] has no bone_part [legs]"}));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(motions, aMotionOfNoFramesHasTimeAndPhaseZero) {
    playing_motion* r = e.vs_mcontrol_play(str_shared("empty"), str_shared("empty_back"),
                                           str_shared("default"), delegate(), 0.0f, 1.0f, true, false);
    ASSERT_NE(r, nullptr);
    r->time_current = 0.25f; // as a damaged state could leave it
    // A direction change mirrors within no length at all, and the opposite motion starts at 0.
    ASSERT_EQ(e.vs_mcontrol_play(str_shared("empty"), str_shared("empty_back"), str_shared("default"),
                                 delegate(), 0.0f, 1.0f, true, true),
              r);
    // Plain mirroring would give 0 - 0.25, a negative time. With no length the result has to be
    // held at 0.
    EXPECT_EQ(r->time_current, 0.0f);
    // Set again so that the opposite motion also meets a time beyond the length; a phase worked
    // out as 0.25 / 0 would not be a usable number.
    r->time_current = 0.25f;
    playing_motion* back = e.vs_mcontrol_play(str_shared("empty_back"), str_shared("empty"),
                                              str_shared("default"), delegate(), 0.0f, 1.0f, true, false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->time_current, 0.0f);
    advance(100);
    EXPECT_EQ(back->time_current, 0.0f);
}

// ---- the root mover's saved state --------------------------------------------------------------

class motion_state : public motions, public ::testing::WithParamInterface<uint8_t> {
  protected:
    // Held by the fixture because the bytes are read after the writer is gone. Each call of
    // writer() replaces it, and with it whatever was saved before.
    storage_ref storage;
    // The test parameter is or-ed into the archive flags, so the same test body runs over both
    // forms of the format.
    ref_ptr<archive_stream> writer() {
        storage = storage_ref(memory_writer::create());
        return archive_writer_create(storage.get(), uint8_t(archive_stream::flag_unsized | GetParam()));
    }
    // Shows the reader just the first keep bytes, which is how a cut-off state is made. Failures
    // are muted because the short reads are intended; callers check for null, as no reader may
    // come back.
    ref_ptr<archive_stream> reader(uint32_t keep) {
        ref_ptr<archive_stream> r = archive_reader_create({}, storage->bytes(), keep);
        if (r) r->mute_failures();
        return r;
    }
    // Ask for it after finish() on the writer, as the tests do; before that the length need not be
    // final.
    uint32_t written() const { return uint32_t(storage->content_length()); }
};

TEST_P(motion_state, theFourValuesRoundTrip) {
    // First argument root mode, second absolute; both are set so that the loaded record can be
    // checked for them.
    e.create_motion_control(true, true);
    ASSERT_NE(e.motion, nullptr);
    e.motion->bind_xform = translated(1.0f, 2.0f, 3.0f);
    e.motion->pos_last = {4.0f, 5.0f, 6.0f};
    e.motion->lin_vel = {-1.0f, 0.5f, 0.25f};
    {
        ref_ptr<archive_stream> w = writer();
        e.save_motion_control_state(*w);
        w->finish();
    }
    // With the record gone, the load below has to make a new one and cannot pass by finding the
    // old values still in place.
    e.release_motion_control();
    ref_ptr<archive_stream> r = reader(written());
    // Bit 0x8 announces that a record follows in the archive. The load further down lacks it and
    // still answers true, since having no mover is a valid state.
    ASSERT_TRUE(e.load_motion_control_state(*r, 0x8 | 0x10));
    ASSERT_NE(e.motion, nullptr);
    const matrix bind = translated(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(std::memcmp(&e.motion->bind_xform, &bind, sizeof(matrix)), 0);
    EXPECT_EQ(e.motion->pos_last.z, 6.0f);
    EXPECT_EQ(e.motion->lin_vel.x, -1.0f);
    EXPECT_TRUE(e.motion->root_mode);
    EXPECT_TRUE(e.motion->absolute);
    EXPECT_TRUE(e.motion->xform_set);
    // A state without the announcing bit frees the record.
    ref_ptr<archive_stream> none = reader(written());
    EXPECT_TRUE(e.load_motion_control_state(*none, 0x10));
    EXPECT_EQ(e.motion, nullptr);
}

TEST_P(motion_state, aShortStateLeavesNoHalfMadeRecord) {
    e.create_motion_control(false, false);
    e.motion->pos_last = {7.0f, 7.0f, 7.0f};
    {
        ref_ptr<archive_stream> w = writer();
        e.save_motion_control_state(*w);
        w->finish();
    }
    const uint32_t full = written();
    // The archive holds 7 and the live record now holds 1, so a load that wrote into the record
    // before failing would show up as a 7.
    e.motion->pos_last = {1.0f, 1.0f, 1.0f};
    // The lengths run from a single byte to one byte short of complete, so a break early, midway
    // and in the last value is covered.
    for (uint32_t keep : {1u, 10u, full / 2, full - 1}) {
        // A record already there keeps what it had.
        ref_ptr<archive_stream> r = reader(keep);
        ASSERT_TRUE(r) << keep;
        EXPECT_FALSE(e.load_motion_control_state(*r, 0x8)) << keep;
        ASSERT_NE(e.motion, nullptr);
        EXPECT_EQ(e.motion->pos_last.x, 1.0f);
    }
    // Now without a record: a failed load must not leave behind the one it had begun to make.
    e.release_motion_control();
    ref_ptr<archive_stream> r = reader(full / 2);
    ASSERT_TRUE(r);
    EXPECT_FALSE(e.load_motion_control_state(*r, 0x8));
    EXPECT_EQ(e.motion, nullptr);
}

// Every TEST_P of this fixture runs for both values, including the script block's property test
// further down.
INSTANTIATE_TEST_SUITE_P(plain_and_keyed, motion_state, ::testing::Values(uint8_t(0), uint8_t(1)));

// ---- the motion-control script blocks ----------------------------------------------------------

namespace {

// The delegate is bound to this object's own address, so a counter must stay where it was made; a
// copy would count into the original.
struct pin_counter {
    int fired = 0;
    delegate in{this, member_function<&pin_counter::fire>()};
    void fire() { ++fired; }
};

// Adds a queue of its own and a "play motion control" block made through the registry, wired to
// the entity of the base fixture. Inputs that start or stop motions wait in the queue until
// run_queue().
struct control_blocks : motions {
    delayed_call_queue queue;
    delayed_call_queue* old_queue = nullptr;
    vs_test::entity_ref_block ref;
    std::unique_ptr<vs_block> made;
    action_motion_control* block = nullptr;

    void SetUp() override {
        motions::SetUp();
        old_queue = delayed_call_queue::instance();
        // The queue is reached through a global instance. Putting the fixture's own there makes
        // its size and its moment of running the test's to decide.
        delayed_call_queue::set_instance(&queue);
        // Game timer and animation clock start at the same value and step() moves both.
        // run_queue() measures due calls against the game timer.
        g_engine.timer.game_ms = g_now;
        register_script_blocks();
        block_factory* f =
            block_registry::instance().find(int32_t(make_clsid("actions/play motion control")));
        ASSERT_NE(f, nullptr);
        made.reset(f->create());
        block = static_cast<action_motion_control*>(made.get());
        block->anim_fwd = "door_open";
        block->anim_bwd = "door_close";
        block->bone_part = "default";
        // The entity manager's count, which lets the blocks take the entity.
        e.add_ref();
        ref.entity = e.get_self_ref();
        // The block has no entity of its own; it gets it through this pin when an input acts.
        block->target.push(&ref.in);
    }
    void TearDown() override {
        // The block goes first, while its queue and its entity still exist, because it withdraws
        // its queued calls and its callbacks as it is destroyed. After that the former queue can
        // return and the base can unbind the model.
        made.reset();
        delayed_call_queue::set_instance(old_queue);
        motions::TearDown();
    }
    // The queue's next run, as the game update makes it.
    void run_queue() { queue.run_due(g_engine.timer.game_ms + 1); }
    void step(uint32_t ms) {
        advance(ms);
        g_engine.timer.game_ms = g_now;
    }
    playing_motion* playing() { return simple->find_motion_on_channel(1, 0); }
};

} // namespace

TEST_F(control_blocks, theThreeNamesAreRegisteredWithTheirPinsInOrder) {
    for (const char* n : {"actions/play motion control", "actions/gateway", "actions/play motion control ch"})
        EXPECT_NE(block_registry::instance().find(int32_t(make_clsid(n))), nullptr) << n;
    std::vector<std::string> names;
    // The visitor captures nothing, so it converts to a plain function pointer; the list to fill
    // travels through the user argument.
    auto visit = [](void* user, void*, const char* name) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
    };
    block->enumerate_inputs(visit, &names);
    block->enumerate_outputs(visit, &names);
    // The comparison covers order as well as names, so moving a pin is caught just like renaming
    // it.
    EXPECT_EQ(names, (std::vector<std::string>{"fwd", "pause", "bwd", "stop", "acc", "decc", "target",
                                               "fwd_end", "bwd_end", "pause_end"}));
}

TEST_F(control_blocks, forwardActsAtTheQueuesNextRunAndBackwardTakesTheMirroredPlace) {
    pin_counter fwd_end;
    block->fwd_end.push(&fwd_end.in);
    block->fwd_input.invoke();
    EXPECT_EQ(playing(), nullptr); // not inside the signalling call
    run_queue();
    playing_motion* r = playing();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_id, skel->find_motion(str_shared("door_open")));
    step(300);
    block->bwd_input.invoke();
    run_queue();
    r = playing();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_id, skel->find_motion(str_shared("door_close")));
    EXPECT_NEAR(r->time_current, 0.7f, 1e-4f);
    // Forward again, played to its end: "fwd_end" fires once.
    block->fwd_input.invoke();
    run_queue();
    // Going forward again resumes at 1 - 0.7 = 0.3. Adding 1.2 s passes the end at 29 / 30 s, and
    // the 500 ms after that must not report the same end again.
    step(1200);
    EXPECT_EQ(fwd_end.fired, 1);
    step(500);
    EXPECT_EQ(fwd_end.fired, 1);
}

TEST_F(control_blocks, pauseAtOnceNeverReportsAndStopReportsNothing) {
    pin_counter pause_end;
    block->pause_end.push(&pause_end.in);
    block->fwd_input.invoke();
    run_queue();
    block->pause_input.invoke();
    run_queue();
    ASSERT_NE(playing(), nullptr);
    EXPECT_EQ(playing()->speed, 0.0f);
    step(500);
    EXPECT_EQ(pause_end.fired, 0);
    // With a deceleration the report comes once the motion has come to rest.
    block->accel_pause = 4.0f;
    // The first pause left the speed at 0, so it is raised by hand. Slowing down at 4 per second
    // from 1 takes 0.25 s, which the 300 ms step covers.
    playing()->speed = 1.0f;
    block->pause_input.invoke();
    run_queue();
    step(300);
    EXPECT_EQ(pause_end.fired, 1);
    playing()->speed = 1.0f;
    block->stop_input.invoke();
    run_queue();
    // Stop takes effect at once although accel_pause is still 4, and it leaves no callback that
    // could fire "pause_end" later.
    EXPECT_EQ(playing()->speed, 0.0f);
    EXPECT_TRUE(playing()->callback_on_stop.empty());
}

TEST_F(control_blocks, theSpeedFactorStaysBetweenOneHundredthAndTen) {
    // "acc" multiplies the factor by its coefficient and "decc" divides by its own. From 1,
    // doubling gives 2, 4, 8 and then the limit of 10; twenty halvings from there end at 0.01.
    // Both inputs act directly, without a run of the queue.
    block->spd_coef_acc = 2.0f;
    block->spd_coef_decc = 2.0f;
    for (int i = 0; i < 10; ++i)
        block->acc_input.invoke();
    EXPECT_EQ(block->spd_coef, 10.0f);
    for (int i = 0; i < 20; ++i)
        block->decc_input.invoke();
    EXPECT_EQ(block->spd_coef, 0.01f);
    block->spd_coef_decc = 0.0f; // a divisor of 0 saturates instead of leaving a non-number
    block->decc_input.invoke();
    EXPECT_EQ(block->spd_coef, 10.0f);
}

TEST_F(control_blocks, aBlockLeavingItsGraphTakesItsCallbacksOffTheEntity) {
    block->fwd_input.invoke();
    run_queue();
    ASSERT_NE(playing(), nullptr);
    EXPECT_FALSE(playing()->callback.empty());
    // The motion goes on without the block, which is why playing() can still be used below. Left
    // attached, its callback would call into a destroyed object when the motion ends.
    block->before_delete();
    made.reset();
    EXPECT_TRUE(playing()->callback.empty());
    step(1500); // the motion ends with no call to the block
    // A motion that does not loop stays on its channel after its end with the running flag
    // cleared, so the record can still be read.
    EXPECT_FALSE(playing()->flags & pm_running);
}

TEST_F(control_blocks, aDestroyedOrUnlinkedBlockLeavesNoQueuedCall) {
    block->fwd_input.invoke();
    block->bwd_input.invoke();
    // Each input queues a call of its own; the second does not replace the first, and unlinking
    // has to remove both.
    EXPECT_EQ(queue.size(), 2u);
    block->unlink();
    EXPECT_EQ(queue.size(), 0u);
    block->fwd_input.invoke();
    made.reset();
    EXPECT_EQ(queue.size(), 0u);
    // The run after the removal shows that nothing was left to act: no motion was started.
    run_queue();
    EXPECT_EQ(playing(), nullptr);
}

// door_open does not loop: its 30 frames last 29 / 30 s.
TEST_F(control_blocks, setFwdFrameHoldsTheFrameOrTheEnd) {
    block_factory* f = block_registry::instance().find(int32_t(make_clsid("actions/play motion control ch")));
    ASSERT_NE(f, nullptr);
    std::unique_ptr<vs_block> ch_made(f->create());
    auto* ch = static_cast<action_motion_control_ch*>(ch_made.get());
    // Takes over the names and the target from the plain block through the base's copy, as the
    // source is not the derived type and has no fwd_frame to give.
    ch->action_motion_control::copy_from(*block);
    // Frame 15 is 15 / 30 = 0.5 s. Frame 45 would be 1.5 s, beyond the motion, so it is held at
    // the last frame, 29 / 30 s.
    for (const auto& [frame, held] : {std::pair{15u, 0.5f}, std::pair{45u, 29.0f / 30.0f}}) {
        ch->fwd_frame = frame;
        // Acts inside the call, with no run of the queue, and leaves the motion standing at the
        // frame.
        ch->set_fwd_frame_input.invoke();
        ASSERT_NE(playing(), nullptr);
        EXPECT_NEAR(playing()->time_current, held, 1e-5f) << frame;
        EXPECT_EQ(playing()->speed, 0.0f);
    }
}

TEST_P(motion_state, theControlBlocksPropertiesRoundTrip) {
    action_motion_control_ch a;
    a.anim_fwd = "door_open";
    a.anim_bwd = "door_close";
    a.bone_part = "default";
    a.accel_fwd = 1.5f;
    a.accel_pause = 3.0f;
    a.spd_coef_decc = 4.0f;
    // One flag set and another checked as clear, so a flag coming back at the wrong index would be
    // noticed.
    a.flags[2] = true;
    // More than door_open has frames. The number must come back as it was set, because the limit
    // is applied when the frame is used, not when it is stored.
    a.fwd_frame = 45;
    {
        ref_ptr<archive_stream> w = writer();
        a.save_props(*w);
        w->finish();
    }
    action_motion_control_ch b;
    ref_ptr<archive_stream> r = reader(written());
    ASSERT_TRUE(r);
    b.load_props(*r, 20);
    EXPECT_FALSE(r->failed());
    EXPECT_EQ(b.anim_fwd, a.anim_fwd);
    EXPECT_EQ(b.anim_bwd, a.anim_bwd);
    EXPECT_EQ(b.bone_part, a.bone_part);
    EXPECT_EQ(b.accel_fwd, 1.5f);
    EXPECT_EQ(b.accel_pause, 3.0f);
    EXPECT_EQ(b.spd_coef, 1.0f);
    EXPECT_EQ(b.spd_coef_decc, 4.0f);
    EXPECT_FALSE(b.flags[0]);
    EXPECT_TRUE(b.flags[2]);
    EXPECT_EQ(b.fwd_frame, 45u);
}

TEST_F(motions, aStartedMotionAsksForTheEntitysWorldUpdate) {
    // Anything fixture setup may have queued is dropped, so the size of 1 counts just the request
    // made by starting the motion.
    g_engine.world_lists.clear();
    ASSERT_NE(play("idle", "default"), nullptr); // no root mover: the controller asks
    EXPECT_EQ(g_engine.world_lists.next_run_size(), 1u);
    g_engine.world_lists.clear();
    // An excluded entity still plays the motion but is not put on the list.
    e.state_flags |= uobject_excluded;
    ASSERT_NE(play("idle", "upper"), nullptr);
    EXPECT_EQ(g_engine.world_lists.next_run_size(), 0u);
}

TEST_F(motions, aTransformSetFromOutsideRebindsOrMarksTheRootMover) {
    e.create_motion_control(false, false);
    e.motion->lin_vel = {3.0f, 0.0f, 0.0f};
    matrix placed = translated(0.0f, 2.0f, 0.0f);
    for (int i = 0; i < 3; ++i)
        placed.m[0][i] *= 2.0f; // a scaled axis: the bind keeps the rotation only
    e.world = placed;
    e.rebind_motion_control();
    EXPECT_EQ(e.motion->bind_xform.m[3][1], 2.0f);
    EXPECT_NEAR(e.motion->bind_xform.m[0][0], 1.0f, 1e-6f);
    EXPECT_EQ(e.motion->pos_last.y, 2.0f);
    // Velocity from before the jump means nothing at the new place, so the 3 set above is wiped
    // and measuring starts over from the new position.
    EXPECT_EQ(e.motion->lin_vel.x, 0.0f);
    e.create_motion_control(false, true);
    // Cleared by hand, so the 1 found after the next call can come from the rebind alone.
    e.motion->xform_set = 0;
    e.rebind_motion_control();
    EXPECT_EQ(e.motion->xform_set, 1u);
    EXPECT_EQ(e.motion->bind_xform.m[3][1], 0.0f); // absolute: the identity stays
    matrix m = e.world;
    e.motion->update(16, m, e.scale); // every update clears the mark
    EXPECT_EQ(e.motion->xform_set, 0u);
}

TEST_F(motions, theModelUpdateAdvancesThePlayingMotions) {
    playing_motion* r = play("idle", "default");
    ASSERT_NE(r, nullptr);
    // The clock moves without update_tracks(), so the 0.25 s has to come from update_model()
    // itself.
    g_now += 250;
    e.update_model(250);
    EXPECT_NEAR(r->time_current, 0.25f, 1e-4f);
    e.update_model(0); // the same clock again: nothing more
    EXPECT_NEAR(r->time_current, 0.25f, 1e-4f);
}

TEST_F(motions, theEntitysUpdateStepMovesItAlongItsRootMotion) {
    EXPECT_FALSE(e.update_motion_control(16)); // no root mover
    e.world = translated(1.0f, 0.0f, 0.0f);
    ASSERT_NE(play("door_open", "default"), nullptr);
    ASSERT_TRUE(e.update_motion_control(16)); // takes the motion's start as reference
    g_now += 500;                             // the bones come up to the clock inside the step
    ASSERT_TRUE(e.update_motion_control(500));
    EXPECT_NEAR(e.world.m[3][0], 1.5f, 1e-4f);
    // Half a metre in 500 ms is 1 m/s, and 80 % of it from rest gives 0.8.
    EXPECT_NEAR(e.motion->lin_vel.x, 0.8f, 1e-3f);
}

TEST_F(motions, theEntityFollowsItsRootMoverThroughUpdateTransformAndVelocity) {
    e.world = translated(1.0f, 0.0f, 0.0f);
    ASSERT_NE(play("door_open", "default"), nullptr);
    ASSERT_NE(e.motion, nullptr);
    matrix unused;
    // The first update fixes the starting reference before the clock moves; the second then sees
    // the full half metre, the same result as with update_motion_control() called directly.
    e.update(16, unused);
    g_now += 500;
    e.update(500, unused);
    EXPECT_NEAR(e.world.m[3][0], 1.5f, 1e-4f);
    vec3f v{};
    e.get_velocity(v);
    EXPECT_NEAR(v.x, 0.8f, 1e-3f) << "a root mover answers its own velocity";
    e.set_transform(translated(0.0f, 2.0f, 0.0f), 0);
    EXPECT_EQ(e.motion->pos_last.y, 2.0f) << "a transform set from outside rebinds the mover";
    EXPECT_EQ(e.motion->bind_xform.m[3][1], 2.0f);
}
