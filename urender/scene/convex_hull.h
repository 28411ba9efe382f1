// Convex volumes for light and shadow culling.
//
// A plane is (nx, ny, nz, d) with its normal pointing out of the volume: p lies outside when
// n.p + d > 0. The sun-shadow code builds the hull of a view frustum from the corners of the
// normalised device cube and sweeps it toward the sun; the planes of the swept volume select the
// shadow casters of that cascade. Storage comes from the "uRender" pool.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/frustum.h"
#include "core/math/vec_types.h"
#include "urender/device/render_pool.h"

struct hull_face {
    render_vector<uint32_t> indices; // vertex indices in winding order
    vec4f plane = {0, 0, 0, 0};
};

struct hull_edge {
    uint32_t lower;
    uint32_t higher;
    int32_t count;
};

class convex_hull {
  public:
    convex_hull() = default;
    convex_hull(const convex_hull&) = delete;
    convex_hull& operator=(const convex_hull&) = delete;
    ~convex_hull() { release(); }

    // False when the pool cannot hold it (nothing added).
    bool add_vertex(const vec3f& p);
    bool add_face(const uint32_t* indices, uint32_t count);

    // n = normalize((v[i0] - v[i1]) x (v[i0] - v[i2])), d = -n.v[i0], from each face's first three
    // indices (a face with fewer, or with a degenerate corner, gets the plane 0).
    void compute_planes();
    vec4f centroid() const;
    // Reverses every face that has g outside, then computes the planes again.
    void orient(const vec4f& g);
    // The volume swept along l (pointing from the light into the scene): the faces turned away from
    // the light stay, the silhouette edges grow faces toward the light. Appends the planes of the
    // result, kept faces first, then the silhouette faces; the volume is open toward the light.
    // False when the pool ran out (the hull is then incomplete and nothing was appended).
    bool sweep(const vec3f& l, u_vector<vec4f>& out);
    // Gives every array back to the pool.
    void release();

    // The hull of a view frustum: the normalised device cube through the inverse view-projection.
    bool build_frustum(const matrix& inverse_view_projection);

    render_vector<vec4f> vertices;
    render_vector<hull_face> faces;
    render_vector<hull_edge> edges;
};

// Corner k of a box: 0 (min x, min y, min z), 1 (min, min, max z), 2 (max x, min y, max z),
// 3 (max x, min y, min z), 4 (min x, max y, min z), 5 (min x, max y, max z), 6 (max, max, max),
// 7 (max x, max y, min z); any other k gives corner 0. w is 1.
vec4f box_corner(const aabb4& box, int k);
// Clips the segment a-b against the frustum's planes in order; false when both ends lie outside one
// plane (even if the segment would cross the volume elsewhere).
bool clip_segment(const frustum& f, vec4f& a, vec4f& b);
// Widens [mn, mx] by the screen positions (point x m, divided by w) of what of the box lies inside
// the frustum: nothing for a box outside, its eight corners for a box inside, the clipped ends of
// the 56 corner-to-corner segments for a box that crosses.
void box_screen_bounds(const frustum& f, vec4f& mn, vec4f& mx, const aabb4& box, const matrix& m);
