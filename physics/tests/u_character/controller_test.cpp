/*
 * Drives a controller made by the fixture's make() and reads the outcome from both the controller
 * and its actor. Resizes and teleports show in the controller's own getters at once, while the
 * actor's shape, pose or kinematic target changes when step() runs, so the tests look at the actor
 * before and after that call. The last test runs the same calls with no actor at all.
 */
#include "physics/tests/u_character/cct_world.h"

namespace {

using controller_world = cct_test::cct_world;

px::geometry first_geometry(px::rigid_dynamic* a) {
    px::shape* s = nullptr;
    a->get_shapes(&s, 1);
    return s->get_geometry();
}

TEST_F(controller_world, theActorIsAnUprightKinematicCapsuleNamedCct) {
    Controller* c = make({1, 2, 3}, 0.4f, 1.0f);
    px::rigid_dynamic* a = c->get_actor();
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name(), "cct");
    EXPECT_NE(a->body_flags() & px::body_kinematic, 0);
    const px::geometry g = first_geometry(a);
    EXPECT_EQ(g.type, px::geometry_type::capsule);
    EXPECT_FLOAT_EQ(g.radius, 0.4f);
    // The half height is half of the distance between the cap centres, without the caps: 1.0 / 2 =
    // 0.5, whatever the radius.
    EXPECT_FLOAT_EQ(g.half_height, 0.5f);
    px::shape* s = nullptr;
    a->get_shapes(&s, 1);
    // The capsule's length runs along the shape's local x axis, so the local rotation has to carry
    // x onto y for it to stand.
    const px::vec3 axis = px::rotate(s->local_pose().q, {1, 0, 0});
    EXPECT_NEAR(axis.y, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(a->global_pose().p.z, 3.0f);
}

TEST_F(controller_world, aResizeReachesTheShapeAtTheNextUpdate) {
    Controller* c = make({0, 1, 0});
    EXPECT_TRUE(c->set_radius(0.5f));
    EXPECT_TRUE(c->set_height(2.0f));
    EXPECT_FLOAT_EQ(c->get_radius(), 0.5f);
    EXPECT_FLOAT_EQ(first_geometry(c->get_actor()).radius, 0.3f) << "not before the update";
    EXPECT_FLOAT_EQ(first_geometry(c->get_actor()).half_height, 0.6f);
    step();
    EXPECT_FLOAT_EQ(first_geometry(c->get_actor()).radius, 0.5f);
    EXPECT_FLOAT_EQ(first_geometry(c->get_actor()).half_height, 1.0f);
}

TEST_F(controller_world, twoMovesInAStepSetOneTargetAtTheEnd) {
    Controller* c = make({0, 1, 0}, 0.3f, 1.2f, cct_move_free);
    uint32_t flags = 0;
    // The two displacements add up from the start: (0, 1, 0) + (1, 0, 0) + (0, 0, 2) gives the
    // single target (1, 1, 2).
    c->move({1, 0, 0}, cct_test::all_groups, 1e-6f, flags, 1.0f, nullptr);
    c->move({0, 0, 2}, cct_test::all_groups, 1e-6f, flags, 1.0f, nullptr);
    px::transform t;
    EXPECT_FALSE(c->get_actor()->kinematic_target(&t)) << "nothing reaches the actor between steps";
    EXPECT_FALSE(c->teleport_pending());
    step();
    ASSERT_TRUE(c->get_actor()->kinematic_target(&t));
    EXPECT_FLOAT_EQ(t.p.x, 1.0f);
    EXPECT_FLOAT_EQ(t.p.y, 1.0f);
    EXPECT_FLOAT_EQ(t.p.z, 2.0f);
}

TEST_F(controller_world, aTeleportIsPendingUntilTheNextUpdate) {
    Controller* c = make({0, 1, 0});
    c->set_position({5, 6, 7});
    EXPECT_TRUE(c->teleport_pending());
    EXPECT_FLOAT_EQ(c->get_position().x, 5.0f);
    EXPECT_FLOAT_EQ(c->get_actor()->global_pose().p.x, 0.0f);
    step();
    EXPECT_FALSE(c->teleport_pending());
    EXPECT_FLOAT_EQ(c->get_actor()->global_pose().p.y, 6.0f);
    px::transform t;
    EXPECT_FALSE(c->get_actor()->kinematic_target(&t)) << "a teleport sets the pose, not a target";
}

TEST_F(controller_world, worldBoundsSpanRadiusAndHalfHeight) {
    Controller* c = make({0, 1, 0}, 0.3f, 1.2f);
    cct_box b;
    c->get_world_bounds(b);
    // On y the half extent is 1.2 / 2 + 0.3 = 0.9, so the box runs from 1 - 0.9 = 0.1 to 1 + 0.9 =
    // 1.9; on x and z it is the radius alone.
    EXPECT_FLOAT_EQ(b.min.x, -0.3f);
    EXPECT_NEAR(b.min.y, 0.1f, 1e-6f);
    EXPECT_FLOAT_EQ(b.min.z, -0.3f);
    EXPECT_FLOAT_EQ(b.max.x, 0.3f);
    EXPECT_FLOAT_EQ(b.max.y, 1.9f);
    EXPECT_FLOAT_EQ(b.max.z, 0.3f);
}

TEST_F(controller_world, withoutAnActorTheUpdatesDoNothing) {
    // Has to be set before make(), which is where the actor is asked for.
    cb.refuse_actors = true;
    Controller* c = make({0, 1, 0});
    EXPECT_EQ(cb.created, 1);
    EXPECT_EQ(c->get_actor(), nullptr);
    c->set_radius(1.0f);
    c->set_position({1, 1, 1});
    step();
    EXPECT_FALSE(c->teleport_pending());
    EXPECT_EQ(scene->actor_count(), 0u);
}

} // namespace
