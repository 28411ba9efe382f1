/*
 * Checks how a character changes its collision box, frees itself from geometry, climbs a ladder
 * and answers rays. The fixture adds a ceiling slab to the step world, and the tests place solids
 * around a spawned character, call it directly and read its feet, box and environment back.
 * Nothing simulates on its own here, so a solid must be in the scene before the call whose answer
 * depends on it.
 */
#include <gtest/gtest.h>

#include "core/math/engine_random.h"
#include "physics/tests/u_character/character_step_world.h"

namespace {

using step_test::step_world;

class character_boxes : public step_world {
  protected:
    // A solid slab whose underside is at height y.
    void ceiling(float y, float x = 0.0f) {
        // The slab is 0.1 thick and placed by its centre, so ceiling(1.5) puts the centre at 1.55
        // and the underside at exactly 1.5.
        add_static(shape(px::geometry::make_box({1.0f, 0.05f, 1.0f})), {x, y + 0.05f, 0});
    }
};

TEST_F(character_boxes, standingUpNeedsHeadroomCrouchingNever) {
    floor();
    ceiling(1.5f); // box 0 stands 1.8 tall, box 1 1.2
    cnxph_character* c = spawn({0, 0, 0});
    ASSERT_TRUE(c->set_box(1, false)) << "crouching is never refused";
    EXPECT_EQ(c->cur_box(), 1u);
    EXPECT_NEAR(c->get_feet_position().y, 0.0f, 1e-4f) << "the feet stay";
    // This is the cylinder without its caps: 1.2 of standing height less two radii of 0.3 leaves
    // 0.6.
    EXPECT_NEAR(c->controller()->get_height(), 0.6f, 1e-5f);
    EXPECT_FALSE(c->set_box(0, false));
    EXPECT_EQ(c->cur_box(), 1u);
    EXPECT_FALSE(c->can_stand());
    EXPECT_TRUE(c->set_box(2, false));
    // The same slab refused box 0 just above, so the second argument is what overrides the
    // headroom test.
    EXPECT_TRUE(c->set_box(0, true)) << "forced";
    EXPECT_EQ(c->cur_box(), 0u);
}

TEST_F(character_boxes, theCurrentBoxIsReselectedOnlyWithRoomAboveTheFeet) {
    floor();
    cnxph_character* c = spawn({0, 0, 0});
    EXPECT_TRUE(c->set_box(0, false));
    // The underside at 1.7 cuts into the 1.8 box already in use, so asking for that box again
    // fails too, while 1.2 still fits.
    ceiling(1.7f);
    EXPECT_FALSE(c->set_box(0, false));
    EXPECT_TRUE(c->set_box(1, false));
}

// What holds a character that wants to stand up: heavy, kinematic and static things, not a light
// loose body.
TEST_F(character_boxes, onlyHeavyOrFixedThingsTakeTheHeadroom) {
    floor();
    struct row {
        const char* what;
        int kind; // 0 static, 1 dynamic, 2 kinematic
        float mass;
        bool blocks;
    };
    // The kinematic row weighs just 10, so its refusal comes from being kinematic and not from its
    // mass.
    const row rows[] = {{"mass 50", 1, 50, false},
                        {"mass 150", 1, 150, true},
                        {"kinematic", 2, 10, true},
                        {"static", 0, 0, true}};
    float x = 0.0f;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        cnxph_character* c = spawn({x, 0, 0});
        ASSERT_TRUE(c->set_box(1, false));
        // The obstacle spans heights 1.45 to 1.55, above the crouched 1.2 and inside the standing
        // 1.8.
        px::shape* s = shape(px::geometry::make_box({0.3f, 0.05f, 0.3f}));
        if (r.kind == 0)
            add_static(s, {x, 1.5f, 0});
        else
            add_body(s, {x, 1.5f, 0}, r.mass, r.kind == 2);
        EXPECT_EQ(c->set_box(0, false), !r.blocks);
        // Earlier rows stay in the scene, so the spacing keeps their solids out of this row's
        // headroom.
        x += 5.0f;
    }
}

// Characters in the air here: the floor under the feet would touch the unraised capsule.
TEST_F(character_boxes, unstickLeavesAFreeCharacterAndABuriedOneInPlace) {
    cnxph_character* free_one = spawn({0, 0, 0});
    ASSERT_FALSE(free_one->overlaps(0, 0, 0, 0x403, {0, 0, 0}));
    free_one->request_reposition();
    free_one->apply_reposition();
    EXPECT_FLOAT_EQ(free_one->get_feet_position().x, 0.0f);
    EXPECT_FLOAT_EQ(free_one->get_feet_position().z, 0.0f);
    EXPECT_EQ(free_one->flags() & character_reposition_pending, 0u);

    // The block fills x from 8 to 12 and y from -1 to 3, far more than a small sideways shift
    // could leave.
    add_static(shape(px::geometry::make_box({2, 2, 2})), {10, 1, 0});
    cnxph_character* buried = spawn({10, 0, 0});
    buried->request_reposition();
    buried->apply_reposition();
    EXPECT_FLOAT_EQ(buried->get_feet_position().x, 10.0f) << "five tries failed: it stays";
    EXPECT_FLOAT_EQ(buried->get_feet_position().y, 0.0f);
}

TEST_F(character_boxes, unstickFindsAFreeSpotNearAWall) {
    // A wall whose face is 0.1 into the capsule from +x.
    add_static(shape(px::geometry::make_box({0.5f, 2, 2})), {0.7f, 2, 0});
    cnxph_character* c = spawn({0, 0, 0});
    ASSERT_TRUE(c->overlaps(0, 0, 0, 0x403, {0, 0, 0}));
    // Fixes the engine's random sequence before the search, so that draws from it repeat from run
    // to run.
    engine_random_seed(1);
    c->request_reposition();
    c->apply_reposition();
    const vec3f at = c->get_feet_position();
    EXPECT_FALSE(c->overlaps(0, 0, 0, 0x403, {0, 0, 0})) << at.x;
    // The face is at x = 0.2 and the radius is 0.3, so the capsule is clear from -0.1 down; the
    // lower bound keeps the shift small.
    EXPECT_LE(at.x, -0.1f + 1e-4f);
    EXPECT_GE(at.x, -0.25f);
}

TEST_F(character_boxes, aLadderIsClimbedFreelyAndLeftOnTheGround) {
    floor();
    cnxph_character* c = spawn({0, 0, 0});
    step_test::entity ladder;
    c->attach_ladder(&ladder);
    EXPECT_EQ(c->env(), character_env_ladder);
    EXPECT_EQ(c->get_moving_mode(), 1);
    walk(c, {0, 2, 0}, 0.1f);
    // A speed of 2 for 0.1 gives the full 0.2, so no gravity was taken from the climb.
    EXPECT_NEAR(c->get_feet_position().y, 0.2f, 1e-4f);
    EXPECT_EQ(c->env(), character_env_ladder);
    EXPECT_FLOAT_EQ(c->fall_speed(), 0.0f);
    EXPECT_NEAR(c->get_last_velocity().y, 2.0f, 1e-5f) << "the climb's velocity is the step's";
    c->detach_ladder();
    EXPECT_EQ(c->env(), character_env_ground);
    EXPECT_EQ(c->get_moving_mode(), 0);
    EXPECT_EQ(c->controller()->get_move_mode(), cct_move_walk);
}

TEST_F(character_boxes, theCapsuleAnswersRaysAtItsSurface) {
    cnxph_character* c = spawn({0, 0, 0});
    float d = -1.0f;
    // The ray meets the side of the capsule at x = -0.3, which is 1.7 from its start at -2.
    ASSERT_TRUE(c->raycast_capsule({-2, 0.9f, 0}, {1, 0, 0}, 10.0f, d));
    EXPECT_NEAR(d, 1.7f, 1e-3f);
    EXPECT_FALSE(c->raycast_capsule({-2, 0.9f, 0}, {0, 0, 0}, 10.0f, d));
    EXPECT_FALSE(c->raycast_capsule({-2, 5.0f, 0}, {1, 0, 0}, 10.0f, d));
}

} // namespace
