/*
 * Checks how the raycast scene binds the shapes of a physics model to the bones of a visual's
 * skeleton. The helpers build the description tree in memory, and the fixture brings up a world
 * with a three-bone skeleton. A link fills the caller's shape records and actor pointer; links
 * with the same model and visual share one actor, which is counted once and goes with the last
 * unlink. Actors that match no bone contribute nothing.
 */
#include "animation/skeleton/skeleton.h"
#include "core/math/matrix.h"
#include "physics/descriptions/desc_actor.h"
#include "physics/descriptions/desc_collection.h"
#include "physics/descriptions/desc_sdk.h"
#include "physics/world/ph_model_library.h"
#include "physics/world/physics_world.h"
#include "physics/world/queries/raycast_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Translation sits in the fourth row, the layout the pose and bind matrices here use.
matrix at(float x, float y, float z) {
    matrix m = matrix::identity();
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
    return m;
}

// Sizes are set for boxes and spheres only; another kind keeps what its constructor gives. Shapes
// get no pose of their own here, so their place in the model comes from the actor.
NX_ACTOR_DESC* actor(const char* name, const matrix& pose, std::initializer_list<px::geometry_type> kinds) {
    auto* a = new NX_ACTOR_DESC;
    a->name = str_shared(name);
    a->global_pose = pose;
    for (px::geometry_type k : kinds) {
        auto* s = new NX_SHAPE_DESC(k);
        if (k == px::geometry_type::box) s->geometry.half_extents = {0.1f, 0.2f, 0.1f};
        if (k == px::geometry_type::sphere) s->geometry.radius = 0.15f;
        a->shapes.add(s);
    }
    return a;
}

// A model whose actors are named after bones plus nine characters; "tail" is no bone of the
// skeleton.
std::unique_ptr<ph_model> model(const char* name, bool with_bones) {
    auto m = std::make_unique<ph_model>(str_shared(name), new NX_SDK_HOLDER);
    auto* c = new NX_COLLECTION_DESC;
    if (with_bones) {
        c->actors.add(
            actor("spine_00000000", at(0, 1, 0), {px::geometry_type::box, px::geometry_type::sphere}));
        c->actors.add(actor("tail_00000001", at(0, 0.5f, -1), {px::geometry_type::sphere}));
        // Dropping the last nine characters leaves "Head", which matches the bone "head" only when
        // case is ignored. The actor stands at 1.7 and the bone at 1.6, so a test can tell the two
        // poses apart.
        c->actors.add(actor("Head_00000002", at(0, 1.7f, 0), {px::geometry_type::sphere}));
    } else {
        c->actors.add(actor("tail_00000000", at(0, 0.5f, -1), {px::geometry_type::sphere}));
    }
    m->holder->desc()->models.add(c);
    return m;
}

class raycast_models : public ::testing::Test {
  protected:
    void SetUp() override {
        world = std::make_unique<cnx_world>(services);
        ASSERT_TRUE(world->init());
        ASSERT_TRUE(world->create_scene(false));
        ASSERT_NE(world->raycast(), nullptr);
        bones = ref_ptr<skeleton>(new skeleton);
        // Bones are numbered in the order they are added, and each names its parent by that
        // number: root is 0, spine 1, head 2. 0xFFFF marks a bone without a parent.
        ASSERT_TRUE(bones->add_bone(str_shared("root"), 0xFFFF, matrix::identity()));
        ASSERT_TRUE(bones->add_bone(str_shared("spine"), 0, at(0, 1, 0)));
        ASSERT_TRUE(bones->add_bone(str_shared("head"), 1, at(0, 1.6f, 0)));
        visual.name = str_shared("characters\\hunter");
        visual.physics_name = str_shared("characters\\hunter_ph");
        visual.bones = bones.get();
    }
    void TearDown() override {
        world->release_level(true, true);
        world->shutdown();
    }
    // Declared before the world that is built from it, so it is also destroyed after it.
    quiet_physics_services services;
    std::unique_ptr<cnx_world> world;
    ref_ptr<skeleton> bones;
    raycast_visual visual;
};

TEST_F(raycast_models, two_links_of_one_pair_share_an_actor_that_goes_with_the_last) {
    auto m = model("characters\\hunter_ph", true);
    cnx_raycast_scene& scene = *world->raycast();
    u_vector<bone_shape_record> a, b;
    px::rigid_actor* actor_a = nullptr;
    px::rigid_actor* actor_b = nullptr;
    scene.link(m.get(), visual, a, actor_a);
    scene.link(m.get(), visual, b, actor_b);
    ASSERT_NE(actor_a, nullptr);
    EXPECT_EQ(actor_a, actor_b);
    EXPECT_EQ(scene.link_count(), 1u);
    // Two shapes from the spine's actor and one from the head's.
    ASSERT_EQ(a.size(), 3u) << "the tail's actor has no bone";
    EXPECT_EQ(b.size(), a.size());
    // Unlinking empties the caller's records and nulls its pointer at once, even while another
    // link keeps the actor alive.
    scene.unlink(a, actor_a);
    EXPECT_EQ(actor_a, nullptr);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(scene.link_count(), 1u) << "the second still holds it";
    EXPECT_NE(scene.model_of(actor_b), nullptr);
    scene.unlink(b, actor_b);
    EXPECT_EQ(scene.link_count(), 0u);
    // Another visual with the same physics model is a pair of its own.
    raycast_visual other = visual;
    other.physics_name = str_shared("");
    other.name = str_shared("characters\\hunter_ph");
    // The model is the same in both links; the visual alone makes them two pairs with an actor
    // each.
    scene.link(m.get(), visual, a, actor_a);
    scene.link(m.get(), other, b, actor_b);
    EXPECT_NE(actor_a, actor_b);
    EXPECT_EQ(scene.link_count(), 2u);
}

TEST_F(raycast_models, shapes_carry_their_bones_and_inverse_binds_in_shape_order) {
    auto m = model("characters\\hunter_ph", true);
    u_vector<bone_shape_record> shapes;
    px::rigid_actor* actor = nullptr;
    world->raycast()->link(m.get(), visual, shapes, actor);
    ASSERT_EQ(shapes.size(), 3u);
    const uint16_t spine = bones->find_bone(str_shared("spine")), head = bones->find_bone(str_shared("head"));
    const uint16_t want[3] = {spine, spine, head};
    const cnx_raycast_model* rm = world->raycast()->model_of(actor);
    ASSERT_NE(rm, nullptr);
    // Entry i of inverse_bind belongs to shape record i, not to bone i: both spine shapes carry
    // their own copy of the spine's matrix.
    ASSERT_EQ(rm->inverse_bind.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(shapes[i].bone, want[i]) << i;
        // The inverse bind undoes the bone's bind pose.
        const matrix one = matrix_mul(rm->inverse_bind[i], bones->bone_at(want[i])->rest);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(one[r][c], r == c ? 1.0f : 0.0f, 1e-5f) << i;
    }
    EXPECT_EQ(shapes[0].geometry.type, px::geometry_type::box);
    EXPECT_NEAR(shapes[2].pose.p.y, 1.7f, 1e-5f) << "at the actor's place in the model";
    // The model is looked up by its actor, so the checks on rm come before this unlink, which
    // drops the last link.
    world->raycast()->unlink(shapes, actor);
}

TEST_F(raycast_models, a_model_without_bone_bound_actors_or_no_model_gives_nothing) {
    auto m = model("characters\\hunter_ph", false);
    u_vector<bone_shape_record> shapes;
    px::rigid_actor* actor = nullptr;
    // The only actor here is the tail's, so no shape finds a bone. The link then leaves the
    // pointer null and the records empty and does not count as a pair; a null model ends the same
    // way.
    world->raycast()->link(m.get(), visual, shapes, actor);
    EXPECT_EQ(actor, nullptr);
    EXPECT_TRUE(shapes.empty());
    world->raycast()->link(nullptr, visual, shapes, actor);
    EXPECT_EQ(actor, nullptr);
    EXPECT_EQ(world->raycast()->link_count(), 0u);
}

} // namespace
