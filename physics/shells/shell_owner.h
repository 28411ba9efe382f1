// shell_owner: what a physics shell asks of the object it belongs to. Physics sits below the game,
// so the entity implements this and binds itself to its shell; it unbinds (bind_owner(null))
// before it goes.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class skeleton_instance;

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
};
