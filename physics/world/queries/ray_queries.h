// The collision world's ray queries. A ray is tested against an optional caller triangle, then the
// level's static form (held by the physics world, mask bit 0x40000), then the forms of the entities
// the spatial database finds along it (the database also wants proxy flag 0x80 of each): static
// model forms with mask bit 0x40000, bone and shell proxy forms with 0x20000, zones never. An
// entity's children that hang on its bones are tested through their world boxes.
//
// Without a physics world, or without a level form, that step is skipped: a query then hits
// nothing and the hit's distance stays the ray's whole range, which is what callers that measure
// free space rely on.
//
// Threads: any thread may query; nothing is kept between calls.
#pragma once

#include <cstdint>

#include "physics/world/forms/cform.h"

// What the ray queries ask of the entity behind a spatial proxy.
class ray_entity {
  public:
    virtual const cform* ray_form() const = 0;
    // The topmost live ancestor, the entity itself without a live parent.
    virtual ray_entity* ray_root() = 0;
    // The counted object the entity is, compared with an excluded reference.
    virtual const ref_counted* ray_identity() const = 0;
    // fn for each child that takes part (live, on a bone of this live parent, flag bit 0 set, with a
    // form), each held for its call; true as soon as fn answers true.
    virtual bool ray_children(bool (*fn)(void* context, ray_entity& child), void* context) = 0;
    // The entity's box in world space.
    virtual bool ray_world_box(vec3f& min, vec3f& max) const = 0;

  protected:
    ~ray_entity() = default;
};

// Asked about every entity before its form is tested; false leaves it out.
struct ray_filter {
    void* user = nullptr;
    bool (*fn)(void* user, const collision_ray& ray, ray_entity* entity) = nullptr;
};

// Three corners of four floats each (the fourth is ignored).
using ray_triangle = float[3][4];

// The nearest hit: true when a form produced one (a triangle only shortens the ray). `hit` starts
// over with distance = range and index -1, so with nothing hit it reads the ray's range. The sink
// receives every hit found on the way, kept or not. The triangle is an occluder on the way in and
// receives the hit triangle's corners where a form can name them.
bool ray_query_nearest(const collision_ray& ray, ray_triangle* triangle, ray_hit& hit,
                       const ray_filter& filter, const ray_hit_sink& sink);
// Refuses the excluded entity and everything whose topmost ancestor it is.
bool ray_query_nearest_except(const collision_ray& ray, ray_triangle* triangle, ray_hit& hit,
                              const weak_ref& excluded);
// Whether anything blocks the ray. Entities can block only with mode 0x2 (the database's
// immediate query); children are tested before the filter is asked about their parent.
bool ray_test_any(const collision_ray& ray, ray_triangle* triangle, const ray_filter& filter);
// Refuses entities whose topmost ancestor is the excluded one: a child of another is still tested.
bool ray_test_any_except(const collision_ray& ray, ray_triangle* triangle, const weak_ref& excluded);
// Every hit of the level and of the entities along the whole ray, to the sink as reported.
void ray_query_each(const collision_ray& ray, const ray_hit_sink& sink, const ray_filter& filter);
void ray_query_each_except(const collision_ray& ray, const ray_hit_sink& sink, const weak_ref& excluded);

// Whether a one-sided triangle (front face by the corners' winding) is hit within the range, and at
// which distance.
bool ray_triangle_test(const ray_triangle& tri, const vec3f& origin, const vec3f& dir, float range, float& t);
