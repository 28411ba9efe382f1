/*
 * Builds view matrices, Euler rotations and orthonormal bases, and applies matrices to row
 * vectors. Axes therefore sit in the columns of a view matrix and the translation in row 3.
 * rotation_rows is the one place that defines the angle convention: both Euler setters go through
 * it, and get_euler inverts its element layout, so the two must change together.
 */
#include "core/math/matrix.h"

#include <xmmintrin.h>

float rsqrt_nr(float s) {
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(s)));
    // One Newton step refines the coarse hardware estimate; an exact root is a fixed point (s = 4,
    // r = 0.5 stays 0.5). s must be positive, as zero makes the estimate infinite and the product
    // NaN.
    return r * (3.0f - s * r * r) * 0.5f;
}

const matrix& matrix::identity() {
    static const matrix id = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return id;
}

const matrix_43T& matrix_43T::identity() {
    static const matrix_43T id = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    return id;
}

matrix& matrix::build_view(matrix& out, const vec3f& eye, const vec3f& dir, const vec3f& up) {
    // Removes from up its part along dir. This is exact only for a dir of unit length, and an up
    // parallel to dir leaves nothing to normalise.
    vec3f y = up - dir * dot(up, dir);
    y = y * (1.0f / length(y));
    const vec3f x = cross(y, dir);
    out.m[0][0] = x.x, out.m[0][1] = y.x, out.m[0][2] = dir.x, out.m[0][3] = 0;
    out.m[1][0] = x.y, out.m[1][1] = y.y, out.m[1][2] = dir.y, out.m[1][3] = 0;
    out.m[2][0] = x.z, out.m[2][1] = y.z, out.m[2][2] = dir.z, out.m[2][3] = 0;
    // Minus the eye's coordinate on each axis, so the eye itself maps to the origin.
    out.m[3][0] = -dot(x, eye), out.m[3][1] = -dot(y, eye), out.m[3][2] = -dot(dir, eye), out.m[3][3] = 1;
    return out;
}

namespace {

// The rotation rows of the angles a, b, c (all scales 1).
void rotation_rows(float r[3][3], float a, float b, float c) {
    const float sa = std::sin(-a), ca = std::cos(-a);
    const float sb = std::sin(-b), cb = std::cos(-b);
    const float sc = std::sin(-c), cc = std::cos(-c);
    r[0][0] = cc * cb - sa * sb * sc, r[0][1] = -ca * sc, r[0][2] = sa * sc * cb + sb * cc;
    r[1][0] = sa * sb * cc + sc * cb, r[1][1] = ca * cc, r[1][2] = sb * sc - sa * cc * cb;
    r[2][0] = -ca * sb, r[2][1] = sa, r[2][2] = ca * cb;
}

} // namespace

matrix& matrix43_set_angles(matrix& m, float a, float b, float c) {
    float len2[3];
    bool unit = true;
    for (int j = 0; j < 3; ++j) {
        // Measured before the rows are overwritten below. A length of 1.004 squares to about 1.008
        // and counts as 1, while 1.01 squares to 1.0201 and makes all three scales use their
        // roots.
        len2[j] = m.m[j][0] * m.m[j][0] + m.m[j][1] * m.m[j][1] + m.m[j][2] * m.m[j][2];
        if (std::fabs(len2[j] - 1.0f) > 0.01f) unit = false;
    }
    float s[3];
    for (int j = 0; j < 3; ++j)
        s[j] = unit ? 1.0f : std::sqrt(len2[j]);
    float r[3][3];
    rotation_rows(r, a, b, c);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m.m[i][j] = r[i][j] * s[j];
        m.m[i][3] = 0;
    }
    return m;
}

matrix& matrix::set_euler(matrix& out, float a, float b, float c) {
    float r[3][3];
    rotation_rows(r, a, b, c);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out.m[i][j] = r[i][j];
        out.m[i][3] = 0;
    }
    out.m[3][0] = out.m[3][1] = out.m[3][2] = 0;
    out.m[3][3] = 1;
    return out;
}

void matrix::get_euler(float& a, float& b, float& c, const float* r0, const float* r1, const float* r2) {
    // In the layout of rotation_rows this is |cos a|, so a comes back between -pi/2 and pi/2.
    const float k = std::sqrt(r0[1] * r0[1] + r1[1] * r1[1]);
    a = std::atan2(-r2[1], k);
    if (k > 1.9073486e-6f) { // 2^-19
        b = std::atan2(r2[0], r2[2]);
        c = std::atan2(r0[1], r1[1]);
    } else { // a near +-pi/2: b and c turn about the same axis, c is taken as 0
        // With c = 0 and cos a = 0, r0 holds cos(-b) first and sin(-b) last, so negating the
        // latter recovers b.
        b = std::atan2(-r0[2], r0[0]);
        c = 0;
    }
}

int make_basis_from_dir(vec4f& d, vec4f& up, vec4f& side) {
    d = d * (1.0f / length(xyz(d)));
    vec3f s;
    // Near vertical, d.z and d.x both approach 0 and the first form would have no length. For d =
    // (0, 1, 0) the second gives side (-1, 0, 0) and up (0, 0, 1).
    if (std::fabs(std::fabs(d.y) - 1.0f) >= 1e-5f)
        s = {d.z, 0, -d.x};
    else
        s = {-d.y, d.x, 0};
    s = s * (1.0f / length(s));
    const vec3f u = cross(xyz(d), s);
    side = {s.x, s.y, s.z, 0};
    up = {u.x, u.y, u.z, 0};
    return 0;
}

void basis_from_dir_up(vec4f& d, vec4f& u, vec4f& side) {
    const vec3f d3 = xyz(d);
    d = d * rsqrt_nr(dot(d3, d3));
    vec3f s = cross(xyz(u), xyz(d));
    s = s * rsqrt_nr(dot(s, s));
    // Needs no normalising: d and s are already perpendicular and of unit length.
    const vec3f nu = cross(xyz(d), s);
    side = {s.x, s.y, s.z, 0};
    u = {nu.x, nu.y, nu.z, 0};
}

namespace {

float trunc_component(float x) {
    // Converting a float outside the int32_t range is undefined, so those values return before the
    // cast.
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return x; // out of range or NaN
    const float t = float(int32_t(x));
    // Returning x when equal keeps the sign of -0.0, which the trip through an integer loses.
    return t == x ? x : t;
}

} // namespace

vec3f& vec3_trunc(vec3f& out, const vec3f& v) {
    out = {trunc_component(v.x), trunc_component(v.y), trunc_component(v.z)};
    return out;
}

vec3f transform_point(const vec3f& v, const matrix& m) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2]};
}

vec3f transform_dir(const vec3f& v, const matrix& m) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}
