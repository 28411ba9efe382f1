/*
 * Builds sets of outward-facing planes and uses them to cull spheres and boxes and to clip
 * polygons. Planes come from a matrix, from an eye and a polygon, or one at a time, and each is
 * stored with its octant so that the box tests can pick corners without looking at signs again.
 * None of the builders touches sphere_test, so select_test has to run after the plane count
 * changes. The box tests narrow a caller's mask whose bits are indices into the stored planes,
 * while clipping passes the polygon back and forth between two buffers.
 */
#include "core/math/frustum.h"

#include <cmath>
#include <utility>

namespace {

float plane_dot3(const vec4f& pl, const vec4f& c) {
    return pl.x * c.x + pl.y * c.y + pl.z * c.z + pl.w;
}
float plane_dot4(const vec4f& pl, const vec4f& v) {
    return pl.x * v.x + pl.y * v.y + pl.z * v.z + pl.w * v.w;
}

void store_plane(frustum& f, const vec4f& pl) {
    // At 12 planes the count stays put, so index 11 is overwritten.
    if (f.count < frustum::max_planes) ++f.count;
    frustum::plane_rec& r = f.planes[f.count - 1];
    r.plane = pl;
    r.octant = frustum::octant(pl);
}

// Unrolled: the compiler expands the fold into N straight tests, last plane first.
template <int... I> bool sphere_planes(const frustum& f, const vec4f& s, std::integer_sequence<int, I...>) {
    constexpr int n = sizeof...(I);
    // I = 0 tests plane n - 1, and the fold stops at the first plane that rejects. The negated
    // comparison lets a NaN distance pass as not outside.
    return (!(s.w < plane_dot3(f.planes[n - 1 - I].plane, s)) && ...);
}

template <int N> bool sphere_test_n(const frustum& f, const vec4f& s) {
    return sphere_planes(f, s, std::make_integer_sequence<int, N>{});
}

bool sphere_test_none(const frustum&, const vec4f&) {
    return true;
}

// Indexed by plane count; entry 0 accepts every sphere because there is no plane to reject it.
constexpr frustum::sphere_test_fn sphere_tests[13] = {
    sphere_test_none,  sphere_test_n<1>,  sphere_test_n<2>, sphere_test_n<3>, sphere_test_n<4>,
    sphere_test_n<5>,  sphere_test_n<6>,  sphere_test_n<7>, sphere_test_n<8>, sphere_test_n<9>,
    sphere_test_n<10>, sphere_test_n<11>, sphere_test_n<12>};

// Nearest and farthest corner values of the box for one plane. Returns 0 outside, 1 cut, 2 inside.
int box_against_plane(const frustum::plane_rec& pr, const aabb4& box) {
    const vec4f& p = pr.plane;
    const uint32_t o = pr.octant;
    // A set bit means a normal component <= 0, so the box maximum gives the smaller product on
    // that axis. For the plane (1, 0, 0, -5) the octant is 3 and nearest.x is min.x: a box with x
    // from 4 to 6 gives -1 at the nearest corner and 1 at the farthest, so it is cut.
    const vec4f nearest = {(o & 4) ? box.max.x : box.min.x, (o & 2) ? box.max.y : box.min.y,
                           (o & 1) ? box.max.z : box.min.z, 0};
    if (plane_dot3(p, nearest) > 0) return 0;
    const vec4f farthest = {(o & 4) ? box.min.x : box.max.x, (o & 2) ? box.min.y : box.max.y,
                            (o & 1) ? box.min.z : box.max.z, 0};
    return plane_dot3(p, farthest) <= 0 ? 2 : 1;
}

} // namespace

uint32_t frustum::octant(const vec4f& pl) {
    return (pl.x <= 0 ? 4u : 0u) + (pl.y <= 0 ? 2u : 0u) + (pl.z <= 0 ? 1u : 0u);
}

void frustum::select_test(frustum& f) {
    f.sphere_test = sphere_tests[f.count < 12 ? f.count : 12];
}

void frustum::add_plane(frustum& f, const vec4f& plane) {
    store_plane(f, plane);
}

void frustum::normalize(frustum& f) {
    for (uint32_t i = 0; i < f.count; ++i) {
        plane_rec& r = f.planes[i];
        const float len = length(xyz(r.plane));
        // Written as a negation so that a NaN length is skipped as well as a zero one.
        if (!(len > 0.0f)) continue;
        r.plane = r.plane * (1.0f / len);
        r.octant = octant(r.plane);
    }
}

void frustum::add_plane_points(frustum& f, const vec3f& p, const vec3f& q, const vec3f& r) {
    vec3f n = cross(p - q, p - r);
    n = n * rsqrt_nr(dot(n, n));
    // With d = -n.p the plane evaluates to 0 at p, and so at q and r, since n is perpendicular to
    // both edges.
    store_plane(f, {n.x, n.y, n.z, -dot(n, p)});
}

void frustum::from_polygon(frustum& f, const vec3f& eye, const vec3f* pts, uint32_t n) {
    f.count = 0;
    if (n == 0) return; // no closing edge to make
    // The normal is (eye - a) x (eye - b) for each edge a to b, so the winding of the points
    // decides which side is outside; reversing them flips every plane.
    for (uint32_t i = 0; i + 1 < n; ++i)
        add_plane_points(f, eye, pts[i], pts[i + 1]);
    add_plane_points(f, eye, pts[n - 1], pts[0]);
}

void frustum::from_matrix(frustum& f, const matrix& m, uint32_t flags) {
    f.count = 0;
    // Points are row vectors, so clip coordinate j is the dot product with column j. c0 - c3 is
    // then positive exactly where x > w.
    vec4f c[4];
    for (int j = 0; j < 4; ++j)
        c[j] = {m.m[0][j], m.m[1][j], m.m[2][j], m.m[3][j]};
    const vec4f planes[6] = {(c[0] + c[3]) * -1.0f, c[0] - c[3], c[1] - c[3],
                             (c[1] + c[3]) * -1.0f, c[2] - c[3], (c[2] + c[3]) * -1.0f};
    for (int k = 0; k < 6 && f.count < max_planes; ++k) {
        if (!(flags & (1u << k))) continue;
        const vec4f& pl = planes[k];
        const float len = length(xyz(pl));
        // Planes are packed without gaps: flags 0x05 store planes 0 and 2 at indices 0 and 1.
        // Masks for the box tests follow these indices, not the flag bits.
        plane_rec& r = f.planes[f.count++];
        r.plane = pl * (1.0f / len);
        r.octant = octant(r.plane);
    }
}

int frustum::test_aabb(const frustum& f, const aabb4& box, uint32_t& mask) {
    uint32_t m = mask;
    // Bits at or above f.count are never visited or cleared, so a mask holding one can't end as 2.
    // With three planes, start from 0x7.
    for (uint32_t i = 0; i < f.count && m; ++i) {
        if (!(m & (1u << i))) continue;
        const int r = box_against_plane(f.planes[i], box);
        if (r == 0) {
            mask = 0;
            return 0;
        }
        if (r == 2) m &= ~(1u << i);
    }
    mask = m;
    return m == 0 ? 2 : 1;
}

int frustum::test_sphere_aabb(const frustum& f, const aabb4& box, const vec4f& sphere, uint32_t& mask) {
    uint32_t m = mask;
    for (uint32_t i = 0; i < f.count && m; ++i) {
        if (!(m & (1u << i))) continue;
        // This compares with the radius as a true distance only if the plane's normal has unit
        // length; add_plane stores planes as given, so normalize them first.
        const float dist = plane_dot3(f.planes[i].plane, sphere);
        if (sphere.w < dist) {
            mask = 0;
            return 0;
        }
        // The outside case has already returned, so a distance of -3 with radius 2 puts the whole
        // sphere on the inner side and the plane is dropped without looking at the box. This
        // relies on the sphere enclosing the box. A distance of 1 leaves the decision to the
        // corners.
        if (sphere.w <= std::fabs(dist)) {
            m &= ~(1u << i);
            continue;
        }
        const int r = box_against_plane(f.planes[i], box);
        if (r == 0) {
            mask = 0;
            return 0;
        }
        if (r == 2) m &= ~(1u << i);
    }
    mask = m;
    return m == 0 ? 2 : 1;
}

namespace {

// Sutherland-Hodgman against one plane; a point on the plane counts as outside.
void clip_by_plane(const vec4f& pl, const clip_polygon& in, clip_polygon& out) {
    // in and out must be different buffers: n is read after this reset.
    out.count = 0;
    const uint16_t n = in.count;
    auto emit = [&](const vec4f& v, bool crossing) {
        if (out.count < clip_polygon::max_vertices)
            out.v[out.count++] = v;
        else if (crossing)
            out.v[out.count - 1] = v; // full: a crossing point replaces the last vertex
    };
    for (uint16_t i = 0; i < n; ++i) {
        const vec4f& a = in.v[i];
        const vec4f& b = in.v[i + 1 < n ? i + 1 : 0]; // the loop closes on the first vertex
        if (std::fabs(a.x - b.x) < 0.001f && std::fabs(a.y - b.y) < 0.001f && std::fabs(a.z - b.z) < 0.001f)
            continue; // a vanishing edge: a is dropped
        const float da = plane_dot4(pl, a), db = plane_dot4(pl, b);
        // The kept vertex goes out before the crossing on its edge, which preserves the winding.
        if (da < 0) emit(a, false);
        if ((da < 0) != (db < 0)) {
            const vec4f e = b - a;
            const float denom = plane_dot4(pl, e);
            // With da = -1 and db = 3, denom is 4 and the point lies a quarter of the way from a
            // to b. The division assumes nothing about the normal's length, as it cancels out.
            if (denom != 0) emit(a + e * (-da / denom), true);
        }
    }
}

} // namespace

clip_polygon* frustum::clip(const frustum& f, clip_polygon* poly, clip_polygon* scratch) {
    if (f.count == 0) return poly;
    clip_polygon* cur = poly;
    clip_polygon* other = scratch;
    for (uint16_t i = 0; i < f.count; ++i) {
        clip_by_plane(f.planes[i].plane, *cur, *other);
        if (other->count < 3) return nullptr;
        // The newest result is now in cur and the older buffer is reused as the next target. One
        // plane returns scratch and two return poly, so callers must use the returned pointer and
        // expect both buffers to be overwritten.
        std::swap(cur, other);
    }
    return cur;
}
