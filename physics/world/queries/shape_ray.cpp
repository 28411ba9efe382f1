/*
 * Casts rays against copied shapes, shells and deformable meshes, and reports hits through the
 * caller's sink. A single shape goes through the general shape test with a callback that runs the
 * SDK raycast, while a side record carries the surface coordinates the callback has no room for. A
 * shell repeats that for its visible elements, adding bone and part. A deformable mesh takes its
 * own path: it picks a triangle by line crossing and derives the hit from that triangle's centre
 * and first vertex.
 */
#include "physics/world/queries/shape_ray.h"

#include <cmath>

namespace {

px::vec3 to_px(const vec3f& v) {
    return {v.x, v.y, v.z};
}

vec3f from_px(const px::vec3& v) {
    return {v.x, v.y, v.z};
}

struct px_cast {
    const shape_ray_record* shape;
    uint32_t flags;
    float u = 0.0f, v = 0.0f;
};

bool cast_record(const void* s, const vec3f& o, const vec3f& d, float range, float& t, vec3f& n) {
    // Casting const away is sound because shape_ray_test() passes its own non-const px_cast.
    px_cast& c = *static_cast<px_cast*>(const_cast<void*>(s));
    px::raycast_hit h;
    if (px::raycast(to_px(o), to_px(d), c.shape->geometry, c.shape->pose, range, c.flags, &h) == 0)
        return false;
    t = h.distance;
    n = from_px(h.normal);
    c.u = h.u;
    c.v = h.v;
    return true;
}

// Forwards a hit with the surface coordinates of the cast that found it.
struct uv_sink {
    // Both pointers refer to objects on shape_ray_test()'s stack, so the wrapper is valid only
    // during that call.
    const ray_hit_sink* sink;
    const px_cast* cast;
    static void fn(void* context, const ray_hit& h) {
        const uv_sink& s = *static_cast<uv_sink*>(context);
        ray_hit out = h;
        out.u = s.cast->u;
        out.v = s.cast->v;
        s.sink->fn(s.sink->context, out);
    }
};

} // namespace

bool shape_ray_test(const shape_ray_record& shape, const collision_ray& ray, ray_hit& hit,
                    const ray_hit_sink& sink) {
    px_cast c{&shape,
              uint32_t(px::hit_distance | px::hit_normal | ((ray.mode & ray_want_uv) ? px::hit_uv : 0u))};
    uv_sink wrap{&sink, &c};
    // An empty sink is passed on unwrapped, so the inner test still sees it as empty and uv_sink
    // never calls a null function.
    const ray_hit_sink through = sink.empty() ? sink : ray_hit_sink{&wrap, &uv_sink::fn};
    const bool any = shape_ray_test(&c, &cast_record, ray, hit, through);
    // Without a hit these are the zeros the cast started with.
    hit.u = c.u;
    hit.v = c.v;
    return any;
}

int16_t bone_part_lookup(const bone_part* table, uint32_t count, uint16_t bone) {
    if (!table || count == 0) return -1;
    // With five entries mid is 2: a bone below table[2].bone is sought in entries 0 and 1, any
    // other in 2 to 4. An unsorted table could hide a bone in the wrong half.
    const uint32_t mid = count / 2;
    const uint32_t from = bone < table[mid].bone ? 0 : mid, to = bone < table[mid].bone ? mid : count;
    for (uint32_t i = from; i < to; ++i)
        if (table[i].bone == bone) return table[i].part;
    return -1;
}

bool shell_ray_test(const shell_ray_source& shell, const cform* form, const collision_ray& ray,
                    const ray_hit_sink& sink) {
    ray_hit hit;
    hit.form = form;
    hit.part = -1;
    hit.context = nullptr;
    hit.has_triangle = 1;
    bool any = false;
    // Held across all elements, so each way out of the loops has to unlock by hand.
    shell.lock_read();
    for (uint32_t p = 0; p < shell.part_count(); ++p)
        for (uint32_t e = 0; e < shell.element_count(p); ++e) {
            shape_ray_record rec;
            uint16_t bone = 0xFFFF;
            if (!shell.element(p, e, rec, bone) || !shell.bone_visible(bone)) continue;
            hit.index = bone;
            uint32_t n = 0;
            const bone_part* t = shell.variant_parts(n);
            int16_t part = bone_part_lookup(t, n, bone);
            // The default table is asked when the variant lacks the bone, and also when the
            // variant lists it with part -1.
            if (part == -1) {
                t = shell.default_parts(n);
                part = bone_part_lookup(t, n, bone);
            }
            hit.part = part;
            if (shape_ray_test(rec, ray, hit, sink)) {
                any = true;
                if (ray.mode & ray_any_hit) {
                    shell.unlock_read();
                    return true;
                }
            }
        }
    shell.unlock_read();
    return any;
}

bool pick_triangle(const deform_vertex* v, uint32_t vertex_count, const uint16_t* idx, uint32_t index_count,
                   const vec3f& o, const vec3f& d, uint32_t& first_vertex, vec3f& centre) {
    if (!v || !idx) return false;
    // Leftover indices are ignored: with seven, triangles start at 0 and 3, and 6 fails the check.
    for (uint32_t i = 0; i + 2 < index_count; i += 3) {
        if (idx[i] >= vertex_count || idx[i + 1] >= vertex_count || idx[i + 2] >= vertex_count) continue;
        const vec3f a = v[idx[i]].position, b = v[idx[i + 1]].position, c = v[idx[i + 2]].position;
        // The line crosses the triangle when it passes on one side of all three edges.
        const vec3f pa = a - o, pb = b - o, pc = c - o;
        // Each product is a signed volume; equal signs accept either winding, and three zeros mean
        // a degenerate triangle or a line in its plane. For corners (0,0,1), (1,0,1), (0,1,1) and
        // a ray from (0.2,0.2,0) along +z they are 0.6, 0.2 and 0.2. No distance is computed, so
        // triangles behind the origin count too.
        const float x = dot(d, cross(pb, pc)), y = dot(d, cross(pc, pa)), z = dot(d, cross(pa, pb));
        const bool front = x >= 0 && y >= 0 && z >= 0, back = x <= 0 && y <= 0 && z <= 0;
        if (!(front || back) || (x == 0 && y == 0 && z == 0)) continue;
        first_vertex = idx[i];
        centre = (a + b + c) * (1.0f / 3.0f);
        return true;
    }
    return false;
}

bool deformable_mesh_ray_test(const deformable_ray_source& mesh, const cform* form, const collision_ray& ray,
                              const ray_hit_sink& sink) {
    if (mesh.excluded(2) || !mesh.ready() || std::fabs(ray.range) < 1e-7f) return false;
    uint32_t nv = 0, ni = 0;
    const deform_vertex* v = mesh.vertices(nv);
    const uint16_t* idx = mesh.indices(ni);
    uint32_t first = 0;
    vec3f centre{0, 0, 0};
    if (!pick_triangle(v, nv, idx, ni, ray.origin, ray.dir, first, centre)) return false;
    const float distance = length(centre - ray.origin);
    // A centre exactly at the range is no hit, and the negated form also rejects a NaN distance.
    if (!(distance < ray.range)) return false;
    if (sink.empty()) return true;
    const deform_vertex& at = v[first];
    ray_hit hit{};
    hit.shape_owner = nullptr;
    hit.form = form;
    hit.distance = distance;
    hit.u = float(at.u) * (1.0f / 2048.0f);
    hit.v = float(at.v) * (1.0f / 2048.0f);
    hit.index = int32_t(uint16_t(first));
    // A zero-length normal is kept as it is, avoiding a division by zero.
    const float l = length(at.normal);
    hit.normal = l > 0.0f ? at.normal * (1.0f / l) : at.normal;
    if (dot(hit.normal, ray.dir) > 0.0f) hit.normal = hit.normal * -1.0f;
    hit.has_triangle = 1;
    // Asked last, because the source receives the hit with its other fields already filled.
    hit.part = mesh.hit_part(hit);
    sink.fn(sink.context, hit);
    return true;
}
