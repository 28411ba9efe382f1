// The conversions between the engine's row-vector matrices and the physics layer's transforms that
// shells and their elements share.
#pragma once

#include <cmath>

#include "animation/skeleton/skeleton.h"
#include "core/math/matrix_inverse.h"
#include "core/math/vec_types.h"
#include "platform/physics_sdk/px_math.h"

inline vec3f to_vec3f(const px::vec3& v) {
    return {v.x, v.y, v.z};
}
inline px::vec3 to_px(const vec3f& v) {
    return {v.x, v.y, v.z};
}

// Rows 0 to 2 are the rotated axes, row 3 the position.
inline matrix transform_to_matrix(const px::transform& t) {
    matrix m{};
    const px::vec3 axes[3] = {px::rotate(t.q, {1, 0, 0}), px::rotate(t.q, {0, 1, 0}),
                              px::rotate(t.q, {0, 0, 1})};
    for (int r = 0; r < 3; ++r) {
        m.m[r][0] = axes[r].x;
        m.m[r][1] = axes[r].y;
        m.m[r][2] = axes[r].z;
        m.m[r][3] = 0.0f;
    }
    m.m[3][0] = t.p.x;
    m.m[3][1] = t.p.y;
    m.m[3][2] = t.p.z;
    m.m[3][3] = 1.0f;
    return m;
}

// The rotation rows must be orthonormal; the quaternion comes out normalised.
inline px::transform matrix_to_transform(const matrix& m) {
    // r[i][j] in the column convention is m[j][i].
    auto r = [&](int i, int j) { return m.m[j][i]; };
    px::quat q;
    const float tr = r(0, 0) + r(1, 1) + r(2, 2);
    if (tr > 0.0f) {
        const float s = std::sqrt(tr + 1.0f) * 2.0f;
        q = {(r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s, 0.25f * s};
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        const float s = std::sqrt(1.0f + r(0, 0) - r(1, 1) - r(2, 2)) * 2.0f;
        q = {0.25f * s, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s, (r(2, 1) - r(1, 2)) / s};
    } else if (r(1, 1) > r(2, 2)) {
        const float s = std::sqrt(1.0f + r(1, 1) - r(0, 0) - r(2, 2)) * 2.0f;
        q = {(r(0, 1) + r(1, 0)) / s, 0.25f * s, (r(1, 2) + r(2, 1)) / s, (r(0, 2) - r(2, 0)) / s};
    } else {
        const float s = std::sqrt(1.0f + r(2, 2) - r(0, 0) - r(1, 1)) * 2.0f;
        q = {(r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, 0.25f * s, (r(1, 0) - r(0, 1)) / s};
    }
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (l > 0.0f) q = {q.x / l, q.y / l, q.z / l, q.w / l};
    return {q, {m.m[3][0], m.m[3][1], m.m[3][2]}};
}

inline float row_length(const matrix& m, int r) {
    return std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
}

inline matrix unit_rows(const matrix& in) {
    matrix m = in;
    for (int r = 0; r < 3; ++r) {
        const float l = row_length(m, r);
        if (l > 0.0f)
            for (int c = 0; c < 3; ++c)
                m.m[r][c] /= l;
    }
    return m;
}

inline matrix inverse_of(const matrix& m) {
    matrix out;
    if (!matrix_inverse(out, m)) return matrix::identity();
    return out;
}

// Every component of the three rotation rows and the position within tolerance.
inline bool matrices_near(const matrix& a, const matrix& b, float tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            if (std::fabs(a.m[r][c] - b.m[r][c]) >= tolerance) return false;
    return true;
}

inline vec3f row_times(const vec3f& v, const matrix& m) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}
