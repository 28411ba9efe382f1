/*
 * Builds two sets of camera constants: a perspective with a fixed far distance, and the matrix
 * pair from which a pixel's motion since the last frame follows. Neither function keeps state.
 */
#include "urender/lighting/motion_blur.h"

#include <cmath>

#include "core/math/matrix_inverse.h"
#include "core/math/matrix.h"

matrix distortion_projection(float base_fov_degrees, float near_plane, float aspect) {
    constexpr float far_plane = 100.0f;
    const float t = std::tan(base_fov_degrees * 3.14159265f / 180.0f * 0.5f);
    const float a = aspect > 0.0f ? aspect : 1.0f;
    // A depth z comes out as q * (z - near) / z, so the near plane gives 0 and 100 gives 1. With
    // near 0.1, q is about 1.001.
    const float q = far_plane / (far_plane - near_plane);
    matrix m{};
    m.m[0][0] = 1.0f / t / a;
    m.m[1][1] = 1.0f / t;
    m.m[2][2] = q;
    m.m[2][3] = 1.0f;
    m.m[3][2] = -near_plane * q;
    return m;
}

motion_blur_constants make_motion_blur_constants(const matrix& view, const matrix& projection,
                                                 const matrix& previous_view_projection, bool motion_blur) {
    motion_blur_constants c;
    c.current = projection;
    matrix inverse_view = matrix::identity();
    // A view without an inverse (never a camera's) blurs nothing rather than smearing the frame.
    c.previous =
        matrix_inverse(inverse_view, view) ? matrix_mul(inverse_view, previous_view_projection) : projection;
    const float b = motion_blur ? 0.5f : 0.0f;
    c.blur = {b, -b, 0.0f, 0.0f};
    return c;
}
