// bullet_desc: the ballistic description every bullet carries from the muzzle to its impact: what
// it does when it hits (power, impulse, their falloffs, piercing, material), how it flies (speed,
// distances), how it looks (tracer and trail models, particle names, wall-mark size) and, for
// explosive rounds, its blast. It leads the ammunition block (ammo_params), and the bullet manager
// copies it into each bullet record.
//
// Value semantics over shared resources: a copy takes one more reference on each model and name,
// assigning releases what the target held first, and destruction releases the references in
// reverse order of declaration. Copies allocate nothing (fire routines keep theirs on the stack);
// the counts change atomically, so copies may live and die on different threads.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "urender/models/render_model.h"

struct bullet_desc {
    float k_power = 0.0f;
    float k_impulse = 0.0f;
    float k_power_falloff = 0.0f;
    float k_impulse_falloff = 0.0f;
    float k_speed = 0.0f;
    float k_head_coef = 0.0f;
    float k_fire_distance_min = 0.0f;
    float k_fire_distance_max = 0.0f;
    float k_fire_distance = 0.0f;
    float k_pierce = 0.0f;
    float k_tracer_scale_xy = 0.0f;
    float k_tracer_scale_z = 0.0f;
    float k_tracer_min_dist = 0.0f;
    uint16_t material = 0; // game-material index; 0xFFFF none (a new block holds 0)
    uint8_t k_shoot_through = 0;
    ref_ptr<render_model> tracer_mesh;     // others' bullets
    ref_ptr<render_model> tracer_mesh_hud; // the local player's bullets
    str_shared bullet_particles;
    str_shared impact_particles;
    ref_ptr<render_model> trail_mesh;
    uint32_t trail_time = 0;
    vec2f trail_beg_scale_xy{0.0f, 0.0f};
    vec2f trail_end_scale_xy{0.0f, 0.0f};
    float wm_size = 0.0f;
    float k_monster_coef = 0.0f;
    uint8_t flags = 0;        // the in-memory ammunition flags (ammo_params::flag_*)
    uint8_t bullet_flags = 0; // bit 0 is the bullet manager's; copied as it stands
    float blast_radius_min = 0.0f;
    float blast_radius_max = 0.0f;
    float blast_hit_min = 0.0f;
    float blast_hit_max = 0.0f;
    float blast_up_throw_factor = 0.0f;
    float blast_hit_impulse_factor = 0.0f;
    uint8_t blast_hit_type = 0;
    uint8_t blast_raycast_type = 0;

    bullet_desc() = default;
    bullet_desc(const bullet_desc& src) { copy_construct(*this, src); }
    bullet_desc& operator=(const bullet_desc& src) { return assign(*this, src); }
    ~bullet_desc() { destroy(); }

    // dst (freshly built) becomes equal to src, sharing its models and names.
    static bullet_desc& copy_construct(bullet_desc& dst, const bullet_desc& src);
    // The same into a description that may hold references of its own; self-assignment changes
    // no count.
    static bullet_desc& assign(bullet_desc& dst, const bullet_desc& src);
    // Releases trail_mesh, impact_particles, bullet_particles, tracer_mesh_hud, tracer_mesh in that
    // order; the plain values stay.
    void destroy();

  private:
    void copy_values(const bullet_desc& src);
};
