/*
 * Drives a character's controller callbacks by hand with invented hits and checks what they
 * change. A shape leads to its physics_element through user_data, and that element and its owner
 * decide whether a hit counts as ground, a shove, a push by the world or just a touch. The results
 * are read from the character, from the body's velocity and from the lists the test host and world
 * record. Tests that depend on a walk make it first, because the callbacks use the last move's
 * velocity and time.
 */
#include <gtest/gtest.h>

#include "physics/tests/u_character/character_step_world.h"

namespace {

using step_test::step_world;

class character_callbacks : public step_world {
  protected:
    // A body or static box whose shape carries an element, as every shape of the game does.
    px::shape* tagged(px::rigid_actor* a, physics_owner* owner = nullptr) {
        px::shape* s = nullptr;
        a->get_shapes(&s, 1);
        // user_data is a raw pointer, so the reference kept in this list is what holds the element
        // alive while the shape points to it.
        elements.push_back(ref_ptr<physics_element>(new physics_element(a, owner)));
        s->user_data = elements.back().get();
        return s;
    }
    // Position and normal are fixed, so tests recognise the hit by a ground point of x = 1 and a
    // normal of x = -1.
    cct_shape_hit hit_on(px::shape* s, const vec3f& dir = {1, 0, 0}, float length = 0.5f) {
        cct_shape_hit h;
        h.shape = s;
        h.position = {1, 0.5f, 0};
        h.normal = {-1, 0, 0};
        h.direction = dir;
        h.length = length;
        return h;
    }
    // Unlike tagged, this leaves user_data as it is, for tests that need a bare shape or attach an
    // element of their own.
    px::shape* first(px::rigid_actor* a) {
        px::shape* s = nullptr;
        a->get_shapes(&s, 1);
        return s;
    }
    // Members are destroyed after TearDown, so these elements outlast the scene whose shapes refer
    // to them.
    std::vector<ref_ptr<physics_element>> elements;
};

TEST_F(character_callbacks, aShapeWithoutUserDataChangesNothing) {
    cnxph_character* c = spawn({0, 0, 0});
    px::rigid_actor* wall = add_static(shape(px::geometry::make_box({0.5f, 1, 1})), {2, 1, 0});
    // Both values are taken before the hit, so the test compares with the actual start and does
    // not assume zeros.
    const vec3f point = c->ground_point();
    const vec3f acc = c->contact()->accumulator;
    c->controller_callbacks()->on_shape_hit(hit_on(first(wall)));
    EXPECT_FALSE(c->last_touched().is_alive());
    EXPECT_FLOAT_EQ(c->ground_point().x, point.x);
    EXPECT_FLOAT_EQ(c->contact()->accumulator.x, acc.x);
}

TEST_F(character_callbacks, anotherCharactersCapsuleOnlyBecomesTheLastTouched) {
    cnxph_character* c = spawn({0, 0, 0});
    cnxph_character* other = spawn({3, 0, 0});
    const vec3f acc = c->contact()->accumulator;
    c->controller_callbacks()->on_shape_hit(hit_on(other->get_shape()));
    ASSERT_TRUE(c->last_touched().is_alive());
    EXPECT_EQ(static_cast<physics_element*>(other->get_shape()->user_data),
              c->last_touched().get<physics_element>());
    EXPECT_FLOAT_EQ(c->ground_point().x, 0.0f) << "no ground from a character";
    EXPECT_FLOAT_EQ(c->contact()->accumulator.x, acc.x);
}

TEST_F(character_callbacks, aHitOnTheWorldSetsTheGroundAndFeedsTheContactNormal) {
    cnxph_character* c = spawn({0, 0, 0});
    px::shape* s = tagged(add_static(shape(px::geometry::make_box({0.5f, 1, 1})), {2, 1, 0}));
    c->controller_callbacks()->on_shape_hit(hit_on(s));
    EXPECT_TRUE(c->last_touched().is_alive());
    EXPECT_FLOAT_EQ(c->ground_point().x, 1.0f);
    EXPECT_FLOAT_EQ(c->ground_normal().x, -1.0f);
    EXPECT_EQ(c->ground_material(), mat);
    EXPECT_FLOAT_EQ(c->contact()->accumulator.x, -1.0f);
}

// A walk into a loose crate: only one lighter than 40 is shoved, and only sideways.
TEST_F(character_callbacks, walkingIntoALightCrateShovesItAlongTheWalk) {
    floor();
    struct row {
        float mass;
        bool moved;
    };
    for (const row r : {row{30.0f, true}, row{50.0f, false}}) {
        SCOPED_TRACE(r.mass);
        cnxph_character* c = spawn({0, 0, 0});
        // The walk gives the character a last velocity, and the assertion after it makes sure
        // there is a real one to shove with.
        for (int i = 0; i < 3; ++i)
            walk(c, {2, 0, 0}, 0.1f);
        ASSERT_GT(c->get_last_velocity().x, 0.5f);
        // The crate is added after the walk, so the hit below is the sole cause of its speed. Its
        // near face at x = 1.2 is beyond a capsule that has gone at most 0.6 and reaches 0.3
        // further.
        px::rigid_actor* crate =
            add_body(shape(px::geometry::make_box({0.3f, 0.3f, 0.3f})), {1.5f, 0.3f, 0}, r.mass, false);
        px::shape* s = tagged(crate);
        // The direction leans steeply down, to show that its vertical part never reaches the
        // crate.
        c->controller_callbacks()->on_shape_hit(hit_on(s, {0.6f, -0.8f, 0.0f}, 0.5f));
        const px::vec3 v = crate->as_dynamic()->linear_velocity();
        if (r.moved) {
            // For mass 30 this is 0.6 * 0.5 * 10 / 30 = 0.1, so the speed falls as the mass grows.
            EXPECT_NEAR(v.x, 0.6f * 0.5f * 10.0f / r.mass, 1e-3f);
            EXPECT_NEAR(v.y, 0.0f, 1e-5f);
        } else {
            EXPECT_FLOAT_EQ(v.x, 0.0f);
        }
    }
}

// A body held by a link is the world's to push, with or without an owner, and never shoved here.
TEST_F(character_callbacks, aLinkedBodyIsPushedByTheWorld) {
    struct linked_element final : physics_element {
        using physics_element::physics_element;
        // Stands in for a real joint: the callback sees a live link although the crate is free in
        // the scene.
        bool has_live_link() const override { return true; }
    };
    floor();
    step_test::entity crate_owner;
    // A loose linked body is pushed just when the character walks, and an owned one even when it
    // stands. The hit point is passed on for the loose body and left at zero for the owned one.
    struct row {
        physics_owner* owner;
        bool walking;
        size_t pushes;
        float point_x;
    } rows[] = {{nullptr, true, 1, 1.0f},
                {nullptr, false, 0, 0},
                {&crate_owner, true, 1, 0},
                {&crate_owner, false, 1, 0}};
    for (const row& r : rows) {
        // The log is shared by the rows, so it is emptied for the count below to be this row's
        // alone.
        world.pushes.clear();
        cnxph_character* c = spawn({0, 0, 0});
        if (r.walking)
            for (int i = 0; i < 3; ++i)
                walk(c, {2, 0, 0}, 0.1f);
        // At mass 10 the crate would be light enough for a shove, so a speed of zero shows that
        // the link prevents it.
        px::rigid_actor* crate =
            add_body(shape(px::geometry::make_box({0.3f, 0.3f, 0.3f})), {1.5f, 0.3f, 0}, 10.0f, false);
        px::shape* s = first(crate);
        ref_ptr<physics_element> e(new linked_element(crate, r.owner));
        s->user_data = e.get();
        c->controller_callbacks()->on_shape_hit(hit_on(s));
        // The crate stays in the scene for the later rows, whose walks could otherwise reach a
        // destroyed element through its shape.
        s->user_data = nullptr; // the element goes with this row
        ASSERT_EQ(world.pushes.size(), r.pushes) << (r.owner ? "owned" : "loose") << " walking " << r.walking;
        EXPECT_FLOAT_EQ(crate->as_dynamic()->linear_velocity().x, 0.0f) << "no shove of its own";
        // With no push recorded there is no first entry to read.
        if (!r.pushes) continue;
        EXPECT_EQ(world.pushes[0].touched, e.get());
        EXPECT_FLOAT_EQ(world.pushes[0].velocity.x, c->get_last_velocity().x);
        EXPECT_FLOAT_EQ(world.pushes[0].point.x, r.point_x) << "the hit, or zero for an owned body";
    }
}

TEST_F(character_callbacks, thePairFilterAsksTheOwnerLast) {
    cnxph_character* c = spawn({0, 0, 0});
    cnxph_character* other = spawn({3, 0, 0});
    cct_callback* cb = c->controller_callbacks();
    EXPECT_TRUE(cb->filter_pair(other->controller(), 1u << 6)) << "group 6 is in the mask";
    EXPECT_FALSE(cb->filter_pair(other->controller(), 1u << 1));
    // The setting is on the character being met, not on the one asking, and even a full mask does
    // not overrule it.
    other->set_collide_with_characters(false);
    EXPECT_FALSE(cb->filter_pair(other->controller(), 0xFFFFFFFFu)) << "it ignores other characters";
    hosts.override_pair = true;
    EXPECT_TRUE(cb->filter_pair(other->controller(), 0xFFFFFFFFu)) << "the owner's hook has the last word";
    // The refusals above may have asked too, so the latest entry is the one compared: the asking
    // owner first, then the other.
    ASSERT_FALSE(hosts.pair_asks.empty());
    EXPECT_EQ(hosts.pair_asks.back().first, c->owner());
    EXPECT_EQ(hosts.pair_asks.back().second, other->owner());
    // A controller no character stands behind is never met.
    Controller* bare = make({9, 1, 0});
    // The override is still on and the mask is full, so this refusal comes before the host's hook
    // can change it.
    EXPECT_FALSE(cb->filter_pair(bare, 0xFFFFFFFFu));
}

TEST_F(character_callbacks, controllersThatMeetQueueTheirOwnersAsTouching) {
    cnxph_character* c = spawn({0, 0, 0});
    cnxph_character* other = spawn({3, 0, 0});
    // The two stand 3 apart and never touch, so the queued pair comes from this call and not from
    // a move.
    c->controller_callbacks()->on_controller_hit(c->controller(), other->controller());
    ASSERT_EQ(hosts.touches.size(), 1u);
    EXPECT_EQ(hosts.touches[0].first, c->owner());
    EXPECT_EQ(hosts.touches[0].second, other->owner());
    // A null actor is enough here, since the shape alone leads to the controller.
    EXPECT_EQ(c->controller_callbacks()->get_other_controller(other->get_shape(), nullptr),
              other->controller());
    EXPECT_EQ(c->controller_callbacks()->get_own_controller(), c->controller());
}

TEST_F(character_callbacks, aLightBodyNearbyIsPushedOnlyAheadOfTheMove) {
    floor();
    cnxph_character* c = spawn({0, 0, 0});
    px::rigid_actor* ahead =
        add_body(shape(px::geometry::make_box({0.3f, 0.3f, 0.3f})), {0.5f, 0.3f, 0}, 20, false);
    px::rigid_actor* behind =
        add_body(shape(px::geometry::make_box({0.3f, 0.3f, 0.3f})), {-0.5f, 0.3f, 0.2f}, 20, false);
    // Before any move there is no time to push over.
    c->controller_callbacks()->push_from_shape(first(ahead));
    EXPECT_FLOAT_EQ(ahead->as_dynamic()->linear_velocity().x, 0.0f);
    walk(c, {1, 0, 0}, 0.1f);
    // The crate spans x from 0.2 to 0.8 and overlaps the capsule, so the walk may have pushed it
    // already. Clearing its speed leaves the next call as the one measured.
    ahead->as_dynamic()->set_linear_velocity({0, 0, 0});
    c->controller_callbacks()->push_from_shape(first(ahead));
    c->controller_callbacks()->push_from_shape(first(behind));
    EXPECT_GT(ahead->as_dynamic()->linear_velocity().x, 0.0f);
    // This body was not reset, so the check covers the walk as well as the direct call.
    EXPECT_FLOAT_EQ(behind->as_dynamic()->linear_velocity().x, 0.0f);
}

TEST_F(character_callbacks, theActorFlagFollowsCreationAndRelease) {
    cnxph_character* c = spawn({0, 0, 0});
    EXPECT_TRUE(c->flags() & character_actor_exists);
    px_actor_desc d;
    d.kind = 1;
    d.mass = 1;
    px::shape* s = shape(px::geometry::make_sphere(0.2f));
    d.shapes = &s;
    d.shape_count = 1;
    // An extra actor is made through the character's own callback, so its release can be tested
    // without destroying the controller.
    px::rigid_actor* a = c->controller_callbacks()->create_actor(*scene, d, "extra");
    ASSERT_NE(a, nullptr);
    // The callback takes the pointer's address and clears it, which leaves the caller no stale
    // actor.
    c->controller_callbacks()->release_actor(&a);
    EXPECT_EQ(a, nullptr);
    EXPECT_FALSE(c->flags() & character_actor_exists);
    EXPECT_TRUE(manager->invalidated()) << "an actor of the main scene went: the caches are stale";
}

} // namespace
