// The player's movement rules over a character whose ground state the tests set: flags from the
// request, the speed model, acceleration, jumps, falls and landings, the scripted speed factors,
// the movement keys and the replay of queued input.
#include <gtest/gtest.h>
#include "urender/scene/lighting/light_desc.h"
#include "game/object/class_ids.h"
#include "game/devices/device_classes.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "core/console/console.h"
#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/delayed/delayed_call_queue.h"
#include "core/memory/global_heap.h"
#include "game/items/item_classes.h"
#include "game/level/igame_level.h"
#include "game/npc/actor/actor_camera.h"
#include "game/player/inventory/player_inventory.h"
#include "engine/shell/cengine.h"
#include "game/object/object_factory.h"
#include "game/player/player_classes.h"
#include "game/tests/game_test_support.h"
#include "game/tests/player/test_ladder.h"

namespace {

using player_ptr = std::unique_ptr<uobject, game_test::entity_deleter>;

// A character whose mode, posture, contact and velocity the test decides.
struct test_body final : iphysics_character {
    // The environment and the box are stored in the base class through set_nibble, so the player's
    // code reads them by the same path as for a real character.
    void set_env(uint32_t e) { set_nibble(8, e); }
    bool has_clear_contact() const override { return contact; }
    bool can_stand() const override { return stand; }
    vec3f get_last_velocity() const override { return velocity; }
    // Box 0 is the standing one: it is refused when there is no room to stand, unless forced.
    // Other boxes are accepted without a check.
    bool set_box(uint32_t box, bool force) override {
        if (box == 0 && !stand && !force) return false;
        set_nibble(4, box);
        return true;
    }
    vec3f get_feet_position() const override { return feet; }
    // The body jumps straight to the target without collision, and only the frame time is
    // recorded. The automatic movement test reads the path from feet and the time used from moves.
    void move_to(const vec3f& target, float dt, bool*, float*, character_hit*) override {
        feet = target;
        moves.push_back(dt);
    }
    bool has_controller() const override { return controller; }
    // The asked velocity is recorded but neither feet nor velocity follow it, so a test that needs
    // the body to look under way sets velocity itself. A landing is reported once: land is cleared
    // after the call, and the next landing has to be armed again.
    void move_velocity(const vec3f& v, float, float, bool, bool* landed, float* fall,
                       character_hit*) override {
        asked = v;
        *landed = land;
        *fall = land_speed;
        land = false;
    }
    // By default the body stands on the ground with room above it and without a controller. Tests
    // that read asked or arm a landing switch controller on first.
    bool contact = true, stand = true, controller = false, land = false;
    float land_speed = 0.0f;
    vec3f velocity{0, 0, 0};
    vec3f feet{0, 0, 0};
    vec3f asked{0, 0, 0};
    std::vector<float> moves;
};

// An item in the hands whose movement answers the test sets; it keeps the codes it is told.
struct moving_item final : inventory_item {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
    bool allows_walk() const override { return walk; }
    bool allows_run() const override { return run; }
    bool allows_sprint() const override { return sprint; }
    bool allows_jump() const override { return jump; }
    bool allows_crouch() const override { return crouch; }
    float speed_factor() const override { return speed; }
    void on_owner_move(uint32_t mask) override { told.push_back(mask); }
    // With these defaults the item permits everything and scales by 1, so it has no effect on the
    // movement until a test flips one answer.
    bool walk = true, run = true, sprint = true, jump = true, crouch = true;
    float speed = 1.0f;
    std::vector<uint32_t> told;
};

// The fixture puts a factory-made player on hand-written class values and a test_body. Tests then
// either call single movement rules, run flags_for for one frame's flags and velocity, or run the
// whole update_movement. The expected numbers in the tests are worked out from the values in
// SetUp, so a change there moves many of them.
struct player_movement : game_test::factory_fixture {
    player_class_params params;
    player_ptr made;
    cplayer* p = nullptr;
    test_body* body = nullptr;

    void SetUp() override {
        factory_fixture::SetUp();
        // The single-player speed scale applies only with network at 0; a test that switches it on
        // relies on TearDown to put it back.
        g_engine.network = 0;
        // A clock well above zero lets tests queue events some milliseconds in the past, such as
        // now - 20, without wrapping the unsigned time.
        g_engine.timer.game_ms = 10000;
        made.reset(create_entity(make_clsid("PLAYER")));
        p = made ? uobject_cast<cplayer>(made.get()) : nullptr;
        ASSERT_NE(p, nullptr);
        // This is the base of all speeds here: 2.0 times the default scale of 1.25 gives 2.5
        // walking. The coefficients below multiply that, so running is 2.5 x 2.0 = 5.0 and
        // crouching 2.5 x 0.5 = 1.25.
        params.walk_accel = 2.0f;
        params.run_coef = 2.0f;
        params.run_back_coef = 1.4f;
        params.walk_back_coef = 0.8f;
        params.crouch_coef = 0.5f;
        params.sprint_koef = 1.6f;
        params.evade_koef = 1.2f;
        params.walk_strafe_coef = 0.9f;
        params.run_strafe_coef = 0.8f;
        // Speed may grow by 8 and fall by 12 per second. In one 0.05 s frame that is 0.4 up or 0.6
        // down.
        params.movement_acceleration = 8.0f;
        params.movement_brake = 12.0f;
        // Timers count down from these times. A take-off has 0.1 s to leave the ground, out of a
        // jump time of 0.35 s; a body in the air counts as airborne once 0.6 s have run out.
        params.jump_time = 0.35f;
        params.jump_ground_time = 0.1f;
        params.fall_time = 0.6f;
        params.landing_time1 = 0.2f;
        params.landing_time2 = 0.45f;
        params.min_contact_speed = 4.5f;
        // Each jump costs 0.2 of the jump power, down to a floor of 0.4, and rest gives back 0.1 a
        // second up to 1.
        params.jump_power_reduce = 0.2f;
        params.jump_power_min = 0.4f;
        params.jump_power_weak = 0.6f;
        params.jump_power_restore = 0.1f;
        params.disp_base = 1.0f;
        params.disp_aim = 0.5f;
        params.disp_vel_factor = 0.2f;
        params.disp_accel_factor = 0.5f;
        params.disp_crouch_factor = -0.3f;
        params.disp_crouch_no_acc_factor = -0.2f;
        p->player_params = &params;
        p->body_params.jump_speed = 5.0f;
        body = new test_body;
        // The player's reference owns the body from here on. The raw pointer body only lets the
        // tests reach its fields and is valid while the player keeps that reference.
        p->body = ref_ptr<iphysics_character>(body);
    }
    void TearDown() override {
        // The player goes first because it still points at params and at objects the base fixture
        // takes down afterwards.
        made.reset();
        // TearDown also runs after a failed assertion has left a test early, so the network mode
        // and the speed scale are put back here and cannot leak into the next test.
        g_engine.network = 0;
        console::instance()->execute_line("g_player_speed_scale 1.25");
        factory_fixture::TearDown();
    }
    // One frame's flags and velocity from the request, as the update derives them.
    uint32_t flags_for(uint32_t requested, vec3f* velocity = nullptr, float* jump = nullptr) {
        player_move_carry c = p->load_move_state();
        p->move_state_target = requested;
        uint32_t state = p->update_move_flags(requested, p->move_state, c.jump_timer, c.latch);
        vec3f v;
        float j = 0.0f;
        p->compute_move(p->move_state_target, p->move_state, state, v, j, 0.05f, matrix::identity(), c);
        if (velocity) *velocity = v;
        if (jump) *jump = j;
        p->store_move_state(c);
        return state;
    }
};

TEST(approach_value_rule, movesByRateTimesTimeAndLandsExactlyWhenThatReachesOne) {
    // Apart from the 0.9995 row the distance is 1, so the step equals rate x time: 0.3 towards
    // -0.7 at 4 x 0.05 = 0.2 gives 0.1. A product of 2.5 would overshoot and stops on the target.
    // The 0.9995 row must end on exactly 1, so that a blend does not creep towards its end for
    // ever.
    const struct {
        float value, target, rate, dt, expected;
    } cases[] = {
        {0.0f, 1.0f, 1.0f, 0.1f, 0.1f},  {1.0f, 0.0f, 2.0f, 0.1f, 0.8f},    {0.0f, 1.0f, 10.0f, 0.1f, 1.0f},
        {0.0f, 1.0f, 25.0f, 0.1f, 1.0f}, {0.9995f, 1.0f, 1.0f, 0.1f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.1f, 0.0f},
        {0.0f, 1.0f, 1.0f, 0.0f, 0.0f},  {0.3f, -0.7f, 4.0f, 0.05f, 0.1f},
    };
    for (const auto& c : cases) {
        float v = c.value;
        approach_value(v, c.target, c.rate, c.dt);
        EXPECT_FLOAT_EQ(v, c.expected) << c.value << " -> " << c.target << " at " << c.rate << " x " << c.dt;
    }
}

TEST_F(player_movement, scriptedFactorsDropTinyValuesAndBlendOnlyTheFirstFive) {
    // With no blend time the factors take effect in the same call. 0.04 counts as zero and stops
    // the player, while -0.5 passes because its size is compared, not its sign.
    p->scale_speed_factors(0.04f, 0);
    EXPECT_EQ(p->speed_current.walk, 0.0f);
    EXPECT_EQ(p->speed_current.brake, 0.0f);
    p->scale_speed_factors(-0.5f, 0);
    EXPECT_FLOAT_EQ(p->speed_target.run, -0.5f) << "only the size counts as tiny";
    EXPECT_FLOAT_EQ(p->speed_current.accel, -0.5f);

    p->reset_speed_factors(nullptr, 0);
    p->scale_speed_factors(0.5f, 1000);
    // The blend rate is 1000 / time, here 1 per second, so each 0.05 s step closes 5 percent of
    // what is left. After 40 steps 0.95 to the 40th, about 0.129, of the half remains, and the
    // walk factor is about 0.564.
    EXPECT_FLOAT_EQ(p->speed_blend, 1.0f);
    for (int i = 0; i < 40; ++i)
        p->blend_speed_factors(0.05f);
    EXPECT_NEAR(p->speed_current.walk, 0.5f + 0.5f * std::pow(0.95f, 40.0f), 1e-4f);
    // Acceleration and brake take no part in a timed blend, whereas the immediate call above did
    // change them.
    EXPECT_FLOAT_EQ(p->speed_current.accel, 1.0f) << "accel keeps its value under a blend";
    EXPECT_FLOAT_EQ(p->speed_current.brake, 1.0f);
    p->reset_speed_factors(nullptr, 0);
    EXPECT_FLOAT_EQ(p->speed_current.walk, 1.0f);
    EXPECT_EQ(p->speed_blend, 0.0f);
}

TEST_F(player_movement, theMovementBlockSetsTheMouseInertiaAndTheViewsPitchLimitsAndItsResetUndoesThem) {
    // A camera local to the test stands in for the player's own view, so the pointer must be
    // cleared at the end, before this object is destroyed.
    actor_camera view(nullptr);
    ASSERT_TRUE(view.create_modes(nullptr));
    p->view_camera = &view;
    camera_mode* mode = view.active_mode();
    // A default-made limits object serves as the reference for a free view; the pitch must return
    // to these values after a reset.
    const camera_limits free_view;

    speed_factor_block block;
    block.blend_time = 500;
    block.mouse_inertion = 0.5f;
    block.cam_limit = true;
    block.cam_limit_pitch[0] = -0.3f;
    block.cam_limit_pitch[1] = 0.4f;
    p->set_speed_factors(block);
    // The three entries are the current inertia, its target and its rate per second. A blend time
    // of 500 ms gives a rate of 1000 / 500 = 2.
    EXPECT_FLOAT_EQ(p->mouse_inertia[1], 0.5f);
    EXPECT_FLOAT_EQ(p->mouse_inertia[2], 2.0f) << "over the block's blend time";
    EXPECT_FLOAT_EQ(p->mouse_inertia[0], 0.9f) << "the current value moves with the view";
    // A quarter of a second at rate 2 covers half of the way from 0.9 to 0.5, so the current value
    // becomes 0.9 - 0.4 x 0.5 = 0.7.
    p->update_view(250);
    EXPECT_NEAR(p->mouse_inertia[0], 0.9f - 0.4f * 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(mode->limits.pitch.x, -0.3f) << "the limits change at once";
    EXPECT_FLOAT_EQ(mode->limits.pitch.y, 0.4f);
    EXPECT_EQ(mode->limits.yaw.x, free_view.yaw.x) << "the yaw stays free";
    EXPECT_EQ(mode->limits.yaw.y, free_view.yaw.y);

    // Sickness pulls the configured 0.9 towards full inertia: half of 0.9 plus 0.5 is 0.95. The
    // variable is put back to 0 afterwards because it outlives the test.
    console::instance()->execute_line("sick_mouse 0.5");
    p->reset_speed_factors(&block, 0);
    EXPECT_FLOAT_EQ(p->mouse_inertia[0], 0.5f * 0.9f + 0.5f) << "the configured inertia, sickness included";
    EXPECT_EQ(mode->limits.pitch.x, free_view.pitch.x);
    console::instance()->execute_line("sick_mouse 0");

    // An inertia of zero in the block means no request, not an inertia of zero. The target of 0.2
    // set just below therefore survives the second set_speed_factors.
    block.mouse_inertion = 0.0f;
    block.cam_limit = false;
    p->set_mouse_inertia(0.2f, 0);
    EXPECT_FLOAT_EQ(p->mouse_inertia[0], 0.2f) << "no time: at once";
    EXPECT_EQ(p->mouse_inertia[2], 0.0f);
    p->set_mouse_inertia(0.2f, 250);
    EXPECT_FLOAT_EQ(p->mouse_inertia[2], 4.0f) << "else at 1000 / time";
    p->set_speed_factors(block);
    EXPECT_FLOAT_EQ(p->mouse_inertia[1], 0.2f) << "no inertia in the block leaves it";
    EXPECT_EQ(mode->limits.pitch.x, free_view.pitch.x);
    p->view_camera = nullptr;
}

TEST_F(player_movement, aTimedScaleQueuesOneResetCallAndTheCallRestoresTheFactors) {
    // The test installs its own queue as the global one so that it can count entries and choose
    // the time. The former queue is put back before the local one goes out of scope.
    delayed_call_queue queue;
    delayed_call_queue* saved = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&queue);
    p->scale_speed_factors_for(0.5f, 0, 300, 0);
    // The third argument is the time until the reset. A second timed scale must replace the
    // pending reset; otherwise the first one, due after 300 ms, would undo the new 0.25 too early.
    p->scale_speed_factors_for(0.25f, 0, 500, 0);
    EXPECT_EQ(queue.size(), 1u) << "the earlier reset is replaced";
    // At 400 ms the replaced reset would have been due and the new one is not, so a factor still
    // at 0.25 proves that the old entry is gone. At 501 ms the new one runs.
    queue.run_due(g_engine.timer.game_ms + 400);
    EXPECT_FLOAT_EQ(p->speed_current.walk, 0.25f);
    queue.run_due(g_engine.timer.game_ms + 501);
    EXPECT_FLOAT_EQ(p->speed_current.walk, 1.0f);
    EXPECT_EQ(queue.size(), 0u);
    delayed_call_queue::set_instance(saved);
    const member_callback_registry::entry* e =
        member_callback_registry::instance().lookup(crc32_text("cplayer:vs_actor_movement_reset_cb"));
    // The queue entry can be saved by the callback's name, so the registry must find the same
    // function under the checksum of that exact text. Renaming the callback breaks this lookup.
    ASSERT_NE(e, nullptr) << "saved games can name the reset";
    EXPECT_EQ(e->function, member_function<&cplayer::vs_actor_movement_reset_cb>());
}

TEST_F(player_movement, theQuickActionKeysActOnAHeldPressAndATapCancelsIt) {
    delayed_call_queue queue;
    delayed_call_queue* saved = delayed_call_queue::instance();
    delayed_call_queue::set_instance(&queue);
    // The player has to be alive, since a dead one does not handle its keys.
    p->health = 100.0f;
    const uint32_t now = g_engine.timer.game_ms;
    // The mask key and the quick throw schedule their long press 300 ms ahead.
    for (const uint32_t code : {42u, 55u}) {
        SCOPED_TRACE(code);
        p->on_action_press(code, 0, 0, false);
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue.entries()[0].due, now + 300);
        p->on_action_release(code, 0, 0, false);
        EXPECT_EQ(queue.size(), 0u) << "a tap cancels the long press";
        p->on_action_press(code, 0, 0, false);
        // The time is passed to the queue directly and the engine clock stays at now, so both
        // codes and both presses expect the same due time.
        queue.run_due(now + 301);
        EXPECT_EQ(queue.size(), 0u) << "held, the long press ran";
        p->on_action_release(code, 0, 0, false);
    }
    delayed_call_queue::set_instance(saved);
    // Saved games name every quick call; the popups wait "d_popup_delay".
    for (const char* name :
         {"cplayer:action_charger", "cplayer:action_gasmask", "cplayer:action_map",
          "cplayer:action_nightvision", "cplayer:popup_devices_delay", "cplayer:popup_weapons_delay",
          "cplayer:show_fast_drop", "cplayer:show_throwing_wpn"})
        EXPECT_NE(member_callback_registry::instance().lookup(crc32_text(name)), nullptr) << name;
    EXPECT_STREQ(console::instance()->status_of("d_popup_delay"), "220");
}

// A level that takes one action (press phase 1, release 2) and hears every one.
struct hooking_level : igame_level {
    // The value 0 matches no key used here, so by default the level listens and takes nothing.
    uint32_t taken = 0;
    std::vector<uint32_t> heard;
    bool on_action(uint32_t action, uint32_t phase, uint32_t, const weak_ref&) override {
        // Action and phase are packed into one number: 11 is the press of action 1, 12 its release
        // and 21 the press of action 2.
        heard.push_back(action * 10 + phase);
        return action == taken;
    }
};

TEST_F(player_movement, theLevelHearsEveryKeyFirstAndADeadPlayerHandlesNothingMore) {
    hooking_level level;
    igame_level* const saved = g_level;
    g_level = &level;
    p->health = 100.0f;
    // When the level takes an action, the press still reports as handled but the player's request
    // stays untouched.
    level.taken = 1;
    p->move_state_target = 0;
    EXPECT_TRUE(p->on_action_press(1, 0, 0, false));
    EXPECT_EQ(p->move_state_target, 0u) << "the level took forward";
    level.taken = 0;
    EXPECT_TRUE(p->on_action_press(1, 0, 0, false));
    EXPECT_EQ(p->move_state_target, move_forward);
    EXPECT_TRUE(p->on_action_release(1, 0, 0, false));
    // The first press is in the list although the level took it: hearing comes before the decision
    // who handles the key.
    EXPECT_EQ(level.heard, (std::vector<uint32_t>{11, 11, 12}));
    p->health = 0.0f;
    // The order matters for a dead player: the level is asked first and the health is checked
    // after that, so the key reaches the level but not the movement.
    EXPECT_FALSE(p->on_action_press(2, 0, 0, false)) << "dead";
    EXPECT_EQ(p->move_state_target, 0u);
    EXPECT_EQ(level.heard.back(), 21u) << "the level still hears it";
    p->health = 100.0f;
    g_level = saved;
}

TEST_F(player_movement, slowStopFallsToZeroOverItsTimeAndNoTimeStopsAtOnce) {
    // The largest 16-bit time gives no slowing at all: the factor stays 1 and the rate 0. This
    // differs from a time of 0, which stops the player in the next computation.
    p->slow_stop(0xFFFF);
    EXPECT_EQ(p->slow_stop_factor, 1.0f);
    EXPECT_EQ(p->slow_stop_rate, 0.0f);
    p->slow_stop(500);
    EXPECT_FLOAT_EQ(p->slow_stop_rate, 2.0f);
    vec3f v;
    p->move_state = move_forward;
    // The rate of 2 per second takes 0.1 off the factor in the helper's 0.05 s frame, so the walk
    // of 2.5 becomes 2.25.
    flags_for(move_forward | move_walk, &v);
    EXPECT_NEAR(v.z, 2.0f * 1.25f * 0.9f, 1e-4f) << "a tenth of the way down after 50 ms";
    p->slow_stop(0);
    flags_for(move_forward | move_walk, &v);
    EXPECT_EQ(v.z, 0.0f);
    // Ending the slow stop restores the full speed at once; there is no ramp back up in this
    // velocity.
    p->end_slow_stop();
    flags_for(move_forward | move_walk, &v);
    EXPECT_NEAR(v.z, 2.5f, 1e-4f);
}

TEST_F(player_movement, forwardAndBackTogetherGiveNoMovementAndClearBoth) {
    // The vector starts at 1 in each part, so the zeros below must have been written by the
    // movement and are not left over.
    vec3f v{1, 1, 1};
    const uint32_t state = flags_for(move_forward | move_back, &v);
    EXPECT_EQ(state & (move_forward | move_back), 0u);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
}

TEST_F(player_movement, sprintNeedsForwardRunningUnblockedAndStanding) {
    // A sprint depends on the request and on the state before it. The last row asks for both
    // forward and sprint from rest and gets no sprint yet, since the previous state did not move
    // forward.
    const struct {
        const char* what;
        uint32_t state, request;
        int blocker; // flags0 bit set, -1 none
        bool sprints;
    } cases[] = {
        {"forward, running", move_forward, move_forward | move_sprint, -1, true},
        {"crouched", move_forward | move_crouch, move_forward | move_sprint | move_crouch, -1, false},
        {"walking", move_forward, move_forward | move_sprint | move_walk, -1, false},
        {"backward only", move_forward, move_back | move_sprint, -1, false},
        {"tired", move_forward, move_forward | move_sprint, 2, false},
        {"second blocker", move_forward, move_forward | move_sprint, 3, false},
        {"not yet moving forward", 0, move_forward | move_sprint, -1, false},
    };
    for (const auto& c : cases) {
        // Both blockers are written for each row, so a set one does not carry over into the next.
        p->flags0[2] = c.blocker == 2;
        p->flags0[3] = c.blocker == 3;
        p->move_state = c.state;
        player_move_carry carry;
        const uint32_t s = p->update_move_flags(c.request, c.state, 0.0f, carry.latch);
        EXPECT_EQ((s & move_sprint) != 0, c.sprints) << c.what;
    }
}

TEST_F(player_movement, theSpeedModelAppliesStateCoefficientsAndTheSinglePlayerScale) {
    // With a base of 2.0 x 1.25 = 2.5 the rows give 2.5, 2.0, 5.0, 3.5, 1.25, 8.0 and 4.2. The
    // coefficients multiply: a sprint takes the run's 2.0 and then 1.6. The evading row moves
    // backwards at the running-back speed of 3.5 and then takes 1.2.
    const struct {
        const char* what;
        bool fast, back, crouched, sprinting;
        uint8_t evade;
        float speed;
    } cases[] = {
        {"walking forward", false, false, false, false, 0, 2.0f * 1.25f},
        {"walking back", false, true, false, false, 0, 2.0f * 1.25f * 0.8f},
        {"running forward", true, false, false, false, 0, 2.0f * 1.25f * 2.0f},
        {"running back", true, true, false, false, 0, 2.0f * 1.25f * 1.4f},
        {"crouched", false, false, true, false, 0, 2.0f * 1.25f * 0.5f},
        {"sprinting", true, false, false, true, 0, 2.0f * 1.25f * 2.0f * 1.6f},
        {"evading on top", true, true, false, false, 1, 2.0f * 1.25f * 1.4f * 1.2f},
    };
    for (const auto& c : cases) {
        p->evade_state = c.evade;
        EXPECT_FLOAT_EQ(p->move_speed(c.fast, c.back, c.crouched, false, c.sprinting), c.speed) << c.what;
    }
    p->evade_state = 0;
    // The console scale replaces the 1.25, giving 2.0 x 2 = 4.0. A network game computes with the
    // fixed 1.25 whatever the console says, hence 2.5 again.
    console::instance()->execute_line("g_player_speed_scale 2");
    EXPECT_FLOAT_EQ(p->move_speed(false, false, false, false, false), 4.0f);
    g_engine.network = 1;
    EXPECT_FLOAT_EQ(p->move_speed(false, false, false, false, false), 2.5f) << "a network game ignores it";
    g_engine.network = 0;
    p->speed_current.run = 0.5f;
    // The scripted factor comes on top of the state's speed: 4.0 x 2.0 running x 0.5 = 4.0.
    EXPECT_FLOAT_EQ(p->move_speed_factored(true, false, false, false, false), 4.0f * 2.0f * 0.5f);
    EXPECT_EQ(p->class_jump_factor(), 1.0f) << "no level, no class record";
}

TEST_F(player_movement, accelerationAndBrakingLimitTheChangeOfVelocity) {
    // The vector goes in as the wanted velocity and comes out as the one allowed this frame. From
    // rest, 0.1 s at 8 permits 0.8 of the wanted 5.
    vec3f v{0, 0, 5.0f};
    p->accelerate(v, move_forward, 0.1f);
    EXPECT_NEAR(v.z, 0.8f, 1e-5f) << "8 m/s2 from rest";
    EXPECT_FLOAT_EQ(p->move_input[0], 0.8f);
    vec3f stop{0, 0, 0};
    // This call continues from the 0.8 that the player remembered in move_input[0]: 0.8 - 12 x
    // 0.05 = 0.2. The two calls depend on their order.
    p->accelerate(stop, 0, 0.05f);
    EXPECT_NEAR(stop.z, 0.2f, 1e-5f) << "12 m/s2 braking";
    body->set_env(character_env_falling);
    vec3f air{3, 0, 0};
    p->accelerate(air, move_forward, 0.1f);
    EXPECT_EQ(air.x, 3.0f) << "in the air the velocity stays as asked";
}

TEST_F(player_movement, aJumpPushesByPowerAndLosesPowerThatComesBackWithRest) {
    // Distinct sound numbers make the chosen slot readable from the result: 104 is slot 4, the
    // jump.
    for (uint32_t i = 0; i < 7; ++i)
        p->sound_types[i] = 100 + i;
    vec3f v;
    float jump = 0.0f;
    // The push uses the power before the loss: at full power it is the whole 5.0, and afterwards
    // 0.8 is left. The take-off also starts the jump timer and sets the latch, both of which hold
    // back a second jump.
    const uint32_t s = flags_for(move_jump, &v, &jump);
    EXPECT_TRUE(s & move_jump);
    EXPECT_FLOAT_EQ(jump, 5.0f);
    EXPECT_FLOAT_EQ(p->jump_power, 0.8f);
    EXPECT_FLOAT_EQ(p->jump_timer, 0.35f);
    EXPECT_TRUE(p->took_off_latch);
    EXPECT_EQ(p->last_step_event, 32u);
    EXPECT_EQ(p->last_step_kind, 104u) << "the take-off steps as a jump";
    // Two more jumps in a row: the power reaches its minimum.
    for (int i = 0; i < 2; ++i) {
        // State, timer and latch are cleared by hand, because each of them would refuse the next
        // jump. The power is left alone and falls from 0.8 to 0.6 and then 0.4, so the last push
        // is 5.0 x 0.6 = 3.0.
        p->move_state = 0;
        p->jump_timer = 0.0f;
        p->took_off_latch = false;
        flags_for(move_jump, &v, &jump);
    }
    EXPECT_FLOAT_EQ(p->jump_power, 0.4f);
    EXPECT_FLOAT_EQ(jump, 5.0f * 0.6f) << "the last push used the power before it";
    float power = 0.4f;
    // Two seconds at 0.1 give 0.4 + 0.2 = 0.6. Ten more would reach 1.6, and the value is held at
    // 1.
    p->update_jump_power(power, 2.0f);
    EXPECT_FLOAT_EQ(power, 0.6f);
    p->update_jump_power(power, 10.0f);
    EXPECT_EQ(power, 1.0f);
}

TEST_F(player_movement, aTakeOffStillOnTheGroundIsCancelledAndRetriedOnlyAfterTheJumpTime) {
    player_move_carry c = p->load_move_state();
    // The timer runs down from 0.35, so 0.2 left means 0.15 s have passed. That is beyond the 0.1
    // s allowed on the ground, so the jump is dropped and the whole jump time starts over.
    c.jump_timer = 0.35f - 0.15f; // 150 ms on the ground since the take-off
    uint32_t state = move_jump;
    p->update_jump_state(move_jump, state, false, false, 0.0f, 0.0f, 0.05f, c);
    EXPECT_FALSE(state & move_jump);
    EXPECT_FLOAT_EQ(c.jump_timer, 0.35f);
    // The latch is cleared first, so that the refusal here can come from the timer alone; with the
    // timer at 0 as well, the jump is free again.
    c.latch = false;
    EXPECT_FALSE(p->can_jump(c.jump_timer, c.latch));
    c.jump_timer = 0.0f;
    EXPECT_TRUE(p->can_jump(c.jump_timer, c.latch));
    // Within the ground time it stays pending.
    c.jump_timer = 0.35f - 0.05f;
    // Only 0.05 s have passed here, less than the ground time, so the body may still be about to
    // lift off and the jump bit has to stay.
    state = move_jump;
    p->update_jump_state(move_jump, state, false, false, 0.0f, 0.0f, 0.05f, c);
    EXPECT_TRUE(state & move_jump);
}

TEST_F(player_movement, afterLandingANewJumpNeedsTheKeyReleasedAndTheTimerRunOut) {
    player_move_carry c = p->load_move_state();
    uint32_t state = move_airborne;
    // The landing itself sets the latch and restarts the timer, even though no jump was asked for.
    // Without this, a key held through the fall would jump again on contact.
    p->update_jump_state(move_airborne, state, false, true, 2.0f, 0.0f, 0.05f, c);
    EXPECT_TRUE(c.latch);
    EXPECT_FLOAT_EQ(c.jump_timer, 0.35f);
    p->store_move_state(c);
    p->move_state = state;
    EXPECT_FALSE(flags_for(move_jump) & move_jump) << "key still held";
    p->jump_timer = 0.0f;
    // Running out the timer is not enough: the latch goes only in a frame whose request has no
    // jump bit, which the call with 0 provides. After that the same request succeeds.
    EXPECT_FALSE(flags_for(move_jump) & move_jump) << "latched until released";
    flags_for(0);
    EXPECT_FALSE(p->took_off_latch);
    EXPECT_TRUE(flags_for(move_jump) & move_jump);
}

// The class lists its types as unknown, walk, run, sprint, crouch, jump, landing; the player's
// own run walk, run, crouch, sprint, jump, landing, loud landing.
TEST_F(player_movement, theStepSoundTypesComeFromTheClassByName) {
    // Numbers 10 to 16 mark the class's slots, so the expected list shows the mapping: crouch and
    // sprint change places (14 before 13), the unknown slot 10 is never used, and the landing's 16
    // serves both landing sounds.
    npc_section section;
    for (uint32_t i = 0; i < 7; ++i)
        section.tuning.sound_types[i] = 10 + i;
    // The section is a local object, so the player's own pointer is saved and put back right after
    // the call that reads it.
    const npc_section* was = p->npc_params;
    p->npc_params = &section;
    p->reset_sound_types();
    p->npc_params = was;
    const uint32_t want[7] = {11, 12, 14, 13, 15, 16, 16};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(p->sound_types[i], want[i]) << i;
}

TEST_F(player_movement, landingsAreHardWithFallDamageSoftWithoutAndNoneWhenSlow) {
    // Damage decides between the hard and the soft landing, and the speed between a landing and
    // none: 6.0 is above the 4.5 of min_contact_speed, 3.0 is below it and sets neither bit nor
    // timer nor step. The timers are the two landing times, 0.45 for hard and 0.2 for soft.
    const struct {
        const char* what;
        float fall_speed, damage;
        uint32_t bit;
        float timer;
        uint32_t event;
    } cases[] = {
        {"hard", 9.0f, 0.4f, move_hard_landing, 0.45f, 34},
        {"soft", 6.0f, 0.0f, move_soft_landing, 0.2f, 18},
        {"slow", 3.0f, 0.0f, 0, 0.0f, 0},
    };
    // The landing's step is heard as a landing although the stored state still says airborne.
    for (uint32_t i = 0; i < 7; ++i)
        p->sound_types[i] = 100 + i;
    for (const auto& c : cases) {
        // A fresh carry for each row starts the landing timer at zero, so the value checked below
        // was set by this landing.
        player_move_carry carry;
        p->last_step_event = 0;
        p->last_step_kind = 0;
        p->move_state = move_airborne;
        uint32_t state = move_airborne;
        p->update_jump_state(move_airborne, state, false, true, c.fall_speed, c.damage, 0.05f, carry);
        EXPECT_EQ(state & (move_soft_landing | move_hard_landing | move_airborne), c.bit) << c.what;
        EXPECT_FLOAT_EQ(carry.landing_timer, c.timer) << c.what;
        EXPECT_EQ(p->last_step_event, c.event) << c.what;
        if (c.event) {
            EXPECT_GE(p->last_step_kind, 105u) << c.what;
        }
    }
    // The landing's bits go when its time has passed.
    player_move_carry carry;
    // After 0.15 s, 0.05 of the 0.2 are left and the bit stays; the next 0.1 s use them up and the
    // bit goes.
    carry.landing_timer = 0.2f;
    uint32_t state = move_soft_landing;
    p->update_jump_state(state, state, false, false, 0.0f, 0.0f, 0.15f, carry);
    EXPECT_TRUE(state & move_soft_landing);
    p->update_jump_state(state, state, false, false, 0.0f, 0.0f, 0.1f, carry);
    EXPECT_FALSE(state & move_soft_landing);
}

TEST_F(player_movement, aLandingFasterThanTheLoudSpeedStepsWithTheLoudLandingSound) {
    for (uint32_t i = 0; i < 7; ++i)
        p->sound_types[i] = 100 + i;
    body->controller = true;
    // The speed of exactly 8.0 still gives the ordinary sound and 9.0 the loud one, so the limit
    // itself does not count as loud. All three speeds lie above min_contact_speed, so each row
    // really lands.
    const struct {
        float speed;
        uint32_t sound;
    } cases[] = {{9.0f, 106}, {5.0f, 105}, {8.0f, 105}};
    matrix m = matrix::identity();
    for (const auto& c : cases) {
        p->move_state = move_airborne;
        // The landing has to be armed for each row because the body clears it after reporting it
        // once.
        body->land = true;
        body->land_speed = c.speed;
        p->update_movement(0.05f, 0.05f, m);
        ASSERT_NE(p->move_state & (move_soft_landing | move_hard_landing), 0u) << c.speed;
        EXPECT_EQ(p->step_sound_type(), c.sound) << c.speed;
    }
    // The slot depends on the stored flags alone here: forward without the walk bit is a run, and
    // crouch decides over the run that forward would otherwise mean.
    const struct {
        uint32_t state, sound;
    } gaits[] = {{move_forward | move_walk, 100},
                 {move_forward, 101},
                 {move_crouch | move_forward, 102},
                 {move_forward | move_sprint, 103},
                 {move_jump, 104}};
    for (const auto& g : gaits) {
        p->move_state = g.state;
        EXPECT_EQ(p->step_sound_type(), g.sound) << std::hex << g.state;
    }
}

TEST_F(player_movement, onALadderOnlyTheLadderCameraLetsTheClimbMoveTheBody) {
    body->controller = true;
    body->set_env(character_env_ladder);
    params.climb_coef = 0.5f;
    // The movement asks the view camera which mode is on. This makes sure that it is the player's
    // own camera, so that setting its active mode below has an effect.
    ASSERT_EQ(p->view_camera, &p->camera);
    matrix m = matrix::identity();
    for (int32_t mode : {0, 1, 2}) {
        p->camera.active = mode;
        // The marker values make sure that a zero velocity was really written. In the modes 0 and
        // 2 the ladder flag is still set, but the body is asked to stand still.
        body->asked = {9, 9, 9};
        p->move_state = 0;
        p->move_state_target = move_forward;
        p->update_movement(0.05f, 0.05f, m);
        EXPECT_TRUE(p->move_state & move_ladder) << mode;
        EXPECT_EQ(length(body->asked) > 0.0f, mode == 1) << mode;
    }
    p->camera.active = 0;
}

TEST_F(player_movement, airborneIsSetOnceTheFallTimerRunsOut) {
    body->set_env(character_env_falling);
    player_move_carry c;
    // The first call leaves 0.6 - 0.5 = 0.1 on the timer and the second, 0.2 long, runs it out.
    // Then airborne replaces the jump bit and the timer is reloaded with 0.6 for the next fall.
    c.fall_timer = 0.6f;
    uint32_t state = move_jump;
    p->update_jump_state(state, state, false, false, 0.0f, 0.0f, 0.5f, c);
    EXPECT_FALSE(state & move_airborne);
    EXPECT_FALSE(c.was_jump) << "falling, not jumping";
    p->update_jump_state(state, state, false, false, 0.0f, 0.0f, 0.2f, c);
    EXPECT_EQ(state & (move_airborne | move_jump), move_airborne) << "the take-off bit goes";
    EXPECT_FLOAT_EQ(c.fall_timer, 0.6f);
}

TEST_F(player_movement, theHeldItemHearsTheStrongestChangeFirst) {
    // One code is sent for each change, the first match in this order of weight: a sprint starting
    // or ending (2048) beats a jump (64), and a jump beats a change of direction or walk (15).
    // Leaving the air, or a change while a landing bit is set, gives 256. A crouch alone gives 0,
    // which means that nothing is sent.
    const struct {
        uint32_t from, to, code;
    } cases[] = {
        {move_forward, move_forward | move_sprint, 2048},
        {move_forward | move_sprint, move_forward | move_left | move_jump, 2048},
        {0, move_forward, 15},
        {move_forward, move_forward | move_walk, 15},
        {move_forward, move_forward | move_jump | move_crouch, 64},
        {move_jump, move_airborne, 128},
        {move_airborne, move_soft_landing, 256},
        {move_hard_landing, move_hard_landing | move_crouch, 256},
        {move_airborne, 0, 256},
        {0, move_crouch, 0},
        {move_forward, move_forward, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cplayer::item_move_code(c.from, c.to), c.code) << std::hex << c.from << " -> " << c.to;
}

TEST_F(player_movement, theItemInTheHandsLimitsTheMovementAndHearsItsChanges) {
    std::unique_ptr<moving_item, game_test::entity_deleter> item(game_new<moving_item>(16));
    item->kind = item->forced_slot = secondary_slot;
    item->force_slot = true;
    // Carried by the player, so the hands may hold it.
    item->parent.set_object(static_cast<uobject*>(p));
    p->use_player_inventory();
    auto* inv = static_cast<player_inventory*>(p->get_inventory());
    ASSERT_TRUE(inv && inv->is_player_inventory());
    inv->take_item(item.get(), true, false);
    hands_request held;
    held.item = 0;
    held.action = 1;
    for (int i = 0; i < 3; ++i)
        inv->push_request(held);
    // The rest of the test is about the held item, so it stops here if the requests did not bring
    // the item into the hands.
    ASSERT_EQ(p->held_item(), item.get());

    vec3f v;
    item->speed = 0.5f;
    p->move_state = move_forward;
    flags_for(move_forward | move_walk, &v);
    // The item's 0.5 halves the base of 2.0 before the scale: 2.0 x 0.5 x 1.25 = 1.25.
    EXPECT_NEAR(v.z, 2.0f * 0.5f * 1.25f, 1e-5f) << "the item's factor scales the base speed";
    item->speed = 1.0f;

    const struct {
        const char* what;
        bool moving_item::*answer;
        uint32_t state, request, refused;
    } refusals[] = {
        {"sprint", &moving_item::sprint, move_forward, move_forward | move_sprint, move_sprint},
        {"crouch", &moving_item::crouch, 0, move_crouch, move_crouch},
        {"jump", &moving_item::jump, 0, move_jump, move_jump},
    };
    // Each row runs twice, first allowed and then refused, which shows that the item's answer
    // alone makes the difference. The timer and latch are cleared in between, because the
    // permitted jump of the first run would otherwise block the second by itself.
    for (const auto& r : refusals) {
        p->move_state = r.state;
        EXPECT_NE(flags_for(r.request) & r.refused, 0u) << r.what << " allowed";
        item.get()->*r.answer = false;
        p->move_state = r.state;
        p->jump_timer = 0.0f;
        p->took_off_latch = false;
        EXPECT_EQ(flags_for(r.request) & r.refused, 0u) << r.what << " refused";
        item.get()->*r.answer = true;
    }
    item->walk = false;
    p->move_state = 0;
    // Refusing a walk does not clear the direction bits but sets all of them. Forward with back
    // and left with right then cancel to no movement, so code that reads these flags must not take
    // them for a wish to move.
    EXPECT_EQ(p->update_move_flags(move_forward, 0, 0.0f, p->took_off_latch) & move_directions,
              move_directions)
        << "a refused walk sets all four directions, which cancel out";
    item->walk = true;

    p->move_state = 0;
    item->told.clear();
    // Nine states give eight codes: the step that adds crouch to a sprint is silent. Dropping
    // sprint and crouch together is heard as 2048, and stopping from forward as 15. The landing is
    // heard twice, when its bit comes and when it goes.
    const uint32_t states[] = {move_forward,
                               move_forward | move_sprint,
                               move_forward | move_sprint | move_crouch,
                               move_forward,
                               0u,
                               move_jump,
                               move_airborne,
                               move_soft_landing,
                               0u};
    for (uint32_t s : states)
        p->set_move_state(s);
    EXPECT_EQ(item->told, (std::vector<uint32_t>{15, 2048, 2048, 15, 64, 128, 256, 256}))
        << "a crouch alone is no movement change";
    // The item is taken out of the inventory and unlinked from the player while both still live;
    // the local smart pointer destroys it right after this.
    inv->release_item(item.get(), true);
    item->parent.reset();
}

TEST_F(player_movement, automaticMovementStepsEvenlyEndsOnItsTargetAndTakesTheNextWayPoint) {
    EXPECT_FALSE(p->auto_move_busy());
    // One metre in two seconds is 0.5 m/s, so each 100 ms frame covers 0.05 m. The third argument
    // chooses between starting anew and appending a way point.
    p->request_auto_move({0, 0, 1}, 2.0f, false, false);
    ASSERT_TRUE(p->auto_move_busy());
    p->request_auto_move({1, 0, 1}, 0.15f, true, false);
    ASSERT_EQ(p->automove_points.size(), 1u) << "appended while the first leg runs";
    for (int i = 0; i < 19; ++i)
        p->update_auto_move(100);
    EXPECT_NEAR(body->feet.z, 0.95f, 1e-4f) << "0.05 m a frame";
    EXPECT_NEAR(body->moves.back(), 0.1f, 1e-6f);
    // After 19 frames 0.1 s of the leg is left. The 250 ms frame moves over that 0.1 s only, so
    // the body's speed stays even. The spare 150 ms are dropped: they would have covered the whole
    // next leg, which is still busy below.
    p->update_auto_move(250);
    EXPECT_EQ(body->feet.z, 1.0f) << "a frame past the end stops on the target";
    EXPECT_NEAR(body->moves.back(), 0.1f, 1e-4f) << "moved over what was left";
    ASSERT_TRUE(p->auto_move_busy()) << "the way point is the next leg";
    EXPECT_TRUE(p->automove_points.empty());
    p->update_auto_move(200);
    EXPECT_EQ(body->feet.x, 1.0f);
    EXPECT_FALSE(p->auto_move_busy());

    vec3f v;
    // While an automatic move runs it owns the body, so the velocity from the keys is zero
    // although the flags ask for walking.
    p->request_auto_move({5, 0, 5}, 1.0f, false, false);
    p->move_state = move_forward;
    flags_for(move_forward | move_walk, &v);
    EXPECT_EQ(v.z, 0.0f) << "the keys add nothing while it runs";
}

TEST_F(player_movement, anOutsideVelocityIsHeldToTheStatesSpeedAcrossOnly) {
    // The limit is the state's speed plus 0.001. Walking gives 2.501, so (3, 4) with length 5
    // shrinks to 3/5 and 4/5 of that, 1.5006 and 2.0008. Running allows 5.001 and running back
    // 3.501. The vertical part is neither counted nor changed, and a vector below the limit passes
    // untouched.
    const struct {
        uint32_t state;
        vec3f in, out;
    } cases[] = {
        {move_forward | move_walk, {3, 5, 4}, {1.5006f, 5, 2.0008f}},
        {move_forward | move_walk, {1, -2, 1}, {1, -2, 1}},
        {move_forward, {6, 0, 8}, {3.0006f, 0, 4.0008f}},
        {move_back, {0, 1, -10}, {0, 1, -3.501f}},
    };
    for (const auto& c : cases) {
        p->move_state = c.state;
        vec3f v = c.in;
        p->limit_velocity(v);
        EXPECT_NEAR(v.x, c.out.x, 1e-4f) << std::hex << c.state;
        EXPECT_EQ(v.y, c.out.y);
        EXPECT_NEAR(v.z, c.out.z, 1e-4f) << std::hex << c.state;
    }
}

TEST_F(player_movement, moveInfoAndDispersionFollowTheState) {
    // The report uses its own small bits: 1 for jump, 2 for crouch, 4 for airborne and 8 for
    // sprint. The last row checks that several of them are reported together and that a state
    // without sprint does not report 8.
    const struct {
        uint32_t state, flags;
    } cases[] = {{move_jump, 1}, {move_crouch, 2}, {move_airborne, 4}, {move_sprint, 8}, {0x4F0, 3 | 4}};
    move_info_record info;
    for (const auto& c : cases) {
        p->move_state = c.state;
        ASSERT_TRUE(p->move_info(info));
        EXPECT_EQ(info.flags, c.flags) << std::hex << c.state;
    }
    // Across the ground this is a speed of 5, so the factor is 1 + 5 x 0.1 x 0.2 = 1.1, and aiming
    // halves it to 0.55.
    body->velocity = {3, 0, 4};
    p->move_state = 0;
    EXPECT_FLOAT_EQ(p->dispersion(false), 1.0f * (1 + 5 * 0.1f * 0.2f));
    EXPECT_FLOAT_EQ(p->dispersion(true), 0.5f * (1 + 5 * 0.1f * 0.2f));
    p->move_state = move_forward;
    // With a direction held, the speed's share grows by the accel factor: 0.1 x 1.5 = 0.15, so
    // 1.15 in all. Crouched and still, the 1.1 is cut by both crouch factors, 0.7 and 0.8, to
    // 0.616.
    EXPECT_FLOAT_EQ(p->dispersion(false), 1.0f * (1 + 5 * 0.1f * 0.2f * 1.5f));
    p->move_state = move_crouch;
    EXPECT_FLOAT_EQ(p->dispersion(false), (1 + 5 * 0.1f * 0.2f) * 0.7f * 0.8f);
}

TEST_F(player_movement, walkingStrafesAtItsCoefficientAlongTheEntitysHeading) {
    vec3f v;
    p->move_state = move_right | move_walk;
    flags_for(move_right | move_walk, &v);
    // Sideways walking takes the strafe coefficient, 2.5 x 0.9 = 2.25, and goes wholly along x
    // while the heading is the identity.
    EXPECT_NEAR(v.x, 2.5f * 0.9f, 1e-5f);
    EXPECT_NEAR(v.z, 0.0f, 1e-5f);
    // Facing +x (a quarter turn), forward is +x.
    matrix m = matrix::identity();
    // The third row of the matrix is the forward axis, here (1, 0, 0), and the first row the right
    // axis. The result is in world space, so forward walking turns up in x, without the strafe
    // coefficient.
    m[0][0] = 0, m[0][2] = -1, m[2][0] = 1, m[2][2] = 0;
    player_move_carry c;
    uint32_t state = move_forward | move_walk;
    float jump;
    p->compute_move(p->move_state_target, state, state, v, jump, 0.05f, m, c);
    EXPECT_NEAR(v.x, 2.5f, 1e-5f);
    EXPECT_NEAR(v.z, 0.0f, 1e-5f);
}

TEST_F(player_movement, movementKeysSetAndClearTheRequest) {
    // Action 13 toggles the crouch on each press, whereas 12 sets it and has to be held. Pressing
    // the sprint key clears a crouch, and releasing it clears move_passed along with the sprint.
    // Only the key's own bits may change, so rows start with other bits set where that could go
    // wrong.
    const struct {
        const char* what;
        uint32_t before;
        bool press;
        uint32_t action, after;
    } cases[] = {
        {"forward", 0, true, 1, move_forward},
        {"back", 0, true, 2, move_back},
        {"strafes", move_left, true, 4, move_left | move_right},
        {"jump", 0, true, 11, move_jump},
        {"crouch", 0, true, 12, move_crouch},
        {"crouch toggle on", 0, true, 13, move_crouch},
        {"crouch toggle off", move_crouch | move_forward, true, 13, move_forward},
        {"sprint stands up", move_crouch | move_forward, true, 14, move_forward | move_sprint},
        {"sprint toggle", move_sprint, true, 15, 0},
        {"accel walks", 0, true, 16, move_walk},
        {"forward released", move_forward | move_back, false, 1, move_back},
        {"jump released", move_jump, false, 11, 0},
        {"sprint released", move_forward | move_sprint | move_passed, false, 14, move_forward},
        {"accel released", move_walk, false, 16, 0},
    };
    for (const auto& c : cases) {
        p->move_state_target = c.before;
        const bool handled =
            c.press ? p->on_action_press(c.action, 0, 0, false) : p->on_action_release(c.action, 0, 0, false);
        EXPECT_TRUE(handled) << c.what;
        EXPECT_EQ(p->move_state_target, c.after) << c.what;
    }
    // An unhandled action must return false, so that the caller can offer it to someone else.
    EXPECT_FALSE(p->on_action_press(29, 0, 0, false)) << "not a movement key";
}

TEST_F(player_movement, scrambledControlsMapTheMovementKeysAndTheirReleasesOutlastTheScramble) {
    p->scramble_controls(true);
    std::vector<uint32_t> codes(p->scrambled_codes, p->scrambled_codes + 6);
    std::vector<uint32_t> sorted = codes;
    // The order is random, so the test checks only that the six codes are the six movement keys,
    // each once. Everything below is worked out from the codes that were actually drawn.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<uint32_t>{1, 2, 3, 4, 11, 12})) << "a shuffle of the six keys";
    p->scramble_controls(true);
    EXPECT_EQ(std::vector<uint32_t>(p->scrambled_codes, p->scrambled_codes + 6), codes)
        << "on twice, once shuffled";

    // Forward acts as whatever the list puts first; its request bit is that key's.
    const uint32_t bit_of[13] = {0, move_forward, move_back,  move_left, move_right, 0, 0, 0, 0, 0,
                                 0, move_jump,    move_crouch};
    p->move_state_target = 0;
    ASSERT_TRUE(p->on_action_press(1, 0, 0, false));
    EXPECT_EQ(p->move_state_target, bit_of[codes[0]]);
    // The count holds the scrambled presses not yet released. It keeps the mapping alive after the
    // scramble ends.
    EXPECT_EQ(p->scrambled_presses, 1u);
    EXPECT_TRUE(p->on_action_press(16, 0, 0, false)) << "other keys pass unchanged";
    EXPECT_EQ(p->scrambled_presses, 1u);
    // Action 16 left its walk bit in the request. It is removed so that the zero expected after
    // the release speaks for the scrambled key alone.
    p->move_state_target &= ~move_walk;

    p->scramble_controls(false);
    // If this release were read unscrambled, it would clear forward, and the bit that the mapped
    // press had set would stay on with no key left to clear it.
    ASSERT_TRUE(p->on_action_release(1, 0, 0, false));
    EXPECT_EQ(p->move_state_target, 0u) << "the release after the scramble still maps the key";
    EXPECT_EQ(p->scrambled_presses, 0u);
    p->on_action_press(1, 0, 0, false);
    EXPECT_EQ(p->move_state_target, move_forward) << "unscrambled again";
    p->on_action_release(1, 0, 0, false);

    p->scramble_controls(true);
    p->on_action_press(2, 0, 0, false);
    // A reset forgets the keys held. The count must go with them, or the mapping would wait for a
    // release that no longer belongs to any press.
    p->reset_movement();
    EXPECT_EQ(p->scrambled_presses, 0u) << "the movement reset clears the count";
}

TEST_F(player_movement, aSprintBlockedByDamageWaitsForItsTime) {
    p->flags0[cplayer::sprint_damage_flag] = true;
    // The block lasts 100 ms by the game clock. A press during it still does the other half of the
    // sprint key's work and stands the player up.
    p->sprint_damage_until = g_engine.timer.game_ms + 100;
    p->move_state_target = move_crouch;
    EXPECT_TRUE(p->on_action_press(14, 0, 0, false));
    EXPECT_EQ(p->move_state_target, 0u) << "crouch still goes, sprint does not come";
    // The clock now equals the end exactly, and that already counts as over. The flag is not
    // cleared by time passing but by this press, which finds the block expired.
    g_engine.timer.game_ms += 100;
    p->on_action_press(14, 0, 0, false);
    EXPECT_EQ(p->move_state_target, move_sprint);
    EXPECT_FALSE(p->flags0[cplayer::sprint_damage_flag]);
}

// A heavy hit the brain tells of blocks sprinting for the class's cooldown; a later, shorter block
// keeps the earlier end, and an end past the clock's range saturates.
TEST_F(player_movement, aHeavyHitBlocksSprintingForTheClassCooldown) {
    params.sprint_crit_cooldown = 2000;
    const uint32_t now = g_engine.timer.game_ms;
    p->ai_heavy_damage_taken();
    EXPECT_TRUE(p->flags0[cplayer::sprint_damage_flag]);
    EXPECT_EQ(p->sprint_damage_until, now + 2000);
    // The second hit would end at now + 500, before the standing end at now + 2000. The later of
    // the two ends is kept, so a new hit can lengthen the block but not shorten it.
    params.sprint_crit_cooldown = 500;
    p->ai_heavy_damage_taken();
    EXPECT_EQ(p->sprint_damage_until, now + 2000) << "a shorter block does not cut the first";
    {
        // A sprint under way stops at the hit: the block is one of the sprint's blockers.
        p->move_state = move_forward | move_sprint;
        // The state is already a sprint here, so the flag step has to take the sprint away again,
        // not merely refuse to start one.
        player_move_carry carry;
        const uint32_t s = p->update_move_flags(move_forward | move_sprint, p->move_state, 0.0f, carry.latch);
        EXPECT_EQ(s & move_sprint, 0u) << "the running sprint ends";
        p->move_state = 0;
    }
    EXPECT_TRUE(p->on_action_press(14, 0, 0, false));
    EXPECT_EQ(p->move_state_target & move_sprint, 0u) << "no sprint while blocked";
    g_engine.timer.game_ms = now + 2000;
    p->on_action_press(14, 0, 0, false);
    EXPECT_EQ(p->move_state_target & move_sprint, move_sprint) << "the block is over";
    EXPECT_FALSE(p->flags0[cplayer::sprint_damage_flag]);

    // 0xFFFFFF00 + 0x1000 would wrap round to 0xF00, a time long past, and the block would be over
    // at once. The end is held at the largest value instead.
    g_engine.timer.game_ms = 0xFFFFFF00u;
    params.sprint_crit_cooldown = 0x1000;
    p->ai_heavy_damage_taken();
    EXPECT_EQ(p->sprint_damage_until, 0xFFFFFFFFu);
    g_engine.timer.game_ms = now;
}

TEST_F(player_movement, queuedInputIsReplayedWhenDueInItsOrder) {
    const uint32_t now = g_engine.timer.game_ms;
    // An event is due when its time is at or before the clock, so the release stamped now is
    // replayed and the jump at now + 5 waits. Forward is pressed and released in the same replay
    // and leaves only the walk bit.
    p->input_events.push_press(1, 0, 0, 0, now - 20);
    p->input_events.push_press(16, 0, 0, 0, now - 10);
    p->input_events.push_release(1, 0, 0, 0, now);
    p->input_events.push_press(11, 0, 0, 0, now + 5);
    p->input_events.flush();
    p->run_delayed_input();
    EXPECT_EQ(p->move_state_target, move_walk) << "forward pressed, then released";
    ASSERT_EQ(p->input_events.current.size(), 1u);
    // Five milliseconds later the clock equals the jump's time. It is added to the request that
    // the first replay left, and nothing remains waiting.
    g_engine.timer.game_ms += 5;
    p->run_delayed_input();
    EXPECT_EQ(p->move_state_target, move_walk | move_jump);
    EXPECT_TRUE(p->input_events.current.empty());
}

// A frame longer than a tap hears the press and the release of a key together: the frame that
// reads them still moves the player, the next one no longer does; a key still held keeps moving.
TEST_F(player_movement, aTapWithinOneFrameMovesThePlayerForThatFrameOnly) {
    body->controller = true;
    p->reset_speed_factors(nullptr, 0);
    body->velocity = {0, 0, 2}; // under way: a stuck body drops its directions
    matrix m = matrix::identity();
    const struct {
        const char* what;
        uint32_t action, bit;
    } keys[] = {
        {"forward", 1, move_forward}, {"back", 2, move_back},  {"left", 3, move_left},
        {"right", 4, move_right},     {"jump", 11, move_jump},
    };
    for (const auto& k : keys) {
        // The reset gives each key a clean start, above all after the jump or a direction of the
        // row before.
        p->reset_movement();
        const uint32_t now = g_engine.timer.game_ms;
        p->input_events.push_press(k.action, 0, 0, 0, now - 8);
        p->input_events.push_release(k.action, 0, 0, 0, now - 2);
        p->input_events.flush();
        p->run_delayed_input();
        // The release has already cleared the request, so the movement in the next step can only
        // come from a separate memory of the tap.
        EXPECT_EQ(p->move_state_target & k.bit, 0u) << k.what << ": the key is up again";
        p->update_movement(0.1f, 0.1f, m);
        EXPECT_TRUE(p->move_state & k.bit) << k.what << ": the frame that read the tap";
        // A jump from a standstill need not ask for a speed in this frame, so only the direction
        // keys are checked for one.
        if (k.bit != move_jump) {
            EXPECT_GT(length(body->asked), 0.0f) << k.what;
        }
        if (k.bit == move_jump) continue; // the jump's own state runs on in the air
        // The remembered tap is spent by the first frame. If it stayed, a short tap would keep the
        // player walking with no key held.
        p->update_movement(0.1f, 0.1f, m);
        EXPECT_FALSE(p->move_state & k.bit) << k.what << ": the next frame";
    }
    // Held across frames the key keeps its request after the first frame read it.
    p->reset_movement();
    // Here no release follows, so the bit has to last through frames after the tap memory is
    // spent, carried by the request itself.
    p->input_events.push_press(1, 0, 0, 0, g_engine.timer.game_ms);
    p->input_events.flush();
    p->run_delayed_input();
    for (int frame = 0; frame < 3; ++frame) {
        p->update_movement(0.1f, 0.1f, m);
        EXPECT_TRUE(p->move_state & move_forward) << "held, frame " << frame;
    }
    // A tap the player no longer hears (a death, the movement's reset) does not come back.
    p->input_events.push_release(1, 0, 0, 0, g_engine.timer.game_ms);
    // Left is tapped within one replay after forward is let go, and no frame runs in between.
    // stop_directions must therefore clear the remembered tap as well as the request, or the next
    // frame would still step left.
    p->input_events.push_press(3, 0, 0, 0, g_engine.timer.game_ms);
    p->input_events.push_release(3, 0, 0, 0, g_engine.timer.game_ms);
    p->input_events.flush();
    p->run_delayed_input();
    p->stop_directions();
    p->update_movement(0.1f, 0.1f, m);
    EXPECT_EQ(p->move_state & move_directions, 0u) << "stopped before the frame read the tap";
}

} // namespace

namespace {

struct recording_listener final : player_move_listener {
    // Each change is kept as a pair of derived state bytes, old and new, in the order of the
    // calls.
    void on_move_state(uint8_t from, uint8_t to) override { seen.push_back({from, to}); }
    std::vector<std::pair<uint8_t, uint8_t>> seen;
};

TEST(player_move_state_byte, namesTheDerivedStates) {
    // The byte holds 1 for sprint, 2 for run, 4 for walk, 8 for jump, 16 for crouch, 32 for
    // climbing and 64 for forward. A direction without walk or sprint counts as a run, so crouch
    // with right is 16 | 2. Sprint without forward falls back to a run, and the ladder bit counts
    // only together with a direction.
    const struct {
        uint32_t flags;
        uint8_t byte;
    } cases[] = {
        {0, 0},
        {move_forward, 2 | 64},
        {move_forward | move_sprint, 1 | 64},
        {move_back | move_sprint, 2} /* sprint needs forward */,
        {move_left | move_walk, 4},
        {move_jump, 8},
        {move_crouch | move_right, 16 | 2},
        {move_ladder, 0} /* standing on a ladder is no climbing */,
        {move_ladder | move_back, 32 | 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cplayer::move_state_byte(c.flags), c.byte) << std::hex << c.flags;
}

TEST_F(player_movement, theLevelsPlayerTellsItsListenersOfEachChangeInOrder) {
    recording_listener a, b;
    // The list holds plain addresses of local objects. It is emptied at the end of the test,
    // before the listeners go out of scope.
    p->move_listeners.push_back(&a);
    p->move_listeners.push_back(&b);
    // The state does change here, only unheard, because the player is not yet the level's own.
    // That is why the first pair recorded below starts from forward, 2 | 64, and not from 0.
    p->set_move_state(move_forward);
    EXPECT_TRUE(a.seen.empty()) << "not the level's player";
    igame_level level;
    g_level = &level;
    level.set_player(p);
    p->set_move_state(move_forward | move_sprint);
    p->set_move_state(move_forward | move_sprint);
    const std::vector<std::pair<uint8_t, uint8_t>> expected{{2 | 64, 1 | 64}};
    EXPECT_EQ(a.seen, expected) << "an unchanged state tells nobody";
    EXPECT_EQ(b.seen, expected);
    level.set_player(nullptr);
    g_level = nullptr;
    p->move_listeners.free();
}

TEST_F(player_movement, stepEventsPickTheFootstepTrackOfTheirSideAndGait) {
    params.track_walk_step_left = str_shared("walk_l");
    params.track_usual_step_right = str_shared("usual_r");
    params.track_sprint_step_left = str_shared("sprint_l");
    params.track_sit_step_right = str_shared("sit_r");
    // Events 16 to 18 are steps of the left foot, 32 to 34 of the right, and the gait picks walk,
    // usual, sprint or sit. 19 and 31 lie just outside these ranges and give nothing although
    // their tracks are set. 33 with gait 0 finds no track set for that side, and a gait of 4 has
    // no track at all.
    const struct {
        uint32_t event, gait;
        const char* track;
    } cases[] = {{16, 0, "walk_l"}, {18, 2, "sprint_l"}, {32, 1, "usual_r"}, {34, 3, "sit_r"},
                 {33, 0, ""},       {19, 0, ""},         {31, 1, ""},        {16, 4, ""}};
    for (const auto& c : cases) {
        const str_shared& t = p->step_track(c.event, c.gait);
        EXPECT_STREQ(t.empty() ? "" : t.c_str(), c.track) << c.event << "/" << c.gait;
    }
}

TEST_F(player_movement, aFrameOfMovementMakesNoHeapCall) {
    matrix m = matrix::identity();
    p->move_state_target = move_forward | move_sprint;
    // One frame runs before the count is taken, so that storage which is set up on first use does
    // not show as a per-frame cost.
    p->update_movement(0.05f, 0.05f, m);
    const uint64_t before = global_heap::calls_on_this_thread();
    const uint32_t requests[] = {move_forward | move_sprint, move_jump, move_crouch | move_left, 0,
                                 move_back | move_walk};
    // The loop goes through all five requests ten times, so the changes between sprint, jump,
    // crouch, standing and walking back are covered along with the steady states.
    for (int i = 0; i < 50; ++i) {
        p->move_state_target = requests[i % 5];
        p->update_movement(0.05f, 0.05f, m);
    }
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
}

} // namespace

namespace {

TEST_F(player_movement, theBodysMovementValuesFreezeWhenStoppingOrTurningBackAndTheTurnSpeedApproaches) {
    // The PLAYER class of the factory is a cplayer_actor, so the same object that the fixture
    // tests as a player can be cast to the actor and tested as one.
    cplayer_actor* a = uobject_cast<cplayer_actor>(made.get());
    ASSERT_NE(a, nullptr);
    // The rows run on the same actor in order, each starting from the values the last one left.
    // With a weight of one half, a turn of 1 radian a second, 57.296 degrees, gives 28.648, and
    // turns of 0 halve it twice to 7.162. Crouch goes 0, 0.5, 0.75 and back to 0.375. Going from
    // yaw 0.2 to 3.0 while moving sets the speed to 0 and keeps the old yaw for one step; a turn
    // that is no number leaves the turn speed alone.
    const struct {
        const char* what;
        float speed, yaw, turn;
        uint16_t word;
        float move_speed, move_yaw, ang_speed, crouch;
    } steps[] = {
        // Each step weighs the new values by 10 x 0.05 s = one half.
        {"starting", 3.0f, 0.2f, 1.0f, 0x0012, 3.0f, 0.2f, 28.64789f, 0.0f},
        {"turning back", 3.0f, 3.0f, 0.0f, 0x0032, 0.0f, 0.2f, 14.323945f, 0.5f},
        {"moving again", 2.0f, 3.0f, 0.0f, 0x0032, 2.0f, 3.0f, 7.1619725f, 0.75f},
        {"stopping", 0.05f, 3.0f, std::nanf(""), 0x0001, 0.0f, 3.0f, 7.1619725f, 0.375f},
    };
    for (const auto& s : steps) {
        a->set_state(s.word, 22, s.speed, s.yaw, s.turn, 0.0f, 0.0f, 0.05f);
        EXPECT_EQ(a->packed_word, s.word) << s.what;
        EXPECT_FLOAT_EQ(a->move_speed_value, s.move_speed) << s.what;
        EXPECT_FLOAT_EQ(a->move_yaw_value, s.move_yaw) << s.what;
        EXPECT_NEAR(a->ang_speed_value, s.ang_speed, 1e-3f) << s.what;
        EXPECT_FLOAT_EQ(a->crouch_value, s.crouch) << s.what;
    }
}

TEST_F(player_movement, theStateWordCarriesLocomotionKindAndCrouch) {
    // Bits 0 to 2 hold the locomotion code: 1 idle, 2 moving, 5 in the air, 6 taking off, 7
    // evading. Bits 3 and 4 hold the kind: 1 walk, 2 run, 3 sprint. Bit 5 is the crouch. Running
    // is thus 2 | 16 = 0x12. Landing bits alone on the ground read as idle.
    const struct {
        const char* what;
        uint32_t flags, env;
        float yaw;
        uint16_t low; // bits 0-5
    } cases[] = {
        {"idle", 0, 0, 0.0f, 1},
        {"walking", move_forward | move_walk, 0, 0.0f, 2 | (1 << 3)},
        {"running", move_forward, 0, 0.0f, 2 | (2 << 3)},
        {"sprinting", move_forward | move_sprint, 0, 0.0f, 2 | (3 << 3)},
        {"crouched still", move_crouch, 0, 0.0f, 1 | 0x20},
        {"taking off", move_jump, character_env_jumping, 0.0f, 6},
        {"in the air", move_airborne, character_env_falling, 0.0f, 5},
        {"landing bits on the ground", move_soft_landing, 0, 0.0f, 1},
        {"evading backwards", move_back | move_passed, 0, 3.0f, 7 | (2 << 3)},
        {"back without the evade bit", move_back, 0, 3.0f, 2 | (2 << 3)},
    };
    for (const auto& c : cases) {
        body->set_env(c.env);
        p->evade_dir = 0;
        // The low six bits start clear and all higher ones set, so a bit that the encoding fails
        // to write, or wrongly clears, shows up in the checks below.
        p->packed_word = 0xFFC0;
        p->encode_move_state(c.flags, 0.0f, c.yaw, 0.0f);
        EXPECT_EQ(p->packed_word & 0x3F, c.low) << c.what;
        const uint16_t golden = cplayer::golden_weapon_bit;
        EXPECT_EQ(p->packed_word & 0xFF80 & ~golden, 0xFF80 & ~golden)
            << c.what << ": the other bits keep their values";
        EXPECT_EQ(p->packed_word & golden, 0) << c.what << ": no rifle in the hands, no golden rounds";
        EXPECT_EQ(p->packed_word & 0x40, 0) << c.what << ": no torch, none lit";
        // The evade direction is recorded only with code 7. It needs both the back direction and
        // move_passed; back alone is an ordinary run.
        EXPECT_EQ(p->evade_dir, (c.low & 7) == 7 ? (move_back | move_passed) : 0u) << c.what;
    }
}

// A remote player's received word: its movement kind and crouch become the movement flags (kind 1
// walks, 2 runs, 3 sprints, 0 stands), a sampled speed above 0.1 animates an idle word as moving
// and at or below it a moving one as idle, and the torch follows bit 6. What the local player
// writes, the remote one reads back as the same movement.
TEST_F(player_movement, aRemotePlayerMovesAsItsReceivedWordAndSampledSpeedSay) {
    cplayer_actor* a = uobject_cast<cplayer_actor>(made.get());
    ASSERT_NE(a, nullptr);
    player_ptr lamp(create_entity(class_id::torch));
    torch* t = lamp ? uobject_cast<torch>(lamp.get()) : nullptr;
    ASSERT_NE(t, nullptr);
    t->light_config.type = light_spot_normal;
    // The torch's light is made by hand from a config that has just its type filled in, since the
    // test needs nothing but a light whose on state can be read.
    t->create_light();
    ASSERT_NE(t->light, nullptr);
    a->attached[player_torch].set(lamp.get());
    // Flags and animation come from different sources: the flags follow the word alone, the code
    // follows the sampled speed. The second row therefore has no movement flags but code 2, and
    // the sixth keeps forward but shows code 1, because 0.05 is below the limit of 0.1.
    const struct {
        const char* what;
        uint16_t word;
        float speed;
        uint32_t flags; // the movement flags among crouch, walk, sprint and the directions
        uint16_t code;
        bool lit;
    } cases[] = {
        {"standing idle", 1, 0.0f, 0, 1, false},
        {"idle but sampled moving", 1, 0.5f, 0, 2, false},
        {"walking", 2 | (1 << 3), 1.5f, move_forward | move_walk, 2, false},
        {"running", 2 | (2 << 3), 4.0f, move_forward, 2, false},
        {"sprinting", 2 | (3 << 3), 6.0f, move_forward | move_sprint, 2, false},
        {"moving but sampled still", 2 | (2 << 3), 0.05f, move_forward, 1, false},
        {"crouched with the torch lit", 1 | 0x20 | 0x40, 0.0f, move_crouch, 1, true},
    };
    // The comparison is cut down to the flags that a word can express, so other bits in the state
    // do not disturb it.
    const uint32_t watched = move_crouch | move_walk | move_sprint | move_directions;
    for (const auto& c : cases) {
        a->received_word = c.word;
        a->apply_remote_state(c.speed, 0.0f, 0.0f, 0.0f, 0.0f, 0.05f);
        EXPECT_EQ(a->move_state & watched, c.flags) << c.what;
        EXPECT_EQ(a->packed_word & 7, c.code) << c.what;
        EXPECT_EQ(t->light->params.enabled(), c.lit) << c.what;
    }
    // The local player's own word read back: the same kind of movement.
    for (const uint32_t flags : {uint32_t(move_forward | move_walk), uint32_t(move_forward),
                                 uint32_t(move_forward | move_sprint), uint32_t(move_crouch)}) {
        // The word carries the kind of movement but no direction, and a moving word is read back
        // as forward. The round trip therefore uses forward in its moving cases, with a sampled
        // speed above the 0.1 limit so that the word is not taken for idle.
        a->encode_move_state(flags, 0.0f, 0.0f, 0.0f);
        a->received_word = a->packed_word;
        a->apply_remote_state((flags & move_directions) ? 2.0f : 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.05f);
        EXPECT_EQ(a->move_state & watched, flags) << flags;
    }
    // The slot is cleared while the torch still exists; the local pointer destroys the torch on
    // leaving the test.
    a->attached[player_torch].reset();
}

// The others see the player's torch by the word's bit 6: set while its light is on.
TEST_F(player_movement, theStateWordTellsTheTorchLit) {
    player_ptr lamp(create_entity(class_id::torch));
    torch* t = lamp ? uobject_cast<torch>(lamp.get()) : nullptr;
    ASSERT_NE(t, nullptr);
    t->light_config.type = light_spot_normal;
    t->create_light();
    ASSERT_NE(t->light, nullptr);
    p->attached[player_torch].set(lamp.get());
    // Lit, dark and lit again checks that the encoding clears the bit as well as setting it,
    // starting from the word that the previous pass left.
    for (const bool lit : {true, false, true}) {
        t->light->set_enabled(lit);
        p->encode_move_state(0, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ((p->packed_word & 0x40) != 0, lit);
        EXPECT_EQ(p->packed_word & 0x3F, 1) << "idle, standing";
    }
    p->attached[player_torch].reset();
}

// The player in a ladder's zone, on the ladder and letting go.
struct player_ladder : player_movement {
    game_test::test_ladder ladder;
    test_entity plain;
    void SetUp() override {
        player_movement::SetUp();
        plain.add_ref();
        params.climb_coef = 0.5f;
    }
    void TearDown() override {
        p->ladder.reset();
        p->ladder_zone.reset();
        ladder.user.reset();
        player_movement::TearDown();
    }
    // On the ladder as its grab leaves the player: linked, the controller on it.
    void climb() {
        // The order follows a real grab: the zone link first, then entering, which links the
        // ladder, and the controller's ladder environment last. The environment is set by hand
        // because the test body does not change it itself.
        p->ladder_zone = ladder.get_self_ref();
        ASSERT_TRUE(p->enter_ladder_from_zone());
        body->set_env(character_env_ladder);
    }
};

TEST_F(player_ladder, onlyALadderAnswersAsALadder) {
    // An empty link, an entity that is no ladder and the player itself all answer null, so callers
    // can ask any link without checking its type first.
    EXPECT_EQ(cplayer::ladder_of(weak_ref()), nullptr);
    EXPECT_EQ(cplayer::ladder_of(plain.get_self_ref()), nullptr);
    EXPECT_EQ(plain.as_ladder(), nullptr);
    EXPECT_EQ(p->as_ladder(), nullptr);
    EXPECT_EQ(cplayer::ladder_of(ladder.get_self_ref()), static_cast<ladder_interface*>(&ladder));
    // The link is live but leads to no ladder. Neither the ladder link nor the camera may change,
    // or the player would be stuck in a climb with nothing to climb.
    p->attach_ladder(plain.get_self_ref(), false);
    EXPECT_FALSE(p->ladder_linked()) << "a link to no ladder is ignored";
    EXPECT_EQ(p->camera.active, camera_first_eye);
}

TEST_F(player_ladder, enteringFromTheZoneNeedsTheLaddersGrab) {
    // Answer and link are two results. A ladder used by someone else still answers true and raises
    // the climb request, but the player is not linked. Code that needs the ladder itself must ask
    // ladder_linked and not rely on the return value.
    const struct {
        const char* what;
        int zone; // 0 none, 1 a plain entity, 2 the ladder
        bool angles, enabled, other_user;
        bool answer, linked;
    } cases[] = {
        {"no zone", 0, true, true, false, false, false},
        {"a zone of no ladder", 1, true, true, false, false, false},
        {"the angles fail", 2, false, true, false, false, false},
        {"a disabled ladder", 2, true, false, false, false, false},
        {"a ladder in another's hands", 2, true, true, true, true, false},
        {"a free ladder", 2, true, true, false, true, true},
    };
    for (const auto& c : cases) {
        // Both links and the ladder's user are set anew for each row, so that a success or another
        // user does not carry over.
        p->ladder.reset();
        p->ladder_zone.reset();
        if (c.zone) p->ladder_zone = c.zone == 1 ? plain.get_self_ref() : ladder.get_self_ref();
        ladder.angles_pass = c.angles;
        ladder.enabled = c.enabled;
        if (c.other_user)
            ladder.user = plain.get_self_ref();
        else
            ladder.user.reset();
        p->move_state_target = move_forward;
        // A speed of 3 marks the untouched case: a grab that answers true starts the climb from
        // rest and sets it to 0, a refused one leaves the player's walking speed as it was.
        p->move_input[0] = 3.0f;
        EXPECT_EQ(p->enter_ladder_from_zone(), c.answer) << c.what;
        EXPECT_EQ(p->ladder_linked(), c.linked) << c.what;
        EXPECT_EQ((p->move_state_target & move_ladder) != 0, c.answer) << c.what << ": the climb request";
        EXPECT_EQ(p->move_input[0], c.answer ? 0.0f : 3.0f) << c.what << ": the move speed";
    }
}

TEST_F(player_ladder, theGrabLocksTheViewInTheLadderCameraAndStandsTheRequestUp) {
    const struct {
        const char* what;
        float height;
        bool keeps_forward;
    } cases[] = {{"from below", 0.0f, true}, {"from above the top", 5.0f, false}};
    for (const auto& c : cases) {
        p->camera.active = camera_first_eye;
        p->lock = target_lock{};
        ladder.user.reset();
        ladder.top = 2.0f;
        // The height is the y of the world matrix's translation row. At 5.0 the player stands
        // above the ladder's top of 2.0, so the forward request is dropped there; at 0.0 it stays
        // and the climb up goes on with the key held.
        p->world[3][1] = c.height;
        p->move_state = move_crouch;
        p->move_state_target = move_crouch | move_forward;
        p->ladder_zone = ladder.get_self_ref();
        ASSERT_TRUE(p->enter_ladder_from_zone()) << c.what;
        EXPECT_EQ(p->ladder.get<uobject>(), static_cast<uobject*>(&ladder)) << c.what;
        EXPECT_EQ(p->camera.active, camera_ladder) << c.what;
        // The lock's flags are exactly 2, the hard bit with nothing else, and the id 0xFFFF aims
        // at the ladder itself and not at one of its attachment points.
        EXPECT_EQ(p->lock.flags, 2u) << c.what << ": a hard lock";
        EXPECT_EQ(p->lock.target.get<uobject>(), static_cast<uobject*>(&ladder)) << c.what;
        EXPECT_EQ(p->lock.attp_id, 0xFFFF) << c.what;
        EXPECT_TRUE(p->lock_holds()) << c.what;
        EXPECT_FALSE(p->move_state_target & move_crouch) << c.what;
        EXPECT_EQ((p->move_state_target & move_forward) != 0, c.keeps_forward) << c.what;
        // Letting go ends the link, so that the next row's entry is a new grab.
        p->detach_ladder();
    }
}

TEST_F(player_ladder, forwardAndBackClimbAlongTheLadderFromRest) {
    body->controller = true;
    ladder.speed = 0.7f;
    climb();
    ASSERT_EQ(p->camera.active, camera_ladder);
    // Turned away: the climb stays vertical.
    matrix m = matrix::identity();
    // The player faces along x after a quarter turn. If the climb followed the heading, the checks
    // for zero in x and z would fail.
    m[0][0] = m[2][2] = 0.0f;
    m[0][2] = -1.0f;
    m[2][0] = 1.0f;
    // Up is 2.0 x 1.25 x 0.5 = 1.25 and down, with the walking-back 0.8, is 1.0. The ladder's own
    // speed of 0.7 does not enter the size; its sign alone turns the direction, as the row with
    // -0.7 shows.
    const float up = 2.0f * 1.25f * 0.5f;          // walk_accel, the speed scale, climb_coef
    const float down = 2.0f * 1.25f * 0.8f * 0.5f; // walking back
    const struct {
        const char* what;
        uint32_t request;
        bool inactive;
        float climb;
        float vertical;
        uint32_t bits;
    } cases[] = {
        {"forward", move_forward | move_ladder, false, 0.7f, up, move_forward},
        {"back", move_back | move_ladder, false, 0.7f, -down, move_back},
        {"a ladder climbing the other way", move_forward | move_ladder, false, -0.7f, -up, move_forward},
        {"an inactive ladder", move_forward | move_ladder, true, 0.7f, 0.0f, 0},
        {"standing on it", 0, false, 0.7f, 0.0f, 0},
        {"strafing", move_left | move_ladder, false, 0.7f, 0.0f, 0},
    };
    for (const auto& c : cases) {
        ladder.inactive = c.inactive;
        ladder.speed = c.climb;
        p->move_state = move_ladder;
        p->move_input[0] = 0.0f;
        p->move_state_target = c.request;
        // The marker makes sure that the rows expecting no movement really get a zero velocity,
        // and not one left from an earlier row.
        body->asked = {9, 9, 9};
        // The controller moved as asked last frame, so the move is not taken for blocked.
        body->velocity = {0, c.vertical, 0};
        p->update_movement(0.05f, 0.05f, m);
        // Under the walking rule of 8 per second one 0.05 s frame would allow only 0.4. The full
        // 1.25 in the first frame shows that the climb bypasses the acceleration.
        EXPECT_NEAR(body->asked.y, c.vertical, 1e-5f) << c.what << ": at once, no acceleration";
        EXPECT_NEAR(body->asked.x, 0.0f, 1e-6f) << c.what;
        EXPECT_NEAR(body->asked.z, 0.0f, 1e-6f) << c.what;
        // Strafing and an inactive ladder lose their direction bits but stay on the ladder, so the
        // state holds the ladder bit alone.
        EXPECT_EQ(p->move_state & (move_directions | move_ladder), c.bits | move_ladder) << c.what;
        EXPECT_NEAR(p->move_input[0], std::fabs(c.vertical), 1e-5f) << c.what << ": the move speed";
    }
    EXPECT_EQ(cplayer::move_state_byte(move_ladder | move_forward) & 32, 32) << "climbing";
}

TEST_F(player_ladder, theLadderSeesTheKeysFirstAndLetsGoOnJump) {
    // The sequence builds on itself: no zone, a zone whose ladder refuses, the grab, the climb,
    // the let-go. Each press depends on the links and the request that the step before left.
    ASSERT_TRUE(p->on_action_press(1, 0, 0, false)) << "forward";
    EXPECT_FALSE(p->ladder_linked()) << "no zone, no ladder";
    p->move_state_target = 0;
    p->ladder_zone = ladder.get_self_ref();
    ladder.angles_pass = false;
    ASSERT_TRUE(p->on_action_press(1, 0, 0, false));
    EXPECT_EQ(p->move_state_target, move_forward) << "the angles fail: only walking";
    p->on_action_release(1, 0, 0, false);
    ladder.angles_pass = true;
    ASSERT_TRUE(p->on_action_press(1, 0, 0, false));
    EXPECT_TRUE(p->ladder_linked());
    EXPECT_EQ(p->move_state_target, move_forward | move_ladder);
    // The count includes the attempt that the angles refused, so the successful grab is the second
    // one.
    EXPECT_EQ(ladder.grabs, 2);
    ASSERT_TRUE(p->on_action_press(1, 0, 0, false));
    EXPECT_EQ(ladder.grabs, 2) << "once linked, forward climbs without a new grab";
    // While linked, keys that are not for climbing report as handled although nothing is done,
    // which keeps them from reaching the weapon behind the movement.
    EXPECT_TRUE(p->on_action_press(25, 0, 0, false)) << "a weapon key is swallowed";
    ASSERT_TRUE(p->on_action_release(1, 0, 0, false));
    // The climb bit has no key of its own. It must go together with forward, or the request would
    // keep climbing after the key is up.
    EXPECT_EQ(p->move_state_target, 0u) << "forward's release takes the climb bit too";
    ASSERT_TRUE(p->on_action_press(2, 0, 0, false));
    EXPECT_EQ(p->move_state_target, move_back | move_ladder);
    // The jump key lets go and does not jump: the press is used up, the ladder and zone links both
    // go, and camera, lock and the ladder's user return to their free state. Clearing the zone
    // keeps the next forward press from grabbing the same ladder at once.
    ASSERT_TRUE(p->on_action_press(11, 0, 0, false));
    EXPECT_FALSE(p->move_state_target & move_jump) << "the ladder took the jump";
    EXPECT_FALSE(p->ladder_linked());
    EXPECT_FALSE(p->in_ladder_zone());
    EXPECT_EQ(p->camera.active, camera_first_eye);
    EXPECT_EQ(p->lock.flags, 0u);
    EXPECT_FALSE(p->lock.target.is_alive());
    EXPECT_FALSE(ladder.user.is_alive());
    // Without a ladder the jump is the player's again, and a second let-go changes nothing.
    p->camera.active = camera_look;
    // A lock and a camera mode that do not belong to a ladder are set by hand. Letting go without
    // a link must leave them alone, or a second call would end someone else's lock.
    p->lock.flags = 1;
    p->detach_ladder();
    EXPECT_EQ(p->camera.active, camera_look);
    EXPECT_EQ(p->lock.flags, 1u);
    ASSERT_TRUE(p->on_action_press(11, 0, 0, false));
    EXPECT_TRUE(p->move_state_target & move_jump);
}

TEST_F(player_ladder, theMovementResetDropsBothLinks) {
    climb();
    ASSERT_TRUE(p->ladder_linked() && p->in_ladder_zone());
    // Running comes back after the reset without any other step, so the refusal hangs on the
    // ladder links and not on a flag of its own.
    EXPECT_FALSE(p->can_run()) << "no running on a ladder";
    p->reset_movement();
    EXPECT_FALSE(p->ladder_linked());
    EXPECT_FALSE(p->in_ladder_zone());
    EXPECT_TRUE(p->can_run());
}

} // namespace

// Stopping keeps the crouch (when asked) of the wanted flags and the real crouch alone, only the
// level's player (or a player without a level) changes its real flags, and the held item hears a
// change of all four directions; an activation stops likewise unless its one-shot flag skips it.
TEST_F(player_movement, stoppingKeepsTheCrouchAndTellsTheHeldItemAndAnActivationStopsUnlessSkipped) {
    std::unique_ptr<moving_item, game_test::entity_deleter> item(game_new<moving_item>(16));
    item->kind = item->forced_slot = secondary_slot;
    item->force_slot = true;
    // The parent link marks the item as carried by this player, which the hands require; the
    // requests below then bring it out as the held item.
    item->parent.set_object(static_cast<uobject*>(p));
    p->use_player_inventory();
    auto* inv = static_cast<player_inventory*>(p->get_inventory());
    ASSERT_TRUE(inv && inv->is_player_inventory());
    inv->take_item(item.get(), true, false);
    hands_request held;
    held.item = 0;
    held.action = 1;
    for (int i = 0; i < 3; ++i)
        inv->push_request(held);
    ASSERT_EQ(p->held_item(), item.get());

    igame_level level;
    uobject* other = nullptr;
    // The wanted flags are cut down in all cases, with the crouch left only when keep is set. The
    // real flags follow other rules: they change for the level's player, or with no level at all,
    // and then keep the crouch whatever keep says. In the last row the level has no player, so
    // they stay whole.
    const struct {
        bool keep, level_player, no_level;
        uint32_t target, real;
        const char* what;
    } cases[] = {
        {true, true, false, move_crouch, move_crouch, "the level's player keeps its crouch"},
        {false, true, false, 0, move_crouch, "without keeping, only the real crouch stays"},
        {true, false, true, move_crouch, move_crouch, "no level: the real flags change too"},
        {true, false, false, move_crouch, move_forward | move_crouch | move_sprint,
         "another player's real flags stay"},
    };
    for (const auto& c : cases) {
        g_level = c.no_level ? nullptr : &level;
        level.set_player(c.level_player ? static_cast<uobject*>(p) : other);
        p->move_state = move_forward | move_crouch | move_sprint;
        p->move_state_target = move_forward | move_crouch | move_walk;
        item->told.clear();
        p->stop_movement(c.keep);
        EXPECT_EQ(p->move_state_target, c.target) << c.what;
        EXPECT_EQ(p->move_state, c.real) << c.what;
        // Another player (or none) takes the player's hands inventory away: only the level's
        // player still holds the item.
        if (!c.level_player) continue;
        ASSERT_FALSE(item->told.empty()) << c.what;
        EXPECT_EQ(item->told.back(), 15u) << c.what;
    }
    // The local change is the level's player's alone.
    level.set_player(other);
    g_level = &level;
    p->move_state = 0;
    // The call is ignored for anyone but the level's player, and it gives no sign of that, so the
    // caller sees it only in the unchanged flags.
    p->set_move_state_local(move_forward);
    EXPECT_EQ(p->move_state, 0u) << "not the level's player";
    level.set_player(p);
    p->set_move_state_local(move_forward);
    EXPECT_EQ(p->move_state, uint32_t(move_forward));

    activation_record r{};
    p->flags0[6] = true;
    p->move_state_target = move_forward;
    // The one-shot flag saves exactly one activation from stopping the player. It is cleared by
    // that activation, so the second call with the same record stops both the wanted and the real
    // movement.
    p->activate_by(r);
    EXPECT_FALSE(p->flags0[6]) << "the one-shot flag is spent";
    EXPECT_EQ(p->move_state_target, uint32_t(move_forward)) << "the skipped activation keeps the movement";
    p->activate_by(r);
    EXPECT_EQ(p->move_state_target, 0u);
    EXPECT_EQ(p->move_state, 0u);
    // The level changed the player's inventory on the way: the item leaves the one it has now.
    p->get_inventory()->release_item(item.get(), true);
    item->parent.reset();
    level.set_player(nullptr);
    g_level = nullptr;
}

// A ladder that wants both hands puts the weapon away for the climb (a civil block of its own that
// keeps nothing in the hands) and lets it come back on the detach; one allowing hands keeps it.
TEST_F(player_ladder, aLadderWithoutHandsPutsTheWeaponAwayUntilTheDetach) {
    p->use_player_inventory();
    auto* inv = static_cast<player_inventory*>(p->get_inventory());
    ASSERT_TRUE(inv && inv->is_player_inventory());
    // A ladder that allows hands adds no block; one that does not adds a single entry to the
    // pending civil list. The detach must take that entry out again, otherwise the weapon would
    // stay away after the climb.
    const struct {
        bool hands;
        uint32_t blocks;
    } cases[] = {{true, 0}, {false, 1}};
    for (const auto& c : cases) {
        ladder.hands = c.hands;
        // The ladder is freed and the lock emptied by hand, so that the second row grabs it under
        // the same conditions as the first.
        ladder.user.reset();
        p->lock = target_lock{};
        p->ladder_zone = ladder.get_self_ref();
        ASSERT_TRUE(p->enter_ladder_from_zone());
        ASSERT_EQ(inv->pending.civil.size(), c.blocks) << "hands " << c.hands;
        if (c.blocks) {
            EXPECT_EQ(inv->pending.civil[0].flags, 0x20u) << "nothing may be held";
        }
        p->detach_ladder();
        EXPECT_EQ(inv->pending.civil.size(), 0u) << "hands " << c.hands << ": the detach ends it";
    }
}
