// The force scripts apply to an object's physics: a velocity change of its whole shell when it has
// one, else the object's own impulse. A local force is turned into the world first by the shell's,
// the model's or a bone's matrix.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class cphysics_shell;
class physics_services;

// What the force action asks of the object it pushes; the game implements it over its entities.
class force_action_entity {
  public:
    // The object's name, for messages.
    virtual const char* name() const = 0;
    // The world matrix of the object's model; false without one.
    virtual bool model_world(matrix& out) const = 0;
    // A bone's world matrix; false when the model has no such bone (or no model).
    virtual bool bone_world(uint16_t bone, matrix& out) const = 0;
    // Pushes an object without a shell.
    virtual void impulse(const vec3f& force, uint8_t mode, uint16_t bone) = 0;

  protected:
    ~force_action_entity() = default;
};

// shell: the holder's live shell, or null. Nothing happens while the engine is paused; a local force
// through a bone the model lacks is logged and dropped.
void apply_force_action(const physics_services& services, cphysics_shell* shell, force_action_entity& entity,
                        uint16_t bone, const vec3f& force, bool local, uint8_t mode);
