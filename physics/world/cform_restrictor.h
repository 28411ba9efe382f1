// cform_restrictor: the collision form of a zone: spheres and boxes placed relative to their owner,
// which follow the owner's placement. It starts as a switched-off trigger; switching it on makes its
// shapes answer ray tests. It can be made an obstacle (it then collides rather than triggers) and
// dynamic (it follows a moving owner); both flags survive a saved state.
//
// Until the physics scene carries such forms as actors, the form keeps its shapes and the owner's
// placement itself, which is all its users read: the bounds, the shape list and the ray test.
//
// Threads: every operation takes the form's lock; any thread may call them.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/spin_lock.h"
#include "physics/world/cform.h"

class archive_stream;

enum : uint32_t { zone_shape_sphere = 0, zone_shape_box = 1 };

// One volume of a zone, relative to its owner.
struct zone_shape {
    matrix pose = matrix::identity(); // box only: the box's placement (rows: axes, then position)
    vec3f extent{0.0f, 0.0f, 0.0f};   // box: half size along its axes; sphere: the centre
    float radius = 0.0f;              // sphere only
    uint32_t type = zone_shape_sphere;
};
// The physics side's name of the same record.
using restrictor_shape = zone_shape;

class cform_restrictor final : public cform {
  public:
    // The form of an owner made from its shapes (copied); null when there are none or no memory.
    static ref_ptr<cform_restrictor> create(const weak_ref& owner, const zone_shape* shapes, uint32_t count);

    // Takes the owner's world matrix as the form's placement (its axes normalised: the shapes keep
    // their own size whatever the owner's scale).
    void reset(const matrix& owner_world);
    // Switches the shapes on or off for ray tests.
    void set_enabled(bool on) override;
    bool is_ray_testable() const override;
    bool accepts_query() const override { return is_ray_testable(); }
    // A dynamic form follows its owner's moves; a static one only its resets.
    void setup_as_dynamic(bool on) override;
    bool is_dynamic() const;
    void set_obstacle(bool on);
    bool is_obstacle() const;
    // The owner's placement after an update: a dynamic form always follows it, a static one only
    // when `moved` says the owner was placed anew. A placement within 0.001 changes nothing.
    void update(bool moved, const matrix& owner_world);

    // The box around the shapes in the owner's space; with no shapes the cube of half size 0.125.
    void local_bounds(vec3f& min, vec3f& max) const override;
    uint32_t shape_count() const;
    // False past the end.
    bool shape_at(uint32_t index, zone_shape& out) const;

    // "is_dynamic" and "is_obstacle", reapplied to the form.
    bool load(archive_stream& ar) override;
    bool save(archive_stream& ar) const override;

    // Drops the shapes and hands the form to the world's deferred releases; it answers nothing
    // afterwards (release() is the reference count's).
    void release_form(bool drop_source) override;

    bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const override;
    bool box_query(const collision_box& box, const ray_hit_sink& sink) const override;
    uint32_t actor_shape_count() const override { return 0; }

  private:
    cform_restrictor() : cform(kind_restrictor) {}

    mutable spin_lock lock_;
    u_vector<zone_shape> shapes_;
    matrix pose_ = matrix::identity();
    bool active_ = false;
    bool dynamic_ = false;
    bool obstacle_ = false;
};
