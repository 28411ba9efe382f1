// The first-person view's projection: the perspective's elements, and points taken to the screen
// and back again through the double-precision inverse.
#include "game/items/hud_projection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Takes p as a row vector with w of 1 and divides by the resulting w. A point in the camera's own
// plane has w of 0 and cannot be used here.
vec4f project(const matrix& m, const vec3f& p) {
    float o[4];
    for (int c = 0; c < 4; ++c)
        o[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
    return {o[0] / o[3], o[1] / o[3], o[2] / o[3], 1.0f};
}

// The braces zero the result, which the sums below need. With row vectors the left factor is
// applied first.
matrix times(const matrix& a, const matrix& b) {
    matrix o{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                o.m[r][c] += a.m[r][k] * b.m[k][c];
    return o;
}

TEST(hud_projection, thePerspectiveFollowsTheFieldOfViewPlanesAndAspect) {
    hud_projection_globals g;
    g.near_plane = 0.2f;
    g.far_plane = 200.0f;
    g.aspect = 1.6f;
    g.fov_factor = 0.5f;
    matrix p;
    const float first = hud_projection::build(p, 120.0f, g); // 120 x 0.5: 60 degrees
    // Half of 60 degrees: t is 0.577, so the vertical scale is 1.732 and the horizontal one 1.732
    // / 1.6 = 1.083.
    const float t = std::tan(30.0f * 3.14159265f / 180.0f);
    EXPECT_NEAR(first, 1.0f / t / 1.6f, 1e-5f);
    EXPECT_FLOAT_EQ(first, p.m[0][0]);
    EXPECT_NEAR(p.m[1][1], 1.0f / t, 1e-5f);
    // Far over far minus near. At z 0.2 the two depth terms cancel; at z 200 they give 199.8 q,
    // which divided by w of 200 is 1.
    const float q = 200.0f / 199.8f;
    EXPECT_NEAR(p.m[2][2], q, 1e-6f);
    EXPECT_EQ(p.m[2][3], 1.0f);
    EXPECT_NEAR(p.m[3][2], -q * 0.2f, 1e-6f);
    EXPECT_EQ(p.m[3][3], 0.0f);
    // The near plane lands at depth 0 and the far one at 1.
    EXPECT_NEAR(project(p, {0, 0, 0.2f}).z, 0.0f, 1e-5f);
    EXPECT_NEAR(project(p, {0, 0, 200.0f}).z, 1.0f, 1e-5f);
}

TEST(hud_projection, pointsComeBackFromTheScreenWhereTheyWere) {
    hud_projection_globals g;
    g.near_plane = 0.05f;
    g.far_plane = 500.0f;
    g.aspect = 16.0f / 9.0f;
    matrix proj, view, inv;
    hud_projection::build(proj, 75.0f, g);
    // A camera away from the origin, looking along a slanted direction.
    const vec3f eye{12.5f, 1.7f, -40.25f};
    vec3f dir{0.6f, -0.2f, 0.7f};
    const float n = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    dir = {dir.x / n, dir.y / n, dir.z / n};
    matrix::build_view(view, eye, dir, {0, 1, 0});
    hud_projection::inverse_view_projection(inv, view, proj);
    // View first, then projection, the order the inverse has to undo.
    const matrix vp = times(view, proj);
    const vec3f points[] = {{12.5f + 0.6f, 1.5f, -39.55f}, {20.0f, 0.0f, -30.0f},  {15.0f, 3.0f, -35.0f},
                            {40.0f, -5.0f, -10.0f},        {13.0f, 1.65f, -39.6f}, {60.0f, 10.0f, 10.0f}};
    for (const vec3f& p : points) {
        vec4f s = project(vp, p);
        s.w = 7.0f; // the screen point's own w is never read
        const vec4f back = hud_projection::unproject(inv, s);
        // Float error grows with the coordinates, so the tolerance does too: about 0.0081 for the
        // point 60, 10, 10.
        const float tol = 1e-4f * (1.0f + std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z));
        EXPECT_NEAR(back.x, p.x, tol) << p.x << " " << p.y << " " << p.z;
        EXPECT_NEAR(back.y, p.y, tol) << p.x << " " << p.y << " " << p.z;
        EXPECT_NEAR(back.z, p.z, tol) << p.x << " " << p.y << " " << p.z;
        EXPECT_NEAR(back.w, 1.0f, 1e-5f);
    }
}

TEST(hud_projection, aProductWithNoInverseGivesZeros) {
    matrix flat{};
    matrix inv;
    // A zero view makes the product singular. inv was never set, so the zeros must be written by
    // the call.
    hud_projection::inverse_view_projection(inv, flat, matrix::identity());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(inv.m[i / 4][i % 4], 0.0f);
}

} // namespace
