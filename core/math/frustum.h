// A convex set of up to 12 planes with its culling tests and polygon clipping.
//
// A plane is (nx, ny, nz, d) with the normal pointing outwards: p lies outside when n.p + d > 0.
// Each plane carries its octant index (4 when nx <= 0, + 2 when ny <= 0, + 1 when nz <= 0), which
// picks for each axis the corner of a box that lies deepest on the plane's outer side, so the box
// tests look at two corners instead of eight. The sphere test is one routine per plane count, with
// the planes unrolled, chosen by select_test.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

struct clip_polygon {
    static constexpr uint16_t max_vertices = 48;
    vec4f v[max_vertices]; // x, y, z, w (1 for points)
    uint16_t count = 0;
};

struct aabb4 {
    vec4f min, max; // fourth components are padding
};

struct frustum {
    static constexpr uint16_t max_planes = 12;

    struct plane_rec {
        vec4f plane;
        uint32_t octant;
    };
    using sphere_test_fn = bool (*)(const frustum& f, const vec4f& sphere);

    plane_rec planes[max_planes];
    uint16_t count = 0;
    sphere_test_fn sphere_test = nullptr;

    // Planes of a view-projection matrix for the flags set, in flag order, each divided by the length
    // of its normal (cj = column j): 0x01 -(c0 + c3), 0x02 c0 - c3, 0x04 c1 - c3, 0x08 -(c1 + c3),
    // 0x10 c2 - c3, 0x20 -(c2 + c3).
    static void from_matrix(frustum& f, const matrix& m, uint32_t flags);
    // The plane through p, q, r with normal (p - q) x (p - r). Beyond 12 planes the last is replaced.
    static void add_plane_points(frustum& f, const vec3f& p, const vec3f& q, const vec3f& r);
    static void add_plane(frustum& f, const vec4f& plane);
    // Divides every plane by the length of its normal (a plane without a normal is left as it is)
    // and refreshes its octant, for planes stored unnormalised.
    static void normalize(frustum& f);
    // One plane through the eye and each edge of the polygon (closing edge last).
    static void from_polygon(frustum& f, const vec3f& eye, const vec3f* points, uint32_t n);
    static uint32_t octant(const vec4f& plane);
    static void select_test(frustum& f);

    // 0 outside, 1 intersecting, 2 inside. mask selects the planes to test (bit i: plane i); planes
    // the box lies inside are cleared from it, so children of a contained node skip them. An empty
    // mask gives 2 at once; outside sets it to 0.
    static int test_aabb(const frustum& f, const aabb4& box, uint32_t& mask);
    // As test_aabb, deciding by the bounding sphere (cx, cy, cz, radius) first and testing the box
    // only against planes that cut the sphere.
    static int test_sphere_aabb(const frustum& f, const aabb4& box, const vec4f& sphere, uint32_t& mask);
    // Clips poly by every plane, alternating between poly and scratch. Returns the buffer holding
    // the result, poly itself without planes, or null when fewer than 3 vertices remain.
    static clip_polygon* clip(const frustum& f, clip_polygon* poly, clip_polygon* scratch);
};
