// Cooked triangle-mesh bytes and the geometry ray casts.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <btBulletCollisionCommon.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include "platform/physics_sdk/px_bytes.h"
#include "platform/physics_sdk/px_math.h"
#include "platform/physics_sdk/px_sdk.h"

namespace px {

namespace {

// Four 32-bit words: magic, version, vertex count, triangle count.
constexpr size_t header_size = 16;

} // namespace

// With a null out it returns the size needed: one triangle on three vertices takes 16 + 36 + 6 =
// 58 bytes. Zero means refused input or too little capacity, and nothing has been written by then.
size_t cook_triangle_mesh(const vec3* vertices, uint32_t vertex_count, const uint16_t* indices,
                          uint32_t triangle_count, uint8_t* out, size_t capacity) {
    if (vertex_count > 65535 || (vertex_count && !vertices) || (triangle_count && !indices)) return 0;
    // Counted in 64 bits because three times a 32-bit triangle count can pass 2^32.
    for (uint64_t i = 0; i < uint64_t(triangle_count) * 3; ++i)
        if (indices[i] >= vertex_count) return 0;
    const size_t size = header_size + size_t(vertex_count) * 12 + size_t(triangle_count) * 6;
    if (!out) return size;
    if (capacity < size) return 0;
    put_u32(out, cooked_mesh_magic);
    put_u32(out + 4, cooked_mesh_version);
    put_u32(out + 8, vertex_count);
    put_u32(out + 12, triangle_count);
    uint8_t* p = out + header_size;
    for (uint32_t i = 0; i < vertex_count; ++i) {
        const float f[3] = {vertices[i].x, vertices[i].y, vertices[i].z};
        for (float v : f) {
            uint32_t bits;
            // Copies the float's bits so they can be written as a little-endian word whatever the
            // host's byte order.
            std::memcpy(&bits, &v, 4);
            put_u32(p, bits);
            p += 4;
        }
    }
    for (uint64_t i = 0; i < uint64_t(triangle_count) * 3; ++i) {
        p[0] = uint8_t(indices[i]);
        p[1] = uint8_t(indices[i] >> 8);
        p += 2;
    }
    return size;
}

// Reads the header, bounds the two counts, gathers the body and passes header and body on as one
// block. A null result from the checks here comes with a reported error.
triangle_mesh* create_triangle_mesh(physics& sdk, input_stream& in) {
    uint8_t header[header_size];
    const uint32_t got = in.read(header, header_size);
    // After a short read part of the header is unset, so the counts are taken only when all 16
    // bytes came.
    const uint64_t vertices = got == header_size ? get_u32(header + 8) : 0;
    const uint64_t triangles = got == header_size ? get_u32(header + 12) : 0;
    // Counts the format cannot hold are refused before anything is sized by them.
    if (got != header_size || vertices > 65535 || triangles > (uint64_t(1) << 24)) {
        sdk.get_foundation().errors().report_error(error_invalid_parameter,
                                                   "cooked mesh: bad or short header", __FILE__, __LINE__);
        return nullptr;
    }
    // With the limits above this is at most 65535 * 12 + 2^24 * 6 = 101449716 bytes, so the sizes
    // below cannot overflow.
    const uint64_t body = vertices * 12 + triangles * 6;
    const auto short_of_counts = [&] {
        sdk.get_foundation().errors().report_error(
            error_invalid_parameter, "cooked mesh: shorter than its counts", __FILE__, __LINE__);
        return nullptr;
    };
    if (body > in.bytes_left()) return short_of_counts();
    std::vector<uint8_t> bytes(header, header + header_size);
    // In pieces: the vector grows only as far as the stream really gives.
    constexpr uint64_t piece = 1u << 20;
    for (uint64_t done = 0; done < body;) {
        // A body of 2.5 MiB arrives as 1, 1 and 0.5 MiB. The read address is taken after the
        // resize because growing may move the vector's storage.
        const uint32_t n = uint32_t(std::min(piece, body - done));
        bytes.resize(size_t(header_size + done + n));
        if (in.read(bytes.data() + header_size + done, n) != n) return short_of_counts();
        done += n;
    }
    return sdk.create_triangle_mesh(bytes.data(), bytes.size());
}

// Checks the bytes before anything indexes with them. On success the view points into data, which
// must outlive it; on failure out is untouched and why names the first rule broken. Bytes after
// the indices are allowed, unlike in a cooked cloth.
bool parse_cooked_mesh(const uint8_t* data, size_t size, cooked_mesh_view* out, const char** why) {
    const char* dummy;
    if (!why) why = &dummy;
    if (!data || size < header_size) {
        *why = "cooked mesh: shorter than its header";
        return false;
    }
    if (get_u32(data) != cooked_mesh_magic) {
        *why = "cooked mesh: bad magic";
        return false;
    }
    if (get_u32(data + 4) != cooked_mesh_version) {
        *why = "cooked mesh: unknown version";
        return false;
    }
    const uint32_t vertex_count = get_u32(data + 8);
    const uint32_t triangle_count = get_u32(data + 12);
    if (vertex_count > 65535) {
        *why = "cooked mesh: more than 65535 vertices";
        return false;
    }
    // Summed in 64 bits: a huge triangle count times 6 would wrap in 32 bits and slip under size.
    const uint64_t need = header_size + uint64_t(vertex_count) * 12 + uint64_t(triangle_count) * 6;
    if (need > size) {
        *why = "cooked mesh: counts run past the bytes";
        return false;
    }
    const uint8_t* idx = data + header_size + size_t(vertex_count) * 12;
    for (uint64_t i = 0; i < uint64_t(triangle_count) * 3; ++i) {
        // Put together from single bytes, so neither the alignment of data nor the host's byte
        // order matters.
        const uint32_t v = uint32_t(idx[2 * i]) | uint32_t(idx[2 * i + 1]) << 8;
        if (v >= vertex_count) {
            *why = "cooked mesh: index past the vertices";
            return false;
        }
    }
    if (out) {
        out->vertex_count = vertex_count;
        out->triangle_count = triangle_count;
        out->vertices = data + header_size;
        out->indices = idx;
    }
    return true;
}

// ---- ray casts ------------------------------------------------------------------------------

namespace {

// Ray against a sphere at the origin: the entry distance, or false.
bool ray_sphere(const vec3& o, const vec3& d, float r, float max_distance, float* t, vec3* n) {
    // d must have unit length, which lets the squared term drop out of the quadratic. From (5, 0,
    // 0) along (-1, 0, 0) with r = 1: b = -5, c = 24, disc = 1, and the hit is at 5 - 1 = 4.
    const float b = dot(o, d);
    const float c = dot(o, o) - r * r;
    // A start inside the solid is a hit at distance 0 with the normal against the ray. The box,
    // capsule, plane and convex cases keep the same convention.
    if (c <= 0.0f) {
        *t = 0.0f;
        *n = -d;
        return true;
    }
    // The start is outside here, so a ray heading away from the centre cannot meet the sphere.
    if (b > 0.0f) return false;
    const float disc = b * b - c;
    if (disc < 0.0f) return false;
    // The smaller root is where the ray enters; the larger one is where it leaves.
    const float hit = -b - std::sqrt(disc);
    if (hit > max_distance) return false;
    *t = std::max(hit, 0.0f);
    *n = normalized(o + d * *t);
    return true;
}

// Cuts the ray by the three pairs of faces: it is inside the box from the latest entry to the
// earliest exit. For half extents of 1, from (3, 0.5, 0) along (-1, 0, 0), x gives entry 2 and
// exit 4, y and z set no limit, so the hit is at 2 with normal +x.
bool ray_box(const vec3& o, const vec3& d, const vec3& h, float max_distance, float* t, vec3* n) {
    if (std::fabs(o.x) <= h.x && std::fabs(o.y) <= h.y && std::fabs(o.z) <= h.z) {
        *t = 0.0f;
        *n = -d;
        return true;
    }
    float enter = -1e30f, leave = 1e30f;
    int axis = -1;
    const float oo[3] = {o.x, o.y, o.z}, dd[3] = {d.x, d.y, d.z}, hh[3] = {h.x, h.y, h.z};
    float sign = 1.0f;
    for (int i = 0; i < 3; ++i) {
        // Parallel to this pair of faces, the ray is between them all along or never. Deciding
        // that here also avoids a division by almost zero.
        if (std::fabs(dd[i]) < 1e-12f) {
            if (std::fabs(oo[i]) > hh[i]) return false;
            continue;
        }
        float t0 = (-hh[i] - oo[i]) / dd[i], t1 = (hh[i] - oo[i]) / dd[i];
        float s = -1.0f;
        // t0 belongs to the negative face until the swap. A ray coming from the positive side
        // meets the other face first, so the normal's sign turns with it.
        if (t0 > t1) {
            std::swap(t0, t1);
            s = 1.0f;
        }
        if (t0 > enter) {
            enter = t0;
            axis = i;
            sign = s;
        }
        leave = std::min(leave, t1);
    }
    // Refuses a ray that leaves one pair of faces before entering another, a box behind the start,
    // and an entry beyond the reach.
    if (axis < 0 || enter > leave || enter < 0.0f || enter > max_distance) return false;
    *t = enter;
    vec3 nn;
    (axis == 0 ? nn.x : axis == 1 ? nn.y : nn.z) = sign;
    *n = nn;
    return true;
}

// Capsule along x: a segment from -hh to +hh with radius r.
bool ray_capsule(const vec3& o, const vec3& d, float r, float hh, float max_distance, float* t, vec3* n) {
    // The point of the segment nearest to the start; a start within r of it is inside the capsule.
    const float cx = std::clamp(o.x, -hh, hh);
    if (dot(o - vec3{cx, 0, 0}, o - vec3{cx, 0, 0}) <= r * r) {
        *t = 0.0f;
        *n = -d;
        return true;
    }
    float best = 1e30f;
    vec3 best_n;
    // The cylinder part (y, z only).
    const float a = d.y * d.y + d.z * d.z;
    // a is the squared part of the direction across the axis. Near zero the ray runs along x and
    // can enter only through an end, which the spheres below handle.
    if (a > 1e-12f) {
        const float b = o.y * d.y + o.z * d.z;
        const float c = o.y * o.y + o.z * o.z - r * r;
        const float disc = b * b - a * c;
        if (disc >= 0.0f) {
            const float hit = (-b - std::sqrt(disc)) / a;
            const float x = o.x + d.x * hit;
            // The root is for an endless cylinder, so it counts only between the segment's ends;
            // past them the surface is round.
            if (hit >= 0.0f && x >= -hh && x <= hh) {
                best = hit;
                const vec3 p = o + d * hit;
                best_n = normalized(vec3{0, p.y, p.z});
            }
        }
    }
    // Each end is a sphere at -hh or +hh, tested by moving the start instead. Both spheres lie
    // within the capsule, so keeping the nearest hit cannot pick one before the real entry.
    for (float end : {-hh, hh}) {
        float ts;
        vec3 ns;
        if (ray_sphere(o - vec3{end, 0, 0}, d, r, max_distance, &ts, &ns) && ts < best) {
            best = ts;
            best_n = ns;
        }
    }
    if (best > max_distance) return false;
    *t = best;
    *n = best_n;
    return true;
}

// Scales along the axes of s.rotation: turn into that frame, multiply, turn back. With an identity
// rotation it is a plain product per axis.
vec3 scale_vertex(const mesh_scale& s, const vec3& v) {
    return rotate_inv(s.rotation, mul(rotate(s.rotation, v), s.scale));
}

// Carries one cast through the tree's callback, which knows only a void pointer and a triangle
// index. best starts at the reach and shrinks with each nearer hit, and out is overwritten in step
// with it, so after the walk out holds the winner.
struct mesh_ray {
    const vec3* verts;
    const uint16_t* tris;
    const mesh_scale* scale;
    vec3 o, d;
    bool both, flipped, any;
    bool unit; // no scale to apply
    bool found = false;
    float best;
    raycast_hit* out;

    // Solves for the distance t and the weights u of b and v of c in one go. For a = (0, 0, 0), b
    // = (1, 0, 0), c = (0, 1, 0) and a ray from (0.25, 0.25, 1) along (0, 0, -1): det = 1, u = v =
    // 0.25, t = 1. A positive det means that the ray meets the front.
    void test(uint32_t i) {
        if (found && any) return;
        const uint16_t* t3 = tris + 3 * i;
        vec3 a = verts[t3[0]], b = verts[t3[1]], c = verts[t3[2]];
        if (!unit) {
            a = scale_vertex(*scale, a);
            b = scale_vertex(*scale, b);
            c = scale_vertex(*scale, c);
        }
        // A mirroring scale reverses the corners' turn; swapping two restores which side is the
        // front, for the culling as well as for the normal.
        if (flipped) std::swap(b, c);
        const vec3 e1 = b - a, e2 = c - a;
        const vec3 h = cross(d, e2);
        const float det = dot(e1, h);
        // The ray runs in the triangle's plane or the triangle has no area; this must come before
        // the division by det.
        if (std::fabs(det) < 1e-12f) return;
        if (det < 0.0f && !both) return; // the ray meets the back of the triangle
        const float inv = 1.0f / det;
        const vec3 s = o - a;
        const float u = dot(s, h) * inv;
        if (u < 0.0f || u > 1.0f) return;
        const vec3 q = cross(s, e1);
        const float v = dot(d, q) * inv;
        if (v < 0.0f || u + v > 1.0f) return;
        const float t = dot(e2, q) * inv;
        // Equal distance passes on purpose, so that the tie rule below can decide it.
        if (t < 0.0f || t > best) return;
        // Of two triangles at one distance the lower index wins, whatever order the tree gives.
        if (found && t == best && i > out->face_index) return;
        found = true;
        best = t;
        out->distance = t;
        out->u = u;
        out->v = v;
        out->face_index = i;
        vec3 n = normalized(cross(e1, e2));
        // With both sides allowed, a hit from behind turns the normal round to face the ray.
        if (det < 0.0f) n = -n;
        out->normal = n;
    }
    static void visit(void* self, uint32_t i) { static_cast<mesh_ray*>(self)->test(i); }
};

// The mesh-space point of a scaled one; false when an axis is scaled to nothing.
bool unscale(const mesh_scale& s, const vec3& w, vec3& out) {
    // A zero factor flattens the mesh along that axis, so there is no point to go back to and the
    // caller must test every triangle instead.
    if (s.scale.x == 0.0f || s.scale.y == 0.0f || s.scale.z == 0.0f) return false;
    const vec3 r = rotate(s.rotation, w);
    // The reverse of scale_vertex: the same frame, dividing where that one multiplies.
    out = rotate_inv(s.rotation, {r.x / s.scale.x, r.y / s.scale.y, r.z / s.scale.z});
    return true;
}

// Returns 1 with the nearest hit in out, or the first one found under hit_mesh_any, which depends
// on the order of the walk. Normal and distance are in the shape's space; raycast turns the normal
// to the world.
uint32_t ray_mesh(const vec3& o, const vec3& d, const geometry& g, float max_distance, uint32_t flags,
                  raycast_hit* out) {
    const triangle_mesh* m = g.mesh;
    if (!m) return 0;
    mesh_ray r{m->vertices(), m->triangles(), &g.scale, o, d,
               (flags & hit_mesh_both_sides) || (g.mesh_flags & mesh_flag_double_sided),
               // A negative scale product turns the winding over.
               g.scale.scale.x * g.scale.scale.y * g.scale.scale.z < 0.0f, (flags & hit_mesh_any) != 0,
               g.scale.scale.x == 1.0f && g.scale.scale.y == 1.0f && g.scale.scale.z == 1.0f};
    // Starting at the reach makes the distance test in test() refuse triangles beyond it without a
    // check of its own.
    r.best = max_distance;
    r.out = out;
    // The tree walks the segment in the mesh's own space; a segment too long to state, or a scale
    // with no inverse, tests every triangle.
    const vec3 end = o + d * max_distance;
    // Only the tree's segment is taken into unscaled mesh space. test() scales the corners and
    // keeps the original ray, so t stays a true distance however the mesh is stretched.
    vec3 from, to;
    // An infinite max_distance makes the end infinite, or NaN where d has a zero component, and
    // neither can guide the tree.
    const bool finite = std::isfinite(end.x) && std::isfinite(end.y) && std::isfinite(end.z);
    if (finite && r.unit)
        m->triangles_along(o, end, &mesh_ray::visit, &r);
    else if (finite && unscale(g.scale, o, from) && unscale(g.scale, end, to))
        m->triangles_along(from, to, &mesh_ray::visit, &r);
    else
        for (uint32_t i = 0; i < m->triangle_count(); ++i)
            r.test(i);
    return r.found ? 1 : 0;
}

// Builds a temporary Bullet hull from the scaled vertices for each call, asks first whether the
// start is inside, and only then casts. The cost thus grows with the vertex count on each ray.
bool ray_convex(const vec3& o, const vec3& d, const geometry& g, float max_distance, float* t, vec3* n) {
    const convex_mesh* m = g.convex;
    if (!m || m->vertex_count() == 0) return false;
    btConvexHullShape hull;
    for (uint32_t i = 0; i < m->vertex_count(); ++i) {
        const vec3 v = scale_vertex(g.scale, m->vertices()[i]);
        // false puts off the bounding box update for each point, so the single recalcLocalAabb
        // after the loop is required.
        hull.addPoint(btVector3(v.x, v.y, v.z), false);
    }
    hull.recalcLocalAabb();
    // Without this Bullet's collision margin would pad the hull and the start could count as
    // inside too early.
    hull.setMargin(0.0f);
    btGjkEpaSolver2::sResults res;
    // The start is treated as a sphere of radius 0; a negative distance means that it lies inside
    // the hull.
    if (btGjkEpaSolver2::SignedDistance(btVector3(o.x, o.y, o.z), 0.0f, &hull, btTransform::getIdentity(),
                                        res) < 0.0f) {
        *t = 0.0f;
        *n = -d;
        return true;
    }
    // The object and the hull live on the stack, which is enough because the ray test is done
    // before they go.
    btCollisionObject obj;
    obj.setCollisionShape(&hull);
    const btVector3 from(o.x, o.y, o.z);
    // Bullet answers with a fraction of this segment, so multiplying by max_distance gives the
    // distance back.
    const btVector3 to = from + btVector3(d.x, d.y, d.z) * max_distance;
    btCollisionWorld::ClosestRayResultCallback cb(from, to);
    btTransform tf_from, tf_to;
    tf_from.setIdentity();
    tf_from.setOrigin(from);
    tf_to.setIdentity();
    tf_to.setOrigin(to);
    btCollisionWorld::rayTestSingle(tf_from, tf_to, &obj, &hull, btTransform::getIdentity(), cb);
    if (!cb.hasHit()) return false;
    *t = cb.m_closestHitFraction * max_distance;
    const btVector3 nn = cb.m_hitNormalWorld.normalized();
    *n = {nn.x(), nn.y(), nn.z()};
    return true;
}

} // namespace

// Moves the ray into the shape's space, lets the shape's own test run there, and takes the result
// back to the world. The pose only turns and shifts, so the distance is the same in both.
// direction should have unit length. Returns 1 and fills out on a hit; otherwise returns 0 and
// leaves out alone.
uint32_t raycast(const vec3& origin, const vec3& direction, const geometry& g, const transform& pose,
                 float max_distance, uint32_t hit_flags, raycast_hit* out) {
    // Written as a negated comparison so that a NaN distance is refused together with negative
    // ones.
    if (!out || !(max_distance >= 0.0f)) return 0;
    const vec3 o = inverse_transform_point(pose, origin);
    const vec3 d = rotate_inv(pose.q, direction);
    raycast_hit hit;
    float t = 0.0f;
    vec3 n;
    bool found = false;
    switch (g.type) {
    case geometry_type::sphere:
        found = ray_sphere(o, d, g.radius, max_distance, &t, &n);
        break;
    case geometry_type::capsule:
        found = ray_capsule(o, d, g.radius, g.half_height, max_distance, &t, &n);
        break;
    case geometry_type::box:
        found = ray_box(o, d, g.half_extents, max_distance, &t, &n);
        break;
    case geometry_type::plane:
        // Solid where x <= 0.
        if (o.x <= 0.0f) {
            t = 0.0f;
            n = -d;
            found = true;
        } else if (d.x < 0.0f) {
            // d.x is below zero here, so the division is defined and t is positive: from x = 2
            // with d.x = -0.5 the plane is reached at 4.
            t = -o.x / d.x;
            n = {1, 0, 0};
            found = t <= max_distance;
        }
        break;
    case geometry_type::convex_mesh:
        found = ray_convex(o, d, g, max_distance, &t, &n);
        break;
    case geometry_type::triangle_mesh:
        // Writes into hit directly, since only this case has u, v and a face index to keep; the
        // common lines below then fill in the rest.
        if (ray_mesh(o, d, g, max_distance, hit_flags, &hit)) {
            found = true;
            t = hit.distance;
            n = hit.normal;
        }
        break;
    default:
        break;
    }
    if (!found) return 0;
    hit.distance = t;
    // Found from the world ray instead of the local hit point, which spares a second transform and
    // its rounding.
    hit.position = origin + direction * t;
    hit.normal = rotate(pose.q, n);
    *out = hit;
    return 1;
}

} // namespace px

namespace px {

// Tests an axis-aligned world box, turned into a centre and half extents, against a posed shape.
// Touching counts as overlap for each shape handled here.
bool overlap_box(const bounds3& box, const geometry& g, const transform& pose) {
    const vec3 c = (box.minimum + box.maximum) * 0.5f, h = (box.maximum - box.minimum) * 0.5f;
    // Bounds with a minimum above their maximum hold nothing, so they overlap nothing.
    if (h.x < 0 || h.y < 0 || h.z < 0) return false;
    const vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    switch (g.type) {
    case geometry_type::sphere: {
        vec3 on;
        // The helper's result is compared with the squared radius, which saves a square root.
        return point_box_closest(pose.p, c, h, axes, &on) <= g.radius * g.radius;
    }
    case geometry_type::capsule: {
        // A capsule's segment runs along its local x, so its ends are the pose's position plus and
        // minus this turned half length.
        const vec3 half = rotate(pose.q, {g.half_height, 0, 0});
        float t;
        vec3 on;
        return segment_box_closest(pose.p - half, pose.p + half, c, h, axes, &t, &on) <= g.radius * g.radius;
    }
    case geometry_type::box: {
        // Separating axes of two boxes: the three of each and their nine cross products.
        const vec3 b[3] = {rotate(pose.q, {1, 0, 0}), rotate(pose.q, {0, 1, 0}), rotate(pose.q, {0, 0, 1})};
        const vec3 e = g.half_extents;
        const vec3 d = pose.p - c;
        auto separated = [&](const vec3& axis) {
            // Edges that are nearly parallel give a cross product near zero, which is no direction
            // to test; the face axes already cover that case.
            if (dot(axis, axis) < 1e-12f) return false;
            // ra and rb are how far each box reaches along the axis. The axis need not have unit
            // length, since both sides of the comparison grow with it. Two boxes of half size 1
            // with centres 3 apart on x: 3 > 1 + 1, so they are separated; 2 apart they touch and
            // overlap.
            const float ra = h.x * std::fabs(axis.x) + h.y * std::fabs(axis.y) + h.z * std::fabs(axis.z);
            const float rb = e.x * std::fabs(dot(b[0], axis)) + e.y * std::fabs(dot(b[1], axis)) +
                             e.z * std::fabs(dot(b[2], axis));
            return std::fabs(dot(d, axis)) > ra + rb;
        };
        // One separating axis is enough to stop, so the six face directions go before the nine
        // cross products. Only when none of the 15 separates them do the boxes overlap.
        for (int i = 0; i < 3; ++i)
            if (separated(axes[i]) || separated(b[i])) return false;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (separated(cross(axes[i], b[j]))) return false;
        return true;
    }
    default:
        return false;
    }
}

} // namespace px
