/*
 * Builds a convex hull from a view frustum, sweeps it toward a light and returns the planes of the
 * result; separate functions clip box corners against a frustum to find screen bounds. Face
 * winding decides the normal, so sweep first orients the faces outward around the centroid, then
 * drops those turned toward the light and grows quads from the silhouette edges. Sweeping changes
 * the hull in place, so another direction needs build_frustum again. Faces and edges refer to
 * vertices by index, which stays valid while the array grows.
 */
#include "urender/scene/convex_hull.h"

namespace {

float plane_dot(const vec4f& p, const vec4f& v) {
    return p.x * v.x + p.y * v.y + p.z * v.z + p.w;
}

vec4f transform(const vec4f& p, const matrix& m) {
    vec4f r;
    r.x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + p.w * m.m[3][0];
    r.y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + p.w * m.m[3][1];
    r.z = p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + p.w * m.m[3][2];
    r.w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + p.w * m.m[3][3];
    return r;
}

// A point at w 0 has no screen position: it would only spread infinities into the bounds.
void widen(vec4f& mn, vec4f& mx, const vec4f& p, const matrix& m) {
    vec4f s = transform(p, m);
    if (s.w == 0.0f) return;
    const float inv = 1.0f / s.w;
    // After the divide w is 1, so the w of the bounds can only be widened to include 1.
    s = {s.x * inv, s.y * inv, s.z * inv, 1.0f};
    mn = {s.x < mn.x ? s.x : mn.x, s.y < mn.y ? s.y : mn.y, s.z < mn.z ? s.z : mn.z, s.w < mn.w ? s.w : mn.w};
    mx = {s.x > mx.x ? s.x : mx.x, s.y > mx.y ? s.y : mx.y, s.z > mx.z ? s.z : mx.z, s.w > mx.w ? s.w : mx.w};
}

} // namespace

bool convex_hull::add_vertex(const vec3f& p) {
    return vertices.push_back(vec4f{p.x, p.y, p.z, 1.0f}) != nullptr;
}

bool convex_hull::add_face(const uint32_t* indices, uint32_t count) {
    hull_face* f = faces.emplace_back();
    if (!f) return false;
    if (!f->indices.reserve(count)) {
        // Takes the empty face back out, so a failed call leaves the face list as it was; once
        // reserve succeeds, the pushes below have their room.
        faces.erase(faces.size() - 1);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        f->indices.push_back(indices[i]);
    return true;
}

void convex_hull::compute_planes() {
    for (hull_face& f : faces) {
        f.plane = {0, 0, 0, 0};
        if (f.indices.size() < 3) continue;
        const vec3f v0 = xyz(vertices[f.indices[0]]);
        const vec3f v1 = xyz(vertices[f.indices[1]]);
        const vec3f v2 = xyz(vertices[f.indices[2]]);
        const vec3f n = cross(v0 - v1, v0 - v2);
        const float len2 = dot(n, n);
        // Written this way round, the test also rejects NaN, and the face keeps the zero plane.
        if (!(len2 > 0.0f)) continue;
        const vec3f u = n * rsqrt_nr(len2);
        f.plane = {u.x, u.y, u.z, -dot(u, v0)};
    }
}

vec4f convex_hull::centroid() const {
    vec4f g = {0, 0, 0, 1};
    if (vertices.empty()) return g;
    for (const vec4f& v : vertices) {
        g.x += v.x;
        g.y += v.y;
        g.z += v.z;
    }
    const float inv = 1.0f / float(vertices.size());
    return {g.x * inv, g.y * inv, g.z * inv, 1.0f};
}

void convex_hull::orient(const vec4f& g) {
    for (hull_face& f : faces) {
        // A zero plane gives 0 here, so a degenerate face is left as it is.
        if (plane_dot(f.plane, g) <= 0.0f) continue;
        // Reversing the winding flips the cross product in compute_planes. j is one past the
        // right-hand element, so four indices swap 0 with 3 and 1 with 2.
        for (uint32_t i = 0, j = f.indices.size(); i + 1 < j; ++i, --j) {
            const uint32_t t = f.indices[i];
            f.indices[i] = f.indices[j - 1];
            f.indices[j - 1] = t;
        }
    }
    compute_planes();
}

bool convex_hull::sweep(const vec3f& l, u_vector<vec4f>& out) {
    const vec4f g = centroid();
    compute_planes();
    orient(g);
    edges.clear();

    for (uint32_t fi = 0; fi < faces.size();) {
        hull_face& f = faces[fi];
        // l runs away from the light, so a positive dot means the face is turned away from it. A
        // zero plane gives -1, and that face is dropped.
        const int32_t s = dot(xyz(f.plane), l) > 0.0f ? 1 : -1;
        const uint32_t n = f.indices.size();
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t a = f.indices[i], b = f.indices[(i + 1) % n];
            // Neighbouring faces walk a shared edge in opposite directions; sorting the ends lets
            // both find the same record.
            if (a > b) {
                const uint32_t t = a;
                a = b;
                b = t;
            }
            hull_edge* e = nullptr;
            for (hull_edge& x : edges)
                if (x.lower == a && x.higher == b) {
                    e = &x;
                    break;
                }
            if (e)
                e->count += s;
            else if (!edges.push_back(hull_edge{a, b, s}))
                return false;
        }
        // Faces turned toward the light go.
        if (s <= 0)
            faces.erase(fi);
        else
            ++fi;
    }

    for (uint32_t ei = 0, ne = edges.size(); ei < ne; ++ei) {
        const hull_edge e = edges[ei];
        // A kept face adds 1 and a dropped one -1, so an edge between two kept faces ends at 2,
        // between two dropped ones at -2, and on the silhouette at 0.
        if (e.count != 0) continue;
        // Copies, because the pushes below may move the vertex storage.
        const vec4f lo = vertices[e.lower], hi = vertices[e.higher];
        const uint32_t lo_moved = vertices.size();
        if (!vertices.push_back(vec4f{lo.x - l.x, lo.y - l.y, lo.z - l.z, 1.0f})) return false;
        const uint32_t hi_moved = vertices.size();
        if (!vertices.push_back(vec4f{hi.x - l.x, hi.y - l.y, hi.z - l.z, 1.0f})) return false;
        const uint32_t quad[4] = {e.lower, e.higher, hi_moved, lo_moved};
        if (!add_face(quad, 4)) return false;
    }

    compute_planes();
    // The new quads can have either winding; the centroid taken before the sweep still lies inside
    // the grown volume and turns them outward.
    orient(g);
    if (!out.reserve(uint64_t(out.size()) + faces.size())) return false;
    for (const hull_face& f : faces)
        out.push_back(f.plane);
    return true;
}

void convex_hull::release() {
    faces.free(); // each face's index list goes with it
    vertices.free();
    edges.free();
}

bool convex_hull::build_frustum(const matrix& inv) {
    release();
    static const float cube[8][3] = {{-1, -1, 0}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, 0},
                                     {1, 1, 1},   {1, 1, 0},   {1, -1, 1}, {1, -1, 0}};
    static const uint32_t quads[6][4] = {{0, 3, 5, 7}, {1, 2, 3, 0}, {6, 7, 5, 4},
                                         {4, 2, 1, 6}, {3, 2, 4, 5}, {1, 0, 7, 6}};
    for (const auto& c : cube) {
        vec4f p = transform(vec4f{c[0], c[1], c[2], 1.0f}, inv);
        const float w = p.w != 0.0f ? 1.0f / p.w : 1.0f;
        if (!add_vertex(vec3f{p.x * w, p.y * w, p.z * w})) return false;
    }
    for (const auto& q : quads)
        if (!add_face(q, 4)) return false;
    return true;
}

vec4f box_corner(const aabb4& b, int k) {
    switch (k) {
    case 1:
        return {b.min.x, b.min.y, b.max.z, 1.0f};
    case 2:
        return {b.max.x, b.min.y, b.max.z, 1.0f};
    case 3:
        return {b.max.x, b.min.y, b.min.z, 1.0f};
    case 4:
        return {b.min.x, b.max.y, b.min.z, 1.0f};
    case 5:
        return {b.min.x, b.max.y, b.max.z, 1.0f};
    case 6:
        return {b.max.x, b.max.y, b.max.z, 1.0f};
    case 7:
        return {b.max.x, b.max.y, b.min.z, 1.0f};
    default:
        return {b.min.x, b.min.y, b.min.z, 1.0f};
    }
}

bool clip_segment(const frustum& f, vec4f& a, vec4f& b) {
    for (uint16_t i = 0; i < f.count; ++i) {
        const vec4f& p = f.planes[i].plane;
        const vec4f a1 = {a.x, a.y, a.z, 1.0f}, b1 = {b.x, b.y, b.z, 1.0f};
        const float ea = plane_dot(p, a1), eb = plane_dot(p, b1);
        if (ea > 0.0f && eb > 0.0f) return false;
        const float den = ea - eb;
        if (ea > 0.0f && den != 0.0f) {
            // t is the fraction of the way from a to b at which the plane is met: distances 1 and
            // -3 give 1 / 4 = 0.25. Later planes test the shortened segment.
            const float t = ea / den;
            a = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, 1.0f};
        } else if (eb > 0.0f && den != 0.0f) {
            const float t = ea / den;
            b = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, 1.0f};
        }
    }
    return true;
}

void box_screen_bounds(const frustum& f, vec4f& mn, vec4f& mx, const aabb4& box, const matrix& m) {
    // One bit per plane, 6 planes giving 63; 32 is handled apart because shifting a 32-bit value
    // by 32 is undefined.
    uint32_t mask = f.count >= 32 ? 0xffffffffu : (1u << f.count) - 1u;
    const int r = frustum::test_aabb(f, box, mask);
    if (r == 0) return;
    if (r == 2) {
        for (int k = 0; k < 8; ++k)
            widen(mn, mx, box_corner(box, k), m);
        return;
    }
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            if (i == j) continue;
            vec4f a = box_corner(box, i), b = box_corner(box, j);
            if (!clip_segment(f, a, b)) continue;
            widen(mn, mx, a, m);
            widen(mn, mx, b, m);
        }
}
