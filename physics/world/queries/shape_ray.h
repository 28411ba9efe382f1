// Ray tests of frozen scene geometry: a shape's world pose and geometry copied for ray tests, so a
// test needs no scene lock, and the ray tests of physics shells and deformable meshes, reached
// through the small interfaces those objects implement.
//
// Threads: any thread that issues ray queries; each source is read-locked for its whole test.
#pragma once

#include <cstdint>

#include "physics/world/forms/cform.h"
#include "platform/physics_sdk/px_sdk.h"

// A shape frozen for ray tests: its world pose and its geometry.
struct shape_ray_record {
    px::transform pose;
    px::geometry geometry;
};

// The per-shape test over the layer's raycast. The caller fills form, index and part of `hit`.
bool shape_ray_test(const shape_ray_record& shape, const collision_ray& ray, ray_hit& hit,
                    const ray_hit_sink& sink);

// A bone's hit part: (bone, part) pairs sorted by bone.
struct bone_part {
    uint16_t bone;
    int16_t part;
};
// The part of a bone in a sorted table: below the middle entry only the first half is searched,
// from it on only the second; -1 when absent.
int16_t bone_part_lookup(const bone_part* table, uint32_t count, uint16_t bone);

// What a physics shell shows a ray test.
class shell_ray_source {
  public:
    virtual void lock_read() const = 0;
    virtual void unlock_read() const = 0;
    virtual uint32_t part_count() const = 0;
    virtual uint32_t element_count(uint32_t part) const = 0;
    // The element's frozen shape and its bone; false when it has none.
    virtual bool element(uint32_t part, uint32_t index, shape_ray_record& out, uint16_t& bone) const = 0;
    // Whether the bone shows in the shell's model instance.
    virtual bool bone_visible(uint16_t bone) const = 0;
    // The model's bone-to-part tables: the current variant's and the default one.
    virtual const bone_part* variant_parts(uint32_t& count) const = 0;
    virtual const bone_part* default_parts(uint32_t& count) const = 0;

  protected:
    ~shell_ray_source() = default;
};

// Every visible element of the shell, in order; hits name `form`, the bone and its part.
bool shell_ray_test(const shell_ray_source& shell, const cform* form, const collision_ray& ray,
                    const ray_hit_sink& sink);

// One vertex of a deformable mesh.
struct deform_vertex {
    vec3f position;
    vec3f normal;
    int16_t u, v; // texture coordinates in 1/2048
};

// What a deformable triangle mesh shows a ray test.
class deformable_ray_source {
  public:
    // The object's own exclusion check (asked with 2) and readiness.
    virtual bool excluded(int32_t reason) const = 0;
    virtual bool ready() const = 0;
    virtual const deform_vertex* vertices(uint32_t& count) const = 0;
    virtual const uint16_t* indices(uint32_t& count) const = 0; // three per triangle
    // The part the object's material gives a hit.
    virtual int16_t hit_part(const ray_hit& hit) const = 0;

  protected:
    ~deformable_ray_source() = default;
};

// The first triangle in index order that the infinite line crosses: its first vertex's index and
// the centre of its corners.
bool pick_triangle(const deform_vertex* v, uint32_t vertex_count, const uint16_t* idx, uint32_t index_count,
                   const vec3f& origin, const vec3f& dir, uint32_t& first_vertex, vec3f& centre);

// The picked triangle counts as hit at the distance of its centre; the hit takes the first vertex's
// texture coordinates and its normal, turned against the ray.
bool deformable_mesh_ray_test(const deformable_ray_source& mesh, const cform* form, const collision_ray& ray,
                              const ray_hit_sink& sink);
