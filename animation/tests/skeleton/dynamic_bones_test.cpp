// Dynamic bones: a bone without inertia and damping follows its pose; one with them lags behind a
// moved pose and swings back towards it; a constraint keeps it near its bind place.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/skeleton/dynamic_bones.h"
#include "animation/skeleton/skeleton.h"

namespace {

struct dynamic_fixture : ::testing::Test {
    ref_ptr<skeleton> skel{new skeleton};
    void build(float inertia, float damping, vec3f constraints) {
        matrix down = matrix::identity();
        down.m[3][1] = -1.0f;
        skel->add_bone("root", bone_none, matrix::identity());
        skel->add_bone("tail", 0, down);
        dynamic_bone d;
        d.bone = str_shared("tail");
        d.inertia = inertia;
        d.damping = damping;
        d.constraints = constraints;
        ASSERT_TRUE(skel->add_dynamic_bone(d));
    }
    // Moves the whole pose by x (the root and the tail's animated place).
    static void move_pose(skeleton_instance& k, float x) {
        for (uint16_t b = 0; b < 2; ++b) {
            matrix m = k.get_skeleton()->bone_at(b)->rest;
            m.m[3][0] += x;
            k.set_bone_matrix(b, m);
        }
    }
};

TEST(dynamic_bones, aSkeletonWithoutDynamicBonesIsLeftAlone) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    skeleton_instance k(s.get());
    dynamic_bone_states states;
    EXPECT_EQ(dynamic_bones_update(k, states, 0.05f), 0u);
    EXPECT_EQ(states.size(), 0u);
}

TEST_F(dynamic_fixture, withoutInertiaOrDampingTheBoneFollowsItsPose) {
    build(0.0f, 0.0f, {0, 0, 0});
    skeleton_instance k(skel.get());
    dynamic_bone_states states;
    ASSERT_EQ(dynamic_bones_update(k, states, 0.05f), 1u);
    move_pose(k, 2.0f);
    ASSERT_EQ(dynamic_bones_update(k, states, 0.05f), 1u);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FLOAT_EQ(k.bone_matrix(1).m[3][0], 2.0f);
    EXPECT_FLOAT_EQ(states[0].position.x, 2.0f) << "the state tracks the target";
}

TEST_F(dynamic_fixture, aSpringBoneLagsBehindAMovedPoseThenCatchesUp) {
    build(20.0f, 2.0f, {0, 0, 0});
    skeleton_instance k(skel.get());
    dynamic_bone_states states;
    dynamic_bones_update(k, states, 0.05f);
    float previous = 0.0f;
    float most = 0.0f;
    for (int step = 0; step < 60; ++step) {
        move_pose(k, 1.0f);
        dynamic_bones_update(k, states, 0.05f);
        const float x = k.bone_matrix(1).m[3][0];
        if (step == 0) {
            EXPECT_EQ(x, 0.0f) << "the first step only gathers the pull";
        }
        if (step == 1) {
            EXPECT_GT(x, previous);
        }
        if (step == 1) {
            EXPECT_LT(x, 1.0f) << "behind the pose";
        }
        most = std::fmax(most, x);
        previous = x;
    }
    EXPECT_GT(most, 0.9f);
    EXPECT_NEAR(previous, 1.0f, 0.1f) << "settles at the pose";
}

TEST_F(dynamic_fixture, aConstraintKeepsTheBoneNearItsBindPlaceOnItsAxisOnly) {
    build(20.0f, 0.0f, {0.1f, 0.0f, 0.0f});
    skeleton_instance k(skel.get());
    dynamic_bone_states states;
    dynamic_bones_update(k, states, 0.05f);
    // Only the tail's target moves: the root stays, so the parent frame is fixed.
    for (int step = 0; step < 20; ++step) {
        matrix m = skel->bone_at(1)->rest;
        m.m[3][0] += 1.0f;
        m.m[3][2] += 1.0f;
        k.set_bone_matrix(1, m);
        dynamic_bones_update(k, states, 0.05f);
        EXPECT_LE(std::fabs(k.bone_matrix(1).m[3][0]), 0.1f + 1e-5f) << step;
    }
    EXPECT_GT(k.bone_matrix(1).m[3][2], 0.2f) << "z is free";
}

} // namespace
