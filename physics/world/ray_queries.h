// The collision world's ray queries. A ray is tested against an optional caller triangle, then the
// level's static form (held by the physics world), then the forms of entities found along it.
//
// Entities take part once the spatial database answers ray queries; until then a query sees the
// triangle and the level form only, and the filter is never asked. Without a physics world, or
// without a level form, that step is skipped: a query then hits nothing and the hit's distance stays
// the ray's whole range, which is what callers that measure free space rely on.
//
// Threads: any thread may query; nothing is kept between calls.
#pragma once

#include <cstdint>

#include "physics/world/cform.h"

// Asked about every entity before its form is tested; false leaves it out.
struct ray_filter {
    void* user = nullptr;
    bool (*fn)(void* user, const collision_ray& ray, void* entity) = nullptr;
};

// Three corners of four floats each (the fourth is ignored).
using ray_triangle = float[3][4];

// The nearest hit: true when a form produced one (a triangle only shortens the ray). `hit` starts
// over with distance = range and index -1, so with nothing hit it reads the ray's range. The sink
// receives every hit found on the way, kept or not. The triangle is an occluder only.
bool ray_query_nearest(const collision_ray& ray, ray_triangle* triangle, ray_hit& hit,
                       const ray_filter& filter, const ray_hit_sink& sink);

// Whether a one-sided triangle (front face by the corners' winding) is hit within the range, and at
// which distance.
bool ray_triangle_test(const ray_triangle& tri, const vec3f& origin, const vec3f& dir, float range, float& t);
