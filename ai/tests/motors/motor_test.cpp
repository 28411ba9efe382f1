/*
 * Tests the motors that walk an NPC along its path, the planner behind their speed profiles and
 * the helpers that step and quantise yaws. The motor reads clock, yaw and graph parameters from
 * mt_npc and writes displacement and yaw back to it, so most motor tests check the fake NPC or the
 * movement controller c afterwards. motor_fixture attaches that NPC to the controller held inside
 * mt_brain, and some tests put a base ai_motor on the same controller. Frame time, velocity and
 * goal live on the controller, so motors sharing it affect each other. A step can use up frame
 * time, which is why the walking loops set it again before every request, then call begin_step and
 * move. profile_fixture drives the planner with no NPC at all, on inputs that point at its own
 * path.
 */
#include "ai/motors/ai_scripted_motor.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <string>

#include "ai/brain/base_brain_unit.h"
#include "ai/motors/ai_animation.h"
#include "ai/motors/motion_profile.h"
#include "ai/motors/turn_control.h"
#include "ai/navigation/ai_npc.h"
#include "core/values/vs_value.h"

namespace {

// An NPC that stands where its motor puts it, with a graph of named float parameters.
struct mt_npc final : ai_npc {
    vec3f at{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f, move_yaw = 0.0f;
    // Nothing advances the clock by itself, so time-dependent weights stay the same throughout a
    // test.
    uint32_t now = 1000;
    std::vector<std::string> names;
    // Runs parallel to names: a parameter's index in one is its index in the other, and add_param
    // keeps the two in step.
    std::vector<vs_value> slots;
    float root_facing = 0.0f;

    // A parameter exists for the motor only once it is added here, and some tests switch behaviour
    // that way, such as strafing with "move_yaw". The push may move the slots, so a pointer from
    // ai_anim_param_slot holds only until the next add.
    void add_param(const char* name, float v = 0.0f) {
        names.emplace_back(name);
        vs_value s;
        s.set_fp32(v);
        slots.push_back(s);
    }
    // A name that was not added reads as -999, so an expectation on it fails instead of passing on
    // a stray 0.
    float param(const char* name) {
        const uint16_t i = ai_anim_param_index(name);
        return i == 0xFFFF ? -999.0f : slots[i].as_fp32();
    }

    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return false; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return at; }
    // Yaw 0 looks along +z and pi/2 along +x, which is why the expected yaws below are atan2(x, z)
    // and not atan2(z, x).
    vec3f ai_facing() const override { return {std::sin(yaw), 0.0f, std::cos(yaw)}; }
    uint32_t ai_clock_ms() const override { return now; }
    float ai_yaw() const override { return yaw; }
    // The displacement is added to the position, while the yaw is absolute and replaces the old
    // one.
    void ai_motor_move(const vec3f& d, float y) override {
        at = vec3f{at.x + d.x, at.y + d.y, at.z + d.z};
        yaw = y;
    }
    float ai_move_speed(uint8_t type, uint8_t, bool) const override { return type == 4 ? 4.0f : 2.0f; }
    float ai_move_yaw() const override { return move_yaw; }
    void ai_set_move_yaw(float y) override { move_yaw = y; }
    float ai_move_facing_value() const override { return root_facing; }
    // Root motion: the same slice for every sample, and the animation's average speed apart.
    vec3f root_slice{0.0f, 0.0f, 0.0f};
    float average_root = 0.0f;
    // Neither the animation nor its time matters: every sample succeeds and carries root_slice,
    // with the rest of the sample at its defaults.
    bool ai_sample_root_motion(uint32_t, root_motion_sample& out) override {
        out = root_motion_sample{};
        out.translation = root_slice;
        return true;
    }
    float ai_root_speed(float) const override { return average_root; }
    uint16_t ai_anim_param_index(const char* name) const override {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return uint16_t(i);
        return 0xFFFF;
    }
    vs_value* ai_anim_param_slot(uint16_t i) override { return i < slots.size() ? &slots[i] : nullptr; }
    uint32_t ai_anim_param_count() const override { return uint32_t(slots.size()); }
};

struct mt_brain final : base_brain_unit {
    bool override_facing = false;
    uint32_t stalls = 0;
    bool sprint_asked = false, sprint_allowed = false;
    float movement_speed() const override { return 2.0f; }
    float sprint_speed() const override { return 5.0f; }
    bool wants_sprint() const override { return sprint_asked; }
    bool may_sprint() const override { return sprint_allowed; }
    // Returning true claims the facing for the brain, yet no yaw is written here, so a test can
    // see whether the motor left both alone.
    bool override_move_facing(const move_step&, float) override { return override_facing; }
    void on_motor_stalled() override { ++stalls; }
};

struct motor_fixture : ::testing::Test {
    mt_npc npc;
    mt_brain brain;
    // Refers into brain, so brain has to be declared first. Tests change the controller's state
    // directly through it.
    ai_animation& c = brain.movement;
    ai_scripted_motor* m = nullptr;

    void SetUp() override {
        // The parameter is in the graph before the controller is attached, so every motor test can
        // read the speed the motor writes.
        npc.add_param("move_speed");
        c.attach(&npc);
        // The cast is unchecked: the tests rely on the controller's current motor after attach
        // being the scripted one, and the assertion below only rules out null.
        m = static_cast<ai_scripted_motor*>(c.current_motor());
        ASSERT_NE(m, nullptr);
    }
    // A request toward a point from where the NPC stands, at the speed over the frame.
    move_step request(const vec4f& target, float speed) {
        move_step r;
        r.target = target;
        const float dx = target.x - npc.at.x, dz = target.z - npc.at.z;
        r.distance = std::sqrt(dx * dx + dz * dz);
        // A target at the NPC's own position gives a zero direction instead of a division by zero.
        r.direction = r.distance > 0.0f ? vec4f{dx / r.distance, 0.0f, dz / r.distance, 0.0f} : vec4f{};
        r.facing = r.direction;
        r.speed = speed;
        // Reads the frame time, so a test sets that before it builds the request. At 2 m/s and
        // 0.05 s the step is 0.1 m, cut to the distance when the target is nearer.
        r.step_length = std::fmin(speed * c.frame_time, r.distance);
        return r;
    }
};

waypoint ground_point(float x, float z, uint16_t flags = 0) {
    waypoint w;
    w.pos = vec4f{x, 0.0f, z, 0.0f};
    w.flags = flags;
    return w;
}

// The path as the controller keeps it (next point last) from points in walking order.
void set_path(waypoint_path& path, std::initializer_list<waypoint> walk) {
    path.clear();
    for (const waypoint& w : walk)
        path.push_back(w);
    // Afterwards back() is the next point to walk to and index 0 the end of the path. Tests that
    // change single points by index count from that end.
    path.reverse();
}

// ---- angles -------------------------------------------------------------------------------------------

struct turn_case {
    float rate, current, target, dt, want;
};

TEST(turn_step, turns_the_short_way_and_lands_on_the_grid) {
    // From 3.0 the short way to -3.0 is about 0.283 rad across pi, against 6.0 back through 0. At
    // rate 1.0 for 0.1 s the step gives 3.1, which the grid rounds to 3.0999835. In the second row
    // the gap is only about 0.083 rad, less than the 1.0 rad step, so the turn ends on the target
    // and does not overshoot.
    const turn_case cases[] = {
        {1.0f, 3.0f, -3.0f, 0.1f, 3.0999835f},  // toward pi, not back through 0
        {1.0f, 3.1f, -3.1f, 1.0f, -3.1000793f}, // across the wrap onto the target, quantised
        {0.0f, 1.25f, 1.25f, 0.5f, 1.25f},      // equal: the target itself, even at rate 0
        {2.0f, 0.0f, 1.0f, 0.25f, wrap16(0.5f)}, {2.0f, 0.0f, -1.0f, 0.25f, wrap16(-0.5f)},
    };
    for (const turn_case& t : cases)
        EXPECT_EQ(turn_step(t.rate, t.current, t.target, t.dt), t.want) << t.current << " -> " << t.target;
}

TEST(turn_step, quantised_angles_stay_in_a_half_open_turn) {
    for (float a : {-7.0f, -3.1415927f, 0.0f, 3.1415927f, 3.2f, 9.0f}) {
        const float q = wrap16(a);
        EXPECT_GE(q, -3.1415927f);
        EXPECT_LT(q, 3.1415927f);
        // Quantising a value already on the grid must not move it, or a yaw that is stored and
        // wrapped again would creep.
        EXPECT_EQ(wrap16(q), q) << a;
    }
}

// ---- turn control ---------------------------------------------------------------------------------------

TEST_F(motor_fixture, face_point_quantises_only_with_an_offset) {
    npc.at = vec3f{1.0f, 0.0f, 1.0f};
    m->face_point(vec4f{1.0f, 5.0f, 1.0f, 0.0f}, "test", 0.0f);
    EXPECT_EQ(c.target_yaw, 0.0f); // straight above
    // The offset from (1, 1) to (2, 3) is 1 along x and 2 along z. Without an extra angle the
    // exact atan2 is stored; the 0.5 in the next call sends the sum through the 16-bit grid.
    m->face_point(vec4f{2.0f, 0.0f, 3.0f, 0.0f}, "test", 0.0f);
    EXPECT_EQ(c.target_yaw, std::atan2(1.0f, 2.0f));
    m->face_point(vec4f{2.0f, 0.0f, 3.0f, 0.0f}, "test", 0.5f);
    EXPECT_EQ(c.target_yaw, wrap16(std::atan2(1.0f, 2.0f) + 0.5f));
    EXPECT_EQ(npc.yaw, 0.0f); // the body turns only in later frames
}

TEST_F(motor_fixture, set_turn_keeps_the_rate_for_minus_two_and_while_the_brain_turns) {
    c.yaw_speed = 1.5f;
    // The third argument is the time to turn for and the fourth the rate. With a time of 0 only
    // the target and the rate can change.
    m->set_turn(1.0f, "test", 0.0f, -2.0f);
    EXPECT_EQ(c.yaw_speed, 1.5f);
    brain.mem_flags |= base_brain_unit::mem_turning;
    // A rate of -1 asks for the brain's default, but while mem_turning is set the present rate
    // stays. The same call takes the default once the flag is cleared.
    m->set_turn(1.0f, "test", 0.0f, -1.0f);
    EXPECT_EQ(c.yaw_speed, 1.5f);
    brain.mem_flags &= ~base_brain_unit::mem_turning;
    m->set_turn(1.0f, "test", 0.0f, -1.0f);
    EXPECT_EQ(c.yaw_speed, brain.default_turn_rate());
    // An explicit rate is taken as given, and 0.1 s at 2.0 turns the body 0.2 rad toward 1.0
    // within the call.
    m->set_turn(1.0f, "test", 0.1f, 2.0f);
    EXPECT_EQ(c.yaw_speed, 2.0f);
    EXPECT_EQ(npc.yaw, wrap16(0.2f));
    EXPECT_TRUE(c.updated_yaw); // no goal: the controller goes on turning
}

TEST_F(motor_fixture, an_animation_driven_npc_does_not_turn) {
    c.animmove_mode = 1;
    // One second at rate 6 would cover the 2 rad, so the unchanged yaw is due to the animation
    // mode alone. Target and rate are still stored: after the mode is cleared, a single
    // turn_update finishes the turn.
    m->set_turn(2.0f, "test", 1.0f, 6.0f);
    EXPECT_EQ(npc.yaw, 0.0f);
    c.animmove_mode = 0;
    m->turn_update(1.0f);
    EXPECT_EQ(npc.yaw, wrap16(2.0f));
}

TEST_F(motor_fixture, a_relative_move_yaw_of_zero_is_the_quantised_body_yaw) {
    npc.yaw = 0.7f;
    npc.add_param("move_yaw", 0.3f);
    npc.add_param("rotation_speed", 5.0f);
    // The approach covers 6 x 0.05 = 0.3 of the way in this frame, so "move_yaw" goes from 0.3 to
    // 0.3 - 0.09 = 0.21.
    c.frame_time = 0.05f;
    // The last argument makes the angle relative to the body, so 0 resolves to the body's own 0.7,
    // rounded to the grid.
    m->set_move_yaw(0.0f, "test", true);
    EXPECT_EQ(npc.move_yaw, wrap16(0.7f));
    EXPECT_EQ(npc.param("rotation_speed"), 0.0f);
    // "move_yaw" approaches 0 (the legs along the body) by 6 x frame time of the way.
    EXPECT_NEAR(npc.param("move_yaw"), 0.3f - 0.3f * 0.3f, 1e-3f);
}

// ---- the scripted motor -----------------------------------------------------------------------------------

TEST_F(motor_fixture, a_step_of_zero_stands_without_planning) {
    c.frame_time = 0.05f;
    // The target is where the NPC already stands, so distance and step length are both 0. The
    // motor writes the small speed 0.0625, not the 2.0 of the request.
    const int32_t r = m->move(request(vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 2.0f), false);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(npc.param("move_speed"), 0.0625f);
    EXPECT_EQ(m->stats.plans, 0u);
}

TEST_F(motor_fixture, legs_too_short_to_plan_give_the_stand_step_at_the_request_speed) {
    set_path(c.goal.waypoints,
             {ground_point(0.03f, 0.0f), ground_point(0.05f, 0.02f), ground_point(0.0f, 0.05f)});
    c.goal.waypoints[0].movement_type = 2;            // the run stops before a link point that is not its end
    c.goal.waypoints.erase(c.goal.waypoints.begin()); // the link point is not walked by the motor
    // In walking order the path is now (0.03, 0), (0.05, 0.02) and the link point (3, 3). The two
    // legs before the link are 0.03 m and about 0.028 m long, which leaves nothing to plan on.
    c.goal.waypoints.insert(c.goal.waypoints.begin(), ground_point(3.0f, 3.0f));
    c.goal.waypoints[0].movement_type = 2;
    c.frame_time = 0.05f;
    m->move(request(vec4f{0.03f, 0.0f, 0.0f, 0.0f}, 1.25f), false);
    EXPECT_EQ(m->stats.plans, 0u);
    // Unlike the step of zero length above, this stand step passes on the speed of the request.
    EXPECT_EQ(npc.param("move_speed"), 1.25f);
}

TEST_F(motor_fixture, reach_tolerance_follows_speed_and_neighbourhood) {
    EXPECT_EQ(m->reach_tolerance(0.1f), 0.1f);
    // At rest the tolerance asked for comes back as it is. At 2.5 m/s it is raised to at least
    // 0.3, so 0.1 becomes 0.3 while 0.4 stays.
    c.cur_vel = vec4f{2.5f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(m->reach_tolerance(0.1f), 0.3f);
    EXPECT_EQ(m->reach_tolerance(0.4f), 0.4f);
    // With this goal type and a neighbourhood of 1.0 the lower bound rises from 0.3 to 0.5.
    c.goal.type = 4;
    c.goal.neighborhood = 1.0f;
    EXPECT_EQ(m->reach_tolerance(0.1f), 0.5f);
    ai_motor base(&brain, &c);
    // The base motor ignores the value asked for, the speed and the goal: even 5.0 gives 0.001.
    EXPECT_EQ(base.reach_tolerance(5.0f), 0.001f);
}

TEST_F(motor_fixture, a_stop_frees_the_profiles_once_per_stretch) {
    m->begin_step();
    m->deactivate();
    // No step has begun since the previous stop, so this call is not counted. Only begin_step
    // makes the next stop count again.
    m->deactivate();
    EXPECT_EQ(m->stops, 1u);
    EXPECT_EQ(npc.param("move_speed"), 0.001f);
    m->begin_step();
    m->deactivate();
    EXPECT_EQ(m->stops, 2u);
}

TEST_F(motor_fixture, root_motion_replaces_the_step_while_an_animation_carries_the_npc) {
    c.animmove_mode = 2;
    c.frame_time = 0.05f;
    ai_motor base(&brain, &c);
    base.bind(&npc);
    // The request would carry the NPC 0.1 m along x, but the root motion is zero and takes its
    // place, so the NPC stays put. The whole frame still counts as used.
    base.apply_step(request(vec4f{5.0f, 0.0f, 0.0f, 0.0f}, 2.0f), 2.0f, 0.1f, false);
    EXPECT_EQ(npc.at.x, 0.0f);
    EXPECT_EQ(c.frame_time, 0.0f);
}

// In a transition the stand step moves at the root motion's speed over the frame; out of one, at the
// animation's average root speed. Both motors' stand steps take the same two.
TEST_F(motor_fixture, a_stand_step_in_a_transition_moves_at_the_root_motions_speed_over_the_frame) {
    npc.root_slice = vec3f{0.0f, 0.0f, 0.15f}; // 0.15 m in the 50 ms frame: 3 m/s
    npc.average_root = 1.0f;
    ai_motor base(&brain, &c);
    base.bind(&npc);
    struct row {
        ai_motor* motor;
        bool transitioning;
        float speed;
    };
    const row rows[] = {{&base, true, 3.0f}, {&base, false, 1.0f}, {m, true, 3.0f}, {m, false, 1.0f}};
    for (const row& r : rows) {
        // The rows share one NPC and one controller, and a move changes position, velocity and
        // frame time, so all three are put back for each row.
        npc.at = vec3f{0.0f, 0.0f, 0.0f};
        c.frame_time = 0.05f;
        c.cur_vel = vec4f{};
        // A step below 1e-5 stands: the scripted motor takes the base stand step too.
        move_step step = request(vec4f{5.0f, 0.0f, 0.0f, 0.0f}, 2.0f);
        step.step_length = 0.0f;
        r.motor->move(step, r.transitioning);
        // The root slice points along z and the request along x. The expected cur_vel.x shows that
        // the slice gives only the speed, 0.15 / 0.05 = 3, and the request the direction.
        EXPECT_NEAR(c.cur_vel.x, r.speed, 1e-4f)
            << (r.motor == m ? "scripted" : "base") << " " << r.transitioning;
    }
}

TEST_F(motor_fixture, a_step_past_its_target_leaves_the_rest_of_the_frame) {
    c.frame_time = 0.1f;
    ai_motor base(&brain, &c);
    base.bind(&npc);
    // At 2 m/s the target 0.1 m away is reached after 0.05 s of the 0.1 s frame. The NPC stops on
    // it instead of going the full 0.2 m, and the unused half stays in frame_time.
    base.apply_step(request(vec4f{0.1f, 0.0f, 0.0f, 0.0f}, 2.0f), 2.0f, 0.2f, false);
    EXPECT_FLOAT_EQ(npc.at.x, 0.1f);
    EXPECT_FLOAT_EQ(c.frame_time, 0.05f);
    // With neither speed nor length the step makes no progress, which is reported to the brain as
    // a stall.
    base.apply_step(request(vec4f{0.1f, 0.0f, 0.0f, 0.0f}, 2.0f), 0.0f, 0.0f, false);
    EXPECT_EQ(brain.stalls, 1u);
}

TEST_F(motor_fixture, a_walk_round_a_corner_is_slower_there_and_ends_on_the_path) {
    set_path(c.goal.waypoints, {ground_point(0.0f, 6.0f), ground_point(6.0f, 6.0f, waypoint::final_point)});
    c.goal.type = 4;
    c.goal.position = vec4f{6.0f, 0.0f, 6.0f, 0.0f};
    // If the corner is never reached, the 99 stays and fails the upper bound below.
    float corner = 99.0f, top = 0.0f;
    // The path is 12 m, about 6 s at 2 m/s. 400 frames of 0.033 s are about 13 s, so the limit
    // only ends a walk that got stuck.
    for (int frame = 0; frame < 400 && !c.goal.waypoints.empty(); ++frame) {
        c.frame_time = 0.033f;
        // Refers into the path, so it must not be used after the pop at the end of the pass.
        const waypoint& next = c.goal.waypoints.back();
        m->begin_step();
        m->move(request(next.pos, 2.0f), false);
        const float v = npc.param("move_speed");
        top = std::fmax(top, v);
        const float dx = npc.at.x - next.pos.x, dz = npc.at.z - next.pos.z;
        // Squared distance: a point counts as reached within 0.1 m. With two points left, the one
        // reached is the corner.
        if (dx * dx + dz * dz < 0.01f) {
            if (c.goal.waypoints.size() == 2) corner = v;
            c.goal.waypoints.pop();
        }
    }
    EXPECT_TRUE(c.goal.waypoints.empty());
    EXPECT_LE(top, 2.0f + 1e-4f);
    EXPECT_GT(top, 1.5f);
    // The planner's own test expects 0.4 at a right angle for a 2 m/s walk. The bound of 1.0
    // leaves room because the speed is read up to 0.1 m from the corner.
    EXPECT_LT(corner, 1.0f);
    EXPECT_NEAR(npc.at.x, 6.0f, 0.1f);
    EXPECT_NEAR(npc.at.z, 6.0f, 0.1f);
}

// A long straight leg with the sprint asked for and allowed is sprinted: the motor keeps its plan
// from frame to frame, faster than the run; not allowed, the walk stays under the run speed.
TEST_F(motor_fixture, a_sprint_asked_on_a_long_leg_lasts_and_outruns_the_run) {
    npc.add_param("sprinting");
    for (const bool allowed : {true, false}) {
        // Both rounds use the same NPC and motor, so position, yaw, velocity and the graph's
        // sprint value are reset before each.
        npc.at = vec3f{0.0f, 0.0f, 0.0f};
        npc.yaw = 0.0f;
        c.cur_vel = vec4f{};
        // A stop leaves the graph's "sprinting" as it was.
        npc.slots[npc.ai_anim_param_index("sprinting")].set_fp32(0.0f);
        brain.sprint_asked = true;
        brain.sprint_allowed = allowed;
        set_path(c.goal.waypoints, {ground_point(0.0f, 20.0f, waypoint::final_point)});
        c.goal.type = 4;
        c.goal.position = vec4f{0.0f, 0.0f, 20.0f, 0.0f};
        float top = 0.0f;
        int sprinting_frames = 0;
        for (int frame = 0; frame < 300 && !c.goal.waypoints.empty(); ++frame) {
            c.frame_time = 0.033f;
            const waypoint& next = c.goal.waypoints.back();
            m->begin_step();
            m->move(request(next.pos, 2.0f), false);
            top = std::fmax(top, npc.param("move_speed"));
            sprinting_frames += m->is_sprinting() ? 1 : 0;
            const float dz = npc.at.z - next.pos.z;
            if (dz * dz < 0.01f) c.goal.waypoints.pop();
        }
        // Ends the stretch, so the plan of the allowed round is not carried into the round where
        // sprinting is refused.
        m->deactivate();
        if (allowed) {
            EXPECT_GT(sprinting_frames, 5);
            // The NPC's fastest gait is 4.0 and the brain's sprint speed 5.0, so a top above 4.5
            // can only come from sprinting.
            EXPECT_GT(top, 4.5f);
            EXPECT_LE(top, 5.0f + 1e-4f);
        } else {
            EXPECT_EQ(sprinting_frames, 0);
            EXPECT_LE(top, 4.0f + 1e-4f);
            EXPECT_EQ(npc.param("sprinting"), 0.0f);
        }
    }
}

TEST_F(motor_fixture, time_left_runs_to_the_first_point_off_the_ground) {
    set_path(c.goal.waypoints,
             {ground_point(0.0f, 3.0f), ground_point(4.0f, 3.0f), ground_point(9.0f, 9.0f)});
    c.goal.waypoints[0].movement_type = waypoint::link; // the link is not walked on the ground
    ai_motor base(&brain, &c);
    base.bind(&npc);
    // With no speed there is nothing to divide the distance by, so the answer is the largest float
    // and not infinity.
    EXPECT_EQ(base.time_left(), FLT_MAX); // at rest
    c.cur_vel = vec4f{0.0f, 0.0f, 2.0f, 0.0f};
    // From the origin it is 3 m to the first point and 4 m to the second; the leg to the link
    // point is left out. 7 m at 2 m/s are 3.5 s.
    EXPECT_FLOAT_EQ(base.time_left(), 7.0f / 2.0f);
    c.frame_time = 0.05f;
    m->move(request(vec4f{0.0f, 0.0f, 3.0f, 0.0f}, 2.0f), false);
    ASSERT_FALSE(m->planner.speed.empty());
    // Once it has a plan, the scripted motor answers with the end time of its speed profile, not
    // with distance over velocity.
    EXPECT_EQ(m->time_left(), m->planner.speed.end_time());
}

// ---- facing while moving --------------------------------------------------------------------------------

TEST_F(motor_fixture, without_a_move_yaw_the_body_turns_into_the_travel) {
    npc.root_facing = 0.25f;
    c.frame_time = 0.05f;
    move_step r = request(vec4f{5.0f, 0.0f, 0.0f, 0.0f}, 2.0f);
    r.facing = vec4f{0.0f, 0.0f, -1.0f, 0.0f}; // ignored: this NPC cannot strafe
    m->move_facing(r);
    // Travel along +x is a yaw of pi/2. The 0.25 that the animation itself faces off the body is
    // taken away, leaving about 1.32.
    EXPECT_EQ(c.target_yaw, wrap16(1.5707964f - 0.25f));
}

TEST_F(motor_fixture, walking_backward_while_facing_gives_a_move_yaw_opposite_the_body) {
    npc.add_param("move_yaw");
    c.frame_time = 1.0f;
    move_step r = request(vec4f{0.0f, 0.0f, -5.0f, 0.0f}, 2.0f);
    r.facing = vec4f{0.0f, 0.0f, 1.0f, 0.0f};
    m->move_facing(r);
    EXPECT_EQ(c.target_yaw, 0.0f);
    // The sign is dropped because half a turn to the left and half a turn to the right are the
    // same direction.
    EXPECT_NEAR(std::fabs(wrap_diff(npc.move_yaw - npc.yaw)), 3.1415927f, 1e-3f);
}

TEST_F(motor_fixture, facing_interests_blend_by_weight_and_only_while_they_last) {
    npc.add_param("move_yaw");
    vec4f u;
    EXPECT_EQ(m->blend_interests(u), 0.0f);
    auto item_at = [&](float x, float z, uint32_t start) {
        look_item it;
        it.pos = vec4f{x, 1.0f, z, 0.0f};
        it.start_time = start;
        it.end_time = start + 100000;
        it.interest = 0.5f;
        it.ramp = 0.0f;
        m->interests.add_at_point(it.pos, it, npc.now);
    };
    // Starts at 6000 on a clock that stands at 1000.
    item_at(0.0f, -4.0f, npc.now + 5000); // not started: weighs nothing
    EXPECT_EQ(m->blend_interests(u), 0.0f);
    m->interests.clear();
    // Both items run from 0 to 100000, so the clock's 1000 lies inside. They sit at different
    // points and so stay two items.
    item_at(4.0f, 0.0f, 0.0f);
    item_at(0.0f, 4.0f, 0.0f);
    look_item probe;
    ASSERT_TRUE(m->interests.item_at(0, probe));
    // The weight is read from the item, so the expected blend does not depend on how the look item
    // turns its interest into a weight.
    const float b = probe.weight(npc.now);
    const float w = m->blend_interests(u);
    // Each item takes its share of what the others leave: at 0.5 apiece, 1 - 0.5 x 0.5 = 0.75. The
    // sum therefore never passes 1.
    EXPECT_NEAR(w, 1.0f - (1.0f - b) * (1.0f - b), 1e-6f);
    if (b == 0.5f) {
        EXPECT_NEAR(w, 0.75f, 1e-6f);
    }
}

TEST_F(motor_fixture, the_brains_override_leaves_both_yaws) {
    npc.add_param("move_yaw");
    brain.override_facing = true;
    c.target_yaw = 0.4f;
    npc.move_yaw = 0.2f;
    c.frame_time = 0.05f;
    // Travel along -x would call for a yaw near -pi/2, far from both 0.4 and 0.2, so any write by
    // the motor would show.
    m->move_facing(request(vec4f{-5.0f, 0.0f, 0.0f, 0.0f}, 2.0f));
    EXPECT_EQ(c.target_yaw, 0.4f);
    EXPECT_EQ(npc.move_yaw, 0.2f);
}

// ---- profiles ---------------------------------------------------------------------------------------------

struct profile_fixture : ::testing::Test {
    waypoint_path path;
    profile_inputs in;
    profile_planner p;
    void SetUp() override {
        in.normal_speed = 2.0f;
        in.normal_accel = 2.0f;
        in.sprint_speed = 4.0f;
        in.sprint_accel = 3.0f;
        in.turn_rate_constant = 3.0f;
        // The planner sees the path through this pointer, so a set_path in a test changes what the
        // next build reads.
        in.path = &path;
    }
};

TEST_F(profile_fixture, a_straight_leg_accelerates_to_the_top_speed_and_stops) {
    set_path(path, {ground_point(0.0f, 10.0f, waypoint::final_point)});
    in.eye_yaw = 2.0f; // looking away: no sprint
    ASSERT_TRUE(p.plan(in));
    EXPECT_EQ(p.speed[0].speed, 0.0f);
    EXPECT_EQ(p.speed.back().speed, 0.0f);
    float top = 0.0f;
    for (uint32_t i = 0; i < p.speed.size(); ++i)
        top = std::fmax(top, p.speed[i].speed);
    // At 2 m/s^2 it takes 4 / 4 = 1 m to reach 2 m/s and as much to stop, so a 10 m leg has room
    // for the full speed.
    EXPECT_FLOAT_EQ(top, 2.0f);
    float d, v;
    p.sample_speed(0.05f, d, v);
    // The heading's times, which the speeds are stretched to, are estimated on legs 6 cm short.
    EXPECT_LE(v, (0.0f + 2.0f * 0.05f) * 1.02f);
    EXPECT_GT(v, 0.0f);
    // Past the end of the profile the distance stays at the full 10 m and does not run on.
    p.sample_speed(1000.0f, d, v);
    EXPECT_NEAR(d, 10.0f, 1e-3f);
    EXPECT_EQ(p.sample_heading(1.25f, 1000.0f, 1.0f), 1.25f); // past the end: the fallback
}

TEST_F(profile_fixture, corners_and_waits_set_their_speeds) {
    struct corner_case {
        float x, z;
        uint16_t flags;
        float want;
    } cases[] = {
        {5.0f, 5.0f, 0, 0.2f * 2.0f},              // a right angle
        {0.0f, 10.0f, 0, 2.0f},                    // straight on
        {-0.01f, 5.03f, 0, -1.0f},                 // a leg under 0.0625 m: no corner point
        {5.0f, 5.0f, waypoint::patrol_wait, 0.0f}, // a wait at the point
    };
    for (const corner_case& k : cases) {
        set_path(path, {ground_point(0.0f, 5.0f, k.flags), ground_point(k.x, k.z, waypoint::final_point)});
        p.use(in);
        // The planner is shared by the cases, so the profile of the previous one is let go before
        // the next build.
        p.speed.release();
        float vmax = 0.0f, amax = 0.0f;
        ASSERT_TRUE(p.build_speed_profile(vmax, amax));
        EXPECT_EQ(vmax, 2.0f);
        // A negative speed in the table means the corner gets no point: the third case ends on a
        // leg of about 0.03 m, leaving only start and end.
        const bool dropped = k.want < 0.0f;
        ASSERT_EQ(p.speed.size(), dropped ? 2u : 3u) << k.x;
        if (!dropped) {
            // A profile point keeps a pointer to its waypoint, so changing the path under a built
            // profile would leave that pointer stale.
            EXPECT_EQ(p.speed[1].wp, &path[1]);
            EXPECT_NEAR(p.speed[1].speed, k.want, 1e-5f) << k.x << " " << k.z;
        }
    }
}

TEST_F(profile_fixture, a_pause_near_a_segment_end_changes_the_end_point) {
    set_path(path, {ground_point(0.0f, 10.0f), ground_point(0.0f, 20.0f, waypoint::final_point)});
    in.final_speed = 1.5f;
    p.use(in);
    float vmax, amax;
    ASSERT_TRUE(p.build_speed_profile(vmax, amax));
    const uint32_t n = p.speed.size();
    // Distances count from the start of the path. This one is so close to the corner at 10 m that
    // the corner's own point takes the speed and no new one is added.
    p.insert_speed_point(9.7f, 0.2f); // 97 % of the first leg
    EXPECT_EQ(p.speed.size(), n);
    EXPECT_EQ(p.speed[1].speed, 0.2f);
    p.insert_speed_point(15.0f, 0.3f); // half way along the second: a new point
    ASSERT_EQ(p.speed.size(), n + 1);
    EXPECT_EQ(p.speed[2].speed, 0.3f);
    EXPECT_FLOAT_EQ(p.speed[2].position.z, 15.0f);
    // A point's length reaches to the next point, so the split cuts the second leg's 10 m to 5 m
    // here.
    EXPECT_FLOAT_EQ(p.speed[1].length, 5.0f);
}

TEST_F(profile_fixture, the_pause_switches_add_points_only_when_on) {
    set_path(path, {ground_point(0.0f, 20.0f, waypoint::final_point)});
    in.stopping_distance = 4.0f;
    in.pause_at_est_end = in.pause_at_obstruction = false;
    p.use(in);
    float vmax, amax;
    ASSERT_TRUE(p.build_speed_profile(vmax, amax));
    EXPECT_EQ(p.speed.size(), 2u);
    // The switch is set after use(in) and still takes effect in the next build, so the planner
    // reads the caller's inputs in place. They have to outlive it.
    in.pause_at_est_end = true;
    p.speed.release();
    ASSERT_TRUE(p.build_speed_profile(vmax, amax));
    ASSERT_EQ(p.speed.size(), 3u);
    // 20 m of path less the stopping distance of 4 m.
    EXPECT_FLOAT_EQ(p.speed[1].position.z, 16.0f);
    EXPECT_EQ(p.speed[1].speed, 1.0f);
}

TEST_F(profile_fixture, braking_into_a_stop_is_left_to_the_forward_rules) {
    set_path(path, {ground_point(0.0f, 1.0f, waypoint::final_point)});
    p.use(in);
    float vmax, amax;
    ASSERT_TRUE(p.build_speed_profile(vmax, amax));
    p.speed[0].speed = 3.0f; // far too fast to stop in 1 m at 2 m/s^2
    p.speed[0].length = 1.0f;
    uint32_t n = p.speed.size();
    // Stopping from 3 m/s at 2 m/s^2 takes 9 / 4 = 2.25 m, more than the 1 m leg. The start speed
    // is nevertheless not lowered.
    p.limit_acceleration(n, 2.0f, 2.0f);
    EXPECT_EQ(p.speed[0].speed, 3.0f);
}

TEST_F(profile_fixture, zero_accelerations_give_finite_profiles) {
    set_path(path, {ground_point(0.0f, 8.0f), ground_point(8.0f, 8.0f, waypoint::final_point)});
    // Times and distances that divide by an acceleration would become infinite or NaN here. The
    // corner and the sprint request make the plan go through those rules as well.
    in.normal_accel = in.sprint_accel = 0.0f;
    in.sprint_wanted = true;
    ASSERT_TRUE(p.plan(in));
    for (uint32_t i = 0; i < p.speed.size(); ++i) {
        EXPECT_TRUE(std::isfinite(p.speed[i].speed) && std::isfinite(p.speed[i].time));
        EXPECT_TRUE(std::isfinite(p.speed[i].position.x) && std::isfinite(p.speed[i].position.z));
    }
}

TEST_F(profile_fixture, a_sprint_needs_the_eyes_along_the_travel_unless_asked) {
    set_path(path, {ground_point(0.0f, 30.0f, waypoint::final_point)});
    struct sprint_case {
        float eye;
        bool wanted, target_runs, sprints;
    } cases[] = {
        {0.0f, false, false, true},
        {0.5f, false, false, false},
        {0.5f, true, false, true},
        {0.5f, false, true, true},
    };
    for (const sprint_case& k : cases) {
        // The path runs along +z, a yaw of 0, so this value is the angle between eyes and travel.
        // 0.5 rad is already too far for a sprint unless the brain asks for it or the target runs.
        in.eye_yaw = k.eye;
        in.sprint_wanted = k.wanted;
        in.target_runs = k.target_runs;
        ASSERT_TRUE(p.plan(in));
        float top = 0.0f;
        for (uint32_t i = 0; i < p.speed.size(); ++i)
            top = std::fmax(top, p.speed[i].speed);
        // 2.5 lies between the normal speed of 2 and the sprint speed of 4, so the top speed tells
        // which one was planned.
        EXPECT_EQ(top > 2.5f, k.sprints) << k.eye << " " << k.wanted << " " << k.target_runs;
    }
}

TEST_F(profile_fixture, advancing_drops_the_time_walked) {
    set_path(path, {ground_point(0.0f, 10.0f, waypoint::final_point)});
    in.eye_yaw = 2.0f;
    ASSERT_TRUE(p.plan(in));
    const float total = p.speed.end_time();
    // In the first second at 2 m/s^2 the NPC covers 1 m, hence the position passed. The points
    // left are shifted so that the profile starts at time 0 again.
    profile_planner::advance(p.speed, 1.0f, vec4f{0.0f, 0.0f, 1.0f, 0.0f});
    EXPECT_NEAR(p.speed.end_time(), total - 1.0f, 1e-3f);
    EXPECT_EQ(p.speed[0].time, 0.0f);
    // Only total - 1 s is left, so advancing by total runs past the end and empties the profile.
    profile_planner::advance(p.speed, total, vec4f{});
    EXPECT_TRUE(p.speed.empty());
}

// ---- path queries ---------------------------------------------------------------------------------------

// The length runs horizontally to the first link point.
TEST_F(motor_fixture, theRemainingPathEndsAtItsFirstLinkPoint) {
    EXPECT_EQ(m->remaining_path_length(), 0.0f) << "no path";
    set_path(c.goal.waypoints,
             {ground_point(3.0f, 0.0f), ground_point(3.0f, 4.0f), ground_point(9.0f, 4.0f)});
    c.goal.waypoints[2].pos.y = 5.0f; // height plays no part
    // The legs are 3, 4 and 6 m from the NPC at the origin. Making the last point a link takes off
    // its 6 m, which leaves 7.
    EXPECT_FLOAT_EQ(m->remaining_path_length(), 13.0f);
    c.goal.waypoints[0].movement_type = waypoint::link;
    EXPECT_FLOAT_EQ(m->remaining_path_length(), 7.0f);
    c.goal.waypoints.back().movement_type = waypoint::link;
    EXPECT_EQ(m->remaining_path_length(), 0.0f) << "the next point is a link point";
}

TEST_F(motor_fixture, straightnessIsMeasuredFromOneReferencePoint) {
    // Passed as the heading, or as the x of the point, this value means that none is given.
    constexpr float unset = 1.7014117e38f;
    const vec4f none{unset, 0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(m->path_is_straight(0.001f, 0.2617994f, none, unset)) << "an empty path";
    set_path(c.goal.waypoints, {ground_point(0.0f, 5.0f)});
    EXPECT_TRUE(m->path_is_straight(0.001f, 0.2617994f, none, unset)) << "one point";
    c.goal.waypoints[0].movement_type = waypoint::link;
    c.goal.waypoints[0].link_idx = 3;
    EXPECT_FALSE(m->path_is_straight(0.001f, 0.2617994f, none, unset)) << "through a link";

    struct row {
        const char* name;
        // The turn is the allowed deviation in radians: 0.2617994 is 15 degrees and 0.017453292
        // one degree.
        float end_x, tail, turn;
        vec4f point;
        float heading;
        bool want;
    } rows[] = {
        {"within 15 degrees", 1.0f, 0.001f, 0.2617994f, none, unset, true},
        {"a bend past 15 degrees", 4.0f, 0.001f, 0.2617994f, none, unset, false},
        {"the bend inside the tail", 4.0f, 7.0f, 0.017453292f, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, true},
        {"the bend before the tail", 4.0f, 1.5f, 0.017453292f, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, false},
        {"off the given heading", 0.0f, 0.001f, 0.017453292f, vec4f{0.0f, 0.0f, 0.0f, 0.0f}, 1.0f, false},
    };
    // The last leg leaves north by about 11 degrees for an end_x of 1 and about 39 for 4. In the
    // latter case it is some 6.4 m long, so a tail of 7 m leaves the whole bend out and one of 1.5
    // m does not.
    for (const row& r : rows) {
        // North 5 m, north again 5 m, then toward end_x at 15 m.
        set_path(c.goal.waypoints,
                 {ground_point(0.0f, 5.0f), ground_point(0.0f, 10.0f), ground_point(r.end_x, 15.0f)});
        EXPECT_EQ(m->path_is_straight(r.tail, r.turn, r.point, r.heading), r.want) << r.name;
    }
}

TEST_F(motor_fixture, theDirectionAlongThePathCountsFromTheNextPoint) {
    EXPECT_EQ(m->direction_along_path(1.0f).x, 0.0f) << "no path";
    npc.at = vec3f{0.0f, 0.0f, 0.0f};
    set_path(c.goal.waypoints,
             {ground_point(0.0f, 4.0f), ground_point(3.0f, 4.0f), ground_point(3.0f, 8.0f)});
    struct row {
        float distance, x, z;
    } rows[] = {{0.0f, 0.0f, 1.0f},
                {-2.0f, 0.0f, 1.0f},
                {1.0f, 0.6f, 0.8f},
                {3.0f, 0.6f, 0.8f},
                {50.0f, 0.35112344f, 0.93632918f}};
    for (const row& r : rows) {
        // The direction goes to a waypoint, not to a point part way along a leg: 1 m and 3 m past
        // (0, 4) both aim at (3, 4), giving (0.6, 0.8). Zero or less aims at the next point, and
        // 50 m at the end of the path, (3, 8).
        const vec4f d = m->direction_along_path(r.distance);
        EXPECT_NEAR(d.x, r.x, 1e-5f) << r.distance;
        EXPECT_NEAR(d.z, r.z, 1e-5f) << r.distance;
    }
    npc.at = vec3f{0.0f, 0.0f, 4.0f};
    // The vector to the next point has no length here, so the result is zero instead of NaN.
    EXPECT_EQ(m->direction_along_path(0.0f).z, 0.0f) << "standing on the point";
}

} // namespace
