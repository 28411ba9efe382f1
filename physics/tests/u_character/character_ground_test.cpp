/*
 * Tests the ground logic on two levels: the contact record alone, then whole characters on built
 * meshes. The record is given its time in milliseconds and rewrites the walk passed to it, while
 * its slide state carries over from call to call, so the order of calls is part of each case. The
 * character tests walk in small fixed steps and judge where the feet end up. Hits on the ramp need
 * an element on its shape before they can count as ground.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "physics/tests/u_character/character_step_world.h"

namespace {

using step_test::step_world;

TEST(character_ground, steepFallsByTheirSlope) {
    struct row {
        vec3f v;
        bool steep;
    };
    // What counts is the drop against the sideways part: 3 to 1 is steep and 2 to 1 is not.
    // Straight down is steep as well, while rising and zero vectors are not.
    for (const row r : {row{{1, -3, 0}, true}, row{{1, -2, 0}, false}, row{{0, -1, 0}, true},
                        row{{0, 1, 0}, false}, row{{0.001f, -0.001f, 0}, false}, row{{0, 0, 0}, false}}) {
        SCOPED_TRACE(r.v.y);
        EXPECT_EQ(too_steep(r.v), r.steep);
    }
}

// The slide of the contact record, step by step at given game times.
TEST(character_ground, aSlideReplacesTheWalkOnlyFrom150ms) {
    ground_contact g;
    const vec3f dir{0.6f, -0.8f, 0.0f};
    vec3f d{0, 0, 0.3f};
    g.slide(2, dir, 0.1f, d, 4.905f, true, 1000);
    EXPECT_EQ(g.slide_state, slide_sliding);
    EXPECT_NEAR(d.z, 0.3f, 1e-6f) << "sideways walking is kept at first";
    // The call above wrote into d, so the walk is set again before the next step.
    d = {0, 0, 0.3f};
    g.slide(2, dir, 0.1f, d, 4.905f, true, 1150);
    // The slide began at 1000, so exactly 150 ms is already enough. The step becomes x = 0.2354
    // and y = -0.3139, and the sideways 0.3 is gone.
    EXPECT_NEAR(d.x, 0.6f * 0.8f * 0.1f * 4.905f, 1e-5f);
    EXPECT_NEAR(d.y, -0.8f * 0.8f * 0.1f * 4.905f, 1e-5f);
    EXPECT_FLOAT_EQ(d.z, 0.0f);
}

TEST(character_ground, aLandingOnTheFlatStopsTheWalkForOneStep) {
    ground_contact g;
    vec3f d{0.4f, -0.1f, 0.2f};
    // A zero direction gives the landing no slope to slide along, so the walk's x and z are
    // dropped for this step.
    g.slide(2, {0, 0, 0}, 0.1f, d, 4.905f, true, 500);
    EXPECT_FLOAT_EQ(d.x, 0.0f);
    EXPECT_FLOAT_EQ(d.z, 0.0f);
    d = {0.4f, -0.1f, 0.2f};
    g.slide(0, {0, 0, 0}, 0.1f, d, 4.905f, false, 600);
    EXPECT_EQ(g.slide_state, slide_none);
    EXPECT_FLOAT_EQ(d.x, 0.4f);
}

TEST(character_ground, walkingUpASteepSlideIsHeldForASecond) {
    ground_contact g;
    const vec3f down{0.2f, -0.98f, 0};
    vec3f d{0, 0, 0};
    g.slide(2, down, 0.1f, d, 9.81f, false, 0);
    struct row {
        uint32_t at;
        vec3f walk;
        uint8_t state;
        bool held;
    };
    // The rows share one record and must run in this order. The slide starts at 0 and is first
    // blocked at 100, so 1200 is more than a second after either.
    const row rows[] = {
        {100, {-0.5f, 0, 0}, slide_blocked, true}, // against the slide: blocked
        {900, {-0.5f, 0, 0}, slide_blocked, true},
        {1200, {-0.5f, 0, 0}, slide_none, false}, // a second later it lets go
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.at);
        // slide changes the walk in place, so it works on a copy of the constant row.
        vec3f w = r.walk;
        g.slide(0, {0, 0, 0}, 0.1f, w, 9.81f, false, r.at);
        EXPECT_EQ(g.slide_state, r.state);
        EXPECT_EQ(w.x == 0.0f, r.held);
    }
    // Walking with the slope ends a slide at once.
    g.slide(2, down, 0.1f, d, 9.81f, false, 2000);
    vec3f with{0.5f, 0, 0};
    g.slide(0, {0, 0, 0}, 0.1f, with, 9.81f, false, 2010);
    EXPECT_EQ(g.slide_state, slide_none);
    EXPECT_FLOAT_EQ(with.x, 0.5f);
}

TEST(character_ground, theSmoothedNormalIsHeldUntilTheCharacterMoves) {
    ground_contact g;
    g.add_normal({1, 0, 0});
    g.update_normal();
    EXPECT_EQ(g.held, 1);
    const vec3f n = g.normal;
    EXPECT_GT(n.x, 0.1f);
    g.add_normal({0, 0, 5});
    EXPECT_FLOAT_EQ(g.accumulator.z, 0.0f) << "a held normal takes no hits";
    // A movement of 0.05 still holds the normal and 0.07 releases it, so the limit lies between
    // them.
    g.movement = 0.05f;
    g.update_normal();
    EXPECT_FLOAT_EQ(g.normal.x, n.x);
    g.movement = 0.07f;
    g.update_normal();
    EXPECT_EQ(g.held, 0);
    // On release the accumulator starts over pointing straight up.
    EXPECT_FLOAT_EQ(g.accumulator.y, 1.0f);
}

class character_slopes : public step_world {};

TEST_F(character_slopes, stairsAreClimbed) {
    floor();
    mesh_builder m;
    // Five steps of 0.2 rise and 0.4 tread from x = 2; each a block up to x = 10.
    for (int i = 0; i < 5; ++i) {
        // The first block starts at x = 2.0 with its top at 0.2, the last at x = 3.6 with its top
        // at 1.0.
        const float from = 2.0f + 0.4f * float(i), top = 0.2f * float(i + 1);
        // Centre and half size are derived from the two ends: for the first block, centre 6 and
        // half 4 span x from 2 to 10.
        m.box({(from + 10.0f) * 0.5f, top * 0.5f, 0}, {(10.0f - from) * 0.5f, top * 0.5f, 2});
    }
    add_mesh(m);
    cnxph_character* c = spawn({0, 0, 0});
    // Free walking would cover 60 * 2 * 0.05 = 6, which leaves 1.5 to lose on the steps before the
    // check at 4.5 fails.
    for (int i = 0; i < 60; ++i)
        walk(c, {2, 0, 0}, 0.05f);
    EXPECT_GT(c->get_feet_position().x, 4.5f);
    EXPECT_NEAR(c->get_feet_position().y, 1.0f, 0.05f) << "on the top step";
}

// A 50-degree ramp of frictionless stuff: standing on it, the character slides down whatever it asks.
TEST_F(character_slopes, aSteepSlipperyRampIsSlidDown) {
    floor();
    px::material* ice = sdk->create_material(0.0f, 0.0f, 0.0f);
    // Over a run of 4 the rise is about 4.77, since the tangent of 50 degrees is about 1.19.
    const float rise = std::tan(50.0f * 3.14159265f / 180.0f) * 4.0f;
    mesh_builder m;
    // The points go from the crest at x = 4 down to the foot at x = 0, because that order makes
    // the face point up.
    m.ramp(4.0f, rise, 0.0f, 0.0f, 0.0f, 3.0f);
    px::rigid_actor* ramp = add_mesh(m);
    px::shape* s = nullptr;
    ramp->get_shapes(&s, 1);
    // add_mesh gives its shape the world's common material with friction 0.5, so it is replaced
    // here.
    s->set_materials(&ice, 1);
    // Without an element in user_data the hits on the ramp would be ignored and no slide could
    // start.
    ref_ptr<physics_element> face(new physics_element(ramp, nullptr));
    s->user_data = face.get();
    const float x0 = 2.0f;
    // It drops onto the ramp: a character resting on it still would hold its ground normal up.
    cnxph_character* c = spawn({x0, std::tan(50.0f * 3.14159265f / 180.0f) * x0 + 2.0f, 0});
    bool slid = false;
    for (int i = 0; i < 40; ++i) {
        walk(c, {0, 0, 0}, 0.05f);
        // The state is collected over the whole run, as the slide may be over by the last step.
        slid |= c->contact()->slide_state == slide_sliding;
    }
    EXPECT_TRUE(slid);
    EXPECT_LT(c->get_feet_position().x, x0 - 0.5f);
    EXPECT_LT(c->get_feet_position().y, std::tan(50.0f * 3.14159265f / 180.0f) * x0 - 0.5f);
    ice->release();
}

TEST_F(character_slopes, theGroundIsAnsweredNearTheCameraOnly) {
    floor();
    cnxph_character* c = spawn({0, 0, 0});
    walk(c, {0, 0, 0}, 0.05f);
    // The 7 is a marker: it must still be there after a refused query, which shows that the output
    // was left alone.
    int16_t material = 7;
    vec3f point, normal;
    EXPECT_FALSE(c->get_ground(material, point, normal)) << "no camera";
    hosts.has_view = true;
    hosts.view = {30, 0, 0};
    EXPECT_FALSE(c->get_ground(material, point, normal));
    EXPECT_EQ(material, 7);
    hosts.view = {3, 1.7f, 0};
    ASSERT_TRUE(c->get_ground(material, point, normal));
    EXPECT_NEAR(normal.y, 1.0f, 1e-4f);
    EXPECT_NEAR(point.y, 0.0f, 0.03f);
}

} // namespace

namespace {

// The yard in small: a floor, a wall, and a ledge 4 high to walk off.
class character_yard : public step_world {
  protected:
    // The base must run first, because the floor and the mesh need the scene it builds.
    void SetUp() override {
        step_world::SetUp();
        floor();
        mesh_builder m;
        // With a half depth of 0.2 the near face is at z = 5.8, so a capsule of radius 0.3 stops
        // with its centre at 5.5.
        m.box({0, 2, 6}, {10, 2, 0.2f}); // wall across z = 6
        m.box({-6, 2, 0}, {2, 2, 4});    // ledge: x from -8 to -4, top at 4
        add_mesh(m);
    }
};

TEST_F(character_yard, aWallStopsTheWalk) {
    cnxph_character* c = spawn({0, 0, 0});
    // Unhindered, 60 * 3 * 0.05 = 9 would carry the character well past the wall.
    for (int i = 0; i < 60; ++i)
        walk(c, {0, 0, 3}, 0.05f);
    EXPECT_NEAR(c->get_feet_position().z, 5.8f - 0.3f, 0.05f);
    EXPECT_EQ(c->env(), character_env_ground);
}

TEST_F(character_yard, walkingOffTheLedgeFallsAndHurts) {
    // It starts on the ledge's top, 1 away from the edge at x = -4.
    cnxph_character* c = spawn({-5, 4, 0});
    character_hit hit;
    bool landed_any = false;
    for (int i = 0; i < 80; ++i) {
        // The flag is new for every step and is gathered in landed_any, while hit lives outside
        // the loop and must keep the fall through the steps after the landing.
        bool landed = false;
        walk(c, {3, 0, 0}, 0.05f, 0.0f, &landed, nullptr, &hit);
        landed_any |= landed;
    }
    EXPECT_TRUE(landed_any);
    EXPECT_GT(c->get_feet_position().x, -3.5f);
    EXPECT_LT(c->get_feet_position().y, 0.05f);
    EXPECT_EQ(hit.type, character_hit_fall);
    EXPECT_GT(hit.power, 0.1f);
}

} // namespace
