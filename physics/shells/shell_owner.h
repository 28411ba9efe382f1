// shell_owner: what a physics shell asks of the object it belongs to. Physics sits below the game,
// so the entity implements this and binds itself to its shell; it unbinds (bind_owner(null))
// before it goes.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class skeleton_instance;
class cphysics_shell;
class physics_owner;
namespace px {
class rigid_actor;
}

// The kinematic body that moves an object without a shell; links hold on to its actor.
class movement_controller {
  public:
    virtual ~movement_controller() = default;
    virtual px::rigid_actor* controller_actor() const = 0;
    // Whether forces move the controller's body: a dynamic body that is not kinematic.
    bool accepts_dynamic_forces() const;
    // Pushes the body with the force; false (nothing done) when forces do not move it.
    bool add_force(const vec3f& force) const;
};

// The object at the far end of a link: its shell, else its movement controller (either null).
class shell_link_target {
  public:
    virtual cphysics_shell* target_shell() const = 0;
    virtual movement_controller* target_controller() const = 0;

  protected:
    ~shell_link_target() = default;
};

class shell_owner {
  public:
    virtual ~shell_owner() = default;
    // The object's world matrix.
    virtual const matrix& owner_xform() const = 0;
    // Whether the object shows a visual, and that visual's skeleton instance (null without one).
    virtual bool has_visual() const = 0;
    virtual skeleton_instance* owner_skeleton() const = 0;
    virtual const char* owner_name() const = 0;
    // Attached to a parent object's bone.
    virtual bool attached_to_parent() const = 0;
    // The object puts itself back on the world's updates; its answer is the shell update's.
    virtual uint32_t refresh_physics() = 0;
    // The number of awake bodies changed.
    virtual void on_physics_activity() = 0;
    // The visual's local bounding box; an owner without a visual answers the render model's
    // default box of one metre.
    virtual void visual_box(vec3f& box_min, vec3f& box_max) const {
        box_min = {-0.5f, -0.5f, -0.5f};
        box_max = {0.5f, 0.5f, 0.5f};
    }
    // The visual's model name, for messages.
    virtual const char* visual_model_name() const { return ""; }
    // The physics-model names the visual keeps: the first (0) and the second (1), which counted
    // shells walk as well; "" for none.
    virtual const char* physics_model_name(uint32_t which) const {
        (void)which;
        return "";
    }
    // The object as the physics world names it in its reports (triggers, water, touches); null
    // keeps the shell's bodies out of them.
    virtual physics_owner* physics_self() { return nullptr; }
    // A body left the shell (an element removed or broken off).
    virtual void on_bone_left_shell() {}
    // The shell broke into more pieces: the object marks itself broken and takes world updates.
    virtual void on_shell_broken() {}
    // The skeleton no longer takes the bone from physics.
    virtual void bone_driver_clear(uint16_t bone) { (void)bone; }
    // Starts a level effect at a world pose (a body broken off or removed).
    virtual void spawn_particles(const char* effect, const matrix& pose) { (void)effect, (void)pose; }
    // The bone's name, for messages; "" when the owner has no such bone.
    virtual const char* bone_name(uint16_t bone) const {
        (void)bone;
        return "";
    }
};
