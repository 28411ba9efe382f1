// The six-axis joint on a real Bullet world: what it keeps, which Bullet form stands for it, and
// how its motions and limits hold bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/physics_sdk/px_sdk.h"

namespace {

// Joints tie a box to a world anchor or to another box, and the tests read back either the joint's
// settings or the pose the bodies reach after stepping. The fixture builds a foundation, an SDK
// and a scene for each test and passes in an allocator that counts live blocks and an error sink
// that collects messages. Teardown releases the SDK before the foundation and then expects no live
// block. Several tests leave their bodies to that release, so the count checks their cleanup as
// well.
struct heap final : px::allocator_callback {
    void* allocate(size_t size, const char*, const char*, int) override {
        ++live;
        // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up to
        // 16: 20 bytes become 32.
        return std::aligned_alloc(16, (size + 15) & ~size_t(15));
    }
    void deallocate(void* p) override {
        // Freeing null is allowed and must not lower the count, as no allocation stands behind it.
        if (p) --live;
        std::free(p);
    }
    int live = 0;
};

struct errors final : px::error_callback {
    void report_error(uint32_t, const char* message, const char*, int) override {
        messages.push_back(message);
    }
    // Kept in order of arrival, so a test can count how many calls were refused.
    std::vector<std::string> messages;
};

class px_d6_test : public ::testing::Test {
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
        // Checked only after both releases, since the foundation and the SDK hold blocks of their
        // own until then.
        EXPECT_EQ(alloc.live, 0);
    }
    // The body is a cube with edges of 2 * half, already in the scene when a joint is made for it.
    // No test here adds a floor, so a body that is not held keeps falling.
    px::rigid_dynamic* body_at(const px::vec3& p, float half = 0.1f, float mass = 1.0f) {
        px::rigid_dynamic* b = sdk->create_rigid_dynamic({{}, p});
        px::shape* s = sdk->create_shape(px::geometry::make_box({half, half, half}), &mat, 1, true, 3);
        b->attach_shape(*s);
        b->set_mass(mass);
        scene->add_actor(*b);
        return b;
    }
    // Sixty steps make one second of simulated time; the step counts in the tests are to be read
    // that way.
    void step(int n) {
        for (int i = 0; i < n; ++i) {
            scene->simulate(1.0f / 60.0f);
            scene->fetch_results(true);
        }
    }
    // The array follows the axis numbers: the three linear axes, then twist, swing 1 and swing 2.
    // So {L, L, L, M, L, M} locks the position and swing 1 and limits twist and swing 2.
    static void set_motions(px::d6_joint& j, const px::d6_motion (&m)[6]) {
        for (int a = 0; a < 6; ++a)
            j.set_motion(px::d6_axis(a), m[a]);
    }

    heap alloc;
    errors errs;
    px::foundation* found = nullptr;
    px::physics* sdk = nullptr;
    px::material* mat = nullptr;
    px::scene* scene = nullptr;
};

constexpr px::d6_motion L = px::d6_motion::locked, M = px::d6_motion::limited, F = px::d6_motion::free;

TEST_F(px_d6_test, keeps_what_it_is_given_and_picks_its_bullet_form) {
    px::rigid_dynamic* b = body_at({0, 2, 0});
    px::d6_joint* j = px::d6_joint_create(*sdk, nullptr, {{}, {0, 2, 0}}, b, {});
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->type(), px::joint_type::d6);
    EXPECT_EQ(j->as_d6(), j);
    EXPECT_EQ(j->as_spherical(), nullptr);
    // A new joint holds all six axes until a motion is set.
    for (int a = 0; a < 6; ++a)
        EXPECT_EQ(j->motion(px::d6_axis(a)), L) << a;
    float f = 0, t = 0;
    j->break_force(f, t);
    // An infinite break force means that no load breaks the joint until a limit is given.
    EXPECT_EQ(f, std::numeric_limits<float>::infinity());
    EXPECT_EQ(t, std::numeric_limits<float>::infinity());

    struct row {
        px::d6_motion m[6];
        bool cone;
    } rows[] = {
        {{L, L, L, L, L, L}, false}, {{L, L, L, M, M, M}, true},  {{L, L, L, F, M, M}, true},
        {{L, L, L, M, M, F}, false}, {{L, M, L, M, M, M}, false}, {{F, F, F, F, F, F}, false},
    };
    // One joint goes through all the rows, so it changes form in both directions. In these rows
    // the cone form needs locked linear axes and two limited swings, while the twist may be
    // limited or free; a free swing or a limited linear axis rules it out.
    for (const row& r : rows) {
        set_motions(*j, r.m);
        EXPECT_EQ(j->cone_form(), r.cone);
        for (int a = 0; a < 6; ++a)
            EXPECT_EQ(j->motion(px::d6_axis(a)), r.m[a]);
    }

    // The fields of this limit get values that differ from one another, so a mix-up between two of
    // them would show in the checks below.
    px::joint_angular_limit_pair tw;
    tw.lower = -0.25f;
    tw.upper = 0.5f;
    tw.restitution = 0.3f;
    tw.bounce_threshold = 0.5f;
    tw.stiffness = 7.0f;
    tw.damping = 2.0f;
    tw.contact_distance = 0.1f;
    j->set_twist_limit(tw);
    px::joint_limit_cone cone;
    cone.y_angle = 0.4f;
    // Just under pi, and it has to come back unchanged.
    cone.z_angle = 3.1415827f;
    cone.contact_distance = 0.05f;
    j->set_swing_limit(cone);
    px::joint_linear_limit lin;
    lin.value = 0.75f;
    lin.bounce_threshold = 2.0f;
    j->set_linear_limit(lin);
    j->set_projection(px::projection_mode::point_minimum_distance);
    j->set_projection_linear_tolerance(0.2f);
    j->set_projection_angular_tolerance(0.1f);
    j->set_break_force(100.0f, 50.0f);
    // A turn of 45 degrees about z: the parts are the sine and cosine of 22.5 degrees.
    const px::transform moved{{0, 0, 0.38268343f, 0.9238795f}, {0.1f, 0.2f, 0.3f}};
    j->set_local_pose(1, moved);

    // Exact comparison is meant: the joint has to return the values it was given, not ones
    // converted for the solver and back.
    EXPECT_EQ(j->twist_limit().lower, -0.25f);
    EXPECT_EQ(j->twist_limit().upper, 0.5f);
    EXPECT_EQ(j->twist_limit().restitution, 0.3f);
    EXPECT_EQ(j->twist_limit().bounce_threshold, 0.5f);
    EXPECT_EQ(j->twist_limit().stiffness, 7.0f);
    EXPECT_EQ(j->twist_limit().damping, 2.0f);
    EXPECT_EQ(j->twist_limit().contact_distance, 0.1f);
    EXPECT_EQ(j->swing_limit().y_angle, 0.4f);
    EXPECT_EQ(j->swing_limit().z_angle, 3.1415827f);
    EXPECT_EQ(j->swing_limit().contact_distance, 0.05f);
    EXPECT_EQ(j->linear_limit().value, 0.75f);
    EXPECT_EQ(j->linear_limit().bounce_threshold, 2.0f);
    EXPECT_EQ(j->projection(), px::projection_mode::point_minimum_distance);
    EXPECT_EQ(j->projection_linear_tolerance(), 0.2f);
    EXPECT_EQ(j->projection_angular_tolerance(), 0.1f);
    j->break_force(f, t);
    EXPECT_EQ(f, 100.0f);
    EXPECT_EQ(t, 50.0f);
    // The frame read back is the one given, whatever the cone form does with it.
    set_motions(*j, {L, L, L, M, M, M});
    const px::transform back = j->local_pose(1);
    EXPECT_EQ(back.q.z, moved.q.z);
    EXPECT_EQ(back.p.y, moved.p.y);
    EXPECT_EQ(j->constraint_flags() & px::constraint_broken, 0);
    j->release();
}

TEST_F(px_d6_test, refuses_no_actor_and_the_same_actor_twice) {
    px::rigid_dynamic* b = body_at({0, 1, 0});
    EXPECT_EQ(px::d6_joint_create(*sdk, nullptr, {}, nullptr, {}), nullptr);
    EXPECT_EQ(px::d6_joint_create(*sdk, b, {}, b, {}), nullptr);
    // One message for each refusal, and none from making the body.
    EXPECT_EQ(errs.messages.size(), 2u);
    // The world may stand on either side.
    px::d6_joint* j = px::d6_joint_create(*sdk, b, {}, nullptr, {{}, {0, 1, 0}});
    ASSERT_NE(j, nullptr);
    // Unheld, the body would fall about 4.9 m in this second, far outside the tolerance.
    step(60);
    EXPECT_NEAR(b->global_pose().p.y, 1.0f, 0.02f) << "every axis locked holds it up";
    j->release();
}

// A body half a metre along x from a world anchor: gravity along -y turns it about z (swing 2), along
// +z about y (swing 1). It comes to rest at its limit.
TEST_F(px_d6_test, swing_limits_stop_the_arm_where_each_form_says) {
    struct row {
        px::d6_motion m[6];
        px::vec3 gravity;
        float expected; // the angle between the arm and x at rest
        const char* what;
    } rows[] = {
        {{L, L, L, M, M, M}, {0, -9.81f, 0}, 0.8f, "cone, about z"},
        {{L, L, L, M, M, M}, {0, 0, 9.81f}, 0.3f, "cone, about y"},
        {{L, L, L, M, L, M}, {0, -9.81f, 0}, 0.8f, "six axes, about z"},
        {{L, L, L, L, M, M}, {0, 0, 9.81f}, 0.3f, "six axes, about y"},
        {{L, L, L, M, M, F}, {0, -9.81f, 0}, 1.5707964f, "six axes, swing 2 free"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The scene is shared by the rows, so each one sets its own gravity, and each releases its
        // body before the next is placed.
        scene->set_gravity(r.gravity);
        px::rigid_dynamic* b = body_at({0.5f, 3, 0}, 0.25f);
        b->set_angular_damping(2.0f);
        b->set_linear_damping(0.5f);
        // The frame on the body is 0.5 back along x from its centre, which puts it on the anchor
        // at the start: the joint begins closed and the arm is 0.5 long.
        px::d6_joint* j = px::d6_joint_create(*sdk, nullptr, {{}, {0, 3, 0}}, b, {{}, {-0.5f, 0, 0}});
        ASSERT_NE(j, nullptr);
        set_motions(*j, r.m);
        px::joint_limit_cone c;
        // y_angle bounds the swing about y and z_angle the one about z. Their values differ, so a
        // swap would bring the arm to rest at the wrong angle.
        c.y_angle = 0.3f;
        c.z_angle = 0.8f;
        j->set_swing_limit(c);
        px::joint_angular_limit_pair tw;
        tw.lower = -0.1f;
        tw.upper = 0.1f;
        j->set_twist_limit(tw);
        // Six seconds, with damping, let the arm stop bouncing at its limit before it is measured.
        step(360);
        const px::vec3 p = b->global_pose().p;
        // The distance from the x axis, whichever way the arm fell, so one formula serves both
        // gravities. At 0.8 rad the arm is at x = 0.348 and off = 0.359, and atan2 gives 0.8 back.
        const float off = std::sqrt((p.y - 3) * (p.y - 3) + p.z * p.z);
        EXPECT_NEAR(std::atan2(off, p.x), r.expected, 0.06f);
        // The angle alone would not show an arm that had been pulled away from its anchor, so its
        // length is checked too.
        EXPECT_NEAR(std::sqrt(p.x * p.x + off * off), 0.5f, 0.02f) << "the anchor holds";
        j->release();
        b->release();
    }
}

// A twist pair from 0.2 to 0.8: from the middle a turning force takes the body to either end and
// no further. Both forms measure the twist the same way.
TEST_F(px_d6_test, an_uneven_twist_pair_holds_both_ends) {
    // Without gravity the torque below is the only load put on the body.
    scene->set_gravity({0, 0, 0});
    struct row {
        px::d6_motion m[6];
        const char* what;
    } rows[] = {{{L, L, L, M, L, L}, "six axes"}, {{L, L, L, M, M, M}, "cone"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        px::rigid_dynamic* b = body_at({0, 3, 0});
        // A quaternion holds half the angle, so 0.25 is a turn of 0.5 rad about x, the middle of
        // the pair. The joint's frames are given outright, so this pose reads as a twist of 0.5
        // and not as zero.
        b->set_global_pose({{std::sin(0.25f), 0, 0, std::cos(0.25f)}, {0, 3, 0}});
        b->set_angular_damping(1.0f);
        px::d6_joint* j = px::d6_joint_create(*sdk, nullptr, {{}, {0, 3, 0}}, b, {});
        set_motions(*j, r.m);
        px::joint_angular_limit_pair tw;
        tw.lower = 0.2f;
        tw.upper = 0.8f;
        j->set_twist_limit(tw);
        px::joint_limit_cone c;
        // This matters to the cone row only; the other row locks both swings.
        c.y_angle = c.z_angle = 0.05f;
        j->set_swing_limit(c);
        auto twist = [&] {
            const px::quat q = b->global_pose().q;
            // For a turn about x alone, x / w is the tangent of half the angle: 0.25 doubled gives
            // 0.5.
            return 2.0f * std::atan2(q.x, q.w);
        };
        step(60);
        EXPECT_NEAR(twist(), 0.5f, 0.03f) << "inside the pair nothing acts";
        for (int i = 0; i < 120; ++i) {
            // The torque is added anew before each step, for two seconds in all.
            b->add_torque({0.02f, 0, 0}, false);
            step(1);
        }
        EXPECT_NEAR(twist(), 0.8f, 0.05f);
        // The reversed torque has to carry the body back through the whole range, from 0.8 to 0.2.
        // Both ends are on the same side of zero, so a wrong sign or swapped ends would show.
        for (int i = 0; i < 120; ++i) {
            b->add_torque({-0.02f, 0, 0}, false);
            step(1);
        }
        EXPECT_NEAR(twist(), 0.2f, 0.05f);
        j->release();
        b->release();
    }
}

TEST_F(px_d6_test, a_limited_linear_axis_lets_the_body_drop_that_far) {
    px::rigid_dynamic* b = body_at({0, 3, 0});
    px::d6_joint* j = px::d6_joint_create(*sdk, nullptr, {{}, {0, 3, 0}}, b, {});
    j->set_motion(px::d6_axis::y, M);
    px::joint_linear_limit l;
    l.value = 0.5f;
    j->set_linear_limit(l);
    // Two seconds of free fall would be about 19.6 m; the limit stops the body after 0.5, at 3 -
    // 0.5 = 2.5.
    step(120);
    EXPECT_NEAR(b->global_pose().p.y, 2.5f, 0.03f);
    EXPECT_NEAR(b->global_pose().p.x, 0.0f, 1e-3f);
    j->release();
}

TEST_F(px_d6_test, a_joint_past_its_break_force_breaks_and_lets_go) {
    px::rigid_dynamic* b = body_at({0, 3, 0}, 0.1f, 50.0f);
    px::d6_joint* j = px::d6_joint_create(*sdk, nullptr, {{}, {0, 3, 0}}, b, {});
    j->set_break_force(100.0f, 100.0f); // 50 kg weighs about 490 N
    // If it breaks at once, half a second of falling takes the body about 1.2 m down, well below
    // the 2.5 checked here.
    step(30);
    EXPECT_NE(j->constraint_flags() & px::constraint_broken, 0);
    EXPECT_LT(b->global_pose().p.y, 2.5f);
    // A broken joint stays broken when its motions change.
    set_motions(*j, {L, L, L, M, M, M});
    EXPECT_NE(j->constraint_flags() & px::constraint_broken, 0);
    j->release();
}

// Three links out along x from a world anchor, each tied to the next by a cone-limited joint with
// its linear axes locked: released, the chain swings down, and with some damping it comes to rest
// hanging with every joint closed.
TEST_F(px_d6_test, a_jointed_chain_swings_down_and_settles) {
    px::rigid_dynamic* links[3];
    std::vector<px::d6_joint*> joints;
    for (int i = 0; i < 3; ++i) {
        // Centres at 0.25, 0.75 and 1.25 with joint frames 0.25 to either side put the joints at
        // 0, 0.5 and 1, so each starts closed.
        links[i] = body_at({0.25f + 0.5f * i, 5, 0}, 0.2f, 2.0f);
        links[i]->set_angular_damping(0.5f);
        links[i]->set_linear_damping(0.2f);
        px::d6_joint* j =
            i == 0 ? px::d6_joint_create(*sdk, nullptr, {{}, {0, 5, 0}}, links[0], {{}, {-0.25f, 0, 0}})
                   : px::d6_joint_create(*sdk, links[i - 1], {{}, {0.25f, 0, 0}}, links[i],
                                         {{}, {-0.25f, 0, 0}});
        ASSERT_NE(j, nullptr);
        set_motions(*j, {L, L, L, M, M, M});
        px::joint_limit_cone c;
        // Nearly pi leaves the swings almost open, while limited motions still select the cone
        // form.
        c.y_angle = c.z_angle = 3.1415827f;
        j->set_swing_limit(c);
        // Neighbouring boxes are only 0.1 apart when the chain is straight and could push on each
        // other as it bends.
        j->set_constraint_flag(px::constraint_collision_enabled, false);
        joints.push_back(j);
    }
    step(20);
    // After a third of a second the last link must have dropped; a chain that stood stiff would
    // otherwise be noticed only at the end.
    EXPECT_LT(links[2]->global_pose().p.y, 4.9f) << "it swings";
    step(1200);
    const px::vec3 tip = links[2]->global_pose().p;
    EXPECT_NEAR(tip.x, 0.0f, 0.1f);
    // The last centre hangs 0.25 + 0.5 + 0.5 = 1.25 below the anchor. A joint pulled open would
    // put it lower.
    EXPECT_NEAR(tip.y, 5.0f - 1.25f, 0.08f) << "hangs straight down";
    for (px::rigid_dynamic* l : links) {
        const px::vec3 v = l->linear_velocity();
        EXPECT_LT(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 0.05f) << "at rest";
    }
    for (px::d6_joint* j : joints)
        j->release();
}

} // namespace
