/*
 * Exercises a whole shell through the fixture's owner, skeleton and scene: bulk setters and sums
 * over its elements, the lifetime of joints and links, the exchange of poses with the owner, and
 * ray queries against cached shapes. Poses flow both ways through update(): simulated bodies write
 * the owner's matrix, while kinematic ones are driven from it and the bone matrices. Many tests
 * hand a pose to on_simulated() directly, which takes the place of a scene step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "physics/shells/shell_math.h"
#include "physics/tests/shells/shell_fixture.h"

namespace shell_test {
namespace {

// release() counts instead of deleting, so a test may still compare the pointers it kept after the
// shell has let the joints go. The counter belongs to the test and has to outlive the joint.
struct counting_joint final : shell_joint {
    counting_joint(uint16_t b, int* released) : bone(b), released(released) {}
    void set_owner(cphysics_shell* s) override { owner = s; }
    void release() override { ++*released; }
    uint16_t key_bone() const override { return bone; }
    uint16_t bone;
    int* released;
    cphysics_shell* owner = nullptr;
};

using physics_shell = shell_fixture;

// With no elements there is no mass to divide by and no root to follow. The setters must therefore
// be harmless, the getters must return exact zeros, and update() must return 0 without touching
// the matrix or asking the owner to refresh.
TEST_F(physics_shell, withoutElementsEverythingReadsZeroAndUpdateLeavesTheOwner) {
    EXPECT_EQ(shell->mass(), 0.0f);
    shell->set_mass(10.0f);
    shell->set_linear_velocity({1, 2, 3});
    shell->set_linear_damping(3.0f);
    const vec3f zero{0, 0, 0};
    for (vec3f v : {shell->linear_velocity(), shell->angular_velocity(), shell->velocity_at({1, 1, 1}),
                    shell->center()})
        EXPECT_TRUE(v.x == zero.x && v.y == zero.y && v.z == zero.z);
    matrix m = translation(4, 5, 6);
    EXPECT_EQ(shell->update(m), 0u);
    EXPECT_EQ(m.m[3][0], 4.0f);
    EXPECT_EQ(owner.refreshes, 0u);
}

TEST_F(physics_shell, aTotalMassIsSharedEvenlyAndSummedBack) {
    for (uint16_t b = 0; b < 4; ++b)
        add_box(b, 1.0f + b);
    EXPECT_FLOAT_EQ(shell->mass(), 10.0f);
    // The total is split by element count, not in proportion to the old masses: bodies of 1, 2, 3
    // and 4 all end at 10 / 4 = 2.5.
    shell->set_mass(10.0f);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(shell->element(i)->mass(), 2.5f);
}

TEST_F(physics_shell, clearEmptiesEveryListAndLeavesTheShellAliveAndNeverRebuilt) {
    int released = 0;
    add_box(0);
    add_box(1);
    shell->add_joint(new counting_joint(1, &released));
    shell_link link;
    link.joint = new counting_joint(2, &released);
    link.kind = 1;
    shell->add_link(link);
    shell->add_fixed_bone(1);
    shell->set_flags(shell_mode_kinematic | shell_attached | shell_alive);
    EXPECT_EQ(shell->joint(0)->key_bone(), 1);
    // Checked before clearing, so that the zero actor count afterwards proves the bodies were
    // really taken out of the scene.
    ASSERT_EQ(scene->actor_count(), 2u);

    shell->clear();
    EXPECT_EQ(shell->element_count(), 0u);
    EXPECT_EQ(shell->joint_count(), 0u);
    EXPECT_EQ(shell->link_count(), 0u);
    EXPECT_EQ(shell->fixed_bones(), nullptr);
    // Testing with every bit reads the whole flag word, so the exact comparison also catches a bit
    // that should have been cleared but was left behind.
    EXPECT_EQ(shell->test_flags(0xFFFFFFFFu), 0x100800u);
    // One release comes from the joint list and one from the joint held by the link, so the shell
    // owns both.
    EXPECT_EQ(released, 2);
    EXPECT_EQ(scene->actor_count(), 0u);
    EXPECT_EQ(shell->awake_count(), 0);
}

TEST_F(physics_shell, removingTheJointsOfABoneKeepsTheOthersInOrder) {
    int released = 0;
    counting_joint* j[4] = {new counting_joint(1, &released), new counting_joint(2, &released),
                            new counting_joint(1, &released), new counting_joint(3, &released)};
    for (counting_joint* x : j)
        shell->add_joint(x);
    EXPECT_EQ(j[0]->owner, shell);
    // No joint names bone 4, so the call must change nothing and release nothing.
    shell->remove_joints_of_bone(4);
    EXPECT_EQ(shell->joint_count(), 4u);
    EXPECT_EQ(released, 0);
    // The first and third joints go. The second and fourth close the gap without swapping places,
    // which a removal that moves the last entry into the hole could not promise in general.
    shell->remove_joints_of_bone(1);
    ASSERT_EQ(shell->joint_count(), 2u);
    EXPECT_EQ(shell->joint(0), j[1]);
    EXPECT_EQ(shell->joint(1), j[3]);
    EXPECT_EQ(released, 2);
}

// The owner follows the root body; its axes' lengths decide whether the pose is scaled.
struct scale_case {
    float axis;
    float expected_row;
};
class owner_follows_root : public shell_fixture, public ::testing::WithParamInterface<scale_case> {};

// The matrix passed to update() is both input and output: its axis lengths are read first, then
// the root's pose is written over it. An axis of 1.004 counts as unit and comes back as 1, while
// 1.01 counts as a real scale and is kept, so the tolerance lies between 0.004 and 0.01.
TEST_P(owner_follows_root, axesNearUnitUseThePoseAsItIs) {
    shell_element* root = add_box(0);
    root->on_simulated({{}, {2, 3, 4}}, false);
    matrix m = matrix::identity();
    for (int r = 0; r < 3; ++r)
        m.m[r][r] = GetParam().axis;
    const uint32_t n = shell->update(m);
    EXPECT_EQ(n, 1u);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(row_length(m, r), GetParam().expected_row, 1e-5f);
    // Bone 0 rests at the model's origin, so the root's height reaches the owner unchanged, scaled
    // or not.
    EXPECT_FLOAT_EQ(m.m[3][1], 3.0f);
}

INSTANTIATE_TEST_SUITE_P(lengths, owner_follows_root,
                         ::testing::Values(scale_case{1.004f, 1.0f}, scale_case{1.01f, 1.01f}));

TEST_F(physics_shell, theRootsBoneIsTakenOutOfTheOwnerMatrix) {
    shell_element* root = add_box(2); // bone 2 rests 2 m up the model
    root->on_simulated({{}, {0, 7, 0}}, false);
    matrix m = matrix::identity();
    shell->update(m);
    // The body stands at 7 and its bone lies 2 above the model's origin, so the owner belongs at 7
    // - 2 = 5. Writing the body's pose straight into the matrix would lift the owner by the bone's
    // height.
    EXPECT_FLOAT_EQ(m.m[3][1], 5.0f);
}

// The shell is not marked attached, so an owner that reports a parent contradicts it. The refresh
// shows in the result as an extra 1000 on top of the 1 for the element, and it is gone once the
// two agree again.
TEST_F(physics_shell, anAttachmentThatDisagreesWithTheOwnerAsksTheOwnerToRefresh) {
    add_box(0);
    matrix m = matrix::identity();
    owner.parent = true;
    EXPECT_EQ(shell->update(m), 1001u);
    owner.parent = false;
    EXPECT_EQ(shell->update(m), 1u);
}

TEST_F(physics_shell, kinematicModeDrivesTheBodiesWithTheAnimation) {
    shell_element* e = add_box(1);
    shell->set_mode(true);
    EXPECT_TRUE(shell->test_flags(shell_mode_kinematic));
    EXPECT_FALSE(e->test_flags(element_simulated));
    inst->set_bone_matrix(1, translation(0, 1.5f, 0));
    matrix m = translation(10, 0, 0);
    // In this mode the matrix is the input: the target is the bone's matrix under the owner's,
    // with x = 10 from the owner and y = 1.5 from the bone. The mode has to be set before update()
    // for the bodies to be driven.
    shell->update(m);
    px::transform target;
    ASSERT_TRUE(e->actor()->as_dynamic()->kinematic_target(&target));
    EXPECT_FLOAT_EQ(target.p.x, 10.0f);
    EXPECT_FLOAT_EQ(target.p.y, 1.5f);
    shell->set_mode(false);
    EXPECT_TRUE(e->test_flags(element_simulated));
}

TEST_F(physics_shell, theAngularVelocityIsTurnedIntoEachBodysFrame) {
    shell_element* e = add_box(0);
    // A quarter turn about z takes x to y.
    const float h = std::sqrt(0.5f);
    e->actor()->set_global_pose({{0, 0, h, h}, {0, 0, 0}}, false);
    // The vector is taken along the body's own axes. The pose turns its x to world y, so (1, 0, 0)
    // reads back from the actor as (0, 1, 0).
    shell->set_angular_velocity({1, 0, 0});
    const px::vec3 w = e->actor()->as_dynamic()->angular_velocity();
    EXPECT_NEAR(w.x, 0.0f, 1e-5f);
    EXPECT_NEAR(w.y, 1.0f, 1e-5f);
}

// The bones a ray query named, in order.
struct bone_hits {
    std::vector<int> bones;
    std::vector<void*> owners;
    // The lambda captures nothing and gets this object back through the context pointer, so the
    // recorder has to stay alive and in place while the query runs.
    ray_hit_sink sink() {
        return {this, [](void* c, const ray_hit& h) {
                    static_cast<bone_hits*>(c)->bones.push_back(h.index);
                    static_cast<bone_hits*>(c)->owners.push_back(h.shape_owner);
                }};
    }
};

// Entry points only: one hit a shape.
collision_ray ray_from(vec3f origin, vec3f dir, float range, uint32_t mode = ray_entry_only) {
    collision_ray r;
    r.origin = origin;
    r.dir = dir;
    r.range = range;
    r.mode = mode;
    return r;
}

// Hits are reported in element order, not by distance. The ray comes from above and meets bone 2
// first, yet the list starts at bone 0, and an any-hit query stops there too.
TEST_F(physics_shell, shapeQueryTestsTheCachedShapesOfTheBonesTheSkeletonShows) {
    // Kinematic boxes a metre apart on bones 0 to 2.
    for (uint16_t b = 0; b < 3; ++b)
        add_box(b, 1.0f, true);
    const collision_ray down = ray_from({0, 10, 0}, {0, -1, 0}, 20.0f);
    struct row {
        const char* what;
        uint32_t mode;
        int hidden; // a bone the skeleton hides, -1 for none
        std::vector<int> bones;
    };
    const row rows[] = {
        {"every shape", 0, -1, {0, 1, 2}},
        {"the first hit ends an any-hit query", ray_any_hit, -1, {0}},
        {"a hidden bone is skipped", 0, 1, {0, 2}},
        {"any-hit skips a hidden bone too", ray_any_hit, 0, {1}},
    };
    for (const row& r : rows) {
        // Every bone is set again for each row, which undoes the hiding done by the row before.
        // With -1 no index matches, so all are shown.
        for (uint16_t b = 0; b < 5; ++b)
            inst->set_bone_visible(b, int(b) != r.hidden);
        bone_hits hits;
        collision_ray q = down;
        q.mode = r.mode | ray_entry_only;
        EXPECT_TRUE(shell->shape_query(q, hits.sink())) << r.what;
        EXPECT_EQ(hits.bones, r.bones) << r.what;
    }
    for (uint16_t b = 0; b < 5; ++b)
        inst->set_bone_visible(b, true);

    // The hit names the shape's own record (what the world's reports name the body by).
    bone_hits side;
    // At height 1 the ray passes between the boxes of bones 0 and 2 and meets only that of bone 1.
    // The box is centred 5 m away, so a range of 10 reaches it and the range of 4 below ends short
    // of its near face.
    EXPECT_TRUE(shell->shape_query(ray_from({-5, 1, 0}, {1, 0, 0}, 10.0f), side.sink()));
    ASSERT_EQ(side.bones, std::vector<int>{1});
    EXPECT_EQ(side.owners[0], shell->element(1)->ray_records()[0].user_data);
    bone_hits short_ray;
    EXPECT_FALSE(shell->shape_query(ray_from({-5, 1, 0}, {1, 0, 0}, 4.0f), short_ray.sink()));
    EXPECT_TRUE(short_ray.bones.empty());
}

// Each way of changing a pose must refresh the cached shapes, because the query reads those and no
// step is run here. The body goes to x = 10 by target, to -10 by teleport and to 3 by a simulated
// pose, and the ray is moved after it each time.
TEST_F(physics_shell, theShapeCacheFollowsEveryPoseChangeAndGoesWithTheActor) {
    shell_element* e = add_box(2, 1.0f, true);
    bone_hits before;
    const collision_ray at_ten = ray_from({10, 10, 0}, {0, -1, 0}, 20.0f);
    EXPECT_FALSE(shell->shape_query(at_ten, before.sink()));
    // A kinematic target counts as reached before the step moves the body there.
    e->move_to(translation(10, 2, 0), false);
    bone_hits moved;
    EXPECT_TRUE(shell->shape_query(at_ten, moved.sink()));
    EXPECT_EQ(moved.bones, std::vector<int>{2});
    // The bone sits at x = 0 under an owner at -10, so the ray at 10 must now miss: the old cached
    // place may not linger.
    e->teleport_to_bone(translation(0, 2, 0), translation(-10, 0, 0));
    bone_hits teleported;
    EXPECT_FALSE(shell->shape_query(at_ten, teleported.sink()));
    EXPECT_TRUE(shell->shape_query(ray_from({-10, 10, 0}, {0, -1, 0}, 20.0f), teleported.sink()));
    // A simulated pose handed over after a step.
    e->on_simulated({{}, {3, 2, 0}}, false);
    bone_hits stepped;
    EXPECT_TRUE(shell->shape_query(ray_from({3, 10, 0}, {0, -1, 0}, 20.0f), stepped.sink()));
    // Releasing the actor has to drop its records as well, or the last ray would still hit a body
    // that no longer exists.
    e->release_actor();
    EXPECT_TRUE(e->ray_records().empty());
    bone_hits gone;
    EXPECT_FALSE(shell->shape_query(ray_from({3, 10, 0}, {0, -1, 0}, 20.0f), gone.sink()));
}

} // namespace
} // namespace shell_test

namespace shell_test {
namespace {

TEST_F(physics_shell, teleportingPlacesEveryBodyOnItsBoneUnderTheOwnerWhateverItsKind) {
    shell_element* sim = add_box(1);
    shell_element* kin = add_box(3, 1.0f, true);
    inst->set_bone_matrix(3, translation(0, 3.5f, 0));
    // The result counts the bodies placed. The owner gives x = 2 and the bone gives the height,
    // which for bone 3 is the animated 3.5 and not its rest height. The bone matrix stays relative
    // to the model, so the owner's 2 m do not appear in it.
    EXPECT_EQ(shell->teleport_to_owner(translation(2, 0, 0)), 2u);
    for (auto [e, y] : {std::pair{sim, 1.0f}, std::pair{kin, 3.5f}}) {
        const px::transform t = e->actor()->global_pose();
        EXPECT_FLOAT_EQ(t.p.x, 2.0f);
        EXPECT_FLOAT_EQ(t.p.y, y);
        EXPECT_FLOAT_EQ(e->bone_matrix().m[3][1], y);
    }
    px::transform target;
    EXPECT_FALSE(kin->actor()->as_dynamic()->kinematic_target(&target)) << "placed, not targeted";
}

TEST_F(physics_shell, theFilterGroupAndSubgroupGoIntoTheirBitsOfEveryShape) {
    add_box(0);
    add_box(1);
    // 0x25 is binary 100101, and its low five bits are 5. With subgroup 3 shifted up by five,
    // word0 becomes 0x05 + 0x60 = 0x65. The shell still returns the full 0x25, so the cut is made
    // only on the way into the shapes.
    shell->set_filter_group(0x25); // only five bits fit
    shell->set_filter_subgroup(3);
    EXPECT_EQ(shell->filter_group(), 0x25);
    for (uint32_t i = 0; i < shell->element_count(); ++i) {
        px::shape* s = nullptr;
        shell->element(i)->actor()->get_shapes(&s, 1, 0);
        EXPECT_EQ(s->simulation_filter().word0, 0x05u | (3u << 5));
        EXPECT_EQ(s->simulation_filter().word2, 0xFFFFFFFFu);
        EXPECT_EQ(s->query_filter().word0, s->simulation_filter().word0);
    }
}

TEST_F(physics_shell, aMaterialReachesEveryShapeOfEveryBody) {
    add_box(0);
    add_box(2);
    px::material* ice = sdk->create_material(0.01f, 0.01f, 0.0f);
    shell->set_material(ice);
    for (uint32_t i = 0; i < shell->element_count(); ++i) {
        px::shape* s = nullptr;
        shell->element(i)->actor()->get_shapes(&s, 1, 0);
        EXPECT_EQ(s->get_material(0), ice);
        // A count of one shows that the new material replaced the old one instead of being added
        // to it.
        EXPECT_EQ(s->material_count(), 1u);
    }
    shell->set_material(nullptr);
    px::shape* s = nullptr;
    shell->element(0)->actor()->get_shapes(&s, 1, 0);
    EXPECT_EQ(s->get_material(0), ice) << "no material leaves the shapes as they are";
}

TEST_F(physics_shell, theVelocityAtAPointAddsTheSpin) {
    shell_element* e = add_box(0);
    e->actor()->as_dynamic()->set_linear_velocity({1, 0, 0});
    e->actor()->as_dynamic()->set_angular_velocity({0, 0, 2});
    // The spin adds w x r: (0, 0, 2) x (0, 1, 0) = (-2, 0, 0). Together with the linear 1 along x
    // this gives -1.
    const vec3f v = shell->velocity_at({0, 1, 0}); // a metre above the centre
    EXPECT_NEAR(v.x, 1.0f - 2.0f, 1e-5f);
    EXPECT_NEAR(v.y, 0.0f, 1e-5f);
}

} // namespace
} // namespace shell_test
