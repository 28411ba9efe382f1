/*
 * Compares the forces of a field kernel with values worked out by hand, then compares the batched
 * evaluation with the single one, and last checks which points the field's shapes contain. A point
 * is taken into the field's frame, given a force in the chosen coordinate system and the force is
 * turned back to the world; the tests cover these stages separately and together. Noise makes a
 * kernel stateful, since its seed advances as points are evaluated, so kernels that are to be
 * compared must start from the same seed and see the points in the same order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "physics/forces/force_field_kernel.h"

namespace {

// Sets only the diagonal, giving a pull towards the position target in proportion to the distance:
// with s = 2 a point at x = 1 and a target at 0 get 2 * (0 - 1) = -2.
force_field_kernel_desc scaled_identity(float s) {
    force_field_kernel_desc d;
    for (int i = 0; i < 3; ++i)
        d.position_multiplier[i][i] = s;
    return d;
}

struct kernel_case {
    const char* name;
    force_field_kernel_desc desc;
    uint32_t coordinates;
    vec3f position;
    vec3f expected;
};

TEST(force_field_kernel, evaluatesInEachCoordinateSystem) {
    force_field_kernel_desc constant;
    constant.constant = {0, 10, 0};
    force_field_kernel_desc falloff = scaled_identity(2);
    // At x = 1 the divisor is 1 + 1 * 1 = 2, which turns the pull of -2 into -1.
    falloff.falloff_linear = {1, 0, 0};
    force_field_kernel_desc axial;
    // The axis is y. At (0, 2, 0) there is no radial direction, so 5 and 3 are dropped and 7
    // stays; at (2, 0, 0) the radial direction is +x and all three parts count.
    axial.constant = {5, 7, 3}; // on the axis only the axial part survives
    const kernel_case cases[] = {
        {"constant anywhere", constant, ff_cartesian, {3, -4, 8}, {0, 10, 0}},
        {"position term", scaled_identity(2), ff_cartesian, {1, 0, 0}, {-2, 0, 0}},
        {"linear falloff halves at 1", falloff, ff_cartesian, {1, 0, 0}, {-1, 0, 0}},
        // d = (0 - 3, 0, 0) times 2 along the radial direction (0, 0.6, 0.8).
        {"spherical along the radius", scaled_identity(2), ff_spherical, {0, 1.8f, 2.4f}, {0, -3.6f, -4.8f}},
        {"cylindrical on the axis", axial, ff_cylindrical, {0, 2, 0}, {0, 7, 0}},
        {"cylindrical off the axis", axial, ff_cylindrical, {2, 0, 0}, {5, 7, 3}},
    };
    for (const kernel_case& c : cases) {
        force_field_kernel k(c.desc);
        // The coordinate system is given twice, in the kernel and as an argument to the apply
        // call, and the two are kept equal.
        k.coordinates = c.coordinates;
        // The torque starts at ones so that the zeros checked below show that the call writes it.
        vec3f f, t{1, 1, 1};
        force_field_apply(c.coordinates, k, matrix::identity(), c.position, {0, 0, 0}, f, t);
        EXPECT_NEAR(f.x, c.expected.x, 1e-5f) << c.name;
        EXPECT_NEAR(f.y, c.expected.y, 1e-5f) << c.name;
        EXPECT_NEAR(f.z, c.expected.z, 1e-5f) << c.name;
        EXPECT_EQ(t.x, 0.0f) << c.name;
        EXPECT_EQ(t.y, 0.0f) << c.name;
    }
}

TEST(force_field_kernel, framePlacesAndTurnsTheForce) {
    // A field turned a quarter about y and moved to (10, 0, 0): its x axis is world -z.
    matrix frame = matrix::identity();
    // The rows of the frame are the field's axes in the world and row 3 is its origin. The point's
    // offset (0, 0, -1) along row 0 gives 1, so the local force is (-1, 0, 0), and minus row 0 is
    // (0, 0, 1). A force that was not turned back would show up in x.
    frame[0][0] = 0, frame[0][2] = -1, frame[2][0] = 1, frame[2][2] = 0;
    frame[3][0] = 10;
    force_field_kernel k(scaled_identity(1));
    vec3f f, t;
    // World (10, 0, -1) is field-frame (1, 0, 0); the pull back to the origin is world +z.
    force_field_apply(ff_cartesian, k, frame, {10, 0, -1}, {0, 0, 0}, f, t);
    EXPECT_NEAR(f.x, 0, 1e-6f);
    EXPECT_NEAR(f.z, 1, 1e-6f);
}

// A noise of 0.5 scales the x force by a factor between 0.5 and 1.5. Axes with zero noise must
// stay exactly 1, hence the exact comparisons for y and z.
TEST(force_field_kernel, noiseScalesOnlyItsAxisWithinItsBand) {
    force_field_kernel_desc d;
    d.constant = {1, 1, 1};
    d.noise = {0.5f, 0, 0};
    force_field_kernel k(d);
    // Both limits start outside the band, so the first sample replaces them.
    float lo = 2, hi = 0;
    for (int i = 0; i < 2000; ++i) {
        vec3f f, t;
        k.kernel_evaluate({0, 0, 0}, {0, 0, 0}, f, t);
        lo = std::fmin(lo, f.x), hi = std::fmax(hi, f.x);
        ASSERT_EQ(f.y, 1.0f);
        ASSERT_EQ(f.z, 1.0f);
    }
    EXPECT_GE(lo, 0.5f);
    EXPECT_LE(hi, 1.5001f);
    EXPECT_LT(lo, 0.6f) << "the band is used, not a constant";
    EXPECT_GT(hi, 1.4f);
}

TEST(force_field_kernel, velocityTermAndToroidalBasis) {
    force_field_kernel_desc d;
    // With an identity multiplier and a target of zero the force is the negated velocity, a plain
    // drag.
    d.velocity_multiplier[0][0] = d.velocity_multiplier[1][1] = d.velocity_multiplier[2][2] = 1;
    d.velocity_target = {0, 0, 0};
    force_field_kernel k(d);
    vec3f f, t;
    k.kernel_evaluate({0, 0, 0}, {2, -1, 3}, f, t);
    EXPECT_EQ(f.x, -2.0f);
    EXPECT_EQ(f.z, -3.0f);
    // Toroidal: the ring of radius 2 about y; a body at (3, 0, 0) is 1 from the ring along +x, and a
    // position term pulls it onto the ring.
    force_field_kernel_desc ring = scaled_identity(1);
    ring.torus_radius = 2;
    force_field_kernel tk(ring);
    tk.coordinates = ff_toroidal;
    tk.kernel_evaluate({3, 0, 0}, {0, 0, 0}, f, t);
    EXPECT_NEAR(f.x, -1, 1e-6f);
    EXPECT_NEAR(f.y, 0, 1e-6f);
    // On the axis every direction to the ring is equally near, so no radial direction can be
    // chosen; the kernel has to give zero there rather than divide by a zero length.
    tk.kernel_evaluate({0, 5, 0}, {0, 0, 0}, f, t);
    EXPECT_EQ(f.x, 0.0f) << "on the ring's axis there is no basis";
    EXPECT_EQ(f.y, 0.0f);
}

// Many points at once give what each gives alone, in every coordinate system and with every term:
// counts that are not a multiple of four, points on the axis and at the centre, a turned and moved
// frame, interleaved and packed buffers and a scale; the noise sequence goes on from where it was.
TEST(force_field_kernel, batchedPointsMatchOneAtATime) {
    force_field_kernel_desc all = scaled_identity(1.5f);
    all.constant = {0.5f, 2, -1};
    all.position_target = {0.5f, -0.25f, 0.75f};
    all.velocity_target = {1, 2, 3};
    // The matrix is deliberately not symmetric, for example 0.3 at [0][1] and 0.2 at [1][0], so
    // that mixing up rows and columns in one of the two paths changes the result.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            all.velocity_multiplier[i][j] = 0.1f * float(i + 2 * j + 1);
    all.falloff_linear = {0.5f, 0, 0};
    all.falloff_quadratic = {0, 0.25f, 0};
    all.torus_radius = 1.5f;
    force_field_kernel_desc noisy = all;
    // Negative zero compares equal to zero but has a different bit pattern. Both paths must treat
    // it alike, or they would draw different amounts of noise and their seeds would part.
    noisy.noise = {0.5f, 0, -0.0f};
    force_field_kernel_desc plain;
    plain.constant = {0, 10, 0};
    matrix frame = matrix::identity();
    frame[0][0] = 0, frame[0][2] = -1, frame[2][0] = 1, frame[2][2] = 0;
    frame[3][0] = 2, frame[3][1] = -1, frame[3][2] = 0.5f;
    // Split below into 66 and 65 points, which leave remainders of 2 and 1 after groups of four.
    constexpr uint32_t n = 131;
    struct point {
        vec3f p, v;
    };
    std::vector<point> in(n);
    for (uint32_t i = 0; i < n; ++i)
        in[i] = {{2 + std::sin(float(i)) * 3, float(i % 7) - 3, 0.5f + std::cos(float(i) * 0.7f) * 2},
                 {float(i % 5) - 2, 0.5f, float(i % 3)}};
    // The frame's origin is (2, -1, 0.5) and its y axis is the world's, so this point lies 5 up
    // the axis and the next one has no offset at all. Both are cases without a radial direction.
    in[3].p = {2, 4, 0.5f};  // on the field's axis
    in[4].p = {2, -1, 0.5f}; // at its centre
    const force_field_kernel_desc* kernels[] = {&all, &noisy, &plain};
    for (uint32_t coordinates : {ff_cartesian, ff_spherical, ff_cylindrical, ff_toroidal})
        for (const force_field_kernel_desc* kd : kernels) {
            force_field_kernel batched(*kd), single(*kd);
            batched.coordinates = single.coordinates = coordinates;
            // The batched kernel is used for two calls and the single one for all points in turn.
            // Equal seeds at the start make the noise comparable, and the second batch must go on
            // from where the first left the seed.
            batched.noise_seed = single.noise_seed = 12345;
            struct out {
                vec3f f;
                float guard;
            };
            // Each record has a float after the force; a write of four floats instead of three
            // would overwrite its 7.
            std::vector<out> got(n, out{{0, 0, 0}, 7.0f});
            // The first half from interleaved records, the rest from packed arrays.
            const uint32_t half = 66;
            force_field_apply_many(coordinates, batched, frame, half, &in[0].p, sizeof(point), &in[0].v,
                                   sizeof(point), &got[0].f, sizeof(out), 2.0f);
            std::vector<vec3f> packed_p, packed_v;
            for (uint32_t i = half; i < n; ++i)
                packed_p.push_back(in[i].p), packed_v.push_back(in[i].v);
            force_field_apply_many(coordinates, batched, frame, n - half, packed_p.data(), sizeof(vec3f),
                                   packed_v.data(), sizeof(vec3f), &got[half].f, sizeof(out), 2.0f);
            for (uint32_t i = 0; i < n; ++i) {
                vec3f f, t;
                force_field_apply(coordinates, single, frame, in[i].p, in[i].v, f, t);
                // The tolerance grows with the force because the two paths may round differently:
                // components adding up to 9 in size allow 1e-4. The factor 2 below is the scale
                // passed to the batched calls.
                const float tol = 1e-5f * (1 + std::fabs(f.x) + std::fabs(f.y) + std::fabs(f.z));
                ASSERT_NEAR(got[i].f.x, 2 * f.x, tol) << coordinates << " point " << i;
                ASSERT_NEAR(got[i].f.y, 2 * f.y, tol) << coordinates << " point " << i;
                ASSERT_NEAR(got[i].f.z, 2 * f.z, tol) << coordinates << " point " << i;
                ASSERT_EQ(got[i].guard, 7.0f) << "the stride's gap is left alone";
            }
            EXPECT_EQ(batched.noise_seed, single.noise_seed) << coordinates;
        }
}

// The sphere and the capsule include their surface, while the box excludes its own. The capsule
// stands along y with its cap centres at 1 and -1, so with radius 0.5 it ends at 1.5: 1.4 is
// inside and 1.6 is not.
TEST(force_field_shapes, containmentAtTheirBorders) {
    force_field_group_desc none;
    NxForceFieldShapeGroup g(none, nullptr, nullptr);
    force_field_shape_desc sphere;
    sphere.radius = 1;
    force_field_shape_desc box;
    box.type = ff_shape_box;
    box.half_extents = {1, 1, 1};
    force_field_shape_desc capsule;
    capsule.type = 7; // any other type is a capsule
    capsule.radius = 0.5f;
    capsule.height = 2;
    NxForceFieldShape* s = g.create_shape(sphere);
    NxForceFieldShape* b = g.create_shape(box);
    NxForceFieldShape* c = g.create_shape(capsule);
    ASSERT_TRUE(s && b && c);
    EXPECT_EQ(c->type(), uint32_t(ff_shape_capsule));
    // Places the shapes before any containment query; a null frame leaves them at their own poses.
    for (NxForceFieldShape* x : g.shapes)
        x->refresh(nullptr);
    struct {
        NxForceFieldShape* shape;
        vec3f point;
        bool inside;
    } cases[] = {
        {s, {1, 0, 0}, true},      {s, {1.001f, 0, 0}, false}, {b, {1, 0, 0}, false},
        {b, {0.999f, 0, 0}, true}, {c, {0, 1.4f, 0}, true},    {c, {0, 1.6f, 0}, false},
        {c, {0.5f, 0, 0}, true},   {c, {0.6f, 0, 0}, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(k.shape->contains_point(k.point), k.inside)
            << k.shape->type() << " at " << k.point.x << "," << k.point.y;
    // Only the capsule reaches this point, so the group contains a point as soon as one of its
    // shapes does.
    EXPECT_TRUE(g.contains_point({0, 1.4f, 0}));
    // Set by hand so that the zero checked at the end shows that releasing a shape clears it.
    g.group_active = 1;
    g.release_shape(b);
    EXPECT_EQ(g.shapes.size(), 2u);
    EXPECT_EQ(g.shapes[1], c) << "later shapes move up";
    EXPECT_EQ(g.group_active, 0);
}

TEST(force_field_shapes, refreshFollowsTheFieldFrame) {
    force_field_group_desc none;
    NxForceFieldShapeGroup g(none, nullptr, nullptr);
    force_field_shape_desc capsule;
    capsule.type = ff_shape_capsule;
    capsule.radius = 0.5f;
    capsule.height = 2;
    // The local centre (0, 1, 0) goes along row 1 of the frame, world +x, and lands at (6, 0, 0).
    // The capsule then spans x from 4.5 to 7.5, which takes in 7.4. The point (5, 1.4, 0) would be
    // inside if the field were moved but not turned.
    capsule.pose[3][1] = 1; // one up in the field
    NxForceFieldShape* c = g.create_shape(capsule);
    matrix frame = matrix::identity();
    // Lying along world x, the field at (5, 0, 0).
    frame[0][0] = 0, frame[0][1] = -1, frame[1][0] = 1, frame[1][1] = 0;
    frame[3][0] = 5;
    c->refresh(&frame);
    EXPECT_TRUE(c->contains_point({7.4f, 0, 0}));
    EXPECT_FALSE(c->contains_point({5, 1.4f, 0}));
    px::geometry geom;
    px::transform pose;
    c->query_geometry(geom, pose);
    EXPECT_EQ(geom.type, px::geometry_type::capsule);
    EXPECT_FLOAT_EQ(geom.half_height, 0.5f);
    EXPECT_NEAR(pose.p.x, 6, 1e-5f);
}

} // namespace
