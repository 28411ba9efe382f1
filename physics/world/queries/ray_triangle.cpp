/*
 * Writes the ray point as A + u e1 + v e2 and solves for u, v and t, leaving as soon as one weight
 * falls outside the triangle.
 */
#include "physics/world/queries/ray_triangle.h"

namespace {

// Single-precision epsilon: below it the ray runs along the triangle's plane.
constexpr float parallel_det = 1.1920929e-7f;

} // namespace

bool ray_triangle_intersect(const ray_triangle_corners& tri, const vec3f& origin, const vec3f& dir, float& u,
                            float& v, float& t) {
    const vec3f a = xyz(tri.a);
    const vec3f e1 = xyz(tri.b) - a, e2 = xyz(tri.c) - a;
    const vec3f p = cross(dir, e2);
    const float det = dot(p, e1);
    // Checking both signs lets either face be hit and keeps 1 / det finite.
    if (det > -parallel_det && det < parallel_det) return false;
    const float inv = 1.0f / det;
    const vec3f s = origin - a;
    u = dot(p, s) * inv;
    if (u < 0.0f || u > 1.0f) return false;
    const vec3f q = cross(s, e1);
    v = dot(dir, q) * inv;
    // With u = 0.7 and v = 0.4, A's weight would be -0.1.
    if (v < 0.0f || u + v > 1.0f) return false;
    t = dot(q, e2) * inv;
    return true;
}
