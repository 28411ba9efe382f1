// The player's look: the mouse's acceleration curve and gain, the turn kinds and keys, the stick's
// response, the inertia's share and the lock's finish.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "core/console/console.h"
#include "core/crc/crc32.h"
#include "core/memory/global_heap.h"
#include "engine/shell/cengine.h"
#include "game/npc/actor/actor_camera.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/tests/game_test_support.h"

namespace {

using player_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// Each test gets a fresh player from the object factory. The smart pointer made owns it and p is a
// borrowed, typed view of the same object, valid until made is reset. The player holds the address
// of params, so params must outlive it.
struct player_look : game_test::factory_fixture {
    player_class_params params;
    player_ptr made;
    cplayer* p = nullptr;

    void SetUp() override {
        factory_fixture::SetUp();
        g_engine.timer.game_ms = 10000;
        made.reset(create_entity(make_clsid("PLAYER")));
        p = made ? uobject_cast<cplayer>(made.get()) : nullptr;
        ASSERT_NE(p, nullptr);
        p->player_params = &params;
        // Turn rates per second: the first value drives yaw, the second pitch. The turn key test
        // relies on them: a 0.1 s frame gives 2.5 x 0.1 = 0.25 of yaw and 1.8 x 0.1 = 0.18 of
        // pitch.
        params.rot_speed = {2.5f, 1.8f, 0.0f};
    }
    void TearDown() override {
        made.reset();
        // Console variables outlive a test, so those the mouse tests change go back to the values
        // the other tests here count on, such as the sensitivity of 0.4 that the aspect test never
        // sets itself.
        for (const char* line : {"mouse_curve_num 1", "mouse_curve_coef 70", "sens 0.4", "sens_border 0.5"})
            console::instance()->execute_line(line);
        factory_fixture::TearDown();
    }
    static void set(const char* line) { console::instance()->execute_line(line); }
};

TEST_F(player_look, theMouseCurveFollowsItsPresetBySpeed) {
    set("mouse_curve_coef 70");
    set("mouse_curve_num 1");
    const float k = 70.0f;
    // The curve works on counts per second: the length of the motion divided by the frame time, so
    // 3.35 counts in 10000 us are 335. Its knots lie at 170, 500 and 1500. 335 is the middle of
    // the first span, so its factor is the mean of 0.4529 and 0.77, about 0.611; 1000 is the
    // middle of the second, the mean of 0.77 and 0.9333, about 0.852.
    const struct {
        vec2f delta;
        float frame_us;
        bool result;
        float factor;
        const char* what;
    } cases[] = {
        {{1.0f, 0.0f}, 10000.0f, true, k * 1.1f / 170.0f, "100 counts a second: the constant factor"},
        {{3.35f, 0.0f},
         10000.0f,
         true,
         k * 1.1f / 170.0f + (k * 5.5f / 500.0f - k * 1.1f / 170.0f) * 0.5f,
         "335 counts a second: half way up the first ramp"},
        {{10.0f, 0.0f},
         10000.0f,
         true,
         k * 5.5f / 500.0f + (k * 20.0f / 1500.0f - k * 5.5f / 500.0f) * 0.5f,
         "1000 counts a second: half way up the second ramp"},
        {{1.0f, 0.0f}, 0.0f, false, 0.0f, "no frame time gives no result"},
        {{1.0f, 0.0f}, -10000.0f, false, 0.0f, "a frame time below zero"},
        {{1.0f, 0.0f}, std::numeric_limits<float>::infinity(), false, 0.0f, "an endless frame time"},
        {{-1.0f, 0.0f}, 10000.0f, true, k * 1.1f / 170.0f, "a motion to the left keeps its sign"},
        {{0.0f, 0.0f}, 10000.0f, false, 0.0f, "no motion gives no result"},
        {{std::numeric_limits<float>::quiet_NaN(), 0.0f},
         10000.0f,
         false,
         0.0f,
         "a motion that is no number"},
        {{std::numeric_limits<float>::infinity(), 0.0f}, 10000.0f, false, 0.0f, "an endless motion"},
    };
    for (const auto& c : cases) {
        vec2f out{0, 0};
        // The output is compared only for rows that give a result; for a refused motion the return
        // value alone counts.
        ASSERT_EQ(cplayer::mouse_curve(c.delta, out, c.frame_us), c.result) << c.what;
        if (c.result) {
            EXPECT_NEAR(out.x, c.delta.x * c.factor, 1e-4f) << c.what;
        }
    }
    set("mouse_curve_num 4");
    vec2f out{0, 0};
    // The zero frame time that preset 1 refuses is accepted here, because without a curve no speed
    // has to be computed.
    ASSERT_TRUE(cplayer::mouse_curve({7.0f, -3.0f}, out, 0.0f)) << "preset 4 is off: the motion as it came";
    EXPECT_EQ(out.x, 7.0f);
    EXPECT_EQ(out.y, -3.0f);
}

TEST_F(player_look, theMouseTurnsByFieldOfViewSensitivityAndAspect) {
    g_engine.window.current_aspect = 16.0f / 9.0f;
    // The sensitivity enters squared. 100 counts at 16:9 therefore turn 0.16 / 180 x 100 x 1.778,
    // about 0.158, while the pitch takes no aspect factor at all. The 5.33 row divides by three
    // and lands near the single screen's 1.778.
    const float w = 0.4f * 0.4f / 180.0f; // the reference field of view, "sens" 0.4
    struct turn {
        float dx, dy, aspect, yaw, pitch;
        const char* what;
    } cases[] = {
        {100.0f, 0.0f, 16.0f / 9.0f, w * 100.0f * 16.0f / 9.0f, 0.0f, "right turns towards larger headings"},
        {-50.0f, 0.0f, 16.0f / 9.0f, -w * 50.0f * 16.0f / 9.0f, 0.0f, "left"},
        {100.0f, 0.0f, 5.33f, w * 100.0f * 5.33f / 3.0f, 0.0f, "three screens turn as one"},
        {0.0f, 40.0f, 16.0f / 9.0f, 0.0f, w * 40.0f, "down raises the pitch"},
        {0.0f, -40.0f, 16.0f / 9.0f, 0.0f, -w * 40.0f, "up lowers it"},
    };
    for (const turn& c : cases) {
        g_engine.window.current_aspect = c.aspect;
        p->pending_pitch = p->pending_yaw = 0.0f;
        EXPECT_FALSE(p->on_mouse_move(c.dx, c.dy, 0)) << "the cursor hears the motion too";
        EXPECT_NEAR(p->pending_yaw, c.yaw, 1e-6f) << c.what;
        EXPECT_NEAR(p->pending_pitch, c.pitch, 1e-6f) << c.what;
    }
    // Sensitivity at the border leaves the curve out; above it the curve mixes in.
    set("sens 0.5");
    // An aspect of 1 drops out of the product, and one count in 10000 us is 100 counts a second,
    // on the flat start of the curve. At 0.5 the plain rule gives 0.25 / 180; at 1.0 the curve's
    // 0.4529 / 180 replaces the 1 / 180 the plain rule would give.
    g_engine.window.current_aspect = 1.0f;
    g_engine.timer.frame_us = 10000;
    p->pending_yaw = 0.0f;
    p->on_mouse_move(1.0f, 0.0f, 0);
    EXPECT_NEAR(p->pending_yaw, 0.25f / 180.0f, 1e-7f);
    set("sens 1.0");
    p->pending_yaw = 0.0f;
    p->on_mouse_move(1.0f, 0.0f, 0);
    EXPECT_NEAR(p->pending_yaw, 70.0f * 1.1f / 170.0f / 180.0f, 1e-6f)
        << "sens twice the border: the curve alone";
    // Motion that is no number turns nothing.
    p->pending_yaw = p->pending_pitch = 0.0f;
    p->on_mouse_move(std::numeric_limits<float>::quiet_NaN(), 1.0f, 0);
    p->on_mouse_move(-std::numeric_limits<float>::infinity(), 0.0f, 0);
    EXPECT_EQ(p->pending_yaw, 0.0f);
    EXPECT_EQ(p->pending_pitch, 0.0f);
}

TEST_F(player_look, turnKeysTurnAtTheirSpeedAndTheDeadTurnNothing) {
    g_engine.timer.frame_seconds = 0.1f;
    // Actions 5 and 6 turn left and right, 7 and 8 up and down, each by its rotation speed times
    // the frame's 0.1 s.
    const struct {
        uint32_t action;
        float yaw, pitch;
    } cases[] = {{5, -0.25f, 0.0f}, {6, 0.25f, 0.0f}, {7, 0.0f, -0.18f}, {8, 0.0f, 0.18f}};
    for (const auto& c : cases) {
        p->pending_pitch = p->pending_yaw = 0.0f;
        EXPECT_TRUE(p->on_action_hold(c.action, 0, 0, false)) << c.action;
        EXPECT_NEAR(p->pending_yaw, c.yaw, 1e-6f) << c.action;
        EXPECT_NEAR(p->pending_pitch, c.pitch, 1e-6f) << c.action << ": up lowers the pitch";
    }
    EXPECT_FALSE(p->on_action_hold(22, 0, 0, false)) << "the zoom keys pass on";
    p->pending_pitch = p->pending_yaw = 0.0f;
    p->invert_look = true;
    // The turn is given directly as an angle, so frame time and rotation speed play no part and
    // only the sign changes.
    p->apply_turn(6, 0.5f);
    EXPECT_FLOAT_EQ(p->pending_yaw, -0.5f) << "the look inversion turns the other way";
    p->invert_look = false;
    p->health = 0.0f;
    p->pending_yaw = 0.0f;
    EXPECT_FALSE(p->on_action_hold(6, 0, 0, false));
    // The pending pitch was zeroed before the inversion check and a yaw turn leaves it alone, so
    // both zeros below come from the dead player ignoring the motion.
    p->on_mouse_move(100.0f, 100.0f, 0);
    EXPECT_EQ(p->pending_yaw, 0.0f) << "a dead player ignores the look";
    EXPECT_EQ(p->pending_pitch, 0.0f);
}

TEST_F(player_look, theStickResponseMixesSquareAndLine) {
    // The expected value is 0.05 x (linear x |v| + (1 - linear) x v x v) with the sign of v. For
    // -0.5 at a linear share of 0.5 that is 0.05 x (0.25 + 0.125) = 0.01875, negative.
    const struct {
        float value, linear, out;
    } cases[] = {{1.0f, 0.0f, 0.05f},
                 {-1.0f, 0.0f, -0.05f},
                 {0.5f, 0.0f, 0.0125f},
                 {0.5f, 1.0f, 0.025f},
                 {-0.5f, 0.5f, -0.01875f}};
    for (const auto& c : cases) {
        float v = c.value;
        // The response is both returned and written back through the reference, hence the copy of
        // the table's value and the second check.
        EXPECT_NEAR(cplayer::stick_response(v, c.linear), c.out, 1e-6f) << c.value << " " << c.linear;
        EXPECT_NEAR(v, c.out, 1e-6f);
    }
}

TEST_F(player_look, theInertiaTurnsAShareOfThePendingLook) {
    EXPECT_EQ(actor_camera::look_share(0.0f, 0.016f), 1.0f) << "no inertia: at once";
    EXPECT_EQ(actor_camera::look_share(0.9f, 0.0f), 0.0f) << "no time: nothing";
    const float a = actor_camera::look_share(0.9f, 1.0f / 60.0f);
    EXPECT_GT(a, 0.1f);
    EXPECT_LT(a, 0.5f);
    EXPECT_LT(actor_camera::look_share(0.95f, 1.0f / 60.0f), a) << "more inertia, a smaller share";
    EXPECT_GT(actor_camera::look_share(1.0f, 1.0f / 60.0f), 0.0f) << "full inertia still turns";
    // Two short frames turn as far as one of their length.
    const float half = actor_camera::look_share(0.9f, 1.0f / 120.0f);
    // What is left over multiplies from frame to frame, so two half frames leave (1 - half)
    // squared. This equality is what keeps the look's feel independent of the frame rate.
    EXPECT_NEAR(1.0f - (1.0f - half) * (1.0f - half), a, 1e-5f);
}

TEST_F(player_look, aLockFinishesWithItsResultAndIsDroppedSilentlyWhenItsTargetGoes) {
    struct recorder {
        uint32_t calls = 0, last = 0;
        void on_done(uint32_t r) { ++calls, last = r; }
    } rec;
    player_ptr target(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(target);
    // The weak link is taken while the target lives and is used again after it is gone, which is
    // how the lock can notice the death.
    const weak_ref link = target->get_self_ref();
    p->lock_target(link, 0xFFFF, true, make_member_delegate<&recorder::on_done>(&rec));
    p->finish_lock(1);
    EXPECT_EQ(rec.calls, 1u);
    EXPECT_EQ(rec.last, 1u);
    EXPECT_EQ(p->lock.flags & 2u, 0u) << "the hard bit goes";
    EXPECT_EQ(p->move_input[2], 0.0f) << "the inertia ramp starts again";
    p->lock_target(link, 0xFFFF, true, make_member_delegate<&recorder::on_done>(&rec));
    p->finish_lock(0);
    EXPECT_EQ(rec.calls, 1u) << "an unlock calls with nothing";
    p->lock_target(link, 0xFFFF, false, make_member_delegate<&recorder::on_done>(&rec));
    // Bit 1 is set by hand so that the drop has a flag to clear. Destroying the target does not
    // run the callback; the lock goes when check_lock_target next looks at its link.
    p->lock.flags |= 1u;
    target.reset();
    p->check_lock_target();
    EXPECT_EQ(p->lock.flags, 0u);
    EXPECT_EQ(rec.calls, 1u) << "a lock whose target died is dropped without its callback";
    // Values from a script that are no numbers leave the lock as it was.
    lock_camera_block block;
    block.inertion = std::numeric_limits<float>::quiet_NaN();
    p->vs_lock_camera(link, block, delegate{});
    EXPECT_EQ(p->lock.flags, 0u);
}

// The stick's full-response deflection never falls below the slowed one: a peak under the slow
// zone turns as a peak at it, while a higher peak turns otherwise.
TEST_F(player_look, aStickPeakBelowTheSlowZoneIsRaisedToIt) {
    // The fixture's TearDown does not cover the stick variables, so this test puts both zones back
    // itself at its end.
    g_engine.timer.frame_seconds = 1.0f / 30.0f;
    // Each run gives the same 0.45 deflection, just inside the slow zone of 0.5, and starts from a
    // pending yaw of zero, so a difference between two results can come from the peak alone.
    const auto yaw_of = [&](const char* peak) {
        set("joy_zone_slow 0.5");
        set(peak);
        p->pending_yaw = p->pending_pitch = 0.0f;
        p->on_pad_sticks(0.0f, 0.0f, 0.45f, 0.0f, 0);
        return p->pending_yaw;
    };
    const float raised = yaw_of("joy_zone_peak 0.1");
    const float at_slow = yaw_of("joy_zone_peak 0.5");
    const float high = yaw_of("joy_zone_peak 0.9");
    EXPECT_GT(at_slow, 0.0f);
    EXPECT_FLOAT_EQ(raised, at_slow);
    EXPECT_NE(high, at_slow) << "a peak above the slow zone changes the turn";
    set("joy_zone_slow 0.3");
    set("joy_zone_peak 0.9");
}

// The look's every frame (the mouse, the sticks, the turn keys, the view step with a lock) asks
// nothing of the heap.
TEST_F(player_look, theLookStepAsksNothingOfTheHeap) {
    player_ptr target(create_entity(make_clsid("PLAYER")));
    ASSERT_TRUE(target);
    g_engine.timer.frame_seconds = 1.0f / 60.0f;
    g_engine.timer.frame_us = 16667;
    p->lock_target(target->get_self_ref(), 0xFFFF, false, delegate{});
    // The count is read after the player, the target and the lock exist, so allocations of the
    // setup are left out. Any change during the ten frames fails the test.
    const uint64_t before = global_heap::calls_on_this_thread();
    for (int i = 0; i < 10; ++i) {
        p->on_mouse_move(3.0f, -2.0f, 0);
        p->on_pad_sticks(0.3f, 0.6f, 0.8f, -0.4f, 0);
        p->on_action_hold(5, 0, 0, false);
        p->apply_turn(8, 0.01f);
        p->update_look(1.0f / 60.0f);
    }
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
    // The lock is ended while its target still lives, since the local target is destroyed on
    // leaving the test.
    p->finish_lock(0);
}

} // namespace
