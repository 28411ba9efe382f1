// The renderer's two effect objects of the level environment: the sky sprite (one textured quad
// at the far end of the view in a fixed direction, a celestial disc) and the lightning object
// (the bolts of lightning flashes with their top and centre glows).
//
// The environment writes the sprite between frames and the bolt list from the game thread under
// the lightning's lock; drawing takes the same lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/threading/named_lock.h"
#include "urender/models/render_model.h"
#include "urender/scene/lighting/environment_effects.h"

namespace plat::gpu {
class object;
}
using device_object = plat::gpu::object;
class render_cmd_list;
class shader_instance;
class static_part;

// What the effect objects see of the frame's camera.
struct effect_camera {
    vec3f position{0, 0, 0};
    vec3f forward{0, 0, 1};
    vec3f right{1, 0, 0};
    vec3f up{0, 1, 0};
    float fov_degrees = 67.5f;
    float aspect = 16.0f / 9.0f;
    float near_distance = 0.1f;
    float far_distance = 1000.0f;
    uint32_t width = 1280, height = 720;
    matrix projection = matrix::identity(); // the frame's own, put back after the lightning
    // The shared static geometry the bolt models sit in.
    device_object* const* shared_vertices = nullptr;
    device_object* const* shared_indices = nullptr;
};

// Packs four floats as 0xAARRGGBB, each round(x x 255) clamped to a byte.
uint32_t effect_pack_colour(const vec4f& c);

class sky_sprite final : public environment_effect {
  public:
    ~sky_sprite() override;
    void frame_update(const environment_effect_frame& f) override;
    sky_sprite* as_sky_sprite() override { return this; }
    // Records the sprite; false (nothing recorded) without an effect.
    bool draw(render_cmd_list& cmd, const effect_camera& cam) const;

    ref_ptr<shader_instance> effect;
    vec4f direction{0, 0, 1, 0}; // from the viewer toward the sprite
    vec4f colour{1, 1, 1, 1};
    float size = 0.0f; // width as a fraction of the view's width at its distance
};

struct lightning_bolt {
    static_part* visual = nullptr;                 // the bolt's model, kept by `hold`
    ref_ptr<render_model> hold;                    // a flash may end while the bolt is drawn
    matrix_43T transform = matrix_43T::identity(); // rows; the translation is the top point
    vec4f colour{1, 1, 1, 1};
    float intensity = 1.0f;
    vec3f centre{0, 0, 0};
    weak_ref attached; // the object the bolt hangs on
    float glow_scale = 1.0f;
    float shader_value = 0.0f;
};

class lightning_object final : public environment_effect {
  public:
    ~lightning_object() override;
    void frame_update(const environment_effect_frame& f) override { (void)f; }
    lightning_object* as_lightning() override { return this; }
    // Records the bolts and their glows; false (nothing at all recorded) without bolts.
    bool draw(render_cmd_list& cmd, const effect_camera& cam);
    void set_bolts(const lightning_bolt* bolts, uint32_t count);
    uint32_t bolt_count() const;

    vec4f direction{0, 0, 1, 0};
    vec2f top_radius{1, 1}, center_radius{1, 1};
    float top_opacity = 1.0f, center_opacity = 1.0f;
    // "effects\flare" and "effects\flare_fade": a bolt hanging on a live object fades its glows.
    ref_ptr<shader_instance> flare, flare_fade;

  private:
    mutable named_lock lock_{"lightning"};
    u_vector<lightning_bolt> bolts_;
};
