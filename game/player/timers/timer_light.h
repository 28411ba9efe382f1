// The glow of the first-person wrist timer: one render light kept at the timer model's root bone
// with an offset, in its normal colour and reach, or in the active ones while the player stands
// in the light. The owner's visual switches it on and off with itself and places it every frame.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"

class archive_stream;
class param_reader;
class render_light;
class skeleton_instance;

struct timer_light_params {
    vec3f light_offset{0.0f, 0.0f, 0.0f}; // in the root bone's frame
    uint8_t light_scurve = 0;             // the light's falloff byte
    vec4f light_color{1.0f, 1.0f, 1.0f, 1.0f};
    float light_radius = 0.0f;
    vec4f light_color_active{1.0f, 1.0f, 1.0f, 1.0f};
    float light_radius_active = 0.0f;

    static void load(timer_light_params& p, param_reader& r, uint16_t version);
    void save(archive_stream& w) const;
};

class timer_light {
  public:
    virtual ~timer_light();
    // A new omni light in the normal look, enabled and placed at the origin; false when none
    // could be made.
    virtual bool switch_on();
    // An enabled light goes dark and is let go; a light already dark is kept.
    virtual void switch_off();
    virtual void set_params(const timer_light_params* p) { params = p; }
    virtual const timer_light_params* get_params() const { return params; }
    // The skeleton whose root bone carries the light; none puts it at the parent's origin.
    virtual skeleton_instance* light_skeleton() const { return nullptr; }

    // The offset through the root bone and the parent's world transform (a dark light is lit
    // again); nothing without a light.
    void place(const matrix& parent);
    // The active look on or off; nothing while there is no light or it is dark.
    void set_active(bool on);

    ref_ptr<render_light> light;
    uint8_t active = 0;
    const timer_light_params* params = nullptr;
};
