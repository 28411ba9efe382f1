// The first-person view's projection and its way back: the perspective the view is drawn with, the
// inverse of view x projection and single points taken back from screen space to the world. The
// product and its inverse are worked out in double precision; only the result is kept as floats.
#pragma once

#include "core/math/vec_types.h"

// The renderer's values the projection is built from.
struct hud_projection_globals {
    float near_plane = 0.1f;
    float far_plane = 1000.0f;
    float aspect = 4.0f / 3.0f;
    float fov_factor = 1.0f;
};

namespace hud_projection {

// The perspective (row-vector convention) for a field of view in degrees; answers its first
// element, the horizontal scale.
float build(matrix& out, float fov_degrees, const hud_projection_globals& g);
// inverse(view x projection); a product with no inverse gives the zero matrix.
void inverse_view_projection(matrix& out, const matrix& view, const matrix& projection);
// The point (its w taken as 1) through m, divided by the w that comes out.
vec4f unproject(const matrix& m, const vec4f& in);

} // namespace hud_projection
