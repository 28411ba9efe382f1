// Collision forms: what an entity or the level takes part in collision through, and the records that
// travel through a ray test (the ray, the hit, the sink that receives hits).
//
// A form answers ray_test with every hit it finds on the ray (the entry and, unless the ray's mode
// says otherwise, the exit of closed shapes) handed to the sink. The static form holds boxes and
// half-spaces given in world space: the level's geometry before the collision mesh arrives, and
// what tests stand up as walls and floors.
//
// Threads: a form is built by one thread and then only read; any thread may ray-test it.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"

// Mask bits of a collision ray: the level's static form and static model forms (kind 2), the bone
// and shell proxy forms (kind 0).
enum : uint32_t {
    ray_mask_proxy_forms = 0x20000,
    ray_mask_static_forms = 0x40000,
};

// Mode bits of a collision ray.
enum : uint32_t {
    ray_single_sided = 0x1, // no exit search
    ray_any_hit = 0x2,      // stop at the first hit
    ray_entry_only = 0x4,   // no exit search
    ray_world_normals = 0x10,
    ray_want_uv = 0x40,
};

struct collision_ray {
    vec3f origin{0, 0, 0};
    vec3f dir{0, 0, 1}; // unit length
    float range = 0.0f;
    uint32_t mask = 0;
    uint32_t mode = 0;
};

class cform;

// What a ray test hit. The world's entity query also names the shape's owner and the hit point.
struct ray_hit {
    void* shape_owner = nullptr;
    float distance = 0.0f;
    vec3f point{0, 0, 0};
    const cform* form = nullptr; // the form that reported the hit
    int32_t index = -1;          // bone id or face index; -1 when nothing was hit
    vec3f normal{0, 0, 0};
    float u = 0.0f, v = 0.0f;
    int16_t part = -1;
    uint8_t has_triangle = 0;
    void* context = nullptr;
};

// Receives every hit a test reports; empty when both are null.
struct ray_hit_sink {
    void* context = nullptr;
    void (*fn)(void* context, const ray_hit& hit) = nullptr;
    bool empty() const { return !fn; }
};

class cform : public ref_object {
  public:
    enum : int32_t { kind_proxy = 0, kind_restrictor = 1, kind_static = 2 };

    explicit cform(int32_t form_kind) : kind(form_kind) {}
    // Reports the hits along the ray to the sink (nothing to an empty sink); true when anything was
    // hit.
    virtual bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const = 0;

    weak_ref owner; // empty for the level's form
    const int32_t kind;
};

// A static form of world-space boxes (axis aligned) and half-spaces (solid behind the plane).
class cform_static final : public cform {
  public:
    cform_static() : cform(kind_static) {}
    // False when the list cannot grow.
    bool add_box(const vec3f& min, const vec3f& max);
    // Points p with dot(normal, p) < offset are inside; the normal must be of unit length.
    bool add_plane(const vec3f& normal, float offset);
    bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const override;

    struct shape {
        uint8_t is_plane;
        vec3f a; // box minimum, or the plane's normal
        vec3f b; // box maximum, or (offset, 0, 0)
    };
    uint32_t shape_count() const { return shapes_.size(); }

  private:
    u_vector<shape> shapes_;
};

// The per-shape test every form uses: the entry in front of the origin, and unless single-sided,
// any-hit or entry-only also the exit, found by a second ray cast back from the ray's end.
// `cast(context, origin, dir, range, distance, normal)` is the shape's single raycast: true with
// the entry distance (0 when the origin is inside) and the surface normal there. The caller fills
// form, index and part of `hit` first.
using shape_cast_fn = bool (*)(const void* shape, const vec3f& origin, const vec3f& dir, float range,
                               float& distance, vec3f& normal);
bool shape_ray_test(const void* shape, shape_cast_fn cast, const collision_ray& ray, ray_hit& hit,
                    const ray_hit_sink& sink);
