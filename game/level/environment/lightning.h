// environment::lightning: the sky's lightning. Script actions start flashes: a bolt model placed by
// a transform, or a bolt stretched between two entities; each flashes through its colour animation
// for its duration and is dropped when its time is up. Each frame the flashes that follow entities
// are moved, finished ones dropped, and the light of the sky flashes (those bound to no entity)
// published as four lighting colours and a direction: the furthest advanced of them gives the
// direction. The glow sprites' textures and factors come from "environment_lightning.bin".
//
// Threads: every operation on the flash list holds the object's lock; the renderer reading the
// list takes it too.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/named_lock.h"
#include "urender/models/render_model.h"
#include "urender/scene/lighting/environment_effects.h"

class archive_stream;
class render_shader_source;
struct color_anim;

namespace environment {

// The scene lighting of the lightning, written every frame; the renderer reads it.
struct lightning_output {
    uint8_t lit = 0;
    vec3f sky = {}, hemi = {}, sun = {}, fog = {};
    vec3f direction = {};
};

struct lightning_flash {
    ref_ptr<render_model> model;
    uint32_t start_time = 0, end_time = 0; // game ms
    const color_anim* anim = nullptr;
    matrix_43T transform = {};
    vec4f color = {};
    vec4f center = {};
    vec4f basis[4] = {};
    weak_ref from, to;
    float length = 0.0f;
    float progress = 0.0f;
};

class lightning : public environment_effect {
  public:
    // Shaders from `shaders` (none without), lighting into `out` (none without).
    lightning(render_shader_source* shaders, lightning_output* out) : shaders_(shaders), out_(out) {}
    ~lightning() override = default;

    // The "lightning" section, then the four glow shaders. False when the archive failed.
    bool load(archive_stream& ar);
    bool load_settings(archive_stream& ar) override { return load(ar); }

    // A bolt placed by `m` (rows: axes, then position), lasting `seconds` from now.
    bool flash_at(const ref_ptr<render_model>& model, const color_anim* anim, const matrix& m, float seconds,
                  uint32_t now_ms);
    // A bolt from one entity toward another (or, without a live target, in a random direction),
    // `length` long, lasting `seconds` from now.
    bool flash_between(const ref_ptr<render_model>& model, const color_anim* anim, float seconds,
                       float length, const weak_ref& from, const weak_ref& to, uint32_t now_ms);
    // The frame step: moves, drops, colours, and publishes the sky flashes' light.
    void update(uint32_t now_ms, const vec4f& camera);
    void frame_update(const environment_effect_frame& f) override { update(f.now_ms, f.camera_position); }

    // The renderer's lightning object draws the live flashes: their bolts (a flash whose model is
    // no static part has no bolt model) and the glows' sizes and opacities, under both locks.
    void hand_bolts(lightning_object& out) const;

    uint32_t flash_count() const;
    // A copy of flash i's progress, colour and centre (under the lock); false past the list.
    bool flash_state(uint32_t i, float* progress, vec4f* color, vec4f* center) const;

    str_shared top_texture, center_texture;
    vec2f top_radius = {}, center_radius = {};
    float top_opacity = 0.0f, center_opacity = 0.0f;
    float fog_factor = 0.0f, sky_factor = 0.0f, sun_factor = 0.0f, hemi_factor = 0.0f;
    ref_ptr<ref_counted> top_flare, top_flare_fade, center_flare, center_flare_fade;
    // The script actions' random state: bolts draw from their own sequence.
    uint32_t random_state = 1;

  private:
    float random_unit(); // [0, 1)
    render_shader_source* shaders_;
    lightning_output* out_;
    mutable named_lock lock_{"environment::lightning"};
    u_vector<lightning_flash> flashes_;
};

} // namespace environment
