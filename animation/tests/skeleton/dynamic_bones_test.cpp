// Dynamic bones: a bone without inertia and damping follows its pose; one with them lags behind a
// moved pose and swings back towards it (the pass telling the gap); a constraint keeps it near its
// bind place.
#include <gtest/gtest.h>

#include <cmath>

#include "animation/skeleton/dynamic_bones.h"
#include "animation/skeleton/skeleton.h"
#include "core/console/console.h"

namespace {

// Steps dynamic_bones_update over skeletons of one or two bones and compares the simulated
// matrices with the animated pose. The simulation's memory is the dynamic_bone_states object each
// test keeps and passes to every call. In the tests that move a pose, a first update at rest fills
// the states, then each step writes the pose and updates again. The pose has to be rewritten each
// time because the pass puts its own result into the same bone matrices.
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
            // Starts from the rest matrix and not the current one, so repeated calls do not add
            // up: calling with 1 on every step holds the target at x = 1.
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
    // The first update meets the bone at rest and creates its state there, so the move that
    // follows is seen as a change of target.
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
        dynamic_bone_reports reports;
        dynamic_bones_update(k, states, 0.05f, &reports);
        const float x = k.bone_matrix(1).m[3][0];
        // What the pass tells of the lag is the gap the bone shows.
        ASSERT_EQ(reports.size(), 1u);
        // The pose holds x at 1, so the gap is 1 on step 0, when the tail has not moved yet, and
        // shrinks as it nears. The angle stays 0 because the pose never turns.
        EXPECT_NEAR(reports[0].distance, std::fabs(1.0f - x), 1e-5f) << step;
        EXPECT_NEAR(reports[0].angle, 0.0f, 1e-3f) << step;
        if (step == 0) {
            EXPECT_EQ(x, 0.0f) << "the first step only gathers the pull";
        }
        if (step == 1) {
            // previous still holds the 0 of step 0 here, so this asks for the first visible
            // movement: a pull gathered in one step moves the bone in the next.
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
    // Only x has a limit. The zeros for y and z mean no limit, not a reach of zero.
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
        // The tail's bind x is 0, so it may reach 0.1 either way although its target is at 1. The
        // small margin allows for rounding.
        EXPECT_LE(std::fabs(k.bone_matrix(1).m[3][0]), 0.1f + 1e-5f) << step;
    }
    // Without damping z keeps swinging, and this reads it after the 20th step only, so another
    // step count or step time may need another bound.
    EXPECT_GT(k.bone_matrix(1).m[3][2], 0.2f) << "z is free";
}

// The tail's x after steps of dt with the pose moved by 1 along x.
float tail_after(float inertia, float damping, float dt, int steps) {
    // A new skeleton, instance and state for each call keep runs independent, which lets the
    // callers compare two results for exact equality.
    ref_ptr<skeleton> s(new skeleton);
    matrix down = matrix::identity();
    down.m[3][1] = -1.0f;
    s->add_bone("root", bone_none, matrix::identity());
    s->add_bone("tail", 0, down);
    dynamic_bone d;
    d.bone = str_shared("tail");
    d.inertia = inertia;
    d.damping = damping;
    s->add_dynamic_bone(d);
    skeleton_instance k(s.get());
    dynamic_bone_states states;
    dynamic_bones_update(k, states, dt);
    for (int i = 0; i < steps; ++i) {
        dynamic_fixture::move_pose(k, 1.0f);
        dynamic_bones_update(k, states, dt);
    }
    return k.bone_matrix(1).m[3][0];
}

TEST(dynamic_bones, theStepAndThePullAreLimited) {
    struct row {
        const char* what;
        float inertia, dt, same_inertia, same_dt;
    } rows[] = {
        {"a step above 0.1 s is 0.1 s", 20.0f, 0.5f, 20.0f, 0.1f},
        {"a step past the floats moves nothing", 20.0f, std::nanf(""), 20.0f, 0.0f},
        {"a negative step is none", 20.0f, -0.05f, 20.0f, 0.0f},
        {"a pull above 10 is 10", 1000.0f, 0.1f, 200.0f, 0.1f},
    };
    // Once limited, both runs of a row do the same arithmetic, so they must match to the last bit.
    // A NaN that reached the matrix would fail too, since it equals nothing, not even itself.
    for (const row& r : rows)
        EXPECT_EQ(tail_after(r.inertia, 1.0f, r.dt, 6), tail_after(r.same_inertia, 1.0f, r.same_dt, 6))
            << r.what;
    // The pose is at 1 but the tail stays at 0, so the kept state wins over the animated matrix.
    // This also gives the value that the NaN and negative rows must share.
    EXPECT_EQ(tail_after(20.0f, 1.0f, 0.0f, 6), 0.0f) << "without time the tail keeps its place";
    EXPECT_NE(tail_after(100.0f, 1.0f, 0.1f, 6), tail_after(50.0f, 1.0f, 0.1f, 6))
        << "below 10 the pull counts";
}

TEST(dynamic_bones, withoutDampingTheSwingNeverDiesDown) {
    // Undamped, the tail keeps overshooting the pose by as much as it first did; damped, it settles.
    float swing[2] = {0.0f, 0.0f};
    for (int damped = 0; damped < 2; ++damped) {
        float most = 0.0f;
        // Takes the largest gap over 50 consecutive step counts, from 7.5 s on, because a swinging
        // tail crosses the pose and a single sample could read almost 0. Each sample is a full run
        // from rest.
        for (int steps = 150; steps < 200; ++steps)
            most = std::fmax(most, std::fabs(tail_after(2.0f, damped ? 4.0f : 0.0f, 0.05f, steps) - 1.0f));
        swing[damped] = most;
    }
    EXPECT_GT(swing[0], 0.5f);
    EXPECT_LT(swing[1], 0.05f);
}

TEST(dynamic_bones, aBoneWithoutParentIsNeverConstrained) {
    ref_ptr<skeleton> s(new skeleton);
    s->add_bone("root", bone_none, matrix::identity());
    dynamic_bone d;
    d.bone = str_shared("root");
    d.inertia = 20.0f;
    d.damping = 2.0f;
    // If these limits applied, x could not pass 0.1 from its bind at 0, so ending above 0.5 shows
    // they were ignored.
    d.constraints = {0.1f, 0.1f, 0.1f};
    s->add_dynamic_bone(d);
    skeleton_instance k(s.get());
    dynamic_bone_states states;
    dynamic_bones_update(k, states, 0.05f);
    for (int step = 0; step < 60; ++step) {
        matrix m = matrix::identity();
        m.m[3][0] = 1.0f;
        k.set_bone_matrix(0, m);
        dynamic_bones_update(k, states, 0.05f);
    }
    EXPECT_GT(k.bone_matrix(0).m[3][0], 0.5f);
}

TEST(dynamic_bones, theRotationalPullFollowsItsExponent) {
    // The pose turns a quarter about z; the angle the tail has turned after a few steps.
    auto turned = [](float exponent) {
        // This console setting is global and outlives the lambda, so it is set before the updates
        // that depend on it and put to 0.1 once all three runs are done.
        console::instance()->execute("add_Q_inertia %g", double(exponent));
        ref_ptr<skeleton> s(new skeleton);
        s->add_bone("root", bone_none, matrix::identity());
        dynamic_bone d;
        d.bone = str_shared("root");
        d.inertia = 10.0f;
        d.damping = 1.0f;
        s->add_dynamic_bone(d);
        skeleton_instance k(s.get());
        dynamic_bone_states states;
        dynamic_bones_update(k, states, 0.05f);
        matrix turn;
        const float h = std::sqrt(0.5f);
        matrix_from_quat(turn, {0.0f, 0.0f, h, h}, {0.0f, 0.0f, 0.0f});
        for (int step = 0; step < 5; ++step) {
            k.set_bone_matrix(0, turn);
            dynamic_bones_update(k, states, 0.05f);
        }
        const matrix& m = k.bone_matrix(0);
        // The first row is the turned x axis, so its y over its x gives the angle about z in
        // radians. Five steps leave the turn incomplete, which keeps the exponents apart.
        return std::atan2(m.m[0][1], m.m[0][0]);
    };
    const float none = turned(0.0f), some = turned(0.1f), full = turned(1.0f);
    console::instance()->execute("add_Q_inertia 0.1");
    EXPECT_NEAR(none, 0.0f, 1e-5f) << "0 removes the pull";
    EXPECT_GT(std::fabs(some), 1e-4f);
    EXPECT_GT(std::fabs(full), std::fabs(some) * 2.0f) << "1 removes the extra damping";
    // The arguments are value, centre and reach: 5 around 1 with reach 0.5 is cut to 1.5, and -5
    // to 0.5. A reach of 0 returns the value unchanged.
    EXPECT_EQ(clamp_around(5.0f, 1.0f, 0.5f), 1.5f);
    EXPECT_EQ(clamp_around(-5.0f, 1.0f, 0.5f), 0.5f);
    EXPECT_EQ(clamp_around(5.0f, 1.0f, 0.0f), 5.0f) << "no constraint leaves it free";
}

} // namespace
