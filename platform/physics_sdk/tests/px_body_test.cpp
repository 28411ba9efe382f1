// What a dynamic body carries besides its shapes, on a real Bullet world: a centre of mass away from
// its origin, its sleep energy, and joints whose break force follows the step.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/physics_sdk/px_math.h"
#include "platform/physics_sdk/px_sdk.h"
#include "testing/px_callbacks.h"

namespace px_body {

class px_body_test : public ::testing::Test {
  protected:
    void SetUp() override {
        found = px::create_foundation(px::sdk_version, alloc, errs);
        ASSERT_NE(found, nullptr);
        sdk = px::create_physics(px::sdk_version, *found, px::tolerances_scale{}, false, nullptr);
        mat = sdk->create_material(0.5f, 0.5f, 0.0f);
        px::scene_desc d(sdk->tolerances());
        d.gravity = {0, -9.81f, 0};
        scene = sdk->create_scene(d);
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override {
        sdk->release();
        found->release();
    }
    px::rigid_dynamic* body_at(const px::vec3& p, float mass = 1.0f, bool gravity = true) {
        px::rigid_dynamic* b = sdk->create_rigid_dynamic({{}, p});
        px::shape* s = sdk->create_shape(px::geometry::make_box({0.1f, 0.1f, 0.1f}), &mat, 1, true, 3);
        b->attach_shape(*s);
        b->set_mass(mass);
        if (!gravity) b->set_actor_flag(px::actor_disable_gravity, true);
        scene->add_actor(*b);
        return b;
    }
    void step(int n, float dt = 1.0f / 60.0f) {
        for (int i = 0; i < n; ++i) {
            scene->simulate(dt);
            scene->fetch_results(true);
        }
    }

    test_support::px_heap_alloc alloc;
    test_support::px_quiet_errors errs;
    px::foundation* found = nullptr;
    px::physics* sdk = nullptr;
    px::material* mat = nullptr;
    px::scene* scene = nullptr;
};

float distance(const px::vec3& a, const px::vec3& b) {
    return px::length(a - b);
}

// Set on a placed body, the centre of mass leaves the pose alone; pushes through it do not turn the
// body, and a spinning body turns about it, not about its origin.
TEST_F(px_body_test, a_body_turns_about_its_centre_of_mass) {
    px::rigid_dynamic* b = body_at({0, 5, 0}, 2.0f, false);
    b->set_cmass_local_pose({{}, {0.5f, 0, 0}});
    EXPECT_NEAR(b->global_pose().p.x, 0.0f, 1e-6f);
    EXPECT_NEAR(b->global_pose().p.y, 5.0f, 1e-6f);
    EXPECT_FLOAT_EQ(b->cmass_local_pose().p.x, 0.5f);

    b->add_force_at({0, 1, 0}, {0.5f, 5, 0}, true);
    EXPECT_NEAR(px::length(b->angular_velocity()), 0.0f, 1e-5f) << "through the centre";
    b->set_linear_velocity({0, 0, 0});
    b->add_force_at({0, 1, 0}, {0, 5, 0}, true);
    EXPECT_LT(b->angular_velocity().z, -0.1f) << "beside it";

    b->set_linear_velocity({0, 0, 0});
    b->set_angular_velocity({0, 0, 2});
    step(30);
    const px::transform t = b->global_pose();
    const px::vec3 centre = px::transform_point(t, {0.5f, 0, 0});
    EXPECT_LT(distance(centre, {0.5f, 5, 0}), 0.02f) << "the centre stays";
    EXPECT_GT(distance(t.p, {0, 5, 0}), 0.3f) << "the origin goes round it";
    b->release();
}

// A joint's frames are the actor's: a body hung at its origin keeps that point at the anchor when
// its centre of mass moves after the joint is made, and swings until the centre hangs below.
TEST_F(px_body_test, joint_frames_stay_on_the_actor_when_the_centre_moves) {
    px::rigid_dynamic* b = body_at({0, 5, 0});
    b->set_angular_damping(1.0f);
    b->set_linear_damping(1.0f);
    px::d6_joint* j = px::d6_joint_create(*sdk, nullptr, {{}, {0, 5, 0}}, b, {});
    ASSERT_NE(j, nullptr);
    for (px::d6_axis a : {px::d6_axis::twist, px::d6_axis::swing1, px::d6_axis::swing2})
        j->set_motion(a, px::d6_motion::free);
    b->set_cmass_local_pose({{}, {0.4f, 0, 0}});
    step(600);
    const px::transform t = b->global_pose();
    EXPECT_LT(distance(t.p, {0, 5, 0}), 0.03f) << "the origin stays at the anchor";
    const px::vec3 centre = px::transform_point(t, {0.4f, 0, 0});
    EXPECT_NEAR(centre.x, 0.0f, 0.05f);
    EXPECT_NEAR(centre.y, 4.6f, 0.05f) << "the centre hangs below";
    j->release();
    b->release();
}

// A body drifting at 0.3 m/s sleeps under Bullet's own speeds, stays awake below a sleep energy of
// 0.005 (0.1 m/s), and sleeps again under 0.08 (0.4 m/s).
TEST_F(px_body_test, the_sleep_energy_decides_when_a_slow_body_sleeps) {
    struct row {
        float energy; // below 0: none set
        bool sleeps;
    };
    for (const row r : {row{-1.0f, true}, row{0.005f, false}, row{0.08f, true}}) {
        px::rigid_dynamic* b = body_at({0, 5, 0}, 1.0f, false);
        if (r.energy >= 0.0f) b->set_sleep_threshold(r.energy);
        EXPECT_FLOAT_EQ(b->sleep_threshold(), r.energy >= 0.0f ? r.energy : 0.32f);
        b->set_linear_velocity({0.3f, 0, 0});
        step(240);
        EXPECT_EQ(b->is_sleeping(), r.sleeps) << r.energy;
        b->release();
    }
}

// A hanging body of 1 kg pulls on its joint with about 9.8 N at any step: a break force of 15 N
// holds it at 30 steps a second, one of 5 N lets it go at 240.
TEST_F(px_body_test, a_break_force_is_judged_at_the_scene_s_step) {
    struct row {
        float dt, force;
        bool breaks;
    };
    for (const row r : {row{1.0f / 30.0f, 15.0f, false}, row{1.0f / 240.0f, 5.0f, true}}) {
        px::rigid_dynamic* b = body_at({0, 3, 0});
        px::d6_joint* j = px::d6_joint_create(*sdk, nullptr, {{}, {0, 3, 0}}, b, {});
        ASSERT_NE(j, nullptr);
        j->set_break_force(r.force, r.force);
        step(r.dt > 0.01f ? 30 : 240, r.dt);
        EXPECT_EQ((j->constraint_flags() & px::constraint_broken) != 0, r.breaks) << r.dt;
        j->release();
        b->release();
    }
}

TEST_F(px_body_test, solver_passes_are_kept_within_their_range) {
    px::rigid_dynamic* b = body_at({0, 5, 0});
    uint32_t p = 0, v = 0;
    b->solver_iteration_counts(p, v);
    EXPECT_EQ(p, 4u);
    EXPECT_EQ(v, 1u);
    b->set_solver_iteration_counts(0, 300);
    b->solver_iteration_counts(p, v);
    EXPECT_EQ(p, 1u);
    EXPECT_EQ(v, 255u);
    b->release();
}

} // namespace px_body
