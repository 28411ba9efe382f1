// The values of the NPC block that every class of characters shares, after the entity values:
// bones, the six cameras, death animations, footstep and animation events, movement speeds and
// accelerations, avoidance, blood, the burning death's thresholds and the tuning of the AI, in the
// order the block stores them. Read once per class; every object of the class points at it.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

// One camera description of the actor camera: the turn limits, whether it looks from the camera
// bone, the limit factor; the station camera adds two pitch values.
struct npc_camera_desc {
    vec2f lim_yaw{0.0f, 0.0f};
    vec2f lim_pitch{0.0f, 0.0f};
    vec2f lim_roll{0.0f, 0.0f};
    bool first_eye = false;
    float limit_factor = 0.0f;
    float limit_pitch_factor = 0.0f;    // station camera only
    float limit_pitch_min_ratio = 0.0f; // station camera only
};

enum : uint32_t { npc_camera_count = 6, npc_station_camera = 4 };

struct npc_tuning {
    str_shared bone_head, bone_explosion_hit, bone_capsule_hit;
    float camera_height_factor = 0.0f;
    npc_camera_desc cameras[npc_camera_count];
    float min_pforce_coef = 0.0f, max_pforce_coef = 0.0f;
    str_shared death_init_anim;
    str_shared death_face_anim[4];
    uint32_t footsteps_min_interval = 0;
    // "event_step_left" ... "event_die_fall", in their order.
    str_shared events[8];
    // "bone_foot_left", "bone_foot_right", "bone_hand_left", "bone_hand_right".
    str_shared limb_bones[4];
    // "sound_type_unknown" ... "sound_type_landing".
    uint32_t sound_types[7] = {};
    float fall_snd_min_impulse = 0.0f, fall_snd_max_impulse = 0.0f;
    // x free, y alert, z danger.
    vec3f walk_slowly_speed{0, 0, 0}, walk_speed{0, 0, 0}, run_slowly_speed{0, 0, 0}, run_speed{0, 0, 0},
        sprint_speed{0, 0, 0};
    float strafe_coef = 0.0f, backward_coef = 0.0f, nostrafe_speed = 0.0f;
    float free_accel = 0.0f, alert_accel = 0.0f, danger_accel = 0.0f, sprint_accel = 0.0f;
    uint32_t move_shape_type = 0, pathfind_shape_type = 0;
    float pathfind_avoid[4][2] = {}; // radius, cost
    float move_avoid[4][2] = {};
    float hit_impulse_upper_bound = 0.0f;
    float wall_blood_distance = 0.0f, wall_blood_dispersion = 0.0f;
    bool wall_blood_animate = false;
    float width_coef = 0.0f, height_coef = 0.0f, strict_width_coef = 0.0f, strict_height_coef = 0.0f;
    uint32_t danger_delay = 0, uber_delay = 0, alert_delay = 0;
    bool full_scripted_motion_play = false, use_physics_in_movement = false, use_iks = false,
         can_avoid = false, can_push = false;
    float scripted_push_distance = 0.0f, scripted_push_smooth = 0.0f, scripted_push_min_coef = 0.0f,
          scripted_push_max_coef = 0.0f;
    float foot_step_volume = 0.0f, net_foot_step_volume = 0.0f;
    // correct_hill_orient is read at its place into the section's own field.
    uint32_t crit_slowdown_interval = 0, crit_speedup_interval = 0;
    float die_hard_coef = 0.0f;
    // "overpower_radius_duplet" ... "overpower_radius_shotgun".
    float overpower_radius[9] = {};
    float overpower_dist_coef = 0.0f;
    bool four_square_hit = false;
    float assault_taran_probability = 0.0f, wounded_level = 0.0f, wounded_probability = 0.0f;
    float illuminated_radius_near = 0.0f, illuminated_radius_far = 0.0f, illuminated_distance = 0.0f;
    uint32_t illuminated_react_interval = 0;
    float illuminated_react_level = 0.0f;
    float burn_health_falloff = 0.0f, burn_health_sum = 0.0f, burn_health_border = 0.0f,
          burn_health_interrupt = 0.0f;
    float break_attack_distance = 0.0f;
    float corpse_detect_distance = 0.0f, corpse_detect_dot = 0.0f;
    float hud_blood_distance = 0.0f, hud_blood_distance_shotgun = 0.0f;
    str_shared hud_blood_particles[4];

    // The replacements a block takes after reading: an acceleration at or below zero from its
    // speeds, the footstep volumes into [0, 2].
    void derive();
};
