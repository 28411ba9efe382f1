/*
 * Prepares an opening for the path geometry and runs its fade. build turns the vertices into edges
 * and a plane in the same space as the points tested later, and keeps the frame both ways. step
 * then moves only smooth, so the geometry stays as built until the next build.
 */
#include "sound/occlusion/occlusion_opening.h"

#include <cmath>

namespace {

vec3f sub(const vec3f& a, const vec3f& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

vec3f cross3(const vec3f& a, const vec3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot3(const vec3f& a, const vec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The inverse of an affine frame of three rows (rotation and scale in the first three columns,
// translation in the fourth); a singular frame gives the identity.
void invert_frame(const float m[3][4], float out[3][4]) {
    const float a = m[0][0], b = m[0][1], c = m[0][2], e = m[1][0], f = m[1][1], g = m[1][2], h = m[2][0],
                i = m[2][1], j = m[2][2];
    const float det = a * (f * j - g * i) - b * (e * j - g * h) + c * (e * i - f * h);
    if (!std::isfinite(det) || std::fabs(det) < 1e-20f) {
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k)
                out[r][k] = r == k ? 1.0f : 0.0f;
        return;
    }
    // The matrix of cofactors, transposed, over the determinant.
    const float s = 1.0f / det;
    const float inv[3][3] = {{(f * j - g * i) * s, (c * i - b * j) * s, (b * g - c * f) * s},
                             {(g * h - e * j) * s, (a * j - c * h) * s, (c * e - a * g) * s},
                             {(e * i - f * h) * s, (b * h - a * i) * s, (a * f - b * e) * s}};
    for (int r = 0; r < 3; ++r) {
        out[r][0] = inv[r][0];
        out[r][1] = inv[r][1];
        out[r][2] = inv[r][2];
        // Undoes the translation after the rotation and scale: a scale of 2 with an offset of 6
        // inverts to 0.5 and -3, which takes 10 back to 2.
        out[r][3] = -(inv[r][0] * m[0][3] + inv[r][1] * m[1][3] + inv[r][2] * m[2][3]);
    }
}

} // namespace

void occlusion_opening::build(const str_shared& opening_name, const vec3f* v, uint32_t count,
                              const float world[3][4], bool is_closed) {
    if (count > max_vertices) count = max_vertices;
    name = opening_name;
    // The cap of seven lets the count fit its three bits; a closed opening of four vertices gives
    // 9.
    flags = uint8_t((is_closed ? 1u : 0u) | (count << 1));
    for (occlusion_edge& e : edges)
        e = occlusion_edge();
    for (uint32_t k = 0; k < count; ++k) {
        const vec3f& p = v[k];
        const vec3f& q = v[(k + 1) % count];
        const vec3f delta = sub(q, p);
        const float len = std::sqrt(dot3(delta, delta));
        occlusion_edge& e = edges[k];
        e.midpoint = {(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.z + q.z) * 0.5f, 0.0f};
        e.direction =
            len > 0.0f ? vec3f{delta.x / len, delta.y / len, delta.z / len} : vec3f{0.0f, 0.0f, 0.0f};
        e.half_length = len * 0.5f;
    }
    normal = {0.0f, 0.0f, 0.0f};
    d = 0.0f;
    if (count >= 3) {
        const vec3f m0{edges[0].midpoint.x, edges[0].midpoint.y, edges[0].midpoint.z};
        const vec3f m1{edges[1].midpoint.x, edges[1].midpoint.y, edges[1].midpoint.z};
        const vec3f m2{edges[2].midpoint.x, edges[2].midpoint.y, edges[2].midpoint.z};
        // A square drawn counterclockwise as seen from +z gets a normal along +z. Midpoints in one
        // line give a cross product near zero, and the plane then stays zero.
        const vec3f n = cross3(sub(m0, m1), sub(m0, m2));
        const float l2 = dot3(n, n);
        if (l2 > 1e-30f) {
            const float r = 1.0f / std::sqrt(l2);
            normal = {n.x * r, n.y * r, n.z * r};
            d = -dot3(m0, normal);
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k)
            to_world[r][k] = world[r][k];
    invert_frame(to_world, to_local);
    // A closed opening also starts at full throughput: the closed flag is kept apart from the
    // fade.
    target = smooth = 1.0f;
    speed = 0.0f;
    geom_culling = 1;
}

bool occlusion_opening::step(float dt) {
    if (std::fabs(speed) < 1e-7f) return false;
    smooth += speed * dt;
    // From 1 to a target of 0 at speed -2, steps of 0.3 s give 0.4 and then -0.2, which becomes 0
    // and ends the fade. That last call still returns true.
    if ((speed > 0.0f && smooth >= target) || (speed < 0.0f && smooth <= target)) {
        smooth = target;
        speed = 0.0f;
    }
    return true;
}
