// The distortion stage's projection and the motion-blur velocities' camera matrices.
#include "urender/lighting/motion_blur.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/math/matrix.h"

namespace {

// Builds the expected projection by hand for row vectors: the third row puts view z into w, so the
// depth divide is by z. At z = n the two depth terms cancel to 0, and at z = f they leave f, which
// divides to 1. The factor pi / 360 turns the full angle in degrees into half of it in radians.
matrix perspective(float fov_degrees, float aspect, float n, float f) {
    const float t = std::tan(fov_degrees * 3.14159265f / 360.0f);
    matrix m{};
    m.m[0][0] = 1.0f / t / aspect;
    m.m[1][1] = 1.0f / t;
    m.m[2][2] = f / (f - n);
    m.m[2][3] = 1.0f;
    m.m[3][2] = -n * f / (f - n);
    return m;
}

// Up is fixed to +y, so a direction along y would leave the view without a defined roll. The
// directions used below are level and of unit length.
matrix look(const vec3f& eye, const vec3f& dir) {
    matrix v;
    return matrix::build_view(v, eye, dir, vec3f{0, 1, 0});
}

// The tolerance is absolute for each element, and the row and column in the message tell which
// term of the matrix differs.
void expect_near(const matrix& a, const matrix& b, const char* what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-4f) << what << " [" << r << "][" << c << "]";
}

} // namespace

TEST(distortion_projection, theFarPlaneIsAHundredWhateverTheViewDistance) {
    const struct {
        float fov, near_plane, aspect;
    } cases[] = {{50.625f, 0.1f, 16.0f / 9.0f}, {90.0f, 0.5f, 4.0f / 3.0f}, {45.0f, 0.1f, 1.0f}};
    for (const auto& c : cases) {
        const matrix m = distortion_projection(c.fov, c.near_plane, c.aspect);
        expect_near(m, perspective(c.fov, c.aspect, c.near_plane, 100.0f), "fixed range");
        // A point on the far plane maps to depth 1, one on the near plane to 0.
        const float far_depth = (100.0f * m.m[2][2] + m.m[3][2]) / 100.0f;
        // The divisor is the point's own z because w equals view z. With a near plane of 0.1 the
        // terms are about 0.1001 and -0.1001, which cancel.
        const float near_depth = (c.near_plane * m.m[2][2] + m.m[3][2]) / c.near_plane;
        EXPECT_NEAR(far_depth, 1.0f, 1e-5f);
        EXPECT_NEAR(near_depth, 0.0f, 1e-5f);
    }
}

TEST(motion_blur_constants, aStillCameraMovesNothingAndTheFlagOnlyScalesTheBlur) {
    const matrix p = perspective(50.625f, 16.0f / 9.0f, 0.1f, 300.0f);
    const matrix v = look({3, 2, -7}, {0.6f, 0, 0.8f});
    // View comes first in the product because points are row vectors. Passing this same product as
    // the earlier camera is what makes the camera still.
    const matrix vp = matrix_mul(v, p);
    const struct {
        bool flag;
        float b;
    } cases[] = {{false, 0.0f}, {true, 0.5f}};
    for (const auto& c : cases) {
        const motion_blur_constants k = make_motion_blur_constants(v, p, vp, c.flag);
        expect_near(k.current, p, "current is the projection");
        expect_near(k.previous, p, "a still camera's previous is the projection");
        EXPECT_FLOAT_EQ(k.blur.x, c.b);
        EXPECT_FLOAT_EQ(k.blur.y, -c.b);
        EXPECT_FLOAT_EQ(k.blur.z, 0.0f);
        EXPECT_FLOAT_EQ(k.blur.w, 0.0f);
    }
}

TEST(motion_blur_constants, aMovedCameraTakesAViewSpacePointToWhereItWasSeenBefore) {
    const matrix p = perspective(60.0f, 1.5f, 0.1f, 300.0f);
    const matrix before = look({0, 1, 0}, {0, 0, 1});
    const matrix now = look({0.5f, 1, 0}, {0, 0, 1});
    // `previous` has to undo the present view before applying the old view and projection, since
    // its input is already in view space.
    const motion_blur_constants k = make_motion_blur_constants(now, p, matrix_mul(before, p), true);
    // A world point seen now, put in view space, lands through `previous` where the old camera
    // saw it.
    const vec3f world{2, 1.5f, 10};
    // Multiplies a row vector with an implied w of 1 and leaves the result undivided, so the
    // callers below divide by w before they compare.
    auto apply = [](const matrix& m, const vec3f& q) {
        float o[4];
        for (int c = 0; c < 4; ++c)
            o[c] = q.x * m.m[0][c] + q.y * m.m[1][c] + q.z * m.m[2][c] + m.m[3][c];
        return vec4f{o[0], o[1], o[2], o[3]};
    };
    const vec4f view_pos = apply(now, world);
    const vec4f via = apply(k.previous, {view_pos.x, view_pos.y, view_pos.z});
    const vec4f direct = apply(matrix_mul(before, p), world);
    EXPECT_NEAR(via.x / via.w, direct.x / direct.w, 1e-4f);
    EXPECT_NEAR(via.y / via.w, direct.y / direct.w, 1e-4f);
    const vec4f seen_now = apply(k.current, {view_pos.x, view_pos.y, view_pos.z});
    // Guards against a pass with no motion at all. The half unit step at depth 10, with an x scale
    // of about 1.155, shifts the point by about 0.058, well over the 0.01 asked.
    EXPECT_GT(std::fabs(seen_now.x / seen_now.w - via.x / via.w), 0.01f) << "the camera moved";
}
