/*
 * Feeds timed samples of a character's state into a history and checks how they move and turn the
 * character, first through apply_net_actor_state and then through base_npc::update. A fake clock
 * sets the present, and the state applied is the one 50 ms earlier, so g_now decides between
 * interpolation and extrapolation. The state sets the target of the recording body, whose feet
 * position then draws the transform along, while the heading turns the transform and the body
 * angles. The last test checks net_heading_of on bare axes.
 */
#include "game/tests/scoped_net_clock.h"
#include "game/npc/actor/net_actor_state.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/console/console.h"
#include "core/math/matrix.h"
#include "testing/log_recorder.h"
#include "game/npc/npc_classes.h"
#include "physics/u_character/physics_character.h"

using net_interp::npc_state;

namespace {
// Stands in for the physics body and keeps the last move it was given. The move arrives at once:
// pos becomes the target, so get_feet_position reports a body that met no obstacle.
struct recording_body : iphysics_character {
    void set_moving_mode(uint8_t on) override { mode = on ? 1 : 0; }
    bool has_controller() const override { return controller; }
    void move_via(const vec3f& s, const vec3f& t, float d) override {
        ++moves;
        start = s;
        target = t;
        dt = d;
        pos = t;
    }
    vec3f get_feet_position() const override { return pos; }
    bool controller = true;
    // -1 means that set_moving_mode was never called, which keeps it apart from a call that
    // switched the mode off.
    int mode = -1, moves = 0;
    vec3f start{0, 0, 0}, target{0, 0, 0}, pos{0, 0, 0};
    float dt = 0;
};

uint32_t g_now = 0;
uint32_t fake_clock() {
    return g_now;
}

npc_state state_at(float x, float heading) {
    npc_state s{};
    s.position[0] = x;
    s.heading = heading;
    s.pitch = 0.25f;
    return s;
}

struct actor_fixture : ::testing::Test {
    void SetUp() override {
        // x grows by 100 in 100 ms, one unit per ms, so an expected x can be read straight from
        // the query time: 1050 gives 50.
        history.push_sample(state_at(0, 3.0f), 1000, 1000);
        history.push_sample(state_at(100, 3.0f), 1100, 1100);
        g_now = 1100; // the query at 1050 lies between the two samples
        // A yaw of -3 against a received heading of 3 puts the two on opposite sides of pi, where
        // the short way round matters.
        matrix::set_euler(transform, 0.0f, -3.0f, 0.0f);
        transform.m[3][0] = 10.0f;
        actor.history = &history;
        actor.flags = &flags;
        actor.body = &body;
        actor.body_angles = &body_angles;
        actor.head_angles = &head_angles;
    }
    float yaw() const {
        float a, b, c;
        matrix::get_euler(a, b, c, transform.m[0], transform.m[1], transform.m[2]);
        return b;
    }
    uint32_t apply(float dt) {
        return apply_net_actor_state(actor, dt, transform, previous, current, extrapolated);
    }

    // Members are built in order and destroyed in reverse, so the fake clock is in place before
    // the history exists and outlives it.
    scoped_net_clock clock_{&fake_clock};
    net_interpolator_of<npc_state> history{interp_kind::npc};
    uint32_t flags = 0;
    recording_body body;
    // The 9s are marks: an angle still at 9 was not written.
    vec3f body_angles{9, 9, 9}, head_angles{9, 9, 9};
    net_actor actor;
    matrix transform{};
    npc_state previous{}, current{};
    int extrapolated = -1;
};

TEST_F(actor_fixture, refusesWithoutHistoryTimeOrWhenAttachedAndKeepsNotDrivenOnes) {
    struct refuse_case {
        const char* what;
        bool no_history, attached, dead;
        uint32_t flags;
        float dt;
        // The result is not a sign of movement. The first four rows return 0, but a character
        // flagged as not driven returns 1 and is left just as untouched.
        uint32_t result;
    };
    for (const refuse_case& c :
         {refuse_case{"no history", true, false, false, 0, 0.1f, 0},
          refuse_case{"no time", false, false, false, 0, 0.9e-7f, 0},
          refuse_case{"attached", false, true, false, 0, 0.1f, 0},
          refuse_case{"dead", false, false, true, 0, 0.1f, 0},
          refuse_case{"not driven", false, false, false, npc_flag_not_driven, 0.1f, 1}}) {
        const matrix before = transform;
        // Each row sets every input again, so nothing from the row before stays behind.
        actor.history = c.no_history ? nullptr : &history;
        actor.attached = c.attached;
        actor.dead = c.dead;
        flags = c.flags;
        EXPECT_EQ(apply(c.dt), c.result) << c.what;
        EXPECT_EQ(std::memcmp(&before, &transform, sizeof transform), 0) << c.what;
        EXPECT_EQ(body.moves, 0) << c.what;
        EXPECT_EQ(body_angles.x, 9.0f) << c.what;
    }
}

TEST_F(actor_fixture, turnsTheShortWayAcrossPi) {
    ASSERT_EQ(apply(0.01f), 1u); // turns 30 x 0.01 of the difference
    // The plain difference is 3 - (-3) = 6; less a full turn it is about -0.283. Three tenths of
    // that take the yaw from -3 to about -3.085, past -pi, instead of up through 0.
    const float d = 6.0f - 6.2831853f;
    EXPECT_NEAR(yaw(), -3.0f + 0.3f * d, 1e-3f);
    EXPECT_NEAR(body_angles.y, yaw(), 1e-4f);
    EXPECT_NEAR(head_angles.x, 0.25f, 1e-3f) << "the head takes the received pitch";
    EXPECT_NEAR(transform.m[3][0], 10.0f + (50.0f - 10.0f) * 0.1f, 1e-3f) << "a tenth of the way";
}

TEST_F(actor_fixture, aTenthOfASecondMovesAndTurnsAllTheWay) {
    // The place closes at 10 and the heading at 30 times dt, which gives 1 and 3 here. The turn
    // has to stop at the whole difference, or it would swing past the heading.
    ASSERT_EQ(apply(0.1f), 1u);
    EXPECT_EQ(extrapolated, 0);
    EXPECT_NEAR(transform.m[3][0], 50.0f, 1e-3f);
    // The received heading comes out of the history quantised, so the expected value goes through
    // the same rounding.
    EXPECT_NEAR(yaw(), net_interp::quantise_angle(3.0f), 1e-3f);
    EXPECT_EQ(body.mode, 1) << "an interpolated state switches the controller on";
    EXPECT_FLOAT_EQ(body.dt, 0.1f);
}

TEST_F(actor_fixture, aHeadingOfPiComesOutAsMinusPi) {
    history.reset();
    // A single sample is enough, and with no neighbour to blend with, the heading comes from this
    // sample alone.
    history.push_sample(state_at(0, 3.14159265f), 1000, 1000);
    matrix::set_euler(transform, 0.0f, 0.0f, 0.0f);
    ASSERT_EQ(apply(0.1f), 1u);
    EXPECT_FLOAT_EQ(body_angles.y, -3.14159265f);
}

TEST_F(actor_fixture, theBodyStartsFromThePreviousStateOnlyWhenExtrapolated) {
    struct move_case {
        uint32_t now;
        int extrapolated;
        float start_x, target_x;
    };
    // At 1100 the query at 1050 lies between the samples, so start and target are both 50. At 1180
    // the query is 1130, 30 ms past the last sample: the body starts from 100 and aims at 130,
    // with the controller mode off.
    for (const move_case& c : {move_case{1100, 0, 50, 50}, move_case{1180, 1, 100, 130}}) {
        g_now = c.now;
        ASSERT_EQ(apply(0.1f), 1u);
        EXPECT_EQ(extrapolated, c.extrapolated) << c.now;
        EXPECT_NEAR(body.start.x, c.start_x, 1e-3f) << c.now;
        EXPECT_NEAR(body.target.x, c.target_x, 1e-3f) << c.now;
        EXPECT_EQ(body.mode, c.extrapolated ? 0 : 1) << c.now;
    }
    body.controller = false; // without a controller the character keeps its place
    // The query moves to 1051, where the history gives 51, while the transform stands near 130. A
    // move would therefore show at once.
    g_now = 1101;
    const float x = transform.m[3][0];
    ASSERT_EQ(apply(0.1f), 1u);
    EXPECT_EQ(transform.m[3][0], x);
}

// A character with the final layer's operations filled in the simplest way; it counts the base
// update that follows the network update.
struct remote_npc : base_npc {
    void write_net_state(archive_stream&, const vec3f&) override {}
    bool read_net_state(archive_stream&, const vec3f&, uint32_t) override { return true; }
    uint32_t class_update_mask(uint32_t) override { return 0; }
};

// The update of a character with an actor history is its network update: the elapsed ms become
// seconds clamped to [0.002, 1]; a character simulated here, or one whose history is of another
// kind, is not driven by it.
TEST(base_npc, theUpdateOfARemoteCharacterAppliesItsReplicatedState) {
    scoped_net_clock clock(&fake_clock);
    g_now = 1100;
    struct update_case {
        const char* what;
        int history; // 0 none, 1 actor, 2 player
        uint32_t elapsed_ms;
        bool driven;
        // The step in seconds the body must receive: 0 ms is raised to 0.002 and 5000 ms is cut to
        // 1.
        float dt;
    };
    for (const update_case& c :
         {update_case{"remote", 1, 100, true, 0.1f}, update_case{"no time passed", 1, 0, true, 0.002f},
          update_case{"a long stall", 1, 5000, true, 1.0f},
          update_case{"simulated here", 0, 100, false, 0.0f},
          update_case{"a player's history", 2, 100, false, 0.0f}}) {
        remote_npc npc;
        recording_body body;
        npc.ph_body = &body;
        npc.health = 1.0f;
        if (c.history == 1) {
            auto* h = new net_interpolator_of<npc_state>(interp_kind::npc);
            h->push_sample(state_at(0, 1.0f), 1000, 1000);
            h->push_sample(state_at(100, 1.0f), 1100, 1100);
            npc.net_interp = h;
        } else if (c.history == 2) {
            npc.net_interp = make_net_interpolator(net_kind::player);
            ASSERT_NE(npc.net_interp, nullptr);
        }
        matrix where = matrix::identity();
        npc.update(c.elapsed_ms, where);
        EXPECT_EQ(body.moves, c.driven ? 1 : 0) << c.what;
        if (c.driven) {
            EXPECT_FLOAT_EQ(body.dt, c.dt) << c.what;
            // The target depends on the clock and not on the elapsed time, so it is 50 in each
            // driven row.
            EXPECT_FLOAT_EQ(body.target.x, 50.0f) << c.what;
            EXPECT_NE(npc.body_angles.y, 0.0f) << c.what << ": turned towards the received heading";
            // Even the shortest step shows: 0.002 s at 10 per second covers 0.02 of the 50 units,
            // about 1.
            EXPECT_NE(where.m[3][0], 0.0f) << c.what << ": moved towards the body";
        } else {
            EXPECT_EQ(where.m[3][0], 0.0f) << c.what;
            EXPECT_EQ(npc.body_angles.y, 0.0f) << c.what;
        }
        // body is declared after npc and is destroyed first, so the link is cut before the
        // destructor of npc runs.
        npc.ph_body = nullptr;
    }
}

// A remote character's brain plays the host's brain words; with "net_log_actors 1" the first
// record it plays is told, with the task, part, alarm and enemy the host sent, once.
TEST(base_npc, aRemoteCharactersBrainTellsTheFirstHostRecordItPlays) {
    scoped_net_clock clock(&fake_clock);
    g_now = 1100;
    remote_npc npc;
    recording_body body;
    npc.ph_body = &body;
    npc.health = 1.0f;
    npc.name = str_shared("arena_npc_west_b");
    npc.make_brain<ai_brain_unit>(true);
    ASSERT_NE(npc.brain, nullptr);
    auto* h = new net_interpolator_of<npc_state>(interp_kind::npc);
    npc_state a = state_at(0, 1.0f), b = state_at(100, 1.0f);
    // Task 2, part 40, mental code 3 (danger), no enemy.
    for (npc_state* s : {&a, &b}) {
        // The task sits in the low bits and the part starts at bit 13: 2 + 40 x 8192 = 327682. In
        // the second word the mental code starts at bit 10. Both samples carry the same words, so
        // it does not matter which one the query picks.
        s->words[0] = 2u | (40u << 13);
        s->words[1] = 3u << 10;
    }
    h->push_sample(a, 1000, 1000);
    h->push_sample(b, 1100, 1100);
    npc.net_interp = h;
    console::instance()->execute_line("net_log_actors 1");
    // Recording starts after the switch is set, so the log holds only what the updates bring.
    test_support::log_recorder log;
    // Two updates play the same record; the second must stay silent for the count below to be 1.
    for (int i = 0; i < 2; ++i) {
        matrix where = matrix::identity();
        npc.update(50, where);
    }
    // The switch belongs to the shared console, so it is set back for the tests that follow.
    console::instance()->execute_line("net_log_actors 0");
    std::vector<std::string> told;
    for (const std::string& l : log.lines())
        if (l.rfind("* [net] actor arena_npc_west_b replays", 0) == 0) told.push_back(l);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(
        told[0],
        "* [net] actor arena_npc_west_b replays the host's brain: task 2, part 40, mental code 3, no enemy");
    npc.ph_body = nullptr;
}
} // namespace

#include "game/object/net_final.h"

namespace {

// Rows side, up, forward: the forward axis gives the heading, unless it stands vertical, when the
// side axis does.
TEST(net_heading, comesFromTheForwardAxisOrFromTheSideWhenForwardIsVertical) {
    struct row {
        const char* name;
        vec3f side, up, forward;
        float heading;
    } rows[] = {
        {"upright, facing +z", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.0f},
        {"upright, facing +x", {0, 0, -1}, {0, 1, 0}, {1, 0, 0}, 1.5707964f},
        {"forward straight up, side along -z", {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, 1.5707964f},
        // Judged by side and up, not by what forward keeps in x and z.
        {"side keeps 1.5e-6 of y: vertical", {1, 1.5e-6f, 0}, {0, 0, -1}, {1.5e-6f, 1, 0}, 0.0f},
        {"up keeps 3e-6 of y: not vertical", {0, 0, -1}, {-1, 3e-6f, 0}, {0, 1, 0}, 0.0f},
    };
    // The last two rows pin the limit between 1.5e-6 and 3e-6 of y. In the fourth, forward still
    // keeps a little x and would give pi/2, but the side gives 0. In the fifth, the side would
    // give pi/2, but forward is used and, with x and z both 0, gives 0.
    for (const row& r : rows) {
        matrix m = matrix::identity();
        const vec3f axes[3] = {r.side, r.up, r.forward};
        for (int i = 0; i < 3; ++i) {
            m.m[i][0] = axes[i].x;
            m.m[i][1] = axes[i].y;
            m.m[i][2] = axes[i].z;
        }
        EXPECT_NEAR(net_heading_of(m), r.heading, 1e-5f) << r.name;
    }
}

} // namespace
