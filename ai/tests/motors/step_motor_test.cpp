/*
 * Drives the step motor through a fake NPC and a stub brain whose clock, position, events and root
 * motion are plain fields set by the tests. Attaching the controller makes the brain create the
 * motor, so the fixture attaches first and then fetches it. A test usually lays a path, forces the
 * motor's mode and speeds, calls one entry point and reads back its return code, the motor's
 * fields or the fake's counters and parameter slots. The arithmetic helpers are static and run
 * without an NPC. Time stands still unless a test changes the fake clock, so stamps and ages can
 * be checked exactly.
 */
#include "ai/motors/ai_step_planned_motor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/brain/base_brain_unit.h"
#include "ai/covers/cover_table.h"
#include "ai/motors/ai_animation.h"
#include "ai/motors/turn_control.h"
#include "ai/navigation/ai_npc.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/archive/archive_io.h"
#include "core/delegate/delegate.h"
#include "core/values/vs_value.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"

namespace {

// An NPC with the step-based graph's parameters and a sequence player whose events are listed.
struct st_npc final : ai_npc {
    // Moves end up in these two fields: ai_motor_move adds its displacement to the position but
    // replaces the yaw outright.
    vec3f at{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f;
    // Starting well above zero lets tests use times in the past, such as now - 1000, without
    // wrapping the unsigned value.
    uint32_t now = 50000;
    // Names and slots are parallel arrays. A name's position is the index the motor uses for its
    // value, so both have to grow together, as add_param does.
    std::vector<std::string> names;
    std::vector<vs_value> slots;
    bool has_sequence = true;
    std::vector<uint32_t> events; // game ms of the sequence's events
    // Sums the milliseconds over calls, so a test that measures one move sets it back to 0 first.
    uint32_t root_ms = 0;
    bool left = false;
    // The steering tests lean on two of these entries: 2.5 at index 3 and 1.0 at index 1 are the
    // speeds expected for a start from rest.
    float speeds[6] = {0.0f, 1.0f, 1.6f, 2.5f, 4.0f, 6.0f}; // by movement type

    // The order fixes the slot numbers. "move_type" has to stay first because the movement event
    // test resets slot 0 directly.
    st_npc() {
        for (const char* n :
             {"move_type", "step_move_speed", "move_speed", "lin_accel", "move_yaw_deg", "body_yaw_deg"})
            add_param(n);
    }
    void add_param(const char* name) {
        names.emplace_back(name);
        slots.emplace_back();
        // No test expects the motor to write -1, so reading it back means the parameter was left
        // untouched.
        slots.back().set_fp32(-1.0f);
    }
    // An unknown name gives -999, which keeps a misspelt parameter apart from the -1 of one that
    // was not written.
    float param(const char* name) {
        const uint16_t i = ai_anim_param_index(name);
        return i == 0xFFFF ? -999.0f : slots[i].as_fp32();
    }

    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return false; }
    bool ai_direct_path(const map_position&) const override { return true; }
    bool ai_reachable(const map_position&, const map_position&) const override { return true; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return at; }
    // Yaw 0 faces +z and a quarter turn faces +x, which is why paths straight ahead of a fresh NPC
    // run along z.
    vec3f ai_facing() const override { return {std::sin(yaw), 0.0f, std::cos(yaw)}; }
    uint32_t ai_clock_ms() const override { return now; }
    const char* ai_npc_name() const override { return "arena_walker"; }
    float ai_yaw() const override { return yaw; }
    void ai_motor_move(const vec3f& d, float y) override {
        at = vec3f{at.x + d.x, at.y + d.y, at.z + d.z};
        yaw = y;
    }
    float ai_move_speed(uint8_t type, uint8_t, bool) const override { return type < 6 ? speeds[type] : 0.0f; }
    uint16_t ai_anim_param_index(const char* name) const override {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return uint16_t(i);
        // 0xFFFF is the "no such parameter" index; param() tests for it before touching the slots.
        return 0xFFFF;
    }
    // The pointer goes into a vector, so adding a parameter later could leave it dangling. The
    // constructor adds the full set before a controller is attached.
    vs_value* ai_anim_param_slot(uint16_t i) override { return i < slots.size() ? &slots[i] : nullptr; }
    uint32_t ai_anim_param_count() const override { return uint32_t(slots.size()); }
    void ai_play_root_motion(uint32_t ms) override { root_ms += ms; }
    // Three outcomes: -1 without a sequence, 0 when no event falls in the span, 1 with the time in
    // when. The span excludes from and includes to, so an event at the end of one span is not
    // found again by a span that starts there.
    int32_t ai_next_step_event(uint32_t from, uint32_t to, uint32_t& when) const override {
        if (!has_sequence) return -1;
        // The first match in list order wins, not the earliest in time, so tests list their events
        // in ascending order.
        for (uint32_t e : events)
            if (e > from && e <= to) {
                when = e;
                return 1;
            }
        return 0;
    }
    bool ai_left_stance() const override { return left; }
    // Root motion: a fixed slice per call while a source plays.
    bool root_source = false, graph_active = false, on_parent = false;
    root_motion_sample sample;
    uint32_t warps = 0;
    std::vector<std::string> states;
    // Hands out the same slice on every call, whatever time is asked for. The slice may carry a
    // pointer to a step record, through which the caller's plan reaches the test's own record.
    bool ai_sample_root_motion(uint32_t, root_motion_sample& out) override {
        if (!root_source) return false;
        out = sample;
        return true;
    }
    bool ai_graph_active() const override { return graph_active; }
    bool ai_on_parent() const override { return on_parent; }
    void ai_warp_step(const step_record&) override { ++warps; }
    uint32_t hops = 0, default_motions = 0;
    bool motion_finished = true;
    // Raw addresses are enough here: tests compare them with the fixture's cover records to see
    // which cover was reported.
    std::vector<const void*> arrivals;
    // The comma expression counts the hop and then reports success, so starting a hop does not
    // fail on the NPC's side.
    bool ai_play_hop(const weak_ref&, const weak_ref&, uint32_t) override { return ++hops, true; }
    void ai_arrived_at_cover(const weak_ref& c) override { arrivals.push_back(c.get<cover_record>()); }
    bool ai_motion_finished() const override { return motion_finished; }
    void ai_play_default_motion() override { ++default_motions; }
    // State names pile up over calls, while the delegates of the latest request replace the
    // earlier ones.
    bool ai_play_request_state(const char* name, const delegate& blend, const delegate& start,
                               const delegate& finish) override {
        states.emplace_back(name);
        calls = {blend, start, finish};
        return true;
    }
    std::vector<delegate> calls;
};

// Stands in for the brain's decisions. The walking speed, the permission to hop and whether the
// built-in task is current are fields a test can flip between calls.
struct st_brain final : base_brain_unit {
    float normal = 1.6f;
    bool hop_allowed = true, builtin = true;
    // The attack flag is an output and is cleared on each call, so hops approved here are plain
    // ones.
    bool may_start_hop(bool& attack) override {
        attack = false;
        return hop_allowed;
    }
    bool builtin_task_current() const override { return builtin; }
    float movement_speed() const override { return normal; }
    // The step motor is the primary and there is no secondary, which is what makes the static_cast
    // in step_fixture::SetUp valid.
    void create_motors(ai_npc* npc, ai_motor*& primary, ai_motor*& secondary) override {
        primary = (new ai_step_planned_motor(this, &movement))->bind(npc);
        secondary = nullptr;
    }
};

// Takes ground coordinates x and z; the height is 0.
waypoint st_point(float x, float z, uint16_t flags = 0) {
    waypoint w;
    w.pos = vec4f{x, 0.0f, z, 0.0f};
    w.flags = flags;
    return w;
}

struct step_fixture : ::testing::Test {
    // The order of members matters. The NPC is declared before the brain and so outlives the
    // controller attached to it, and the reference c needs brain to exist already.
    st_npc npc;
    st_brain brain;
    ai_animation& c = brain.movement;
    ai_step_planned_motor* m = nullptr;

    void SetUp() override {
        c.attach(&npc);
        m = static_cast<ai_step_planned_motor*>(c.current_motor());
        ASSERT_NE(m, nullptr);
    }
    // A path in walking order; the controller keeps it next point last.
    void walk_path(std::initializer_list<waypoint> walk) {
        // For a walk of A then B the list ends up as B, A: index 0 is the far end and back() is
        // the point to walk to next.
        c.goal.waypoints.clear();
        for (const waypoint& w : walk)
            c.goal.waypoints.push_back(w);
        c.goal.waypoints.reverse();
        c.goal.type = 4;
    }
    // Copies the brain's speed at the time of the call, so brain.normal has to be set before the
    // request is made.
    move_step request() const {
        move_step r;
        r.speed = brain.normal;
        return r;
    }
    // A step from where the NPC stands, forward by length in its own frame.
    step_record step(float length, uint32_t stamp) const {
        // The origin is in world space while end_pos is relative to the NPC: step(0.8f, 1000) on a
        // turned NPC still stores z = 0.8.
        step_record s;
        s.origin = vec4f{npc.at.x, npc.at.y, npc.at.z, 0.0f};
        s.end_pos = vec4f{0.0f, 0.0f, length, 0.0f};
        s.stamp = stamp;
        s.duration_ms = 500;
        // plan_step refuses a record without this flag, so every step built here asks for a
        // target.
        s.flags = step_record::target_requested;
        return s;
    }
    step_pose pose() const { return step_pose{vec4f{npc.at.x, npc.at.y, npc.at.z, 0.0f}, npc.yaw}; }
};

// ---- movement events --------------------------------------------------------------------------------------

struct event_case {
    const char* name;
    bool ground_ahead;
    uint8_t start_mode;
    uint8_t want_mode;
    float want_move_type; // -1: not written
    bool want_left;
};

// The same event can lead to different modes. "walk2idle" goes to stopping while path points
// remain and straight to idle without them, whereas "idle2walk" gives idle either way. The _l and
// _r endings decide the left_step flag.
TEST_F(step_fixture, movementEventsMoveTheModes) {
    const event_case cases[] = {
        {"idle2walk", true, ai_step_planned_motor::walking, ai_step_planned_motor::idle, 7.0f, false},
        {"idle2walk", false, ai_step_planned_motor::walking, ai_step_planned_motor::idle, 7.0f, false},
        {"walk2idle", true, ai_step_planned_motor::walking, ai_step_planned_motor::stopping, 7.0f, false},
        {"walk2idle", false, ai_step_planned_motor::walking, ai_step_planned_motor::idle, 7.0f, false},
        {"idle2walk_l", true, ai_step_planned_motor::idle, ai_step_planned_motor::starting, -1.0f, true},
        {"walk2walk_r", true, ai_step_planned_motor::starting, ai_step_planned_motor::walking, -1.0f, false},
        {"walk2walk_l", true, ai_step_planned_motor::starting, ai_step_planned_motor::walking, -1.0f, true},
        // Events of other motions leave the motor alone.
        {"jump_start_begin", true, ai_step_planned_motor::walking, ai_step_planned_motor::walking, -1.0f,
         false},
    };
    for (const event_case& e : cases) {
        if (e.ground_ahead)
            walk_path({st_point(0.0f, 2.0f), st_point(0.0f, 4.0f)});
        else
            c.goal.waypoints.clear();
        m->reset(false);
        // Written after the reset, so the event meets the case's own start mode whatever the reset
        // leaves behind.
        m->mode = e.start_mode;
        m->cur_speed = 1.2f;
        m->tgt_speed = 1.5f;
        m->flags &= ~ai_step_planned_motor::left_step;
        // Slot 0 is "move_type". Setting it back to -1 keeps a 7 written in the previous case from
        // passing as this one's.
        npc.slots[0].set_fp32(-1.0f);
        m->on_movement_event(str_shared(e.name));
        EXPECT_EQ(m->mode, e.want_mode) << e.name << " " << e.ground_ahead;
        EXPECT_EQ(npc.param("move_type"), e.want_move_type) << e.name;
        EXPECT_EQ((m->flags & ai_step_planned_motor::left_step) != 0, e.want_left) << e.name;
        // Stopping with ground ahead drops the speed from 1.2 to 0 at once instead of easing it
        // down.
        if (std::string(e.name) == "walk2idle" && e.ground_ahead) {
            EXPECT_EQ(m->cur_speed, 0.0f);
        }
        // rfind from position 0 is a prefix test, so both walk2walk cases match. The current speed
        // jumps from 1.2 to the target 1.5 without acceleration.
        if (std::string(e.name).rfind("walk2walk", 0) == 0) {
            EXPECT_EQ(m->cur_speed, 1.5f) << e.name;
        }
    }
}

// ---- steering
// -----------------------------------------------------------------------------------------------

TEST_F(step_fixture, fromRestAFastWalkerStartsSlowlyAtTheRunSlowlySpeed) {
    struct start_case {
        float normal, want_speed;
    };
    // At 2.75 m/s or more the first step runs slowly, below it the NPC walks slowly.
    for (const start_case s : {start_case{3.0f, 2.5f}, start_case{2.75f, 2.5f}, start_case{2.0f, 1.0f}}) {
        // The brain's speed picks the case: 3.0 and exactly 2.75 start at 2.5, while 2.0 starts at
        // 1.0. The limit itself belongs to the fast side.
        brain.normal = s.normal;
        walk_path({st_point(0.0f, 3.0f), st_point(0.0f, 8.0f)});
        m->reset(true);
        // A current speed of 0 is what makes this a start from rest.
        m->cur_speed = 0.0f;
        const move_step r = request();
        m->steer_speed(&r);
        EXPECT_EQ(npc.param("move_type"), 4.0f) << s.normal;
        EXPECT_FLOAT_EQ(npc.param("step_move_speed"), s.want_speed) << s.normal;
        EXPECT_FLOAT_EQ(m->cur_speed, s.want_speed);
        EXPECT_EQ(m->slow_start, 2);
    }
}

// The NPC faces +z. A point at (0, 10) is dead ahead and the target speed rises from 5 toward the
// brain's 6. A point at (3, 10) lies about 17 degrees off the facing, and the target speed falls
// instead.
TEST_F(step_fixture, aFastStepOffTheBodyIsPulledTowardTheRunSlowlySpeed) {
    brain.normal = 6.0f;
    struct off_case {
        float target_x;
        bool pulled;
    };
    for (const off_case o : {off_case{0.0f, false}, off_case{3.0f, true}}) {
        walk_path({st_point(o.target_x, 10.0f), st_point(o.target_x, 20.0f)});
        m->reset(false);
        m->mode = ai_step_planned_motor::walking;
        // Both speeds start equal, so a change in the target can come only from the steering call.
        m->cur_speed = m->tgt_speed = 5.0f;
        m->flags |= ai_step_planned_motor::from_npc;
        const move_step r = request();
        m->steer_speed(&r);
        if (o.pulled)
            EXPECT_LT(m->tgt_speed, 5.0f) << o.target_x;
        else
            EXPECT_GT(m->tgt_speed, 5.0f) << o.target_x;
    }
}

TEST_F(step_fixture, aHoldEndsTenSecondsLaterAtTheMeasuredSpeed) {
    walk_path({st_point(0.0f, 3.0f), st_point(0.0f, 8.0f)});
    m->set_hold(true);
    EXPECT_EQ(m->mode, ai_step_planned_motor::hold);
    EXPECT_EQ(npc.param("move_type"), 8.0f);
    // A reset keeps the hold.
    m->reset(true);
    EXPECT_EQ(m->mode, ai_step_planned_motor::hold);
    // The measured average differs from the current speed of 0.5, so the final check shows which
    // of the two the walk resumes with.
    c.speed_average = 1.4f;
    m->cur_speed = 0.5f;
    const move_step r = request();
    // 9999 ms after the hold began it still stands; two more make 10001 ms and end it. The exact
    // 10000 ms mark is not pinned here.
    npc.now += 9999;
    m->steer_speed(&r);
    EXPECT_EQ(m->mode, ai_step_planned_motor::hold);
    npc.now += 2;
    m->steer_speed(&r);
    EXPECT_EQ(m->mode, ai_step_planned_motor::walking);
    EXPECT_FLOAT_EQ(m->cur_speed, 1.4f);
}

// Return code 2 ends the step and 0 carries on. A missing sequence and a sequence without an event
// in the frame both give 2, and the missing one also logs a line with the NPC's name.
TEST_F(step_fixture, aMoveWithoutSequenceOrEventEndsTheStep) {
    walk_path({st_point(0.0f, 3.0f), st_point(0.0f, 8.0f)});
    m->mode = ai_step_planned_motor::walking;
    c.frame_time = 0.1f;
    {
        npc.has_sequence = false;
        test_support::log_recorder log;
        EXPECT_EQ(m->move(request(), false), 2);
        EXPECT_TRUE(log.has_line("!is_scripted!!![arena_walker]"));
    }
    npc.has_sequence = true;
    npc.events.clear();
    EXPECT_EQ(m->move(request(), false), 2);
    // An event inside the frame: root motion plays up to it, then the rest of the frame.
    npc.events = {npc.now - 40, npc.now};
    npc.root_ms = 0;
    // A move uses up frame_time, so it is refilled before the call and expected to be 0 after it.
    c.frame_time = 0.1f;
    EXPECT_EQ(m->move(request(), false), 0);
    EXPECT_EQ(npc.root_ms, 100u);
    EXPECT_EQ(c.frame_time, 0.0f);
}

TEST(step_motor_math, speedTowardAndTurnLimit) {
    EXPECT_EQ(ai_step_planned_motor::speed_toward(1.0f, 1.5f, 0.6f), 1.5f); // within one increment
    // An increment this small counts as none. 1.00005 would differ from 1.0 as a float, so the
    // exact comparison shows that nothing was added.
    EXPECT_EQ(ai_step_planned_motor::speed_toward(1.0f, 2.0f, 0.00005f), 1.0f);
    // The gap of 2.0 divided by 0.5 gives four parts, and one call moves by one part, to 0.5.
    EXPECT_FLOAT_EQ(ai_step_planned_motor::speed_toward(0.0f, 2.0f, 0.5f), 0.5f); // four equal parts
    // From 3.0 to -3.0 the short way crosses pi and is only about 0.283 rad. A limit of 0.1
    // therefore goes up to 3.1, not down to 2.9.
    EXPECT_FLOAT_EQ(ai_step_planned_motor::turn_limit(3.0f, -3.0f, 0.1f), wrap_diff(3.1f));
    EXPECT_FLOAT_EQ(ai_step_planned_motor::turn_limit(0.0f, 1.0f, 0.25f), 0.25f);
    // Half of the short arc of about 0.283 is added to 3.0, which lands next to pi. Blending the
    // raw numbers would give 0, facing the opposite way.
    EXPECT_FLOAT_EQ(ai_step_planned_motor::yaw_blend(3.0f, -3.0f, 0.5f),
                    wrap_diff(3.0f + 0.5f * wrap_diff(-6.0f)));
}

// Equal steps up to a cover link: rounded without a side to meet; with one, whole steps and one
// more whenever the foot that would arrive (the step count's parity against the stance) is not
// the one the cover's first mark asks for.
TEST(step_motor_math, stepsToACoverLinkMeetItsSide) {
    struct link_case {
        float l;
        // A side matters when exactly one of the two marks is set; with both set the count is the
        // same as with none. First alone needs an odd count when the left stance is off and an
        // even one when it is on; second alone needs the reverse.
        bool first, second, left_stance;
        int32_t want;
    };
    // Without a side to meet, 2.6 steps round to 3 and one is added, giving 4, while 2.4 gives 2 +
    // 1 = 3. With one side, 2.6 is cut to 2 and one added, giving 3, and a wrong foot makes it 4.
    // Even 0.3 of a step still gives one step.
    const link_case cases[] = {
        {2.6f, false, false, false, 4}, {2.6f, true, true, true, 4},    {2.4f, false, false, false, 3},
        {2.6f, true, false, false, 3},  {2.6f, true, false, true, 4},   {1.2f, false, true, false, 2},
        {1.2f, false, true, true, 3},   {0.3f, false, false, false, 1}, {0.3f, true, false, false, 1},
        {0.3f, true, false, true, 2},
    };
    for (const link_case& c : cases)
        EXPECT_EQ(ai_step_planned_motor::steps_to_link(c.l, 1.0f, c.first, c.second, c.left_stance), c.want)
            << c.l << " " << c.first << c.second << c.left_stance;
}

// Less than two steps from a cover link the step lands where the link starts, or on the link's
// from-cover when no point lies before the link; only a landing on that cover takes the link's facing.
TEST(step_motor_math, aStepCloseToACoverLinkLandsOnItsStart) {
    // The link point itself is at x = 4 and its start at x = 2, so the x of the landing tells
    // which of them was used.
    waypoint link = st_point(4.0f, 0.0f);
    link.movement_type = waypoint::link;
    waypoint_path with_start, link_only;
    // Next point last: the link's start, then the link.
    with_start.push_back(link);
    with_start.push_back(st_point(2.0f, 0.0f));
    link_only.push_back(link);
    // The second cover is 0.5 m aside in z, so a landing at z = 0.5 can only have come from the
    // cover and not from the path.
    const vec3f on_start{2.0f, 0.0f, 0.0f}, aside{2.0f, 0.0f, 0.5f};
    struct landing_case {
        // A null cover means there is no from-cover. With no start point either, the landing falls
        // back to the link point itself at (4, 0), without the link's facing.
        const waypoint_path* path;
        const vec3f* cover;
        float want_x, want_z;
        bool faces_link;
    } cases[] = {
        {&with_start, &on_start, 2.0f, 0.0f, true}, // the start is the from-cover
        {&with_start, &aside, 2.0f, 0.0f, false},   // the start lies off the cover: no link facing
        {&with_start, nullptr, 2.0f, 0.0f, false},
        {&link_only, &aside, 2.0f, 0.5f, true}, // no start: onto the from-cover
        {&link_only, nullptr, 4.0f, 0.0f, false},
    };
    for (const landing_case& c : cases) {
        // The link was pushed first, so its index is 0 in both paths. The return value says
        // whether to take the link's facing, and the position comes back through land.
        vec4f land{};
        EXPECT_EQ(ai_step_planned_motor::link_landing(*c.path, 0, c.cover, land), c.faces_link)
            << c.path->size() << " " << (c.cover ? c.cover->z : -1.0f);
        EXPECT_FLOAT_EQ(land.x, c.want_x);
        EXPECT_FLOAT_EQ(land.z, c.want_z);
    }
}

// ---- landing steps
// ------------------------------------------------------------------------------------------

TEST_F(step_fixture, theSameTimeStampReusesTheTargets) {
    walk_path({st_point(0.0f, 2.0f), st_point(0.0f, 6.0f)});
    m->mode = ai_step_planned_motor::walking;
    // Records stamped earlier than start_time are refused, so 0 lets every stamp used here
    // through.
    m->start_time = 0;
    step_record a = step(0.8f, 1000);
    ASSERT_TRUE(m->plan_step(pose(), a));
    // Both low flag bits are set once a step has its targets; a refused step leaves them clear.
    EXPECT_EQ(a.flags & 3u, 3u);
    EXPECT_EQ(m->planned_steps, 1u);
    // Without a replan: the same stamp gets the stored targets, another none.
    step_record b = step(1.5f, 1000);
    // This record asks for 1.5 m instead of 0.8 m. A fresh plan would land further on, so the
    // equal target proves that the stored one was handed back.
    ASSERT_TRUE(m->plan_step(pose(), b));
    EXPECT_EQ(m->planned_steps, 1u);
    EXPECT_FLOAT_EQ(b.target_pos.z, a.target_pos.z);
    // One millisecond of difference makes it another step, and without a replan request that gets
    // no targets.
    step_record other = step(0.8f, 1001);
    EXPECT_FALSE(m->plan_step(pose(), other));
    // With a replan asked, an origin that did not move reuses them too.
    m->flags |= ai_step_planned_motor::replan;
    step_record again = step(0.8f, 1000);
    EXPECT_TRUE(m->plan_step(pose(), again));
    EXPECT_EQ(m->planned_steps, 1u);
}

// An authored 0.1 m is raised to 0.57 and 5.0 is cut to 2.0. A length inside the bounds, such as
// 0.9, may be stretched by at most 0.02.
TEST_F(step_fixture, theStepLengthStaysBetweenItsBounds) {
    struct length_case {
        float authored, low, high;
    };
    for (const length_case l :
         {length_case{0.1f, 0.57f, 0.57f}, length_case{0.9f, 0.9f, 0.92f}, length_case{5.0f, 2.0f, 2.0f}}) {
        walk_path({st_point(0.0f, 3.0f), st_point(0.0f, 30.0f)});
        // Every case uses stamp 2000. The reset comes first so that the targets stored for the
        // previous length are not reused for this one.
        m->reset(false);
        m->mode = ai_step_planned_motor::walking;
        m->start_time = 0;
        step_record s = step(l.authored, 2000);
        ASSERT_TRUE(m->plan_step(pose(), s)) << l.authored;
        EXPECT_GE(m->step_length, l.low) << l.authored;
        EXPECT_LE(m->step_length, l.high) << l.authored;
        // The landing lies on the path (x = 0), ahead of the NPC.
        EXPECT_NEAR(s.target_pos.x, 0.0f, 1e-4f);
        EXPECT_GT(s.target_pos.z, 0.0f);
    }
}

TEST_F(step_fixture, stepsThatCannotBePlannedPlayUnwarped) {
    walk_path({st_point(0.0f, 3.0f)});
    // Keeps the time check out of the first two refusals, which are due to the missing flag and
    // the short step alone.
    m->start_time = 0;
    step_record no_request = step(0.8f, 10);
    no_request.flags = 0;
    EXPECT_FALSE(m->plan_step(pose(), no_request));
    // At 0.01 m the step counts as standing still and is refused, unlike the 0.1 m step of the
    // length test, which is lengthened.
    step_record still = step(0.01f, 11);
    EXPECT_FALSE(m->plan_step(pose(), still));
    // The stamp 12 lies before the start time 20, so the step is too old to plan.
    m->start_time = 20;
    step_record early = step(0.8f, 12);
    EXPECT_FALSE(m->plan_step(pose(), early));
    c.goal.waypoints.clear();
    // Stamp 30 is past the start time of 20, which leaves the empty path as the reason for this
    // refusal.
    step_record no_path = step(0.8f, 30);
    EXPECT_FALSE(m->plan_step(pose(), no_path));
    EXPECT_EQ(no_path.flags & 3u, 0u);
}

TEST_F(step_fixture, aStepAcrossACornerLandsOnTheNextLeg) {
    // From the origin up to (0, 1), then along x: a 1.5 m step ends on the second leg.
    walk_path({st_point(0.0f, 1.0f), st_point(4.0f, 1.0f)});
    m->mode = ai_step_planned_motor::walking;
    m->start_time = 0;
    // A straight step would end at z = 1.5, half a metre past the corner. The landing has to stay
    // at z = 1 and move along x instead.
    step_record s = step(1.5f, 3000);
    ASSERT_TRUE(m->plan_step(pose(), s));
    EXPECT_NEAR(s.target_pos.z, 1.0f, 1e-4f);
    EXPECT_GT(s.target_pos.x, 0.0f);
    EXPECT_EQ(m->wp_target, 1);
}

// ---- saved state
// --------------------------------------------------------------------------------------------

TEST_F(step_fixture, savedStateRoundTripsAndRefusesWhatItCannotHold) {
    walk_path({st_point(0.0f, 3.0f), st_point(0.0f, 8.0f)});
    struct save_case {
        uint8_t mode;
        // 49000 is a marker rather than a stored time: the loop replaces it with now - 1000,
        // because the clock moves on with every case. A wp of 0xFFFFFFFF becomes -1 in the motor's
        // signed field.
        uint32_t start, wp;
        uint8_t want_mode;
        uint32_t want_start;
        int32_t want_wp;
        uint32_t stored_start; // "start_time" as the save holds it
    };
    const save_case cases[] = {
        // 0 is stored as -2 (an age of 0 would read back as now) and comes back as 0
        {ai_step_planned_motor::walking, 0, 1, ai_step_planned_motor::walking, 0, 1, 0xFFFFFFFEu},
        {ai_step_planned_motor::stopping, 0xFFFFFFFFu, 0xFFFFFFFFu, ai_step_planned_motor::stopping,
         0xFFFFFFFFu, -1, 0xFFFFFFFFu},
        {ai_step_planned_motor::walking, 49000, 7, ai_step_planned_motor::walking, 0, -1,
         1000},                                                 // past the path
        {9, 49000, 0, ai_step_planned_motor::idle, 0, 0, 1000}, // unknown mode
    };
    for (const save_case& s : cases) {
        m->mode = s.mode;
        // A time in the past is kept as an age: it comes back as long before the loader's now.
        m->start_time = s.start == 49000 ? npc.now - 1000 : s.start;
        m->wp_target = int32_t(s.wp);
        m->cur_speed = 1.25f;
        m->flags = 0x41;
        m->pos_target = vec4f{1.0f, 2.0f, 3.0f, 0.0f};
        const std::vector<uint8_t> bytes =
            test_support::archive_bytes(0x11, [&](archive_stream& w) { m->save_state(w); });
        ASSERT_FALSE(bytes.empty());
        {
            // Reads the record by hand to see the stored form, so names and order have to follow
            // what save_state writes.
            ref_ptr<archive_stream> raw = test_support::archive_reader(bytes);
            ASSERT_TRUE(raw);
            vec3f p;
            vec4f q;
            uint32_t w = 0, fl = 0, st = 0;
            float f = 0.0f;
            uint8_t md = 0;
            io(*raw, "_pos_target", p);
            io(*raw, "_rot_target", q);
            io(*raw, "_wp_target", w);
            io(*raw, "_cur_speed", f);
            io(*raw, "_tgt_speed", f);
            io(*raw, "_cur_accel", f);
            io(*raw, "_mode", md);
            io(*raw, "_flags", io_flags(fl));
            // Read as a plain word, without the conversion from age to time, so a start one second
            // ago shows up as 1000.
            io(*raw, "start_time", st);
            ASSERT_FALSE(raw->failed());
            EXPECT_EQ(st, s.stored_start) << int(s.mode);
        }
        // Half a second passes between saving and loading. The expected start is worked out from
        // the new clock, so an absolute time in the save would come back 500 ms off.
        npc.now += 500;
        // A second motor starts with none of the saved values, but it shares the controller and so
        // its two-point path. That path is what makes the waypoint index 7 load as -1.
        ai_step_planned_motor back(&brain, &c);
        // Bound before loading, because turning an age back into a time needs the NPC's clock.
        back.bind(&npc);
        ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
        ASSERT_TRUE(r);
        ASSERT_TRUE(back.load_state(*r));
        EXPECT_EQ(back.mode, s.want_mode) << int(s.mode);
        EXPECT_EQ(back.wp_target, s.want_wp) << int(s.mode);
        EXPECT_EQ(back.flags, 0x41u);
        EXPECT_FLOAT_EQ(back.cur_speed, 1.25f);
        EXPECT_FLOAT_EQ(back.pos_target.z, 3.0f);
        const uint32_t want_start = s.start == 49000 ? npc.now - 1000 : s.want_start;
        EXPECT_EQ(back.start_time, want_start) << int(s.mode);
    }
}

TEST_F(step_fixture, flagsSavedAsAPlainWordLoad) {
    const uint32_t now = npc.now;
    const std::vector<uint8_t> bytes = test_support::archive_bytes(0x11, [&](archive_stream& w) {
        vec3f p{0.0f, 0.0f, 0.0f};
        vec4f q{0.0f, 0.0f, 0.0f, 1.0f};
        uint32_t wp = 0xFFFFFFFFu, fl = 0x22, st = 0, mst = 0;
        float f = 1.0f;
        uint8_t mode = ai_step_planned_motor::walking;
        io(w, "_pos_target", p);
        io(w, "_rot_target", q);
        io(w, "_wp_target", wp);
        io(w, "_cur_speed", f);
        io(w, "_tgt_speed", f);
        io(w, "_cur_accel", f);
        io(w, "_mode", mode);
        // Written as a bare 32-bit word, where the motor's own save goes through io_flags. Loading
        // has to accept both forms.
        io(w, "_flags", fl);
        io(w, "start_time", io_time_age(st, now));
        io(w, "mid_start_time", io_time_age(mst, now));
    });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    ASSERT_TRUE(m->load_state(*r));
    EXPECT_EQ(m->flags, 0x22u);
    // A cut record fails and keeps nothing half read.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
    ref_ptr<archive_stream> pr = test_support::archive_reader(cut);
    // The reader may already refuse the cut bytes, in which case there is no load left to check.
    if (pr) {
        EXPECT_FALSE(m->load_state(*pr));
    }
}

// ---- root motion
// ----------------------------------------------------------------------------------------------

TEST_F(step_fixture, rootMotionMovesTheNpcAndPlansItsStep) {
    walk_path({st_point(0.0f, 2.0f), st_point(0.0f, 6.0f)});
    m->mode = ai_step_planned_motor::walking;
    m->start_time = 0;
    // No source, or attached to a parent: nothing moves and the velocity is cleared.
    c.cur_vel = vec4f{1.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(c.auto_movement(100, weak_ref(), nullptr, 0x1));
    EXPECT_EQ(c.cur_vel.x, 0.0f);
    EXPECT_EQ(c.root_motion_speed(0.1f), 0.0f);
    npc.root_source = true;
    npc.sample.translation = vec3f{0.0f, 0.0f, 0.15f};
    // A slice of 0.15 m over 0.1 s makes 1.5 m/s.
    EXPECT_FLOAT_EQ(c.root_motion_speed(0.1f), 1.5f);
    npc.on_parent = true;
    EXPECT_EQ(c.root_motion_speed(0.1f), 0.0f);
    EXPECT_FALSE(c.auto_movement(100, weak_ref(), nullptr, 0x1));
    npc.on_parent = false;
    // No time, no motion, though the source has a slice to give.
    c.cur_vel = vec4f{1.0f, 0.0f, 0.0f, 0.0f};
    const vec3f still = npc.at;
    // The source and the path are ready at this point, so the zero duration alone causes the
    // refusal.
    EXPECT_FALSE(c.auto_movement(0, weak_ref(), nullptr, 0x1 | 0x2 | 0x4));
    EXPECT_EQ(npc.at.z, still.z);
    EXPECT_EQ(c.cur_vel.x, 1.0f) << "the velocity is not touched either";
    // A turned NPC walks its own forward: the slice is turned into the world.
    npc.yaw = 1.5707964f;
    step_record rec = step(0.8f, 700);
    // The sample points at the local record, so the flags set by planning can be read from rec
    // after the call.
    npc.sample.step = &rec;
    ASSERT_TRUE(c.auto_movement(100, weak_ref(), nullptr, 0x1));
    EXPECT_NEAR(npc.at.x, 0.15f, 1e-4f);
    EXPECT_NEAR(npc.at.z, 0.0f, 1e-4f);
    EXPECT_NEAR(c.cur_vel.x, 1.5f, 1e-3f);
    EXPECT_EQ(rec.flags & 3u, 3u);
    EXPECT_EQ(npc.warps, 1u);
    // The warp time is the end of the slice: the current clock plus the 100 ms just played.
    EXPECT_EQ(c.warp_time, npc.now + 100);
    // A step the graph holds by its event value is left alone.
    npc.graph_active = true;
    npc.sample.flags = 1;
    npc.sample.event_value = true;
    // The position is taken again because the NPC has moved since the earlier snapshot.
    const vec3f before = npc.at;
    EXPECT_FALSE(c.auto_movement(100, weak_ref(), nullptr, 0x1));
    EXPECT_EQ(npc.at.x, before.x);
}

TEST_F(step_fixture, aGroundStepKeepsTheYawWhenAskedAndPumpKindsPlayTheirStates) {
    npc.yaw = 0.5f;
    // A yaw of -1 keeps the current facing while the displacement still applies. The second call
    // passes 1.0, which is then taken as the new yaw.
    EXPECT_EQ(m->move_ground_step(vec4f{1.0f, 0.0f, 2.0f, 0.0f}, weak_ref(), -1.0f, 0, nullptr, 0.1f), 0);
    EXPECT_EQ(npc.yaw, 0.5f);
    EXPECT_EQ(npc.at.x, 1.0f);
    EXPECT_EQ(npc.at.z, 2.0f);
    EXPECT_EQ(m->move_ground_step(vec4f{1.0f, 0.0f, 2.0f, 0.0f}, weak_ref(), 1.0f, 0, nullptr, 0.1f), 0);
    EXPECT_EQ(npc.yaw, 1.0f);
    // The array only supplies distinct addresses. The delegates are compared and not invoked, so
    // its values are not read.
    int tags[3];
    const delegate blend(&tags[0], &tags[1]), start(&tags[1], &tags[2]), finish(&tags[2], &tags[0]);
    EXPECT_TRUE(c.play_pump_state(1, blend, start, finish));
    EXPECT_TRUE(c.play_pump_state(2, blend, start, finish));
    // Three copies of finish are passed on purpose: if the refused kind reached the NPC, they
    // would replace the recorded calls and the last check would fail.
    EXPECT_FALSE(c.play_pump_state(3, finish, finish, finish));
    EXPECT_EQ(npc.states, (std::vector<std::string>{"drezina_pump", "drezina_pump_ne_gonka"}));
    // The request is told the three calls in order; a refused kind hands none on.
    EXPECT_EQ(npc.calls, (std::vector<delegate>{blend, start, finish}));
}

// ---- cover links
// ----------------------------------------------------------------------------------------------

struct link_fixture : step_fixture {
    // The covers stand in a row along x, 2 m apart, so hops can be chained from a to b and from b
    // to c2.
    cover_record a, b, c2;
    weak_ref ref(cover_record& c) {
        weak_ref r;
        r.assign(c.get_weak_link());
        return r;
    }
    void SetUp() override {
        // The base setup has to run first, since it attaches the controller and fetches the motor
        // that the tests call.
        step_fixture::SetUp();
        a.position = vec3f{0.0f, 0.0f, 0.0f};
        b.position = vec3f{2.0f, 0.0f, 0.0f};
        c2.position = vec3f{4.0f, 0.0f, 0.0f};
    }
};

TEST_F(link_fixture, aLinkPointWithoutALinkIsNotJumped) {
    waypoint w = st_point(2.0f, 0.0f);
    w.movement_type = waypoint::link;
    // 0xFFFF marks a point without a link. The result is then 2 with no hop and no plan, while a
    // link index that cannot be resolved gives -3.
    w.link_idx = 0xFFFF;
    walk_path({w});
    EXPECT_EQ(m->start_link(0), 2);
    EXPECT_EQ(npc.hops, 0u);
    EXPECT_TRUE(c.link_plan.empty());
    // Without a map the link cannot be resolved: the move fails instead of jumping.
    c.goal.waypoints.back().link_idx = 0;
    EXPECT_EQ(m->start_link(0), -3);
    EXPECT_EQ(npc.hops, 0u);
}

// Correction needs three things together: more than 0.1 m to the target cover, time used by the
// hop, and a hop that is neither aborted nor an attack. With cover b at x = 2, an end at 1.85 is
// moved and one at 1.95 stays.
TEST_F(link_fixture, aHopThatEndsOffItsCoverIsPutOntoIt) {
    struct hop_case {
        float end_x;
        bool aborted, attack;
        uint32_t used;
        float want_x;
    };
    const hop_case cases[] = {
        {1.85f, false, false, 120, 2.0f},  // 0.15 m short: onto the cover
        {1.95f, false, false, 120, 1.95f}, // within 0.1 m: stays
        {1.85f, false, false, 0, 1.85f},   // no time used
        {1.85f, false, true, 120, 1.85f},  // an attack hop keeps its place
        {1.85f, true, false, 120, 1.85f},  // aborted: the hop stays planned and starts again
    };
    for (const hop_case& h : cases) {
        c.link_plan.assign(1, ai_animation::link_hop{ref(a), ref(b)});
        c.attack_mode = h.attack;
        npc.at = vec3f{h.end_x, 0.0f, 0.0f};
        npc.arrivals.clear();
        // 0 means the link goes on, as after an abort, and 1 means the last planned hop is
        // finished.
        EXPECT_EQ(m->link_hop_done(h.aborted, h.used), h.aborted ? 0 : 1) << h.end_x;
        EXPECT_EQ(c.link_plan.size(), h.aborted ? 1u : 0u);
        EXPECT_FLOAT_EQ(npc.at.x, h.want_x)
            << h.end_x << " " << h.aborted << " " << h.attack << " " << h.used;
        ASSERT_EQ(npc.arrivals.size(), 1u);
        // An aborted hop reports the cover it started from, a finished one the cover it was
        // heading for.
        EXPECT_EQ(npc.arrivals[0], h.aborted ? static_cast<const void*>(&a) : static_cast<const void*>(&b));
    }
    c.attack_mode = false;
}

TEST_F(link_fixture, theNextHopStartsOnlyWhenTheBrainLetsIt) {
    // The plan's current hop is its last element.
    c.link_plan = {ai_animation::link_hop{ref(b), ref(c2)}, ai_animation::link_hop{ref(a), ref(b)}};
    // Finishing a to b removes the last element and leaves b to c2 planned; the brain allows it,
    // so the link goes on with 0.
    EXPECT_EQ(m->link_hop_done(false, 0), 0);
    EXPECT_EQ(c.link_plan.size(), 1u);
    brain.hop_allowed = false;
    EXPECT_EQ(m->link_hop_done(false, 0), 1);
    EXPECT_TRUE(c.link_plan.empty());
}

TEST_F(link_fixture, hopsMoveByTheirEventsAndFailWithoutOne) {
    c.link_plan.assign(1, ai_animation::link_hop{ref(a), ref(b)});
    c.frame_time = 0.1f;
    npc.events.clear();
    // No event in the frame is a failure for a hop, -3, whereas an ordinary move answers the same
    // situation with 2.
    EXPECT_EQ(m->link_update(), -3);
    // An event inside the frame, the hop still playing: the frame is used and the plan holds.
    npc.motion_finished = false;
    // The event 30 ms before the end splits the 100 ms frame, and the one at now closes it, so no
    // frame time is left over.
    npc.events = {npc.now - 30, npc.now};
    EXPECT_EQ(m->link_update(), 0);
    EXPECT_EQ(c.frame_time, 0.0f);
    EXPECT_EQ(c.link_plan.size(), 1u);
    // The motion ends: the hop is done and so is the plan.
    npc.motion_finished = true;
    // The previous call used the whole frame, so it needs filling again before the hop can
    // advance.
    c.frame_time = 0.1f;
    EXPECT_EQ(m->link_update(), 1);
    EXPECT_TRUE(c.link_plan.empty());
}

TEST_F(link_fixture, leavingTheLinkPlaysDefaultUnlessTheBuiltInTaskIsDone) {
    struct end_case {
        bool builtin, completed;
        uint32_t want;
    };
    // The default motion is skipped when the built-in task is current and the path is completed;
    // either condition missing brings it back.
    for (const end_case e : {end_case{true, true, 0}, end_case{false, true, 1}, end_case{true, false, 1}}) {
        brain.builtin = e.builtin;
        if (e.completed)
            c.goal.set_path_completed();
        else
            c.goal.clear_path_completed();
        npc.default_motions = 0;
        m->link_end();
        EXPECT_EQ(npc.default_motions, e.want) << e.builtin << " " << e.completed;
    }
}

// ---- the human brain's motors
// ------------------------------------------------------------------------------

TEST(human_brain_motors, stepBasedEventsNestAndSwitchMotors) {
    st_npc npc;
    // This brain supplies both a ground motor and a step motor, where the stub brain has just the
    // one, so switching can be seen here.
    human_brain_unit brain;
    brain.movement.attach(&npc);
    ai_motor* ground = brain.movement.current_motor();
    ASSERT_NE(ground, nullptr);
    // The ground motor reaches as asked, the step motor to the planned step's 0.1 m at least.
    EXPECT_FLOAT_EQ(ground->reach_tolerance(0.0f), 0.0f);
    brain.on_movement_event(str_shared("step_based_start"));
    ai_motor* steps = brain.movement.current_motor();
    ASSERT_NE(steps, ground);
    EXPECT_GE(steps->reach_tolerance(0.0f), 0.1f);
    brain.on_movement_event(str_shared("step_based_start"));
    brain.on_movement_event(str_shared("step_based_stop"));
    // Two starts and one stop leave a count of 1, so the step motor stays current until the second
    // stop.
    EXPECT_EQ(brain.movement.current_motor(), steps);
    EXPECT_EQ(brain.step_based_motor, 1);
    brain.on_movement_event(str_shared("step_based_stop"));
    EXPECT_EQ(brain.movement.current_motor(), ground);
    // A stop without a start changes nothing.
    brain.on_movement_event(str_shared("step_based_stop"));
    // The count stays at 0 rather than going below it, so a later start still switches motors.
    EXPECT_EQ(brain.step_based_motor, 0);
    // Entering a ground walk on the ground motor, the idle step motor leaves the graph's heading
    // blend alone.
    waypoint w;
    // The point lies 45 degrees off the NPC's heading, so a heading blend would have something
    // other than 0 to write.
    w.pos = vec4f{3.0f, 0.0f, 3.0f, 0.0f};
    brain.movement.goal.waypoints.push_back(w);
    brain.movement.speed_average = 1.5f;
    // Set to 0 beforehand, so a write by the idle motor would show as a changed value.
    npc.slots[npc.ai_anim_param_index("move_yaw_deg")].set_fp32(0.0f);
    steps->on_mode_change(3, 0);
    EXPECT_EQ(npc.param("move_yaw_deg"), 0.0f);
    brain.movement.goal.waypoints.clear();
    brain.movement.detach();
}

} // namespace
