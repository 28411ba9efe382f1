// The constants of the two short stages between the lit frame and the bloom chain: the distortion
// stage's fixed-range projection and the motion-blur velocities' camera matrices. Pure functions of
// the frame's camera, so the front end records what they answer.
#pragma once

#include "core/math/vec_types.h"

// m_screen of the distortion draws: the base field of view (degrees), the near plane and the
// frame's aspect, with the far plane always at 100 so distortion strengths do not depend on the
// view distance.
matrix distortion_projection(float base_fov_degrees, float near_plane, float aspect);

struct motion_blur_constants {
    matrix current = matrix::identity();  // mblur_current: the frame's projection
    matrix previous = matrix::identity(); // mblur_previous: view space to last frame's clip space
    vec4f blur{0.0f, 0.0f, 0.0f, 0.0f};   // mblur_blur: (b, -b, 0, 0)
};

// The full-screen velocity pass works in view space: previous = inverse(view) x the previous
// frame's view x projection, so a camera that did not move gives previous == projection and zero
// velocity. The blur strength is 0.5 with motion blur on, else 0 (velocities are written anyway).
motion_blur_constants make_motion_blur_constants(const matrix& view, const matrix& projection,
                                                 const matrix& previous_view_projection, bool motion_blur);
