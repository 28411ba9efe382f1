// The character controller's vocabulary: creation parameters, the owner's callback interface, the
// controller interface and the records of its reports. A controller is an upright capsule moved by
// sweeps; the scene sees it as a kinematic body named "cct".
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "platform/physics_sdk/px_sdk.h"

class NxController;
class cct_manager;
struct px_actor_desc;

// Flags a move answers.
enum : uint32_t {
    collided_sides = 1,
    collided_up = 2,
    collided_down = 4,
};

// What a controller does about the others: 0 collide, 1 ignore them, 2 ask the pair filter.
enum : uint32_t {
    cct_interaction_collide = 0,
    cct_interaction_ignore = 1,
    cct_interaction_filter = 2,
};

// 0 walk, 1 walk without the slide-stepping loop, 2 free move without collision.
enum : uint32_t {
    cct_move_walk = 0,
    cct_move_no_stepping = 1,
    cct_move_free = 2,
};

// An upright capsule in world coordinates: p0 the upper end, p1 the lower.
struct NxExtendedCapsule {
    vec3f p0, p1;
    float radius = 0.0f;
};

struct cct_shape_hit {
    px::shape* shape = nullptr;
    vec3f position, normal, direction;
    float length = 0.0f; // of the sweep, before the contact offset is added
};

class cct_callback {
  public:
    virtual ~cct_callback() = default;
    virtual void on_shape_hit(const cct_shape_hit& hit) = 0;
    virtual void on_controller_hit(NxController* controller, NxController* other) = 0;
    // The controller whose actor owns the shape, or null.
    virtual NxController* get_other_controller(px::shape* shape, px::rigid_actor* actor) = 0;
    virtual NxController* get_own_controller() = 0;
    virtual bool filter_pair(NxController* other, uint32_t groups) = 0;
    // A light dynamic body near the character: the owner pushes it instead of walking into it.
    virtual void push_from_shape(px::shape* shape) = 0;
    virtual px::rigid_actor* create_actor(px::scene& scene, const px_actor_desc& desc, const char* name) = 0;
    // Releases *actor; the controller forgets it afterwards.
    virtual void release_actor(px::rigid_actor** actor) = 0;
    // The controller goes while its owner still holds it (its manager went with the level): the
    // owner forgets it. An owner that releases its controller itself clears the callback first.
    virtual void on_controller_released() {}
};

class cct_desc {
  public:
    virtual ~cct_desc() = default;
    virtual void set_to_default() { *this = cct_desc(); }
    virtual bool is_valid() const { return contact_offset >= 0.0f && step_offset >= 0.0f; }

    uint32_t kind = 0; // 0 capsule, the only kind
    vec3f position{0, 0, 0};
    int32_t up_axis = 1;
    float contact_offset = 0.1f;
    float step_offset = 0.5f;
    cct_callback* callback = nullptr;
    uint32_t interaction = cct_interaction_collide;
    void* user_data = nullptr;
    uint32_t move_mode = cct_move_walk;
    float radius = 0.0f;
    float height = 0.0f; // between the centres of the end spheres
};

class NxController {
  public:
    virtual ~NxController() = default;
    // Moves by displacement; see Controller::move.
    virtual void move(const vec3f& displacement, uint32_t groups, float min_distance, uint32_t& flags,
                      float commit, const vec3f* slope_vector) = 0;
    virtual void set_position(const vec3f& p) = 0;
    virtual const vec3f& get_position() const = 0;
    virtual px::rigid_dynamic* get_actor() const = 0;
    virtual void set_step_offset(float v) = 0;
    virtual void set_interaction(uint32_t v) = 0;
    virtual uint32_t get_interaction() const = 0;
    virtual void invalidate_cache() = 0;
    virtual bool teleport_pending() const = 0;
    virtual void* get_user_data() const = 0;
    virtual void apply_pending_update() = 0;
    virtual void set_move_mode(uint32_t m) = 0;
    virtual uint32_t get_move_mode() const = 0;
    virtual float get_radius() const = 0;
    virtual bool set_radius(float r) = 0;
    virtual float get_height() const = 0;
    virtual bool set_height(float h) = 0;
    // An owner that goes before its controller's release is flushed hands it null: the controller
    // then releases its actor itself and reports to nobody.
    virtual void set_callback(cct_callback* callback) = 0;
};
