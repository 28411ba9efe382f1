/*
 * Steps a character by hand and checks how far it went, which ground, falling or jumping state it
 * ended in, and what it reported about a landing. Two setups sit behind the tests: some swap the
 * fixture's controller manager for one that records the requested moves, the others use the
 * fixture's Bullet scene, mostly with a mesh floor. In the scene tests each step is followed by
 * the world's safe point, and the state is read after it. Landing results come back through out
 * pointers, which the caller may leave null.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/console/console_var.h"
#include "physics/tests/u_character/character_step_world.h"

extern console_var<float> ph_cct_mp_zone_near;
extern console_var<float> ph_cct_mp_zone_adder;

namespace {

using step_test::step_world;

// A controller that only records the moves it is asked for and goes where they say.
struct recording_controller final : NxController {
    explicit recording_controller(const cct_desc& d) : at(d.position), radius(d.radius), height(d.height) {}
    // The controller obeys in full, so no obstacle can shorten a sub-step and the sum of the
    // recorded moves is the distance covered. With answer left at 0 the caller's flags stay as
    // they were.
    void move(const vec3f& d, uint32_t, float, uint32_t& flags, float, const vec3f*) override {
        moves.push_back(d);
        at = at + d;
        flags |= answer;
    }
    void set_position(const vec3f& p) override {
        at = p;
        // Counting placements tells a teleport from a walk, since both end with the same position
        // in at.
        ++placed;
    }
    const vec3f& get_position() const override { return at; }
    px::rigid_dynamic* get_actor() const override { return nullptr; }
    void set_step_offset(float) override {}
    void set_interaction(uint32_t v) override { interaction = v; }
    uint32_t get_interaction() const override { return interaction; }
    void invalidate_cache() override {}
    bool teleport_pending() const override { return false; }
    void* get_user_data() const override { return nullptr; }
    void apply_pending_update() override {}
    void set_move_mode(uint32_t m) override { mode = m; }
    uint32_t get_move_mode() const override { return mode; }
    float get_radius() const override { return radius; }
    bool set_radius(float r) override { return (radius = r), true; }
    float get_height() const override { return height; }
    bool set_height(float h) override { return (height = h), true; }
    void set_callback(cct_callback*) override {}
    vec3f at;
    float radius, height;
    uint32_t interaction = 0, mode = 0, answer = 0;
    int placed = 0;
    std::vector<vec3f> moves;
};

struct recording_manager final : cct_manager {
    recording_manager() : cct_manager(nullptr) {}
    NxController* create_controller(px::scene*, const cct_desc& d, bool) override {
        // The controller belongs to whoever created it until release_controller deletes it; last
        // is a plain pointer and is stale after that.
        last = new recording_controller(d);
        return last;
    }
    void release_controller(NxController* c) override { delete c; }
    recording_controller* last = nullptr;
};

class character_move : public step_world {
  protected:
    // A character whose controller records its moves (no scene behind it).
    cnxph_character* recorded(recording_controller*& out) {
        // The swap has to come before spawn, because spawn activates the character through the
        // world's manager. Afterwards recorder.last is the controller of this character.
        world.manager = &recorder;
        cnxph_character* c = spawn({0, 0, 0});
        out = recorder.last;
        return c;
    }
    void TearDown() override {
        // The characters go while the recorder is still the world's manager, the one they were
        // spawned with. Then the scene's own manager is put back for the base teardown.
        made.clear();
        world.manager = manager;
        step_world::TearDown();
    }
    recording_manager recorder;
};

TEST_F(character_move, aLongMoveGoesInUnitSubStepsAndAVeryLongOneJumps) {
    struct row {
        float length;
        size_t moves;
    };
    // The number of moves is the length rounded up: 2.5 gives 3 moves of about 0.833 each, and 1.0
    // still fits in one. 10.0 is walked in 10 moves, while 10.5 is past the limit and gives one
    // placement with no move.
    for (const row r : {row{0.5f, 1}, row{1.0f, 1}, row{2.5f, 3}, row{10.0f, 10}, row{10.5f, 0}}) {
        SCOPED_TRACE(r.length);
        recording_controller* rc = nullptr;
        cnxph_character* c = recorded(rc);
        // Taken after the spawn, so that placements made during activation are not counted as the
        // teleport.
        const int placed = rc->placed;
        c->move_to_locked(&world, {r.length, 0, 0}, 0.1f, nullptr, nullptr, nullptr);
        ASSERT_EQ(rc->moves.size(), r.moves);
        // For the teleport row the list is empty, so the division by zero moves inside the loop is
        // not reached.
        for (const vec3f& m : rc->moves)
            EXPECT_NEAR(m.x, r.length / float(r.moves), 1e-5f);
        if (r.moves == 0) {
            EXPECT_EQ(rc->placed, placed + 1) << "teleported";
        }
        EXPECT_NEAR(c->get_feet_position().x, r.length, 1e-4f);
        // Drops the character so that the next row starts with a new one at the origin; rc must
        // not be used past this point.
        made.clear();
    }
}

TEST_F(character_move, aTargetWithinAMillimetreIsNoMove) {
    recording_controller* rc = nullptr;
    cnxph_character* c = recorded(rc);
    // The straight distance is about 0.00127, more than a millimetre, but each axis is off by less
    // than 0.001. The tolerance therefore holds per axis, and a check of the length against 0.001
    // would fail here.
    c->move_to_locked(&world, {0.0009f, 0, -0.0009f}, 0.1f, nullptr, nullptr, nullptr);
    EXPECT_TRUE(rc->moves.empty());
}

// The factor is (speed - min) / (max - min): 5.5 gives 0.5 / 10 = 0.05 and 15 gives 1. It may
// exceed 1 but stops at 10, where 200 would give 19.5. Speeds under the minimum give 0, and so
// does 5.0005, whose plain result of 0.00005 is outside the tolerance, so a tiny excess has to be
// dropped.
TEST_F(character_move, crashFactorFromTheFallSpeed) {
    struct row {
        float speed, factor;
    };
    // min 5, max 15
    for (const row r :
         {row{5.0005f, 0.0f}, row{4.0f, 0.0f}, row{5.5f, 0.05f}, row{15.0f, 1.0f}, row{200.0f, 10.0f}}) {
        SCOPED_TRACE(r.speed);
        EXPECT_NEAR(crash_factor(r.speed, 5.0f, 15.0f), r.factor, 1e-5f);
    }
}

// Walks off nothing: a character standing in the air falls, lands on the floor, and hears of it
// once, with a hit of type 2 when the fall was hard.
TEST_F(character_move, aFallFromTheLedgeLandsOnceAndHurts) {
    floor();
    cnxph_character* c = spawn({0, 6, 0});
    bool landed = false, ever_falling = false;
    float fall = 0.0f;
    character_hit hit;
    int landings = 0;
    for (int i = 0; i < 60; ++i) {
        // Cleared before each step, so a landing reported earlier is not counted again. fall and
        // hit are not cleared, because the checks after the loop need what the landing step wrote.
        landed = false;
        walk(c, {0, 0, 0}, 0.05f, 0.0f, &landed, &fall, &hit);
        ever_falling |= c->env() == character_env_falling;
        if (landed) ++landings;
    }
    EXPECT_TRUE(ever_falling);
    EXPECT_EQ(landings, 1);
    EXPECT_EQ(c->env(), character_env_ground);
    EXPECT_LT(c->get_feet_position().y, 0.05f);
    // At 5.1 the factor is already 0.01 with the limits 5 and 15, so the fall is hard enough for
    // the hit checked next.
    EXPECT_GT(fall, 5.1f);
    EXPECT_EQ(hit.type, character_hit_fall);
    EXPECT_NEAR(hit.power, crash_factor(fall, 5.0f, 15.0f), 1e-5f);
    EXPECT_EQ(hit.bone, 0xFFFF);
}

TEST_F(character_move, aSoftLandingGivesNoHit) {
    floor();
    // Spawned characters point to the fixture's params, so these limits apply to them. A drop from
    // 3 stays far below a speed of 50 and the landing must leave the hit's type at 0.
    params.crash_vel_min = 50.0f;
    params.crash_vel_max = 60.0f;
    cnxph_character* c = spawn({0, 3, 0});
    character_hit hit;
    bool landed_any = false;
    for (int i = 0; i < 40; ++i) {
        bool landed = false;
        walk(c, {0, 0, 0}, 0.05f, 0.0f, &landed, nullptr, &hit);
        landed_any |= landed;
    }
    EXPECT_TRUE(landed_any);
    EXPECT_EQ(hit.type, 0);
}

TEST_F(character_move, aStepOfNoTimeOnlyChecksTheLanding) {
    floor();
    cnxph_character* c = spawn({0, 3, 0});
    // Stops right after the step that touches down. The landed pointer is null in these steps, so
    // the landing has happened but nobody has been told of it yet.
    for (int i = 0; i < 40 && !(c->env() == character_env_ground && c->old_env() == character_env_falling);
         ++i)
        c->move_velocity_locked(&world, {0, 0, 0}, 0.0f, 0.05f, 0, nullptr, nullptr, nullptr),
            world.safe_point();
    ASSERT_EQ(c->old_env(), character_env_falling);
    const vec3f at = c->get_feet_position();
    bool landed = false;
    // The velocity of 3 over no time must not shift the character, yet the pending landing is
    // still handed out.
    walk(c, {3, 0, 0}, 0.0f, 0.0f, &landed);
    EXPECT_TRUE(landed);
    EXPECT_FLOAT_EQ(c->get_feet_position().x, at.x) << "no move in no time";
    landed = false;
    walk(c, {3, 0, 0}, 0.0f, 0.0f, &landed);
    EXPECT_FALSE(landed) << "a landing is heard once";
}

TEST_F(character_move, aJumpRisesUnlessTheGroundSlides) {
    floor();
    cnxph_character* c = spawn({0, 0, 0});
    walk(c, {0, 0, 0}, 0.05f);
    walk(c, {0, 0, 0}, 0.05f, 5.0f);
    EXPECT_EQ(c->env(), character_env_jumping);
    EXPECT_GT(c->get_feet_position().y, 0.1f);

    cnxph_character* d = spawn({5, 0, 0});
    walk(d, {0, 0, 0}, 0.05f);
    // Set by hand after the settling step; the jump that follows is the same as the first
    // character's, so the sliding state is what refuses it.
    d->contact()->slide_state = slide_sliding;
    EXPECT_FALSE(d->has_clear_contact());
    walk(d, {0, 0, 0}, 0.05f, 5.0f);
    EXPECT_NE(d->env(), character_env_jumping);
    EXPECT_LT(d->get_feet_position().y, 0.05f);
}

TEST_F(character_move, aJumpUnderALowCeilingIsRefused) {
    floor();
    mesh_builder m;
    // The underside is at 1.85 - 0.05 = 1.80, exactly the top of the standing box (centre 0.9,
    // half height 0.9), so there is no room to rise.
    m.box({0, 1.85f, 0}, {2, 0.05f, 2});
    add_mesh(m);
    cnxph_character* c = spawn({0, 0, 0});
    walk(c, {0, 0, 0}, 0.05f);
    walk(c, {0, 0, 0}, 0.05f, 5.0f);
    EXPECT_LT(c->get_feet_position().y, 0.05f);
}

TEST_F(character_move, anNpcWalkingOffALedgeStaysOnTheGround) {
    floor();
    // With a level present, a character whose owner is not the level's player keeps the ground
    // state even in mid-air. The tests that leave level false see such characters fall.
    hosts.level = true;
    step_test::entity player;
    hosts.player = &player;
    cnxph_character* c = spawn({0, 5, 0});
    for (int i = 0; i < 30; ++i) {
        walk(c, {0, 0, 0}, 0.05f);
        EXPECT_EQ(c->env(), character_env_ground);
    }
    // The level's player does change state.
    cnxph_character* p = spawn({3, 5, 0}, 0, &player);
    bool fell = false;
    for (int i = 0; i < 30; ++i) {
        walk(p, {0, 0, 0}, 0.05f);
        fell |= p->env() == character_env_falling;
    }
    EXPECT_TRUE(fell);
}

TEST_F(character_move, walkingOnTheFloorKeepsTheGroundState) {
    floor();
    cnxph_character* c = spawn({0, 0, 0});
    for (int i = 0; i < 20; ++i)
        walk(c, {2, 0, 0}, 0.05f);
    EXPECT_EQ(c->env(), character_env_ground);
    // 20 steps of 0.05 at speed 2 cover 2.0.
    EXPECT_NEAR(c->get_feet_position().x, 2.0f, 0.05f);
    EXPECT_NEAR(c->get_feet_position().y, 0.0f, 0.03f);
    EXPECT_NEAR(c->get_last_velocity().x, 2.0f, 0.05f);
}

TEST_F(character_move, theSteeringZoneVariables) {
    // Reads the declared defaults and bounds, not the current values, so a changed setting does
    // not disturb the test.
    EXPECT_FLOAT_EQ(ph_cct_mp_zone_near.default_value(), 0.28f);
    EXPECT_FLOAT_EQ(ph_cct_mp_zone_adder.default_value(), 0.2f);
    EXPECT_FLOAT_EQ(ph_cct_mp_zone_near.max(), 2.0f);
    EXPECT_FLOAT_EQ(ph_cct_mp_zone_adder.max(), 1.0f);
    EXPECT_FLOAT_EQ(ph_cct_mp_zone_near.min(), 0.0f);
}

// Steering round other players looks back along the walk, and only in a multiplayer session.
TEST_F(character_move, onlyAMultiplayerWalkSteersRoundAnotherPlayer) {
    floor();
    for (const bool mp : {false, true}) {
        SCOPED_TRACE(mp);
        hosts.mp = mp;
        // This character stands behind the walker, 0.8 back along x and 0.2 to the side. It is not
        // in the way, so a shorter walk can come only from the steering.
        cnxph_character* other = spawn({-0.5f, 0, 0.2f});
        cnxph_character* c = spawn({0.3f, 0, 0});
        walk(c, {0, 0, 0}, 0.05f);
        const vec3f at = c->get_feet_position();
        // Unhindered, speed 2 over 0.1 covers 0.2; the steered walk must lose more than 0.01 of
        // that.
        walk(c, {2, 0, 0}, 0.1f);
        const float moved = c->get_feet_position().x - at.x;
        if (mp)
            EXPECT_LT(moved, 0.19f);
        else
            EXPECT_NEAR(moved, 0.2f, 1e-3f);
        (void)other;
        // Both characters go before the next pass, which spawns its pair at the same places.
        made.clear();
    }
}

} // namespace
