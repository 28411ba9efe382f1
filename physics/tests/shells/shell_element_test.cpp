/*
 * Exercises shell elements, and the shell calls that reach them by bone, on real bodies that
 * add_box makes. The cases take an element through its states (fixed, kinematic, simulated,
 * asleep, released) and read the outcome from both the element and its actor, since the element
 * keeps stored values of its own. The scene has no gravity, so a velocity or a shift comes from
 * the call under test. Time moves only when a case adds to the fixture's clock. Only the buoyancy
 * case steps the scene; the others check what a call does at once.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "physics/shells/shell_math.h"
#include "physics/tests/shells/shell_fixture.h"
#include "testing/log_recorder.h"

namespace shell_test {
namespace {

using shell_element_ops = shell_fixture;

TEST(shell_element_new, startsUnboundWithIdentityMatrices) {
    shell_element e;
    EXPECT_EQ(e.bone_id(), 0xFFFF);
    EXPECT_EQ(e.flags(), 0u);
    EXPECT_EQ(e.accumulated_impulse(), 0.0f);
    EXPECT_EQ(e.actor(), nullptr);
    EXPECT_TRUE(e.is_fixed()) << "no actor counts as fixed";
    // The braces build an array of three matrix copies that lives for the whole loop, so the
    // reference stays valid.
    for (const matrix& m : {e.bone_matrix(), e.actor_pose(), e.bone_offset()})
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f);
}

TEST_F(shell_element_ops, aMoveWithinToleranceTouchesNothingAndLargerOnesTargetOrTeleport) {
    shell_element* e = add_box(1, 1.0f, true);
    px::rigid_dynamic* d = e->actor()->as_dynamic();
    px::transform target;
    // Bone 1 rests at y = 1, so this asks for a move of 0.0005, under the 0.001 tolerance.
    // kinematic_target returns false as long as no target was given, which proves that the actor
    // was not called.
    e->move_to(translation(0, 1.0005f, 0), false);
    EXPECT_FALSE(d->kinematic_target(&target)) << "under 0.001: no call";
    e->move_to(translation(0, 2, 0), false);
    ASSERT_TRUE(d->kinematic_target(&target));
    EXPECT_FLOAT_EQ(target.p.y, 2.0f);
    EXPECT_FLOAT_EQ(d->global_pose().p.y, 1.0f) << "a target moves the body in the next step";
    e->move_to(translation(0, 3, 0), true);
    EXPECT_FLOAT_EQ(d->global_pose().p.y, 3.0f) << "forced: placed at once";
    // The element's own pose has to follow a forced move without a step; row 3 of the matrix holds
    // the translation.
    EXPECT_FLOAT_EQ(e->actor_pose().m[3][1], 3.0f);
}

TEST_F(shell_element_ops, aSimulatedBodyIsNotMovedByTheBoneUnlessForced) {
    shell_element* e = add_box(1);
    // add_box gives a simulated body here. Physics owns its pose, so an unforced bone move must
    // leave x at 0, and only the forced one carries it to 5.
    e->move_to_bone(translation(5, 0, 0), false);
    EXPECT_FLOAT_EQ(e->actor()->global_pose().p.x, 0.0f);
    e->move_to_bone(translation(5, 0, 0), true);
    EXPECT_FLOAT_EQ(e->actor()->global_pose().p.x, 5.0f);
}

TEST_F(shell_element_ops, aScaledObjectMatrixDoesNotScaleTheActor) {
    shell_element* e = add_box(0, 1.0f, true);
    matrix object = matrix::identity();
    // sin 45° and cos 45° are both sqrt(0.5), so the quaternion {0, h, 0, h} is a quarter turn
    // about y.
    const float h = std::sqrt(0.5f);
    object = transform_to_matrix({{0, h, 0, h}, {1, 2, 3}});
    // Only the 3x3 part is doubled, so its rows get length 2 while the translation stays (1, 2,
    // 3). Scale that got through would show as rows of length 2 in actor_pose or as a quaternion
    // away from h.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            object.m[r][c] *= 2.0f;
    e->move_to_bone(object, true);
    const px::transform t = e->actor()->global_pose();
    EXPECT_NEAR(t.q.y, h, 1e-5f);
    EXPECT_NEAR(t.q.w, h, 1e-5f);
    for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(row_length(e->actor_pose(), r), 1.0f, 1e-5f);
    EXPECT_FLOAT_EQ(t.p.x, 1.0f);
}

TEST_F(shell_element_ops, theVelocityEstimateFollowsTheClock) {
    shell_element* e = add_box(0, 1.0f, true);
    struct row {
        uint32_t advance_ms;
        float moved;
        float expected;
    };
    // The rows run in order on one element, so each starts from the estimate the row before it
    // left. The second gives 1 m / 0.1 s = 10; the third moves 5 m in no time and must keep that
    // 10 instead of dividing by zero; 201 ms is just past the limit and drops it again.
    const row rows[] = {
        {300, 1.0f, 0.0f},  // over 0.2 s: the estimate is dropped
        {100, 1.0f, 10.0f}, // a tenth of a second for a metre
        {0, 5.0f, 10.0f},   // no time: the last estimate stays
        {201, 1.0f, 0.0f},
    };
    for (const row& r : rows) {
        services.ms += r.advance_ms;
        e->estimate_velocity({0, 0, 0}, {r.moved, 0, 0});
        EXPECT_FLOAT_EQ(e->linear_velocity().x, r.expected) << r.advance_ms;
    }
}

TEST_F(shell_element_ops, aDensityGivesTheVolumesMassAndNoneGivesZero) {
    shell_element* e = add_box(0, 5.0f);
    struct row {
        float density, mass;
    };
    // The box has half extents of 0.5, a volume of 1, so the mass equals the density. The zero row
    // follows a mass of 2 and the negative one a mass of 3, which shows that the mass is really
    // set to 0 and not left as it was.
    for (row r : {row{2.0f, 2.0f}, row{0.0f, 0.0f}, row{3.0f, 3.0f}, row{-1.0f, 0.0f}}) {
        e->set_density(r.density);
        EXPECT_FLOAT_EQ(e->mass(), r.mass) << r.density;
    }
}

TEST_F(shell_element_ops, releasingTheActorDropsItFromTheAwakeCountAndClearsTheFlags) {
    shell_element* e = add_box(0);
    shell_element* other = add_box(1);
    // The count changes when an element's state is reported, so both are reported before the count
    // can read 2.
    shell->on_element_state(e);
    shell->on_element_state(other);
    EXPECT_EQ(shell->awake_count(), 2);
    // A simulated pose makes bone 0 a physics bone. Without this call the check after the release,
    // that the bone was handed back, would prove nothing.
    e->on_simulated({{}, {0, 0, 0}}, false);
    EXPECT_TRUE(inst->is_physics_bone(0));
    e->release_actor();
    EXPECT_EQ(shell->awake_count(), 1);
    EXPECT_EQ(e->flags(), 0u);
    EXPECT_EQ(e->actor(), nullptr);
    EXPECT_FALSE(inst->is_physics_bone(0)) << "the animation takes the bone back";
    EXPECT_EQ(scene->actor_count(), 1u);
}

TEST_F(shell_element_ops, aSimulatedBodyDrivesItsBoneThroughTheShell) {
    shell_element* e = add_box(2);
    // No step is run: the pose is handed in directly. Its height of 4 differs from bone 2's rest
    // height of 2, so the value read back cannot be the rest pose.
    e->on_simulated({{}, {0, 4, 0}}, false);
    EXPECT_TRUE(e->test_flags(element_visual_bound));
    EXPECT_EQ(inst->pose_source(), shell);
    EXPECT_TRUE(shell->drives_visual());
    e->sync_bone_matrix();
    matrix pose;
    ASSERT_TRUE(shell->get_bone_pose(2, pose));
    EXPECT_FLOAT_EQ(pose.m[3][1], 4.0f);
    // Bone 3 exists in the skeleton but has no element, so the shell has no pose to give for it.
    EXPECT_FALSE(shell->get_bone_pose(3, pose));
}

// ---- by bone ---------------------------------------------------------------------------------

TEST_F(shell_element_ops, bonesWithoutABodyOrOutsideTheSkeletonAreRefusedWithALine) {
    shell_element* e = add_box(1);
    // The lambdas capture nothing, so they convert to plain function pointers and one loop can run
    // all four calls.
    struct row {
        void (*call)(cphysics_shell*, uint16_t);
        const char* line;
    };
    const row rows[] = {
        {[](cphysics_shell* s, uint16_t b) { s->fix(b); }, "!G invalid bone id passed to fix!"},
        {[](cphysics_shell* s, uint16_t b) { s->unfix(b); }, "!G invalid bone id passed to unfix!"},
        {[](cphysics_shell* s, uint16_t b) {
             s->element_lin_vel(b, {1, 0, 0});
         },
         "!G invalid bone id passed to element_lin_vel!"},
        {[](cphysics_shell* s, uint16_t b) {
             s->element_ang_vel(b, {1, 0, 0});
         },
         "!G invalid bone id passed to element_ang_vel!"},
    };
    // Bone 3 is in the skeleton without a body, 5 is the first id past the five bones, 200 is far
    // outside, and 0xFFFF is the id an unbound element carries.
    for (const row& r : rows)
        for (uint16_t bone : {3, 5, 200, 0xFFFF}) {
            // A new recorder for each call keeps a line logged by an earlier bone from passing the
            // check for this one.
            test_support::log_recorder log;
            r.call(shell, bone);
            EXPECT_TRUE(log.has_line(r.line)) << r.line << " " << bone;
        }
    // After all the refused calls the one real body is still simulated and at rest; the same calls
    // with bone 1 then take effect.
    EXPECT_TRUE(e->test_flags(element_simulated));
    EXPECT_FLOAT_EQ(px::length(e->actor()->as_dynamic()->linear_velocity()), 0.0f);
    shell->fix(1);
    EXPECT_TRUE(e->is_fixed());
    shell->unfix(1);
    EXPECT_FALSE(e->is_fixed());
}

TEST_F(shell_element_ops, aForceOnNoBoneIsSpreadByMassSoEveryBodyTakesTheSameAcceleration) {
    shell_element* light = add_box(0, 1.0f);
    shell_element* heavy = add_box(1, 3.0f);
    shell->add_force({0, 0.0005f, 0}, true, bone_none, nullptr);
    EXPECT_FLOAT_EQ(light->actor()->as_dynamic()->linear_velocity().y, 0.0f) << "too small to count";
    shell->add_force({0, 8, 0}, true, bone_none, nullptr);
    // Impulses (0, 2, 0) and (0, 6, 0) over masses 1 and 3.
    EXPECT_FLOAT_EQ(light->actor()->as_dynamic()->linear_velocity().y, 2.0f);
    EXPECT_FLOAT_EQ(heavy->actor()->as_dynamic()->linear_velocity().y, 2.0f);
    // With a bone named, the whole impulse goes to that body: 3 over mass 3 adds 1 to the 2 it
    // already had, and the light body keeps its 2.
    shell->add_force({0, 3, 0}, true, 1, nullptr);
    EXPECT_FLOAT_EQ(heavy->actor()->as_dynamic()->linear_velocity().y, 3.0f);
    EXPECT_FLOAT_EQ(light->actor()->as_dynamic()->linear_velocity().y, 2.0f);
}

TEST_F(shell_element_ops, theCentreIsTheMeanOfTheBodiesAndFixedBonesAreListedOnce) {
    add_box(0);
    add_box(1);
    add_box(4);
    const vec3f c = shell->center();
    EXPECT_FLOAT_EQ(c.y, (0.0f + 1.0f + 4.0f) / 3.0f);
    // Bones 2 and 3 have no body here, so the list takes bare ids. The repeated 2 is dropped,
    // which leaves two entries.
    shell->add_fixed_bone(2);
    shell->add_fixed_bone(2);
    shell->add_fixed_bone(3);
    ASSERT_NE(shell->fixed_bones(), nullptr);
    EXPECT_EQ(shell->fixed_bones()->size(), 2u);
}

TEST_F(shell_element_ops, aBodyFallingAsleepLeavesTheCountAndLosesItsVelocity) {
    shell_element* e = add_box(0);
    shell->on_element_state(e);
    EXPECT_EQ(shell->awake_count(), 1);
    EXPECT_TRUE(e->is_counted_awake());
    // This sets the velocity the element stores, not the body's. It gives the sleep report a value
    // to clear.
    e->set_linear_velocity_stored({3, 0, 0});
    // Earlier reports may already have been heard, so the test compares against this count instead
    // of a fixed number.
    const int heard = owner.activity;
    e->put_to_sleep();
    shell->on_element_state(e);
    EXPECT_EQ(shell->awake_count(), 0);
    EXPECT_FALSE(e->is_counted_awake());
    EXPECT_EQ(e->linear_velocity().x, 0.0f);
    EXPECT_EQ(owner.activity, heard + 1);
    shell->on_element_state(e);
    EXPECT_EQ(shell->awake_count(), 0) << "agreeing states change nothing";
}

// ---- dynamics ---------------------------------------------------------------------------------

TEST_F(shell_element_ops, aFastSpinRaisesTheCapFirstAndAFixedBodyIgnoresIt) {
    shell_element* e = add_box(0);
    // 50 is above the cap of 7 that the frozen body below still shows. The cap has to go up before
    // the velocity is set, or the spin would be held to the old limit.
    e->set_angular_velocity({0, 50, 0});
    EXPECT_FLOAT_EQ(e->actor()->as_dynamic()->max_angular_velocity(), 50.0f);
    EXPECT_FLOAT_EQ(e->angular_velocity().y, 50.0f);
    shell_element* f = add_box(1);
    f->freeze();
    f->set_angular_velocity({0, 3, 0});
    EXPECT_FLOAT_EQ(f->actor()->as_dynamic()->max_angular_velocity(), 7.0f);
    EXPECT_FLOAT_EQ(f->angular_velocity().y, 0.0f);
}

TEST_F(shell_element_ops, theAccumulatedImpulseRoundsAndIsCappedWithALine) {
    shell_element* e = add_box(0);
    // A negative add is only a marker: that row resets the sum and expects 0. The other rows reset
    // first too, so no expected value depends on the row before it.
    struct row {
        float add;
        float expected;
        bool logged;
    };
    // 2.5 rounds up to 3 and 2.4 down to 2. 70000 is over the limit of 65535, so it is cut to that
    // and logged with the value before the cut.
    const row rows[] = {
        {2.5f, 3.0f, false}, {-3.0f, 0.0f, false}, {2.4f, 2.0f, false}, {70000.0f, 65535.0f, true}};
    for (const row& r : rows) {
        if (r.add < 0)
            e->reset_accumulated_impulse();
        else {
            e->reset_accumulated_impulse();
            test_support::log_recorder log;
            e->add_accumulated_impulse(r.add);
            EXPECT_EQ(
                log.has_line("! G too high impulse accumulated for [crate]; current value: [70000.00], max "
                             "value: [65535.00]"),
                r.logged);
        }
        EXPECT_EQ(e->accumulated_impulse(), r.expected) << r.add;
    }
}

TEST_F(shell_element_ops, fixingUnfixingAndKinematicRequestsMoveBetweenTheStates) {
    shell_element* e = add_box(0);
    // While this flag is set, freeze has no effect; the same call works once it is cleared.
    e->set_flags(element_fix_blocked);
    e->freeze();
    EXPECT_TRUE(e->test_flags(element_simulated)) << "blocked: stays simulated";
    e->clear_flags(element_fix_blocked);
    e->freeze();
    EXPECT_TRUE(e->is_fixed());
    e->set_kinematic(false);
    EXPECT_TRUE(e->is_fixed()) << "a fixed body takes no kinematic request";
    // The argument true makes the body kinematic as it leaves the fixed state, so it is still not
    // simulated. It takes the set_kinematic(false) further down, which the body accepts now that
    // it is not fixed, to simulate it again.
    e->unfreeze(true);
    EXPECT_FALSE(e->is_fixed());
    EXPECT_TRUE(e->actor()->as_dynamic()->body_flags() & px::body_kinematic);
    EXPECT_FALSE(e->test_flags(element_simulated));
    e->set_kinematic(false);
    EXPECT_TRUE(e->test_flags(element_simulated));
    e->set_linear_velocity_stored({1, 1, 1});
    e->set_kinematic(true);
    EXPECT_EQ(e->linear_velocity().x, 0.0f);
    EXPECT_TRUE(e->test_flags(element_kinematic_request));
}

TEST_F(shell_element_ops, aPushMarksAReportingBodyButNotAKinematicOne) {
    shell_element* e = add_box(0);
    shell_element* k = add_box(1, 1.0f, true);
    // Both bodies ask for the report, so the kinematic state alone explains why only one is
    // marked.
    for (shell_element* x : {e, k})
        x->set_flags(element_push_report);
    for (shell_element* x : {e, k})
        x->add_force({1, 0, 0}, true, nullptr);
    EXPECT_TRUE(e->test_flags(element_pushed));
    EXPECT_FALSE(k->test_flags(element_pushed));
    EXPECT_FLOAT_EQ(k->actor()->as_dynamic()->linear_velocity().x, 0.0f);
}

TEST_F(shell_element_ops, buoyancyLeavesASleepingBodyAndDampsBySubmersion) {
    shell_element* e = add_box(0);
    px::rigid_dynamic* d = e->actor()->as_dynamic();
    e->put_to_sleep();
    // The level of 10 is far above the body at y = 0, so only its sleep can keep the damping at 0.
    e->buoyancy_step(10.0f);
    EXPECT_FLOAT_EQ(d->linear_damping(), 0.0f);
    e->wake_up();
    // Half submerged, the body gets its damping at once, but the push becomes velocity only in the
    // step that follows.
    e->buoyancy_push(0.5f, {0, 0, 0}, 1.0f);
    EXPECT_FLOAT_EQ(d->linear_damping(), 2.2f);
    EXPECT_FLOAT_EQ(d->angular_damping(), 0.45f);
    step();
    EXPECT_GT(d->linear_velocity().y, 0.0f) << "an upward push";
}

} // namespace
} // namespace shell_test
