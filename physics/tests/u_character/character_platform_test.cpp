/*
 * Puts a character on a platform and checks that it is carried along and that it collides with
 * copies of the platform's shapes instead of the scene. A platform is known to the character
 * through two entries in the host: a pose, which is its frame, and a list of actors, from which
 * attach_platform takes the copies. Both entries must be there before attaching. Moving a platform
 * in these tests means changing its pose before the next step.
 */
#include <gtest/gtest.h>

#include "physics/tests/u_character/character_step_world.h"

namespace {

using step_test::step_world;

class character_platform : public step_world {
  protected:
    // A platform entity made of one kinematic actor with the given shape, its frame at `at`.
    physics_owner* platform(px::shape* s, const vec3f& at) {
        // owners is a deque, so this entity keeps its address when more are added; the address is
        // the key in both host maps.
        step_test::entity& e = owners.emplace_back();
        px::rigid_actor* a = add_body(s, at, 500, true);
        hosts.poses[&e] = {px::quat{}, {at.x, at.y, at.z}};
        hosts.actors[&e].push_back(a);
        return &e;
    }
    void move_platform(physics_owner* p, const vec3f& to) {
        // The kinematic actor itself stays where it is in the scene, so a rider is carried by the
        // change of pose and not by contact with the actor.
        hosts.poses[p] = {px::quat{}, {to.x, to.y, to.z}};
    }
};

TEST_F(character_platform, aLiftCarriesItsRider) {
    physics_owner* lift = platform(shape(px::geometry::make_box({1.5f, 0.1f, 1.5f})), {0, -0.1f, 0});
    cnxph_character* c = spawn({0, 0.02f, 0});
    c->attach_platform(&lift, 1);
    ASSERT_TRUE(c->riding());
    EXPECT_EQ(c->platform_shapes().size(), 1u);
    for (int i = 1; i <= 10; ++i) {
        // The pose goes from -0.1 to 0.9 in ten steps of 0.1, which raises the deck's top from 0
        // to 1.0. Feet that started at 0.02 should end near 1.02.
        move_platform(lift, {0, -0.1f + 0.1f * float(i), 0});
        walk(c, {0, 0, 0}, 0.05f);
    }
    EXPECT_NEAR(c->get_feet_position().y, 1.02f, 0.05f);
    EXPECT_NEAR(c->get_feet_position().x, 0.0f, 1e-3f);
    EXPECT_EQ(c->env(), character_env_ground);
}

TEST_F(character_platform, aRiderWalksAgainstTheCopiesNotTheScene) {
    // The deck and a rail at x = 1 of the platform; a mesh wall of the level at x = 0.6 is not met
    // while riding.
    step_test::entity& deck_owner = owners.emplace_back();
    px::rigid_actor* deck = add_body(shape(px::geometry::make_box({3, 0.1f, 3})), {0, -0.1f, 0}, 500, true);
    px::rigid_actor* rail = add_body(shape(px::geometry::make_box({0.1f, 1, 3})), {1.5f, 1, 0}, 500, true);
    // The frame is at the origin while the deck and rail are not, so each copy must keep its
    // actor's offset from the frame.
    hosts.poses[&deck_owner] = {px::quat{}, {0, 0, 0}};
    hosts.actors[&deck_owner] = {deck, rail};
    mesh_builder m;
    m.box({0.7f, 1, 0}, {0.05f, 1, 3});
    add_mesh(m);
    cnxph_character* c = spawn({0, 0.02f, 0});
    physics_owner* p = &deck_owner;
    c->attach_platform(&p, 1);
    for (int i = 0; i < 20; ++i)
        walk(c, {2, 0, 0}, 0.05f);
    // The wall's near face is at 0.65 and would stop a capsule of radius 0.3 at 0.35. The rail's
    // face is at 1.5 - 0.1 = 1.4, which stops it at 1.1, well before the 2.0 the walk asks for.
    EXPECT_GT(c->get_feet_position().x, 0.8f) << "through the level's wall";
    EXPECT_LT(c->get_feet_position().x, 1.4f - 0.3f + 0.01f) << "stopped by the rail";
}

TEST_F(character_platform, aPlatformOfTriangleMeshesGivesNoCopies) {
    mesh_builder m;
    m.box({0, -0.1f, 0}, {3, 0.1f, 3});
    px::rigid_actor* mesh = add_mesh(m);
    step_test::entity& e = owners.emplace_back();
    hosts.poses[&e] = {px::quat{}, {0, 0, 0}};
    hosts.actors[&e] = {mesh};
    cnxph_character* c = spawn({0, 0.02f, 0});
    physics_owner* p = &e;
    c->attach_platform(&p, 1);
    // Riding depends on the attachment and not on having shapes to collide with, so it holds with
    // an empty list.
    EXPECT_TRUE(c->riding());
    EXPECT_TRUE(c->platform_shapes().empty());
}

TEST_F(character_platform, aRiderInsideACopyIsPushedOutAlongItsMoveOrHeld) {
    struct row {
        const char* what;
        float x, half_x; // a post the capsule (radius 0.3 at x = 0) overlaps
        bool freed;
    };
    // The thin post covers x from 0.2 to 0.3, just inside the capsule's edge, and a short move
    // towards -x can clear it. The block covers -2 to 2, too wide to leave in one step, so the
    // move is cancelled.
    for (const row r : {row{"thin post", 0.25f, 0.05f, true}, row{"wide block", 0.0f, 2.0f, false}}) {
        SCOPED_TRACE(r.what);
        // Characters stay alive between rows, so each row is set up 20 further along z, clear of
        // the one before.
        const float z = 20.0f * float(made.size());
        step_test::entity& e = owners.emplace_back();
        px::rigid_actor* post =
            add_body(shape(px::geometry::make_box({r.half_x, 1, 0.05f})), {r.x, 1.5f, z}, 500, true);
        hosts.poses[&e] = {px::quat{}, {0, 0, z}};
        hosts.actors[&e] = {post};
        cnxph_character* c = spawn({0, 0, z});
        const vec3f at0 = c->get_feet_position();
        physics_owner* p = &e;
        c->attach_platform(&p, 1);
        c->move_velocity_locked(&world, {-1, 0, 0}, 0, 0.1f, 0, nullptr, nullptr, nullptr);
        const float moved = at0.x - c->get_feet_position().x;
        if (r.freed) {
            EXPECT_GT(moved, 0.0f);
            EXPECT_LE(moved, 0.1f + 0.1f + 1e-4f) << "at most the move (0.1) and 0.1";
        } else {
            EXPECT_NEAR(moved, 0.0f, 1e-4f) << "cancelled";
        }
    }
}

TEST_F(character_platform, detachClearsTheCopiesAndAttachRecomputesThem) {
    physics_owner* lift = platform(shape(px::geometry::make_box({1.5f, 0.1f, 1.5f})), {2, -0.1f, 0});
    cnxph_character* c = spawn({1, 0.02f, 0});
    c->attach_platform(&lift, 1);
    // The local position is the feet in the platform's frame: 1 - 2 = -1.
    EXPECT_NEAR(c->platform_local().x, -1.0f, 1e-4f);
    c->detach_platform();
    EXPECT_FALSE(c->riding());
    EXPECT_TRUE(c->platform_shapes().empty());
    EXPECT_FLOAT_EQ(c->platform_local().x, 0.0f);
    c->set_feet_position({2.5f, 0.02f, 0});
    c->attach_platform(&lift, 1);
    // 2.5 - 2 = 0.5, taken from the feet at this second attach and not kept from the first.
    EXPECT_NEAR(c->platform_local().x, 0.5f, 1e-4f);
    EXPECT_EQ(c->platform_shapes().size(), 1u);
}

} // namespace
