// particles_library: the named effects and modifiers of the particle system, as the render front
// end holds them. Until the library is read there is none, and every lookup finds nothing.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

// A modifier of the library (wind, attraction, colour over time); the library owns it.
class particle_modifier {
  public:
    virtual const str_shared& name() const = 0;

  protected:
    ~particle_modifier() = default;
};

// The values a script hands to a modifier it adds, read by the modifier itself.
struct particle_modifier_params {
    vec4f first{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f second{0.0f, 0.0f, 0.0f, 0.0f};
};

class particles_library {
  public:
    // The modifier of that name, or null when the library has none.
    virtual const particle_modifier* find_modifier(const str_shared& name) const = 0;
    // Whether the library has the effect, and its flags (4: plays wherever the camera looks).
    virtual bool find_effect(const str_shared& name, uint32_t& flags) const {
        (void)name, (void)flags;
        return false;
    }
    // Whether a sphere lies in the view the library culls against.
    virtual bool in_cull_view(const vec3f& centre, float radius) const {
        (void)centre, (void)radius;
        return true;
    }

  protected:
    ~particles_library() = default;
};
