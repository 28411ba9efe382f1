#include "physics/world/ray_queries.h"

#include "physics/world/physics_world.h"

namespace {

struct keeper {
    ray_hit* hit;
    collision_ray* ray; // the working copy whose range shrinks
    const ray_hit_sink* sink;
};

void keep(void* context, const ray_hit& h) {
    keeper& k = *static_cast<keeper*>(context);
    if (!k.sink->empty()) k.sink->fn(k.sink->context, h);
    // Ties replace: the later report of two at one distance wins.
    if (h.distance <= k.hit->distance) {
        *k.hit = h;
        k.ray->range = h.distance;
    }
}

vec3f corner(const ray_triangle& t, int i) {
    return {t[i][0], t[i][1], t[i][2]};
}

} // namespace

bool ray_triangle_test(const ray_triangle& tri, const vec3f& o, const vec3f& u, float range, float& t) {
    const vec3f p0 = corner(tri, 0);
    const vec3f e1 = corner(tri, 1) - p0, e2 = corner(tri, 2) - p0;
    const vec3f p = cross(u, e2);
    const float det = dot(e1, p);
    if (det < 1.1920929e-7f) return false; // back faces and edge-on triangles
    const vec3f s = o - p0;
    const float w1 = dot(s, p);
    if (w1 < 0.0f || w1 > det) return false;
    const vec3f q = cross(s, e1);
    const float w2 = dot(u, q);
    if (w2 < 0.0f || w1 + w2 > det) return false;
    t = dot(e2, q) / det;
    return t > 0.0f && t < range;
}

bool ray_query_nearest(const collision_ray& ray, ray_triangle* triangle, ray_hit& hit,
                       const ray_filter& filter, const ray_hit_sink& sink) {
    (void)filter; // asked once entities take part
    collision_ray copy = ray;
    hit = ray_hit{};
    hit.distance = ray.range;
    hit.index = -1;
    float t = 0.0f;
    if (triangle && ray_triangle_test(*triangle, ray.origin, ray.dir, ray.range, t)) {
        copy.range = t * 1.001f;
        hit.distance = copy.range;
    }
    const cform* level = g_physics_world ? g_physics_world->level_form() : nullptr;
    if ((ray.mask & ray_mask_static_forms) && level) {
        // The form sees the range as it stood when its test began; the keeper shrinks only the copy
        // that later sources are tested with.
        const collision_ray at_form = copy;
        keeper k{&hit, &copy, &sink};
        if (level->ray_test(at_form, ray_hit_sink{&k, &keep})) copy.range = hit.distance;
    }
    return hit.index >= 0;
}

bool cnx_world_base::ray_query(const vec3f& start, const vec3f& direction, float length, uint32_t filter,
                               uint32_t kind, const void* ignore, ray_hit* out) {
    (void)ignore; // only entities' shapes can belong to it, and they take part with the spatial database
    collision_ray ray;
    ray.origin = start;
    ray.dir = direction;
    ray.range = length;
    ray.mask = filter;
    ray.mode = kind;
    ray_hit hit;
    if (!ray_query_nearest(ray, nullptr, hit, {}, {})) return false;
    hit.point = start + direction * hit.distance;
    if (out) *out = hit;
    return true;
}
