/*
 * Checks the life of a character controller that follows an entity, from creation through the
 * factory to release. Creation is deferred: update queues the character with the world, and the
 * next safe point makes the actual controller and its body. After that update copies the entity's
 * place to the character at once, while the body catches up at a safe point, or through the
 * character jobs if a step is running. Tests must therefore call update and safe_point in that
 * order before they look at controller_actor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "physics/u_character/controller_factory.h"
#include "physics/u_character/physics_character.h"
#include "physics/tests/u_character/character_step_world.h"

namespace {

using step_test::entity;

class controller_factory_test : public step_test::step_world {
  protected:
    // The default box is 1 by 2 by 1 with its base at the entity's origin, so the feet stand at
    // crate.at.
    entity_character_controller* make(bool with_shell, const vec3f& lo = {-0.5f, 0.0f, -0.5f},
                                      const vec3f& hi = {0.5f, 2.0f, 0.5f}) {
        return controller_factory::create(&crate, with_shell, &world, &hosts, lo, hi);
    }
    entity crate;
};

TEST_F(controller_factory_test, refuses_without_owner_world_or_host) {
    const vec3f lo{-1, 0, -1}, hi{1, 1, 1};
    EXPECT_EQ(controller_factory::create(nullptr, false, &world, &hosts, lo, hi), nullptr);
    EXPECT_EQ(controller_factory::create(&crate, false, nullptr, &hosts, lo, hi), nullptr);
    EXPECT_EQ(controller_factory::create(&crate, true, &world, nullptr, lo, hi), nullptr);
    entity_character_controller* none = nullptr;
    // release takes the pointer by reference: it accepts null here, and sets the caller's pointer
    // to null after a real release.
    controller_factory::release(none); // nothing to release
    EXPECT_EQ(none, nullptr);
}

TEST_F(controller_factory_test, stands_at_the_entity_and_follows_it) {
    floor();
    crate.at = {2, 0, 3};
    entity_character_controller* c = make(false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->variant(), controller_variant::plain);
    EXPECT_EQ(c->character()->character_kind(), 4u);
    EXPECT_EQ(c->controller_actor(), nullptr); // made at the world's next safe point
    c->update();
    EXPECT_EQ(world.queued.size(), 1u);
    world.safe_point();
    ASSERT_NE(c->controller_actor(), nullptr);
    EXPECT_EQ(manager->controller_count(), 1u);
    // The capsule is the kinematic body of the controller: forces do not move it.
    EXPECT_FALSE(c->accepts_dynamic_forces());
    EXPECT_TRUE(c->character()->collides_with_characters());
    const vec3f at = c->character()->get_feet_position();
    EXPECT_FLOAT_EQ(at.x, 2.0f);
    EXPECT_FLOAT_EQ(at.z, 3.0f);
    crate.at = {5, 1, -4};
    c->update();
    // The character already answers the new feet position before any safe point; the body's own
    // pose is not read until after the next one.
    const vec3f moved = c->character()->get_feet_position();
    EXPECT_FLOAT_EQ(moved.x, 5.0f);
    EXPECT_FLOAT_EQ(moved.y, 1.0f);
    EXPECT_FLOAT_EQ(moved.z, -4.0f);
    world.safe_point(); // the manager hands the new place to the capsule's body
    const auto centre = c->controller_actor()->global_pose().p;
    EXPECT_NEAR(centre.x, 5.0f, 1e-4f);
    EXPECT_GT(centre.y, 1.0f); // the capsule's centre stands above the feet
    controller_factory::release(c);
    EXPECT_EQ(c, nullptr);
    // The count is read after a flush, so that a controller whose release is still pending is not
    // counted.
    manager->flush_controllers();
    EXPECT_EQ(manager->controller_count(), 0u);
}

// While the simulator steps, following the entity waits for the character jobs: the capsule's body
// is not touched under the step, and the character reads at the entity's place meanwhile.
TEST_F(controller_factory_test, follows_the_entity_through_the_jobs_while_a_step_runs) {
    floor();
    crate.at = {2, 0, 3};
    entity_character_controller* c = make(false);
    ASSERT_NE(c, nullptr);
    c->update();
    world.safe_point();
    ASSERT_NE(c->controller_actor(), nullptr);
    // A second round with the entity at rest lets the body reach its place, so that the x kept in
    // before is a settled one.
    c->update();
    world.safe_point();
    const float before = c->controller_actor()->global_pose().p.x;
    world.stepping = true;
    crate.at = {5, 1, -4};
    c->update();
    EXPECT_EQ(c->character()->queued_moves(), 1u);
    EXPECT_FLOAT_EQ(c->character()->get_feet_position().x, 5.0f);
    // A safe point reached during the step must leave the body alone and the move queued.
    world.safe_point();
    EXPECT_NEAR(c->controller_actor()->global_pose().p.x, before, 1e-4f) << "moved under the step";
    world.stepping = false;
    // The order matters: the step ends, the jobs carry out the queued move, and the safe point
    // then hands the new place to the body.
    world.run_jobs();
    world.safe_point();
    EXPECT_EQ(c->character()->queued_moves(), 0u);
    EXPECT_NEAR(c->controller_actor()->global_pose().p.x, 5.0f, 1e-4f);
    controller_factory::release(c);
    manager->flush_controllers();
}

TEST_F(controller_factory_test, the_shell_variant_leaves_characters_to_the_shell) {
    entity_character_controller* c = make(true);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->variant(), controller_variant::with_shell);
    c->update();
    world.safe_point();
    ASSERT_NE(c->controller_actor(), nullptr);
    // This is the one difference from the plain variant tested here: that one answers true to the
    // same question.
    EXPECT_FALSE(c->character()->collides_with_characters());
    controller_factory::release(c);
}

TEST_F(controller_factory_test, released_before_the_world_made_it_nothing_is_made) {
    entity_character_controller* c = make(false);
    ASSERT_NE(c, nullptr);
    c->update();
    // The queue of this test world holds the character itself: it is kept alive over the release.
    ref_ptr<iphysics_character> held(c->character());
    // This release ends the character but not the object, which is still asked for its state below
    // and goes to the factory at the end.
    c->release(true);
    EXPECT_TRUE(c->released());
    EXPECT_EQ(c->controller_actor(), nullptr);
    c->update(); // a released controller does nothing
    c->release(true);
    // The queued creation still runs here and has to notice the release, or a controller without
    // an owner would appear.
    world.safe_point();
    EXPECT_FALSE(held->has_controller());
    EXPECT_EQ(manager->controller_count(), 0u);
    controller_factory::release(c);
}

// Sizes are half extents: y from 0 to 2 gives 1.0 about a centre at 1.0. A box that is empty,
// inverted or has a single NaN is dropped as a whole for a person of half height 0.9, even where
// its other axes are usable.
TEST_F(controller_factory_test, sizes_the_capsule_from_the_box_or_a_person) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct row {
        vec3f lo, hi;
        vec3f size, centre;
    } rows[] = {
        {{-0.5f, 0.0f, -0.25f}, {0.5f, 2.0f, 0.25f}, {0.5f, 1.0f, 0.25f}, {0.0f, 1.0f, 0.0f}},
        {{0, 0, 0}, {0, 0, 0}, {0.3f, 0.9f, 0.3f}, {0.0f, 0.9f, 0.0f}},    // empty
        {{1, 1, 1}, {-1, -1, -1}, {0.3f, 0.9f, 0.3f}, {0.0f, 0.9f, 0.0f}}, // inverted
        {{nan, 0, 0}, {1, 1, 1}, {0.3f, 0.9f, 0.3f}, {0.0f, 0.9f, 0.0f}},  // not finite
    };
    for (const row& r : rows) {
        entity_character_controller* c = make(false, r.lo, r.hi);
        ASSERT_NE(c, nullptr);
        // The same size goes into all three box slots, so switching between them does not change
        // the capsule.
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(c->params().box_size[i].x, r.size.x);
            EXPECT_FLOAT_EQ(c->params().box_size[i].y, r.size.y);
            EXPECT_FLOAT_EQ(c->params().box_center[i].y, r.centre.y);
        }
        // The top is centre plus half height: 2.0 for the first row, 1.8 for the fallback.
        EXPECT_FLOAT_EQ(c->character()->box_max(0).y, r.centre.y + r.size.y);
        controller_factory::release(c);
    }
}

} // namespace
