// character_body: the physics body that carries a character, as the game drives it. The Bullet
// layer provides the real one; tests record the calls.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class character_body {
  public:
    virtual ~character_body() = default;
    // Stores the switch; a body with a controller runs it in mode 2 when its kind bits or the
    // switch are non-zero, in mode 0 otherwise. Takes the body's lock.
    virtual void set_controller_mode(bool on) = 0;
    virtual bool has_controller() const = 0;
    // Moves the controller from start to target over dt seconds. Takes the physics world's lock,
    // so it waits while a simulation step runs (no world: nothing steps, the move runs as it is).
    void move(const vec3f& start, const vec3f& target, float dt);
    virtual vec3f position() const = 0;
    // The body's mass (0: unknown, nothing can push it) and a push by a change of velocity.
    virtual float mass() const { return 0.0f; }
    virtual void push(const vec3f& velocity_change, float a, float b) {
        (void)velocity_change, (void)a, (void)b;
    }

  protected:
    // The move itself, with the world's lock held.
    virtual void move_locked(const vec3f& start, const vec3f& target, float dt) = 0;
};
