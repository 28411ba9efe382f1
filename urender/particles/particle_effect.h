// particle_effect: one playing instance of a particle effect, made by name by the render front end
// and owned (counted) by whoever plays it. The particle systems arrive with the particle library;
// until then the front end makes none, and the owners of effects see none.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/render_resource.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "urender/particles/particles_library.h"

class render_model;

class particle_effect : public ref_object {
  public:
    virtual const str_shared& name() const = 0;
    virtual bool is_playing() const = 0;
    virtual bool is_finished() const = 0;
    // Still worth keeping: false once it has stopped and its particles are gone.
    virtual bool is_alive() const = 0;
    virtual void start(const matrix& at, const vec3f& velocity, bool local_space) = 0;
    // Starts again in place.
    virtual void restart(const matrix& at) = 0;
    // flag 0: at once; otherwise the particles live out their lives.
    virtual void stop(uint32_t flag) = 0;
    virtual void set_emitter(const matrix& at, const vec3f& scale, const vec3f& velocity, bool visible) = 0;
    virtual float radius() const = 0;
    // Whether the effect's box counts as the box of its owner itself (else only of the owner's
    // tree); the box is in world space, false while the effect has none.
    virtual bool has_own_box() const { return false; }
    virtual bool get_box(vec4f& min, vec4f& max) const {
        (void)min, (void)max;
        return false;
    }
    // A modifier acting on the particles for the target entity, until it is removed again.
    virtual void add_modifier(const particle_modifier* m, const weak_ref& target,
                              const particle_modifier_params& p) {
        (void)m, (void)target, (void)p;
    }
    virtual void remove_modifier(const particle_modifier* m, const weak_ref& target) {
        (void)m, (void)target;
    }
    // How long the effect plays, in milliseconds; 0xFFFFFFFF for an effect without an end of its own.
    virtual uint32_t lifetime() const { return 0xFFFFFFFFu; }
    // Tints the particles; effects without a colour of their own ignore it.
    virtual void set_color(const vec4f& color) { (void)color; }
    // What an owner hands the renderer to draw the particles; null for effects nothing draws.
    virtual render_resource* drawn() const { return nullptr; }
    // The same as a model, for owners whose draw lists hold models (the first-person items).
    virtual render_model* drawn_model() const { return nullptr; }
};
