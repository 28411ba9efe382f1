/*
 * Checks the maths code against values worked by hand, sums written out again in the test, and
 * properties such as orthonormal rows or results within range. Tables of cases drive the angle,
 * Euler, quaternion, colour track and box tests, while fixed random seeds keep the sampled checks
 * repeatable. Points are row vectors, so translation sits in row 3 of a matrix and the left factor
 * of a product acts first. A frustum plane gives a positive distance on its outer side, and the
 * tests call select_test once the planes are in, before using sphere_test.
 */
#include "core/math/angles.h"
#include "core/math/color.h"
#include "core/math/frustum.h"
#include "core/math/key_sort.h"
#include "core/math/matrix.h"
#include "core/math/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();

// A tolerance of 0 asks for equal values, though 0 and -0 still match. A NaN component fails
// whatever the tolerance, because no comparison with it holds.
void expect_vec(const vec4f& got, const vec4f& want, float tol, const char* what = "") {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
    EXPECT_NEAR(got.w, want.w, tol) << what;
}

void expect_matrix(const matrix& a, const matrix& b, float tol) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << "element " << i << "," << j;
}

// ---- angles --------------------------------------------------------------------------------------

struct wrap_case {
    float in;
    float out;
    float tol;
};

class wrap_angle_table : public ::testing::TestWithParam<wrap_case> {};

TEST_P(wrap_angle_table, shouldWrapIntoHalfOpenRange) {
    const wrap_case c = GetParam();
    const float r = wrap_angle(c.in);
    EXPECT_NEAR(r, c.out, c.tol) << "in " << c.in;
    // The range includes -pi and excludes pi, so each direction has a single representation.
    EXPECT_GE(r, -k_pi);
    EXPECT_LT(r, k_pi);
}

// An input of exactly k_pi comes back as -k_pi, and the float just above it lands just inside the
// lower end. The last two cases allow 2e-3 because near 6283, a thousand turns, neighbouring
// floats are already about 0.0005 apart.
INSTANTIATE_TEST_SUITE_P(
    table, wrap_angle_table,
    ::testing::Values(wrap_case{0, 0, 0}, wrap_case{k_pi, -k_pi, 0}, wrap_case{-k_pi, -k_pi, 0},
                      wrap_case{3.1415930f, -3.1415925f, 1e-6f}, wrap_case{-3.1415930f, 3.1415925f, 1e-6f},
                      wrap_case{k_two_pi, 0, 1e-6f}, wrap_case{1.5f * k_pi, -0.5f * k_pi, 1e-6f},
                      wrap_case{-1.5f * k_pi, 0.5f * k_pi, 1e-6f}, wrap_case{7.0f, 7.0f - k_two_pi, 1e-6f},
                      wrap_case{3.1f, 3.1f, 0}, wrap_case{0.5f + 1000 * k_two_pi, 0.5f, 2e-3f},
                      wrap_case{-0.5f - 1000 * k_two_pi, -0.5f, 2e-3f}));

TEST(wrap_angle_test, shouldGiveNaNForNaNAndInfinityAndStayInRangeElsewhere) {
    EXPECT_TRUE(std::isnan(wrap_angle(nan_f)));
    EXPECT_TRUE(std::isnan(wrap_angle(inf_f)));
    EXPECT_TRUE(std::isnan(wrap_angle(-inf_f)));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1e6f, 1e6f);
    for (int i = 0; i < 20000; ++i) {
        const float a = d(rng), r = wrap_angle(a);
        ASSERT_TRUE(r >= -k_pi && r < k_pi) << a;
        // r differs from a by a whole number of turns
        const double turns = (double(a) - r) / double(k_two_pi);
        // At 1e6 there are about 159155 turns, so a relative error of only 1e-8 in the period
        // would already exceed this tolerance.
        ASSERT_NEAR(turns, std::round(turns), 1e-3) << a;
    }
}

struct diff_case {
    float a, b, out, tol;
};

class angle_diff_table : public ::testing::TestWithParam<diff_case> {};

TEST_P(angle_diff_table, shouldQuantiseBothAndWrapTheDifference) {
    const diff_case c = GetParam();
    const float r = angle_diff_q16(c.a, c.b);
    EXPECT_NEAR(r, c.out, c.tol) << c.a << " - " << c.b;
    EXPECT_GE(r, -k_pi);
    EXPECT_LT(r, k_pi);
}

// One step is a 65536th of a turn, about 0.000096 radians, and each input can be off by a step,
// hence tolerances near 2e-4. For 3.1 and -3.1 the plain difference 6.2 is past pi, so a full turn
// comes off: 6.2 - 6.2832 = -0.0832.
INSTANTIATE_TEST_SUITE_P(table, angle_diff_table,
                         ::testing::Values(diff_case{3.1f, -3.1f, -0.0832f, 5e-4f}, // wrapped, not 6.2
                                           diff_case{-3.1f, 3.1f, 0.0832f, 5e-4f}, diff_case{0, 0, 0, 0},
                                           diff_case{0.5f, -0.5f, 1.0f, 2e-4f},
                                           diff_case{1.0f, 1.0f + 1e-5f, 0, 0}, // same 1/65536 turn
                                           diff_case{k_pi, 0, -k_pi, 1e-4f},
                                           diff_case{0.25f + k_two_pi, 0.25f, 0, 2e-4f},
                                           diff_case{1e10f, 0.5f, -0.5f, 2e-4f}, // unquantisable: 0
                                           diff_case{nan_f, 0.5f, -0.5f, 2e-4f}));

// ---- matrices ----------------------------------------------------------------------------------

struct euler_case {
    float a, b, c;
    // These differ from the input where several angle triples describe one rotation and get_euler
    // settles on another of them.
    float ea, eb, ec; // expected back
};

class euler_table : public ::testing::TestWithParam<euler_case> {};

TEST_P(euler_table, getEulerShouldReturnTheAnglesSetEulerWasGiven) {
    const euler_case e = GetParam();
    matrix m;
    matrix::set_euler(m, e.a, e.b, e.c);
    // A pure rotation: orthonormal rows, translation cleared.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The dot product of rows i and j is 1 for a row with itself and 0 for two different
            // rows, which is what makes the 3x3 part a rotation or reflection without scale.
            const float d = m.m[i][0] * m.m[j][0] + m.m[i][1] * m.m[j][1] + m.m[i][2] * m.m[j][2];
            EXPECT_NEAR(d, i == j ? 1.0f : 0.0f, 1e-5f);
        }
        EXPECT_EQ(m.m[i][3], 0);
        EXPECT_EQ(m.m[3][i], 0);
    }
    EXPECT_EQ(m.m[3][3], 1);
    float a, b, c;
    matrix::get_euler(a, b, c, m.m[0], m.m[1], m.m[2]);
    EXPECT_NEAR(a, e.ea, 1e-4f);
    EXPECT_NEAR(b, e.eb, 1e-4f);
    EXPECT_NEAR(c, e.ec, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    table, euler_table,
    ::testing::Values(euler_case{0.3f, -1.2f, 2.0f, 0.3f, -1.2f, 2.0f}, euler_case{0, 0, 0, 0, 0, 0},
                      euler_case{-1.5f, 3.0f, -3.0f, -1.5f, 3.0f, -3.0f},
                      euler_case{k_pi / 2, 0.5f, 0, k_pi / 2, 0.5f, 0}, // second branch
                      euler_case{-k_pi / 2, -0.7f, 0, -k_pi / 2, -0.7f, 0},
                      // beyond +-pi/2 the angles come back in another, equal form
                      euler_case{2.0f, 0.5f, 0.3f, k_pi - 2.0f, 0.5f - k_pi, 0.3f - k_pi}));

// Row vectors: a point goes through a first, then b, and the order matters.
TEST(matrix_test, productAppliesTheLeftMatrixFirst) {
    matrix scale = matrix::identity(), move = matrix::identity();
    scale.m[0][0] = 2;
    scale.m[1][1] = 3;
    scale.m[2][2] = 4;
    move.m[3][0] = 10;
    move.m[3][1] = 20;
    move.m[3][2] = 30;
    const vec3f p{1, 1, 1};
    // Scaling first gives 1 * 2 + 10 = 12 in x; moving first gives (1 + 10) * 2 = 22, because the
    // scale then acts on the offset as well.
    const vec3f scaled_then_moved = transform_point(p, matrix_mul(scale, move));
    EXPECT_FLOAT_EQ(scaled_then_moved.x, 12);
    EXPECT_FLOAT_EQ(scaled_then_moved.y, 23);
    EXPECT_FLOAT_EQ(scaled_then_moved.z, 34);
    const vec3f moved_then_scaled = transform_point(p, matrix_mul(move, scale));
    EXPECT_FLOAT_EQ(moved_then_scaled.x, 22);
    EXPECT_FLOAT_EQ(moved_then_scaled.y, 63);
    EXPECT_FLOAT_EQ(moved_then_scaled.z, 124);
    // Every element: a general product against the sum written out.
    matrix a, b;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The entries of a run from 1 to 16 and those of b from -3 to 3 without symmetry, so a
            // swapped index or a transposed factor changes the sums.
            a.m[i][j] = float(i * 4 + j + 1);
            b.m[i][j] = float((i + 2) * (j + 1) % 7) - 3;
        }
    const matrix r = matrix_mul(a, b);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float want = 0;
            for (int k = 0; k < 4; ++k)
                want += a.m[i][k] * b.m[k][j];
            EXPECT_FLOAT_EQ(r.m[i][j], want) << i << "," << j;
        }
}

TEST(matrix_test, setAnglesShouldKeepScaleAndTranslation) {
    matrix m = matrix::identity();
    m.m[3][0] = 5, m.m[3][1] = 6, m.m[3][2] = 7;
    matrix r;
    matrix::set_euler(r, 0.4f, 0.2f, -0.9f);
    // Only the rotation part is replaced. The translation in row 3 must survive, unlike with
    // set_euler, which clears it.
    matrix43_set_angles(m, 0.4f, 0.2f, -0.9f);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m.m[i][j], r.m[i][j], 1e-6f);
    EXPECT_EQ(m.m[3][0], 5);
    EXPECT_EQ(m.m[3][2], 7);

    // Rows of length 3 (uniform scale): the rotation comes back scaled by 3.
    matrix s = matrix::identity();
    // The fourth column starts at 9 to show that the call resets it to 0 and does not merely leave
    // it alone.
    for (int i = 0; i < 3; ++i)
        s.m[i][i] = 3, s.m[i][3] = 9;
    matrix43_set_angles(s, 0.4f, 0.2f, -0.9f);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(s.m[i][j], 3 * r.m[i][j], 1e-5f);
        EXPECT_EQ(s.m[i][3], 0);
    }
    // Rows within 0.01 of unit length count as unit.
    matrix n = matrix::identity();
    // Taken as a real scale, 1.004 would put the result 0.4 percent off, far beyond the 1e-6
    // allowed below.
    n.m[0][0] = 1.004f;
    matrix43_set_angles(n, 0.4f, 0.2f, -0.9f);
    EXPECT_NEAR(n.m[1][1], r.m[1][1], 1e-6f);
}

TEST(matrix_test, buildViewShouldMoveEyeToOriginAndDirectionToZ) {
    const vec3f eye{1, 2, 3};
    const float l = std::sqrt(2.0f);
    const vec3f dir{1 / l, 0, 1 / l};
    matrix v;
    // The up vector is only a hint: it is neither of unit length nor perpendicular to dir. The
    // view must straighten it, which the checks on the transformed world up confirm through a z of
    // 0.
    matrix::build_view(v, eye, dir, {0, 1, 0.2f});
    const vec3f o = transform_point(eye, v);
    EXPECT_NEAR(o.x, 0, 1e-5f);
    EXPECT_NEAR(o.y, 0, 1e-5f);
    EXPECT_NEAR(o.z, 0, 1e-5f);
    const vec3f ahead = transform_point(eye + dir * 4, v);
    EXPECT_NEAR(ahead.x, 0, 1e-5f);
    // Four units ahead of the eye becomes z = 4, so depth grows along positive z and distances
    // keep their length.
    EXPECT_NEAR(ahead.y, 0, 1e-5f);
    EXPECT_NEAR(ahead.z, 4, 1e-5f);
    const vec3f up = transform_dir({0, 1, 0}, v);
    EXPECT_GT(up.y, 0.9f);
    EXPECT_NEAR(up.z, 0, 1e-5f);
}

TEST(matrix_test, basesShouldBeOrthonormal) {
    // Straight up, straight down and almost up are the hard inputs, since a cross product with a
    // fixed up axis shrinks to nothing there. The lengths vary because the functions have to
    // normalise.
    const vec4f dirs[] = {{1, 2, 3, 0}, {0, 5, 0, 0}, {0, -1, 0, 0}, {0.001f, 1, 0, 0}, {-3, 0, 0.5f, 0}};
    for (vec4f d : dirs) {
        vec4f up, side;
        // The direction is normalised in place, so each call gets its own copy and d stays as
        // listed.
        vec4f dd = d;
        EXPECT_EQ(make_basis_from_dir(dd, up, side), 0);
        const vec3f a = xyz(dd), b = xyz(up), c = xyz(side);
        EXPECT_NEAR(length(a), 1, 1e-5f);
        EXPECT_NEAR(length(b), 1, 1e-5f);
        EXPECT_NEAR(length(c), 1, 1e-5f);
        EXPECT_NEAR(dot(a, b), 0, 1e-5f);
        EXPECT_NEAR(dot(a, c), 0, 1e-5f);
        EXPECT_EQ(up.w, 0);
        EXPECT_EQ(side.w, 0);

        // This up vector is again only a hint; the call rewrites both it and the direction and
        // fills in the side vector.
        vec4f d2 = d, u2 = {0.3f, 0.1f, 1, 0}, s2;
        basis_from_dir_up(d2, u2, s2);
        EXPECT_NEAR(length(xyz(d2)), 1, 1e-4f);
        EXPECT_NEAR(length(xyz(u2)), 1, 1e-4f);
        EXPECT_NEAR(length(xyz(s2)), 1, 1e-4f);
        EXPECT_NEAR(dot(xyz(d2), xyz(u2)), 0, 1e-4f);
        EXPECT_NEAR(dot(xyz(d2), xyz(s2)), 0, 1e-4f);
        EXPECT_NEAR(dot(xyz(u2), xyz(s2)), 0, 1e-4f);
    }
}

TEST(matrix_test, vec3TruncTable) {
    struct tcase {
        float in, out;
    };
    // Fractions are cut toward zero, so -1.7 gives -1 and not -2. Values outside the 32-bit
    // integer range, such as 3e9 or infinity, must pass through unchanged; 2147483520 is the
    // largest float below 2^31.
    const tcase cases[] = {{1.7f, 1},      {-1.7f, -1},
                           {3e9f, 3e9f},   {-3e9f, -3e9f},
                           {2.0f, 2.0f},   {-0.25f, 0},
                           {1e-30f, 0},    {2147483520.0f, 2147483520.0f},
                           {inf_f, inf_f}, {-2147483648.0f, -2147483648.0f}};
    for (const tcase& c : cases) {
        vec3f out;
        vec3_trunc(out, {c.in, c.in, c.in});
        EXPECT_EQ(out.x, c.out) << c.in;
        EXPECT_EQ(out.z, c.out) << c.in;
    }
    vec3f out;
    // A NaN in one component must leave the truncation of the other two intact.
    vec3_trunc(out, {nan_f, 1.7f, -1.7f});
    EXPECT_TRUE(std::isnan(out.x));
    EXPECT_EQ(out.y, 1);
    EXPECT_EQ(out.z, -1);
}

// ---- quaternions --------------------------------------------------------------------------------

TEST(quaternion_test, identityShouldGiveUnitQuaternionAndDeadMatrixLeavesOutUnchanged) {
    // Starting from 9 in each component shows up one that the conversion fails to write.
    quatf q{9, 9, 9, 9};
    quat_from_matrix(q, matrix::identity().m, 0.1f, 1);
    expect_vec({q.x, q.y, q.z, q.w}, {0, 0, 0, 1}, 1e-7f);
    const float zero[3][4] = {};
    quatf u{7, 7, 7, 7};
    // A matrix without a usable rotation leaves the output as it was, so a caller must give it a
    // value beforehand if it means to read it afterwards.
    quat_from_matrix(u, zero, 0.1f, 0); // every root is 0: no candidate passes
    expect_vec({u.x, u.y, u.z, u.w}, {7, 7, 7, 7}, 0);
}

class quat_round_trip : public ::testing::TestWithParam<vec3f> {};

TEST_P(quat_round_trip, matrixToQuaternionAndBackShouldAgree) {
    const vec3f ang = GetParam();
    matrix m;
    matrix::set_euler(m, ang.x, ang.y, ang.z);
    quatf q{0, 0, 0, 0};
    quat_from_matrix(q, m.m, 0.1f, 1);
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1, 1e-5f);
    matrix back;
    matrix_from_quat(back, q, {0, 0, 0});
    expect_matrix(back, m, 2e-5f);
    // Rotating by q is v * M.
    const vec3f v{0.3f, -2, 5};
    // This ties the two conventions together: turning by q and multiplying the row vector by m
    // have to agree, in direction as well as in angle.
    const vec3f vm = transform_dir(v, m);
    expect_vec(quat_rotate(q, {v.x, v.y, v.z, 0}), {vm.x, vm.y, vm.z, 0}, 1e-4f);

    // A uniformly scaled matrix gives the same rotation once normalised.
    matrix s = m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s.m[i][j] *= 2.5f;
    quatf qs{0, 0, 0, 0};
    quat_from_scaled_matrix(qs, s.m, 0.1f);
    // The scaled conversion does not promise unit length, so the result is divided by its length
    // before comparing.
    const float n = std::sqrt(qs.x * qs.x + qs.y * qs.y + qs.z * qs.z + qs.w * qs.w);
    // q and -q describe the same rotation. A negative dot product means the two results took
    // opposite signs, and one is flipped so that they can be compared component by component.
    const float sign = (qs.x * q.x + qs.y * q.y + qs.z * q.z + qs.w * q.w) < 0 ? -1.0f : 1.0f;
    expect_vec({qs.x / n * sign, qs.y / n * sign, qs.z / n * sign, qs.w / n * sign}, {q.x, q.y, q.z, q.w},
               1e-4f);
}

// Positive traces and the three non-positive branches (half turns about each axis and near them).
INSTANTIATE_TEST_SUITE_P(table, quat_round_trip,
                         ::testing::Values(vec3f{0.3f, -1.2f, 2.0f}, vec3f{0.1f, 0.2f, 0.3f},
                                           vec3f{k_pi, 0, 0}, vec3f{0, k_pi, 0}, vec3f{0, 0, k_pi},
                                           vec3f{3.0f, 0.1f, 0}, vec3f{0.05f, 3.1f, 0.02f},
                                           vec3f{1.0f, 2.9f, -2.9f}, vec3f{-1.4f, 0.4f, 2.8f}));

TEST(quaternion_test, combineAndRelativeShouldFollowTheirFormulas) {
    matrix ma, mb;
    quatf qa{}, qb{};
    quat_from_matrix(qa, matrix::set_euler(ma, 0.4f, -0.3f, 1.1f).m, 0.1f, 1);
    quat_from_matrix(qb, matrix::set_euler(mb, -1.0f, 0.7f, 0.2f).m, 0.1f, 1);
    const vec4f pa{1, 2, 3, 0}, pb{-4, 0.5f, 2, 0}, ea{1, 1, 1, 1}, eb{0.5f, 0, -2, 3};
    quatf q;
    vec4f p, e;
    // The rotation is qa * qb, the offset is pa plus pb turned by qa, and the third vectors simply
    // add: 1 + 0.5 = 1.5 in x and 1 - 2 = -1 in z.
    qt_combine(q, p, e, qa, pa, ea, qb, pb, eb);
    const quatf want_q = quat_mul(qa, qb);
    expect_vec({q.x, q.y, q.z, q.w}, {want_q.x, want_q.y, want_q.z, want_q.w}, 1e-6f);
    // pB turned by qA is pB * (matrix of qA).
    const vec3f turned = transform_dir(xyz(pb), ma);
    expect_vec(p, {pa.x + turned.x, pa.y + turned.y, pa.z + turned.z, 0}, 1e-5f);
    expect_vec(e, {1.5f, 1, -1, 4}, 0);
    // Hamilton product, checked on the basis: i j = k, j i = -k.
    const quatf k = quat_mul({1, 0, 0, 0}, {0, 1, 0, 0}), mk = quat_mul({0, 1, 0, 0}, {1, 0, 0, 0});
    expect_vec({k.x, k.y, k.z, k.w}, {0, 0, 1, 0}, 0);
    expect_vec({mk.x, mk.y, mk.z, mk.w}, {0, 0, -1, 0}, 0);

    // relative undoes combine's offset and third vector.
    quatf rq;
    vec4f rp, re;
    qt_relative(rq, rp, re, qa, pa, ea, q, p, e);
    expect_vec(rp, pb, 1e-5f);
    expect_vec(re, eb, 1e-6f);
    // The relative rotation is q * conj(qa), which works out as qa * qb * conj(qa). It is not qb
    // in general, although the offset and third vector do return to those of b.
    const quatf want_rq = quat_mul(q, quat_conj(qa));
    expect_vec({rq.x, rq.y, rq.z, rq.w}, {want_rq.x, want_rq.y, want_rq.z, want_rq.w}, 1e-6f);
    // Output may alias an input.
    quatf alias = qa;
    vec4f ap = pa, ae = ea;
    // With outputs laid over inputs the result must still match exactly, so the inputs have to be
    // read before they are overwritten.
    qt_combine(alias, ap, ae, alias, ap, ae, qb, pb, eb);
    expect_vec({alias.x, alias.y, alias.z, alias.w}, {q.x, q.y, q.z, q.w}, 0);
    expect_vec(ap, p, 0);
}

// ---- colours --------------------------------------------------------------------------------------

TEST(color_test, toU32Table) {
    struct ccase {
        float r, g, b, a;
        uint32_t out;
    };
    // Red fills the top byte and alpha the lowest. Channels are clamped to 0..1, with NaN going to
    // 0, then scaled by 255 and rounded: 0.5 gives 127.5 and so 0x80, 0.002 gives 0.51 and so 1,
    // and 0.998 gives 254.49 and so 0xFE.
    const ccase cases[] = {{1, 0, 0, 1, 0xFF0000FFu},
                           {0, 1, 0, 0, 0x00FF0000u},
                           {0.5f, 0.5f, 0.5f, 0.5f, 0x80808080u},
                           {-1, 2, nan_f, 0.002f, 0x00FF0001u},
                           {0.998f, 0.001f, 1e9f, -1e9f, 0xFE00FF00u}};
    for (const ccase& c : cases)
        EXPECT_EQ(color_to_u32(c.r, c.g, c.b, c.a), c.out) << std::hex << c.out;
}

const vec4f red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};

struct track_case {
    float t;
    // 0 blends linearly, 1 with a smoothstep, 2 holds the earlier key and 3 uses the cubic.
    int mode;
    vec4f want;
};

class color_track : public ::testing::TestWithParam<track_case> {};

TEST_P(color_track, evaluateShouldFollowKeysAndWrap) {
    const color_key keys[] = {{0, red}, {10, green}, {20, blue}};
    const track_case c = GetParam();
    vec4f out;
    // The key range ends one past the last key, and the period of 30 leaves a stretch from frame
    // 20 to 30 that blends back to the first key.
    color_anim::evaluate(out, c.t, 30, keys, keys + 3, c.mode);
    expect_vec(out, c.want, 1e-5f);
}

// At 25 the track is halfway from blue at 20 to red at 30, the first key of the next period; 35
// wraps to 5. The smoothstep of 0.25 is 3 * 0.0625 - 2 * 0.015625 = 0.15625, which becomes the
// share of green.
INSTANTIATE_TEST_SUITE_P(
    table, color_track,
    ::testing::Values(track_case{0, 0, red}, track_case{10, 0, green}, track_case{5, 0, {0.5f, 0.5f, 0, 1}},
                      track_case{10.5f, 0, {0, 0.95f, 0.05f, 1}},
                      track_case{25, 0, {0.5f, 0, 0.5f, 1}}, // last key to first across the period
                      track_case{35, 0, {0.5f, 0.5f, 0, 1}}, // next period
                      track_case{5, 2, red}, track_case{29.9f, 2, blue}, // hold
                      track_case{2.5f, 1, {0.84375f, 0.15625f, 0, 1}},   // smoothstep of 0.25
                      track_case{20, 3, blue}));

TEST(color_test, evaluateEdgeCases) {
    vec4f out;
    const color_key two[] = {{0, red}, {1, green}};
    // A period this short, like an empty key range, gives opaque white instead of a blend.
    color_anim::evaluate(out, 0.5f, 2, two, two + 2, 0); // period below 3
    expect_vec(out, {1, 1, 1, 1}, 0);
    color_anim::evaluate(out, 0.5f, 30, two, two, 0); // no keys
    expect_vec(out, {1, 1, 1, 1}, 0);

    // Keys that do not start at frame 0: before the first key the track comes from the last one.
    const color_key late[] = {{5, red}, {15, green}};
    // Frame 2 counts as 22, between green at 15 and red at 25. That is 0.7 of the way, hence 0.7
    // red and 0.3 green.
    color_anim::evaluate(out, 2, 20, late, late + 2, 0);
    expect_vec(out, {0.7f, 0.3f, 0, 1}, 1e-5f);

    // Cubic with two keys wraps onto the same neighbour: finite, and at the key colours at u = 0.
    for (float t : {0.0f, 3.0f, 7.5f, 12.0f, 19.9f}) {
        color_anim::evaluate(out, t, 20, late, late + 2, 3);
        EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y)) << t;
    }
    // A NaN time must still end in a finite colour, so it cannot spread into the blend.
    color_anim::evaluate(out, nan_f, 20, late, late + 2, 0);
    EXPECT_TRUE(std::isfinite(out.x));
}

TEST(color_test, cubicShouldBeHermiteWithNeighbourTangents) {
    const color_key prev{0, {0, 0, 0, 0}}, r{10, {1, 0, 0, 0}}, s{20, {3, 0, 0, 0}}, next{30, {2, 0, 0, 0}};
    vec4f out;
    color_anim::cubic(out, nullptr, r, s, nullptr, 0.5f); // no tangents: smoothstep
    EXPECT_NEAR(out.x, 2, 1e-6f);
    // At both ends the tangent weights are 0, so the curve meets r and s exactly whatever the
    // neighbours are.
    color_anim::cubic(out, &prev, r, s, &next, 0);
    EXPECT_NEAR(out.x, 1, 1e-6f);
    color_anim::cubic(out, &prev, r, s, &next, 1);
    EXPECT_NEAR(out.x, 3, 1e-6f);
    // d = (s - r) + (r - prev) * 10/20 = 2.5; e = (next - r) * 10/20 = 0.5
    const float u = 0.3f, h = 3 * u * u - 2 * u * u * u;
    // With u = 0.3, h is 0.216 and the blend of 1 and 3 gives 1.432. The tangents add 0.147 * 2.5
    // and -0.063 * 0.5, for about 1.768.
    color_anim::cubic(out, &prev, r, s, &next, u);
    EXPECT_NEAR(out.x, (1 - h) * 1 + h * 3 + (u * u * u - 2 * u * u + u) * 2.5f + (u * u * u - u * u) * 0.5f,
                1e-5f);
}

TEST(random_bell_test, shouldBeDeterministicBoundedAndCentred) {
    uint32_t s1 = 12345, s2 = 12345;
    double sum = 0;
    // The limits start the wrong way round, beyond what the generator can return on either side,
    // so the first draw replaces both.
    float lo = 1, hi = -1;
    for (int i = 0; i < 20000; ++i) {
        const float v = random_bell(s1);
        ASSERT_EQ(v, random_bell(s2));
        lo = std::min(lo, v), hi = std::max(hi, v);
        sum += v;
    }
    // The generator keeps its whole state in the caller's variable. Equal seeds must therefore
    // give equal draws and leave equal states behind.
    EXPECT_EQ(s1, s2);
    EXPECT_NEAR(sum / 20000, 0, 0.01);
    // a^2 <= s and s > 0.6064453125 bound |a| sqrt(-2 ln(s) / s) / 2 by sqrt(-2 ln 0.6064453125) / 2,
    // just above 0.5.
    EXPECT_GE(lo, -0.5002f);
    EXPECT_LE(hi, 0.5002f);
    // The upper and lower bounds alone would pass for a generator stuck at 0; these two demand
    // that the draws reach near the ends.
    EXPECT_LT(lo, -0.45f);
    EXPECT_GT(hi, 0.45f);
    uint32_t s3 = 1;
    for (int i = 0; i < 2000; ++i) {
        const float v = random_bell01(s3);
        ASSERT_TRUE(v >= 0 && v <= 1);
    }
}

// ---- frustum ------------------------------------------------------------------------------------

// The cube [-1, 1]^3 as six planes, in the order of the matrix flags.
frustum unit_cube() {
    frustum f;
    // The six low bits of 0x3F ask for all six planes.
    frustum::from_matrix(f, matrix::identity(), 0x3F);
    frustum::select_test(f);
    return f;
}

TEST(frustum_test, fromMatrixShouldNormaliseAndFollowFlagOrder) {
    const frustum f = unit_cube();
    ASSERT_EQ(f.count, 6);
    // A point is outside where the plane value is positive: {-1, 0, 0, -1} gives -x - 1, positive
    // for x < -1. The flag bits run x low, x high, y high, y low, z high, z low, so the y and z
    // pairs are in the opposite order to x.
    const vec4f want[6] = {{-1, 0, 0, -1}, {1, 0, 0, -1}, {0, 1, 0, -1},
                           {0, -1, 0, -1}, {0, 0, 1, -1}, {0, 0, -1, -1}};
    for (int i = 0; i < 6; ++i) {
        expect_vec(f.planes[i].plane, want[i], 0);
        EXPECT_EQ(f.planes[i].octant, frustum::octant(want[i]));
    }
    matrix scaled = matrix::identity();
    // Doubling the coordinates halves the region that stays within the limits, so the planes move
    // to 0.5. The offset reads -0.5 only once the plane is divided by its normal's length of 2.
    scaled.m[0][0] = scaled.m[1][1] = scaled.m[2][2] = 2;
    frustum g;
    // Planes are packed as they are chosen: bits 0 and 4 end up at indices 0 and 1.
    frustum::from_matrix(g, scaled, 0x01 | 0x10);
    ASSERT_EQ(g.count, 2);
    expect_vec(g.planes[0].plane, {-1, 0, 0, -0.5f}, 1e-7f);
    expect_vec(g.planes[1].plane, {0, 0, 1, -0.5f}, 1e-7f);
}

TEST(frustum_test, octantTable) {
    // A component that is not positive sets its bit: 4 for x, 2 for y, 1 for z. Zero counts as not
    // positive, so the null normal gives 7.
    EXPECT_EQ(frustum::octant({1, 1, 1, 0}), 0u);
    EXPECT_EQ(frustum::octant({-1, 1, 1, 0}), 4u);
    EXPECT_EQ(frustum::octant({1, 0, 1, 0}), 2u);
    EXPECT_EQ(frustum::octant({1, 1, -0.1f, 0}), 1u);
    EXPECT_EQ(frustum::octant({0, 0, 0, 0}), 7u);
}

// Result 0 means outside, 1 crossing and 2 inside. Bit i of the mask stands for plane i: on entry
// the planes to test, on return those the box still crosses.
struct box_case {
    aabb4 box;
    uint32_t mask_in;
    int result;
    uint32_t mask_out;
};

class frustum_box : public ::testing::TestWithParam<box_case> {};

TEST_P(frustum_box, testAabbShouldClassifyAndClearContainedPlanes) {
    const frustum f = unit_cube();
    const box_case c = GetParam();
    uint32_t mask = c.mask_in;
    EXPECT_EQ(frustum::test_aabb(f, c.box, mask), c.result);
    EXPECT_EQ(mask, c.mask_out);
    // The sphere-first test agrees when the sphere is the box's bounding sphere.
    const vec3f centre = (xyz(c.box.min) + xyz(c.box.max)) * 0.5f;
    const float radius = length(xyz(c.box.max) - centre);
    // The first call has changed its mask, so the second test starts from a fresh copy of the
    // input.
    uint32_t mask2 = c.mask_in;
    EXPECT_EQ(frustum::test_sphere_aabb(f, c.box, {centre.x, centre.y, centre.z, radius}, mask2), c.result);
    EXPECT_EQ(mask2, c.mask_out);
}

// A rejected box returns an empty mask just as a contained one does, so the result has to be read
// and not the mask alone. In 0x3D bit 1 is missing: the box that crosses x = 1 then counts as
// inside, because that plane is never tried.
INSTANTIATE_TEST_SUITE_P(
    table, frustum_box,
    ::testing::Values(
        box_case{{{-0.5f, -0.5f, -0.5f, 0}, {0.5f, 0.5f, 0.5f, 0}}, 0x3F, 2, 0},   // inside
        box_case{{{2, -0.5f, -0.5f, 0}, {3, 0.5f, 0.5f, 0}}, 0x3F, 0, 0},          // outside x
        box_case{{{0.5f, -0.2f, -0.2f, 0}, {1.5f, 0.2f, 0.2f, 0}}, 0x3F, 1, 0x02}, // straddles x = 1
        box_case{{{-0.2f, -0.2f, 0.5f, 0}, {0.2f, 0.2f, 1.5f, 0}}, 0x3F, 1, 0x10}, // straddles z = 1
        box_case{{{5, 5, 5, 0}, {6, 6, 6, 0}}, 0, 2, 0},                           // empty mask
        box_case{{{0.5f, -0.2f, -0.2f, 0}, {1.5f, 0.2f, 0.2f, 0}}, 0x3D, 2, 0},    // plane 1 skipped
        box_case{{{-3, -3, -3, 0}, {3, 3, 3, 0}}, 0x3F, 1, 0x3F}));                // encloses

TEST(frustum_test, sphereTestsShouldMatchALoopForEveryPlaneCount) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1, 1);
    for (uint16_t n = 0; n <= 12; ++n) {
        frustum f;
        for (uint16_t i = 0; i < n; ++i) {
            vec3f nn{d(rng), d(rng), d(rng)};
            // The sphere test compares a distance with a radius, which only holds for normals of
            // unit length.
            nn = nn * (1.0f / length(nn));
            frustum::add_plane(f, {nn.x, nn.y, nn.z, -1.5f});
        }
        // This has to follow the last add_plane, since the selected test must cover all n planes.
        // The loop includes 0 planes, where each sphere passes, and the full set of 12.
        frustum::select_test(f);
        ASSERT_EQ(f.count, n);
        for (int k = 0; k < 200; ++k) {
            const vec4f s{d(rng) * 3, d(rng) * 3, d(rng) * 3, (d(rng) + 1) * 0.5f};
            bool want = true;
            for (uint16_t i = 0; i < n; ++i) {
                const vec4f& p = f.planes[i].plane;
                // A sphere is out once its centre lies further beyond a plane than its radius. One
                // that just touches from outside still counts as visible.
                if (s.w < p.x * s.x + p.y * s.y + p.z * s.z + p.w) want = false;
            }
            ASSERT_EQ(f.sphere_test(f, s), want) << "planes " << n;
        }
    }
}

TEST(frustum_test, planesFromPointsAndPolygon) {
    frustum f;
    frustum::add_plane_points(f, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // (p - q) x (p - r) = (-1,0,0) x (0,-1,0) = (0,0,1)
    expect_vec(f.planes[0].plane, {0, 0, 1, 0}, 1e-6f);
    // With the plane already there, offsets 0 to 10 fill indices 1 to 11. Offsets 11 and 12 find
    // the set full and each replace index 11, so index 10 keeps 9 and the count stays at 12.
    for (int i = 0; i < 13; ++i)
        frustum::add_plane(f, {0, 0, 1, float(i)});
    EXPECT_EQ(f.count, 12);
    EXPECT_EQ(f.planes[11].plane.w, 12); // a full set overwrites its last plane
    EXPECT_EQ(f.planes[10].plane.w, 9);

    // A square window at z = 1 seen from the origin: a ray through its centre is on the same side
    // of all four planes, a point far to the side is not.
    const vec3f square[4] = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
    frustum p;
    frustum::from_polygon(p, {0, 0, 0}, square, 4);
    ASSERT_EQ(p.count, 4);
    frustum::select_test(p);
    // Which way the planes face depends on the winding of the corners, so the point ahead or its
    // mirror behind the eye may be the one inside. A radius of 0 makes the sphere a point.
    EXPECT_TRUE(p.sphere_test(p, {0, 0, 5, 0}) || p.sphere_test(p, {0, 0, -5, 0}));
    EXPECT_FALSE(p.sphere_test(p, {10, 0, 5, 0}));
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(p.planes[i].plane.w, 0, 1e-6f); // every plane passes through the eye
    frustum none;
    // Without corners there is no edge to build a plane from, so the set stays empty.
    frustum::from_polygon(none, {0, 0, 0}, square, 0);
    EXPECT_EQ(none.count, 0);
}

clip_polygon square_poly(float half) {
    clip_polygon p;
    // The fourth component is 1 so that a four-component dot product with a plane includes the
    // plane's offset.
    const vec4f v[4] = {{-half, -half, 0, 1}, {half, -half, 0, 1}, {half, half, 0, 1}, {-half, half, 0, 1}};
    for (const vec4f& x : v)
        p.v[p.count++] = x;
    return p;
}

TEST(frustum_test, clipShouldCutAtPlanesAndReportInvisiblePolygons) {
    frustum f;
    clip_polygon poly = square_poly(2), scratch;
    // The returned pointer tells which buffer holds the result. With nothing to cut it is the
    // input itself, and the later checks read through r for the same reason.
    EXPECT_EQ(frustum::clip(f, &poly, &scratch), &poly); // no planes

    frustum::add_plane(f, {1, 0, 0, -1}); // outside where x > 1
    clip_polygon* r = frustum::clip(f, &poly, &scratch);
    ASSERT_NE(r, nullptr);
    // The cut removes the two corners at x = 2 and adds two at x = 1, so the count stays 4.
    EXPECT_EQ(r->count, 4);
    for (uint16_t i = 0; i < r->count; ++i)
        EXPECT_LE(r->v[i].x, 1.0f + 1e-6f);

    const frustum cube = unit_cube();
    clip_polygon big = square_poly(3);
    r = frustum::clip(cube, &big, &scratch);
    ASSERT_NE(r, nullptr);
    // Each side plane trims the larger square in turn, leaving the corners of the unit square. The
    // z planes change nothing, as the polygon lies at z = 0.
    EXPECT_EQ(r->count, 4);
    for (uint16_t i = 0; i < r->count; ++i) {
        EXPECT_NEAR(std::fabs(r->v[i].x), 1, 1e-6f);
        EXPECT_NEAR(std::fabs(r->v[i].y), 1, 1e-6f);
    }

    frustum away;
    frustum::add_plane(away, {-1, 0, 0, -5}); // outside where x < -5 ...
    frustum::add_plane(away, {1, 0, 0, 5});   // ... and where x > -5: nothing survives
    clip_polygon p2 = square_poly(1);
    EXPECT_EQ(frustum::clip(away, &p2, &scratch), nullptr);

    // A polygon lying on a plane counts as outside.
    frustum on;
    frustum::add_plane(on, {0, 0, 1, 0});
    clip_polygon p3 = square_poly(1);
    EXPECT_EQ(frustum::clip(on, &p3, &scratch), nullptr);
}

TEST(frustum_test, clipShouldDropVanishingEdgesAndStayWithin48Vertices) {
    frustum f;
    frustum::add_plane(f, {1, 0, 0, -0.5f});
    // An edge shorter than 0.001 drops its first vertex: without that rule this gives 5 vertices.
    clip_polygon p;
    // The first two vertices are only 0.0001 apart. Once the first is gone the polygon starts at x
    // = -0.9999, and the cut at x = 0.5 swaps two corners for two new points.
    const vec4f pts[5] = {{-1, -1, 0, 1}, {-0.9999f, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1}};
    for (const vec4f& v : pts)
        p.v[p.count++] = v;
    clip_polygon scratch;
    clip_polygon* r = frustum::clip(f, &p, &scratch);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->count, 4);
    EXPECT_EQ(r->v[0].x, -0.9999f);

    // 48 vertices on a circle, clipped through the middle: the result stays in the buffer and closed.
    clip_polygon circle;
    for (int i = 0; i < 48; ++i) {
        const float a = k_two_pi * float(i) / 48;
        circle.v[circle.count++] = {std::cos(a), std::sin(a), 0, 1};
    }
    frustum half;
    frustum::add_plane(half, {0, 1, 0, -0.01f}); // keep y < 0.01
    r = frustum::clip(half, &circle, &scratch);
    ASSERT_NE(r, nullptr);
    // 25 of the vertices lie below the line, those at i = 0 and 24 to 47, and the two cuts bring
    // the polygon to 27. The limits are looser than that.
    EXPECT_LE(r->count, 48);
    EXPECT_GE(r->count, 24);
    for (uint16_t i = 0; i < r->count; ++i)
        EXPECT_LE(r->v[i].y, 0.01f + 1e-6f);
}

// ---- key sorts ----------------------------------------------------------------------------------

TEST(key_sort_test, threeOrdersAndTies) {
    // Keys with the top bit set must sort last, which fails if they are compared as signed
    // numbers.
    uint64_t u[] = {5, 0x8000000000000000ull, 1, 0, 0xFFFFFFFFFFFFFFFFull, 3, 3, 2, 9, 7};
    shell_sort_u64(u, 10);
    const uint64_t u_want[] = {0, 1, 2, 3, 3, 5, 7, 9, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(u[i], u_want[i]);

    // Here the order is signed, so 0x80000000 is the smallest key. The payload tells the two
    // records with key -1 apart.
    s32_key_record s[] = {{1, {1}}, {-1, {2}}, {0x7FFFFFFF, {3}}, {int32_t(0x80000000), {4}}, {-1, {5}}};
    shell_sort_s32_records(s, 5);
    const int32_t s_want[] = {int32_t(0x80000000), -1, -1, 1, 0x7FFFFFFF};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s[i].key, s_want[i]);
    EXPECT_EQ(s[1].words[0], 2u); // fewer than 9: one insertion pass, ties keep their order
    EXPECT_EQ(s[2].words[0], 5u);

    // The order is descending and unsigned, so 0xF0000000 comes first. The first field differs in
    // each record to show which one moved where.
    key_desc_record k[] = {{10, 1, 0}, {20, 0xF0000000u, 0}, {30, 7, 0}, {40, 7, 1}, {50, 0, 0}};
    shell_sort_key_desc(k, 5);
    const uint32_t k_want[] = {0xF0000000u, 7, 7, 1, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(k[i].key, k_want[i]);
    EXPECT_EQ(k[1].value, 30u); // whole records move; ties keep their order
    EXPECT_EQ(k[2].value, 40u);

    std::mt19937 rng(9);
    // This size goes through the wider gaps before the final pass. Only the key order is checked,
    // as equal keys may change places at those gaps.
    std::vector<key_desc_record> big(777);
    for (auto& r : big)
        r = {rng(), uint32_t(rng()), 0};
    shell_sort_key_desc(big.data(), uint32_t(big.size()));
    for (size_t i = 1; i < big.size(); ++i)
        ASSERT_GE(big[i - 1].key, big[i].key);
}

} // namespace

namespace {

TEST(rotation_scale, scalesTheAngleByTheSeriesAndTheCarriedVectors) {
    // A factor of 1 is exact; the larger the half angle and the factor, the further the series
    // strays from the sine (a doubling of a 1-radian turn: about 1e-3).
    const struct {
        float angle, k;
        bool negative_w;
        float tolerance;
    } cases[] = {{0.4f, 0.5f, false, 2e-5f},
                 {0.9f, 1.0f, false, 2e-6f},
                 {1.0f, 2.0f, false, 2e-3f},
                 {0.6f, 0.25f, true, 2e-5f}};
    for (const auto& c : cases) {
        const float h = c.angle * 0.5f;
        // A quaternion holds half the turn, here about z. Negating w while keeping z gives another
        // rotation, used to check that the sign of w survives the scaling.
        quatf q{0.0f, 0.0f, std::sin(h), c.negative_w ? -std::cos(h) : std::cos(h)};
        vec4f p{1.0f, 2.0f, 3.0f, 0.0f}, e{-1.0f, 0.0f, 4.0f, 0.0f};
        // All three arguments are changed in place. The vectors are simply multiplied by the
        // factor, while the rotation has its half angle scaled: for 1.0 and 2.0 the expected z is
        // sin(1.0), about 0.8415.
        rotation_scale(q, p, e, c.k);
        EXPECT_NEAR(q.z, std::sin(c.k * h), c.tolerance) << c.angle << " x " << c.k;
        EXPECT_NEAR(std::fabs(q.w), std::cos(c.k * h), c.tolerance);
        EXPECT_EQ(q.w < 0.0f, c.negative_w) << "w keeps its sign";
        EXPECT_FLOAT_EQ(p.z, 3.0f * c.k);
        EXPECT_FLOAT_EQ(e.x, -c.k);
    }
}

TEST(rotation_heading, givesTheHeadingAndStaysFiniteAtThePole) {
    for (float a : {0.0f, 0.7f, -1.2f, 2.5f}) {
        const quatf yaw{0.0f, std::sin(a * 0.5f), 0.0f, std::cos(a * 0.5f)};
        // The heading runs against the turn about y: a turn of 0.7 reads as -0.7.
        EXPECT_NEAR(rotation_heading(yaw), -a, 1e-5f) << a;
    }
    const float r = std::sqrt(0.5f);
    // A quarter turn about x leaves the forward direction without a horizontal part, so no heading
    // is defined; the result must be 0 and not NaN.
    const quatf pole{r, 0.0f, 0.0f, r}; // pitched straight up
    EXPECT_NEAR(rotation_heading(pole), 0.0f, 1e-5f);
}

} // namespace
