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

#include <atomic>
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

// The record a box query hands a form: corners of four floats (the fourth is not read) and the
// ray's mode bits (any_hit stops at the first part that reports).
struct collision_box {
    vec4f min{0, 0, 0, 0};
    vec4f max{0, 0, 0, 0};
    uint32_t mode = 0;
};

namespace px {
class shape;
class rigid_actor;
} // namespace px

// A form's reader/writer spin lock. Not re-entrant: locked operations call each other's unlocked
// bodies.
class cform_lock {
  public:
    virtual ~cform_lock() = default;
    void lock_read();
    void unlock_read() { readers.fetch_sub(1, std::memory_order_release); }
    void lock_write();
    void unlock_write() { writer.store(0, std::memory_order_release); }

    std::atomic<int32_t> writer{0};
    std::atomic<int32_t> readers{0};
};

// What the user data of every scene shape points at, so that code meeting a shape (contacts,
// scene queries, trigger reports) finds the form that owns it.
class shape_owner {
  public:
    virtual ~shape_owner() = default;
    virtual shape_owner* self() { return this; }
    // The owning form; null where the form is found another way.
    virtual cform* form() { return nullptr; }
    // Binds a new shape to the form.
    virtual void attach_shape(px::shape* s) = 0;
    virtual weak_ref* owner_ref() = 0;
    virtual px::shape* first_shape() = 0;
    virtual px::rigid_actor* actor() = 0;
};

class archive_stream;
class physics_shell_holder;
struct zone_shape;

class cform : public ref_object {
  public:
    enum : int32_t { kind_proxy = 0, kind_restrictor = 1, kind_static = 2 };

    explicit cform(int32_t form_kind) : kind(form_kind) {}

    // Takes the physical representation down and hands the form to the world's deferred releases:
    // the world's queue keeps it alive until it is drained, whoever else drops it. The base only
    // queues.
    virtual void release_form(bool drop_source);
    // Brings the actor to the owner's current placement.
    virtual void set_pose(bool teleport);
    void teleport() { set_pose(true); }
    void move() { set_pose(false); }
    virtual void add_sphere(const vec3f& centre, float radius);
    virtual void add_box(const matrix& pose, const vec3f& half_size);
    virtual void clear_shapes();
    virtual void set_enabled(bool on);
    virtual void setup_as_dynamic(bool on);
    virtual bool load(archive_stream& ar);
    virtual bool save(archive_stream& ar) const;

    // Reports the hits along the ray to the sink (nothing to an empty sink); true when anything was
    // hit.
    virtual bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const = 0;
    // Reports what of the form overlaps the box.
    virtual bool box_query(const collision_box& box, const ray_hit_sink& sink) const = 0;
    virtual uint32_t actor_shape_count() const = 0;
    // Whether the form answers queries now.
    virtual bool accepts_query() const = 0;
    virtual bool is_ray_testable() const = 0;

    // The box around the shapes in the owner's space; the empty box (max below min) by default.
    virtual void local_bounds(vec3f& min, vec3f& max) const;
    // The world corners of a triangle a hit reported (its index and context).
    virtual bool hit_triangle(int32_t index, void* context, vec3f (&out)[3]) const;
    virtual bool triangle_count(uint32_t& out) const;
    virtual uint8_t bone_shape_count() const { return 0; }
    virtual uint8_t shape_of_bone(uint16_t bone) const {
        (void)bone;
        return 255;
    }
    virtual uint16_t bone_of_shape(uint32_t index) const {
        (void)index;
        return 0xFFFF;
    }
    virtual bool has_bone(uint16_t bone) const {
        (void)bone;
        return false;
    }
    // The physics model the form waited for is loaded: a bone form links to it again.
    virtual void on_model_ready() {}

    weak_ref owner; // empty for the level's form
    const int32_t kind;

  protected:
    // Operations a kind of form does not take: a log line, nothing done.
    void not_taken(const char* operation) const;
};

// Receives the hits a form reports on behalf of a query and notes that something was found.
struct hit_collector {
    ray_hit_sink sink;
    bool found = false;
};

// Makes every form. Kinds whose builders live elsewhere answer null until those exist.
class cform_factory {
  public:
    virtual ~cform_factory() = default;
    virtual ref_ptr<cform> create_bone_form(const weak_ref& owner);
    // Zone_shape records (cform_restrictor.h), copied.
    virtual ref_ptr<cform> create_restrictor(const weak_ref& owner, const zone_shape* shapes, uint32_t count);
    virtual ref_ptr<cform> create_static_form(const weak_ref& owner, bool flag_a, uint8_t group, bool flag_c);
    virtual ref_ptr<cform> create_level_form();
    // A shell proxy form answered by the shell holder its owner names.
    virtual ref_ptr<cform> create_proxy_form(const weak_ref& owner);
    // One answered by the given holder's shell, for the holder's owner; null without a holder.
    virtual ref_ptr<cform> create_proxy_form_for(physics_shell_holder* holder, const weak_ref& owner);
    // Whether bit g of the mask is set, g being the shape's collision group (low five bits of its
    // simulation filter word 0).
    virtual bool group_in_mask(uint32_t mask, const px::shape& s) const;
    virtual void forward_hit(hit_collector& c, const ray_hit& hit) const;

    // The process's factory.
    static cform_factory& instance();
};

// A static form of world-space boxes (axis aligned) and half-spaces (solid behind the plane).
class cform_static final : public cform {
  public:
    cform_static() : cform(kind_static) {}
    bool box_query(const collision_box& box, const ray_hit_sink& sink) const override;
    uint32_t actor_shape_count() const override { return 0; }
    bool accepts_query() const override { return true; }
    bool is_ray_testable() const override { return true; }
    // False when the list cannot grow.
    bool add_aabb(const vec3f& min, const vec3f& max);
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
