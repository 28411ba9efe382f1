// cform_restrictor: the collision form of a zone: spheres and boxes placed relative to their owner,
// which follow the owner's placement. It starts as a switched-off trigger; switching it on makes its
// shapes answer ray tests. It can be made an obstacle (it then collides rather than triggers) and
// dynamic (it follows a moving owner); both flags survive a saved state.
//
// The shape records, the placement and the three switches are the form's own; with a main scene the
// form mirrors them into one actor there (shape user data: the form's physics element, as every
// scene shape's), so zones trigger and obstacles collide. Ray tests read a cached copy of the shapes
// in the world, so they need no scene lock and work without a scene.
//
// Threads: every operation takes the form's lock, then the scene's around the actor; any thread
// may call them.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "physics/world/forms/cform.h"
#include "physics/world/physics_element.h"
#include "physics/world/queries/shape_ray.h"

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

class cform_restrictor final : public cform, public shape_owner {
  public:
    // The form of an owner made from its shapes (copied); null when there are none or no memory.
    // With a main scene the shapes become one actor there, a switched-off trigger; its trigger
    // reports go to `events` (none: nobody hears them).
    static ref_ptr<cform_restrictor> create(const weak_ref& owner, const zone_shape* shapes, uint32_t count,
                                            physics_owner* events = nullptr);
    ~cform_restrictor() override;

    // Takes the owner's world matrix as the form's placement (its axes normalised: the shapes keep
    // their own size whatever the owner's scale) and teleports the actor there.
    void reset(const matrix& owner_world);
    // The owner's placement after an update: a dynamic form always follows it, a static one only
    // when `moved` says the owner was placed anew. A placement within 0.001 changes nothing.
    void update(bool moved, const matrix& owner_world);
    // Brings the actor to the placement last given.
    void set_pose(bool teleport) override;

    // Switches the shapes on or off for queries (and obstacles for collision).
    void set_enabled(bool on) override;
    bool is_ray_testable() const override;
    // Whether the form has an actor in a scene.
    bool accepts_query() const override;
    // A dynamic form is a kinematic actor with a shapeless first box that follows its owner's moves;
    // a static one follows only its resets.
    void setup_as_dynamic(bool on) override;
    bool is_dynamic() const;
    // An obstacle collides (group 10) rather than triggers (group 5).
    void set_obstacle(bool on);
    bool is_obstacle() const;

    void add_sphere(const vec3f& centre, float radius) override;
    void add_box(const matrix& pose, const vec3f& half_size) override;
    // Drops the shapes and the actor.
    void clear_shapes() override;

    // The box around the shapes in the owner's space; with no shapes the cube of half size 0.125.
    void local_bounds(vec3f& min, vec3f& max) const override;
    uint32_t shape_count() const;
    // False past the end.
    bool shape_at(uint32_t index, zone_shape& out) const;
    // The actor's shapes, the dynamic form's first box included; 0 without an actor.
    uint32_t actor_shape_count() const override;

    // "is_dynamic" and "is_obstacle", reapplied to the form.
    bool load(archive_stream& ar) override;
    bool save(archive_stream& ar) const override;

    // Drops the shapes and the actor and hands the form to the world's deferred releases; it
    // answers nothing afterwards (release() is the reference count's).
    void release_form(bool drop_source) override;

    bool ray_test(const collision_ray& ray, const ray_hit_sink& sink) const override;
    bool box_query(const collision_box& box, const ray_hit_sink& sink) const override;

    // The shape owner the actor's element answers for.
    cform* form() override { return this; }
    void attach_shape(px::shape* s) override;
    weak_ref* owner_ref() override { return &owner; }
    px::shape* first_shape() override;
    px::rigid_actor* actor() override { return actor_; }

    // The scene released every actor in it: the form lets go of its own without touching it.
    void forget_actor();

  private:
    cform_restrictor() : cform(kind_restrictor) {}
    // The bodies the locked operations share; the caller holds the form's write lock.
    void build_actor_unlocked(const px::transform* at);
    void release_actor_unlocked(bool drop_shapes);
    void apply_flags_unlocked();
    void rebuild_cache_unlocked();
    void add_shape(const zone_shape& s);
    void place_unlocked(const matrix& pose, bool teleport);

    mutable cform_lock lock_;
    u_vector<zone_shape> shapes_;
    u_vector<shape_ray_record> cache_;
    matrix pose_ = matrix::identity();
    px::rigid_actor* actor_ = nullptr;
    ref_ptr<physics_element> element_;
    physics_owner* events_ = nullptr;
    bool enabled_ = false;
    bool dynamic_ = false;
    bool obstacle_ = false;
};
