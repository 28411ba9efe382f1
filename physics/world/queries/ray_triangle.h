// Two-sided ray-triangle intersection (Moeller-Trumbore, single precision) for the ray queries that
// need the hit's barycentric weights. The ray is a line here: t may be negative, the caller bounds
// it. Outputs are written only as far as the test got, so a caller can tell where it stopped.
#pragma once

#include "core/math/vec_types.h"

// Corners A, B, C; the fourth component of each is ignored.
struct ray_triangle_corners {
    vec4f a, b, c;
};

// u and v weigh B and C: origin + t * direction = A + u (B - A) + v (C - A). An edge-on triangle
// writes nothing; u is written before it is checked, then v, then t.
bool ray_triangle_intersect(const ray_triangle_corners& triangle, const vec3f& origin, const vec3f& direction,
                            float& u, float& v, float& t);
