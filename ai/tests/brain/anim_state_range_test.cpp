// A thinking brain's animation: the mode held in its range and following the mental state, the
// state switch, turning in place, and the cover parameters its graph reads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ai/brain/ai_brain_unit.h"
#include "ai/covers/cover_table.h"
#include "ai/navigation/ai_npc.h"
#include "core/compression/half.h"
#include "core/refs/ref_counted.h"

namespace anim_range_test {

// A single brain is attached to a stub NPC whose answers are plain fields, so each case sets a
// field, calls the brain, then reads the brain's state or what the stub recorded. The mode, state
// and turn tests need no cover. The cover tests bind one record at the origin facing +z and move
// the NPC or its enemy around it. The brain keeps its state between the rows of a table, so a row
// that depends on a start value sets it first.
struct body : ref_object {};

struct poser final : ai_npc {
    vec3f at{0.0f, 0.0f, 0.0f}, facing{0.0f, 0.0f, 1.0f};
    bool scripted = false;
    body self;
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override {
        weak_ref r;
        r.set_object(const_cast<body*>(&self));
        return r;
    }
    vec3f ai_npc_position() const override { return at; }
    vec3f ai_facing() const override { return facing; }
    uint32_t ai_clock_ms() const override { return 1000; }
    bool ai_scripted() const override { return scripted; }
    // Its graph: a "turn_yaw" parameter and a "turn" state when it has them.
    bool has_turn_yaw = true, has_turn = true;
    float turn_yaw = 0.0f;
    // The answer 0xFFFF stands for a name the graph lacks; clearing has_turn_yaw makes that the
    // answer for "turn_yaw" as well.
    uint16_t ai_anim_param_index(const char* name) const override {
        return has_turn_yaw && name && std::string(name) == "turn_yaw" ? 3 : 0xFFFF;
    }
    // A refused write leaves turn_yaw as it was, so a test that zeroed it can tell that nothing
    // arrived.
    bool ai_set_anim_param(const str_shared& name, float value) override {
        if (!has_turn_yaw || name != str_shared("turn_yaw")) return false;
        turn_yaw = value;
        return true;
    }
    bool ai_can_play_state(const char* name) const override {
        return has_turn && name && std::string(name) == "turn";
    }
};

struct anim_state_range : ::testing::Test {
    poser npc;
    ai_brain_unit brain;
    cover_record cover;
    void SetUp() override {
        brain.attach(&npc);
        cover.id = 7;
        cover.position = vec3f{0.0f, 0.0f, 0.0f};
        cover.direction = normal16_pack(0.0f, 0.0f, 1.0f);
    }
    // Members are destroyed in reverse order, the cover record before the brain, so the brain's
    // link to it has to be dropped here first.
    void TearDown() override { brain.cover.reset(); }
    void hold_cover() { cover_link_bind(brain.cover, &cover); }
};

TEST_F(anim_state_range, theModeStaysInsideItsRange) {
    // A minimum of 0xFF frees the mode even when a maximum is given: 0xFF with 1 lets 2 through.
    // When the two cross, the minimum wins, so with 2 and 1 both 0 and 1 become 2.
    struct row {
        uint8_t min, max, asked, mode;
    } rows[] = {{1, 0xFF, 0, 1}, {1, 0xFF, 2, 2}, {0xFF, 1, 2, 2},   {2, 1, 0, 2},
                {2, 1, 1, 2},    {0, 1, 2, 1},    {0xFF, 0xFF, 2, 2}};
    for (const row& r : rows) {
        brain.set_anim_state_range(r.min, r.max);
        brain.set_anim_state_value(r.asked);
        EXPECT_EQ(brain.anim_state, r.mode) << int(r.min) << " " << int(r.max) << " " << int(r.asked);
    }
    // The range is opened first so that 0 can be stored at all; narrowing it to 1..2 must then
    // lift the mode to 1 with no new value asked for.
    brain.set_anim_state_range(0xFF, 0xFF);
    brain.set_anim_state_value(0);
    brain.set_anim_state_range(1, 2);
    EXPECT_EQ(brain.anim_state, 1) << "a new range holds the present mode to it";
}

TEST_F(anim_state_range, theModeFollowsTheMentalStateUnlessScriptsDriveTheNpc) {
    // The disturbed row comes right after danger, which left 2, so its 0 has to be written and
    // cannot be a leftover.
    struct row {
        uint8_t mental, mode;
    } rows[] = {{base_brain_unit::mental_free, 0},   {base_brain_unit::mental_light_alert, 0},
                {base_brain_unit::mental_alert, 1},  {base_brain_unit::mental_uber_alert, 1},
                {base_brain_unit::mental_danger, 2}, {base_brain_unit::mental_disturbed, 0}};
    for (const row& r : rows) {
        brain.mental_state = r.mental;
        brain.follow_mental_state();
        EXPECT_EQ(brain.anim_state, r.mode) << int(r.mental);
    }
    // Mode 1 is set by hand before the state 77, so a fallback to 0 or 2 would show.
    brain.anim_state = 1;
    brain.mental_state = 77;
    brain.follow_mental_state();
    EXPECT_EQ(brain.anim_state, 1) << "an unknown state changes nothing";
    // Danger would give mode 2, so a mode still at 1 shows that the scripted check comes before
    // the mapping.
    npc.scripted = true;
    brain.mental_state = base_brain_unit::mental_danger;
    brain.follow_mental_state();
    EXPECT_EQ(brain.anim_state, 1) << "a scripted NPC keeps its script's mode";
}

TEST_F(anim_state_range, theSameStateUnforcedLeavesTheTargetAlone) {
    const str_shared idle("idle"), crouch("crouch");
    // Current and target start apart, so a write to the target is visible. Asking for the current
    // state unforced succeeds without touching the target, forcing it rewrites the target, and a
    // different state sets both even unforced.
    brain.cur_action = idle;
    brain.target_action = crouch;
    EXPECT_TRUE(brain.set_anim_state_named(idle, false));
    EXPECT_EQ(brain.target_action, crouch);
    EXPECT_TRUE(brain.set_anim_state_named(idle, true));
    EXPECT_EQ(brain.target_action, idle);
    EXPECT_TRUE(brain.set_anim_state_named(crouch, false));
    EXPECT_EQ(brain.cur_action, crouch);
    EXPECT_EQ(brain.target_action, crouch);
}

TEST_F(anim_state_range, aTurnInPlaceWaitsForTheWalkToEnd) {
    brain.can_turn_body = true;
    // With goal type 4 the turn is refused and leaves no turning flag behind; the same angle is
    // accepted once the type is 0.
    brain.movement.goal.type = 4;
    EXPECT_FALSE(brain.turn_in_place(1.0f));
    EXPECT_EQ(brain.mem_flags & base_brain_unit::mem_turning, 0u);
    brain.movement.goal.type = 0;
    EXPECT_TRUE(brain.turn_in_place(1.0f));
    EXPECT_NE(brain.mem_flags & base_brain_unit::mem_turning, 0u);
    brain.can_turn_body = false;
    // The flag left by the accepted turn is cleared, so the refusal cannot come from a turn
    // already under way.
    brain.mem_flags = 0;
    EXPECT_FALSE(brain.turn_in_place(1.0f)) << "a body that may not turn";
}

// A turn the graph plays: only with its "turn_yaw" and "turn" state, only from 20 degrees; its end
// takes the brain back to idle from its turn state, not from another one.
TEST_F(anim_state_range, aGraphTurnStartsFromTwentyDegreesAndEndsInIdle) {
    struct turn_case {
        const char* name;
        bool yaw_param, turn_state;
        float angle;
        // The two results are separate because a small angle is answered with true although no
        // turn starts; false means that the graph lacks the parameter or the state. Twenty degrees
        // is 0.34907 rad, so 0.349 falls just short, while -0.4 rad, about -22.9 degrees, passes
        // by its size.
        bool answer, turning;
    };
    const turn_case cases[] = {
        {"left", true, true, 1.0f, true, true},          {"right", true, true, -0.4f, true, true},
        {"small", true, true, 0.2f, true, false},        {"justBelow", true, true, 0.349f, true, false},
        {"noYawParam", false, true, 1.0f, false, false}, {"noTurnState", true, false, 1.0f, false, false},
    };
    const str_shared idle("idle"), turn("turn"), aim("aim");
    for (const turn_case& k : cases) {
        npc.has_turn_yaw = k.yaw_param;
        npc.has_turn = k.turn_state;
        npc.turn_yaw = 0.0f;
        brain.mem_flags = 0;
        brain.cur_action = brain.target_action = idle;
        EXPECT_EQ(brain.start_turn(k.angle), k.answer) << k.name;
        EXPECT_EQ((brain.mem_flags & base_brain_unit::mem_turning) != 0, k.turning) << k.name;
        EXPECT_EQ(brain.cur_action, k.turning ? turn : idle) << k.name;
        EXPECT_EQ(brain.target_action, k.turning ? turn : idle) << k.name;
        // The angle goes in as radians and reaches the graph in degrees: 1.0 becomes 57.296. A
        // turn that does not start must not write the parameter, which was zeroed for each case.
        EXPECT_NEAR(npc.turn_yaw, k.turning ? k.angle * 57.29578f : 0.0f, 0.01f) << k.name;
        // This also runs for the cases that never turned, where it must leave idle alone.
        brain.end_turn();
        EXPECT_EQ(brain.mem_flags & base_brain_unit::mem_turning, 0u) << k.name;
        EXPECT_EQ(brain.cur_action, idle) << k.name;
    }
    brain.cur_action = aim;
    brain.end_turn();
    EXPECT_EQ(brain.cur_action, aim) << "only the turn state goes back to idle";
}

TEST_F(anim_state_range, coverParametersWithoutACoverAndBesideOne) {
    // Without a cover the angles are 0 and the three distances are 20, so a reader of these values
    // gets a far cover and not one at distance zero.
    ai_brain_unit::cover_anim_values v = brain.cover_anim_params(0.0f);
    EXPECT_EQ(v.cover_to_enemy_yaw, 0.0f);
    EXPECT_EQ(v.cover_to_enemy_pitch, 0.0f);
    EXPECT_EQ(v.me_to_cover_yaw, 0.0f);
    EXPECT_EQ(v.cover_travel_dist, 20.0f);
    EXPECT_EQ(v.cover_to_me_dist, 20.0f);
    EXPECT_EQ(v.cover_to_me_dist_entering, 20.0f);

    hold_cover();
    // Half a metre from the cover the plain distance is still 0.5, but the entering distance drops
    // to 0.001. At 3 m, with 2 passed in, the entering distance is the real one.
    npc.at = vec3f{0.0f, 0.0f, -0.5f};
    v = brain.cover_anim_params(0.0f);
    EXPECT_NEAR(v.cover_to_me_dist, 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(v.cover_to_me_dist_entering, 0.001f) << "arrived";
    npc.at = vec3f{0.0f, 0.0f, -3.0f};
    v = brain.cover_anim_params(2.0f);
    EXPECT_NEAR(v.cover_to_me_dist_entering, 3.0f, 1e-5f) << "still on its way in";
}

TEST_F(anim_state_range, facingAwayFromTheCoverTurnsToTheEndOfTheSideTheNpcStandsOn) {
    hold_cover();
    constexpr float deg = 3.14159265f / 180.0f;
    // A yaw of 120 degrees is kept at x -1, but at x 1 it becomes -174.27, which is a half turn
    // less 0.1 rad, on the negative side. The -120 rows mirror this. At 60 degrees the NPC is not
    // facing away, so the yaw stays 60 although x is 1.
    struct row {
        float facing_deg, x, expected;
    } rows[] = {{120.0f, -1.0f, 120.0f},
                {120.0f, 1.0f, -174.27042f},
                {-120.0f, 1.0f, -120.0f},
                {-120.0f, -1.0f, 174.27042f},
                {60.0f, 1.0f, 60.0f}};
    for (const row& r : rows) {
        npc.at = vec3f{r.x, 0.0f, -2.0f};
        // Yaw runs from +z towards +x, so 120 degrees gives about (0.866, 0, -0.5).
        npc.facing = vec3f{std::sin(r.facing_deg * deg), 0.0f, std::cos(r.facing_deg * deg)};
        EXPECT_NEAR(brain.cover_anim_params(0.0f).me_to_cover_yaw, r.expected, 0.01f)
            << r.facing_deg << " at x " << r.x;
    }
}

TEST_F(anim_state_range, theEnemyAnglesAreTakenFromTheCoversFacing) {
    hold_cover();
    body foe;
    brain.enemy.set_object(&foe);
    // Seen from the origin along +z, equal x and z make 45 degrees of yaw, and equal heights make
    // no pitch.
    brain.enemy_pos = vec3f{5.0f, 0.0f, 5.0f};
    const ai_brain_unit::cover_anim_values v = brain.cover_anim_params(0.0f);
    EXPECT_NEAR(v.cover_to_enemy_yaw, 45.0f, 0.01f);
    EXPECT_NEAR(v.cover_to_enemy_pitch, 0.0f, 0.01f);
    // The brain outlives the local foe, so its reference is dropped while the foe still exists.
    brain.enemy.reset();
}

} // namespace anim_range_test
