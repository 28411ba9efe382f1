// What an explosive is made of: the blast, fuse, fragments and light of one explosive
// (explosive_params), the sounds, particles and light kind its class gives every copy
// (explosive_class_params), and the dynamite family's own record around them. All are read once per
// class through the checked record reader; a cut or mistyped record stops at the bad key with one
// line and keeps the defaults from there on.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "game/items/ammo_params.h"
#include "game/object/class_params.h"

class param_reader;
class archive_stream;

struct explosive_params {
    // The blast handed to every area hit of the explosion.
    float blast_radius_min = 0.0f, blast_radius_max = 0.0f;
    float blast_hit_min = 0.0f, blast_hit_max = 0.0f;
    float blast_up_throw_factor = 0.0f, blast_hit_impulse_factor = 0.0f;
    uint8_t blast_hit_type = 0, blast_raycast_type = 0;
    uint32_t delay = 0;            // the fuse, ms
    uint32_t flame_time = 0;       // ms over which the blast repeats; 0: no blast
    uint32_t flame_interval = 256; // ms between two blasts, at least 256
    uint32_t frags_num = 0;
    float frags_radius = 0.0f, frag_hit = 0.0f, frag_hit_impulse = 0.0f, frag_speed = 0.0f;
    ammo_params frag_ammo;
    uint8_t hit_frag = 0;
    vec4f light_color{1.0f, 1.0f, 1.0f, 1.0f};
    float light_range = 0.0f;
    uint32_t light_time_max = 0;         // ms; 0: no light
    uint32_t explode_duration_max = 256; // ms; always past the last blast

    static constexpr uint32_t min_flame_interval = 256;
    // A flame time that would queue more blasts than this is cut to it (with a content line).
    static constexpr uint32_t max_blasts = 64;
    // The record's values; the rules of the fields (interval floor, hit order, duration covering
    // every blast, the blast cap) are applied as they are read.
    void load(param_reader& r);
    // The same keys in the same order.
    void save(archive_stream& w) const;
    uint32_t blast_count() const { return flame_time == 0 ? 0u : (flame_time - 1) / flame_interval + 1; }
};

struct explosive_class_params {
    uint32_t sound_explode_ai_type = 0;
    str_shared coloranim, water_coloranim;
    bool hide_on_explosion = false;
    float light_deviation = 0.0f;
    float wallmark_size = 0.0f;
    str_shared sound_explode, sound_explode_echo, water_sound, water_surface_sound;
    str_shared explode_particles, water_particles, water_surface_particles;
    uint16_t light_type_explosive = 1;
    bool mul_by_ao = false;
    float dangerous_radius_coef = 1.0f;
    void load(param_reader& r);
};

// The four particle effects one direction of the blast picks from: on the ground or in water, and
// for a viewer wearing a gas mask.
struct explosion_dir_set {
    str_shared ground, ground_gm, water, water_gm;
};

// The dynamite family's own section, after the weapon's values and before its first-person
// model's.
class render_model;

// What the dynamite's first-person model adds after the weapon's description: the lighter's and
// the burning fuse's effects (bone, particles, colour animation and light), the stick's bone, the
// throw and burn camera tracks, and the key points (read and kept for their other readers). Bones
// are names until the model binds them.
struct dynamite_hud_desc {
    struct effect {
        str_shared bone, particles, particles_constr, color_anim;
        float light_radius = 0.0f, light_brightness = 0.0f;
        vec4f light_color{1.0f, 1.0f, 1.0f, 1.0f};
        vec3f light_offset{0.0f, 0.0f, 0.0f};
        bool light_shadow = false;
    };
    effect lighter, burn;
    str_shared bone_grenade;
    str_shared track_throw0, track_throw1, track_burn;
    str_shared key_top_bone, key_bottom_bone;
    vec3f key_top_offset{0.0f, 0.0f, 0.0f}, key_bottom_offset{0.0f, 0.0f, 0.0f};
    // Whether the record carried the keys (a record without them ends before "lighter_bone").
    bool loaded = false;
    static void load(dynamite_hud_desc& d, param_reader& r);
};

struct dynamite_section {
    explosive_class_params explosive_class;
    str_shared anim_prepare_attack, anim_attack_idle, anim_attack_0, anim_attack_1, anim_fast_attack;
    str_shared snd_attack_0, snd_attack_1, snd_prepare_attack, snd_burn;
    str_shared event_lighter_sparks, event_lighter_start, event_lighter_end, event_fire, event_throw;
    str_shared burn_particles, burn_particles_constr, burn_color_anim;
    float burn_light_radius = 0.0f, burn_light_brightness = 0.0f;
    vec4f burn_light_color{1.0f, 1.0f, 1.0f, 1.0f};
    str_shared burn_light_bone;
    bool burn_light_shadow = false;
    bool need_rnd_frags = false, use_player_throw_pos = false;
    vec3f key_top_point{0, 0, 0}, key_bottom_point{0, 0, 0};
    vec3f throw_orient[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    float throw_velocity[2] = {10.0f, 5.0f};
    vec3f throw_ang_vel[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    float explode_prob = 0.0f, explode_min_dist = 0.0f;
    u_vector<explosion_dir_set> dir_sets;
    bool explosion_dir_addpos = false;
    uint32_t explosion_particles_cooldown = 0;
    float dist_exp_particles = 0.0f;
    uint32_t dist_exp_particles_msec = 0;
    bool bound_particles = false, collision_exp = false, water_collision_exp = false, can_burn = false;
    str_shared track_throw0, track_explosion;
    float track_explosion_dist = 0.0f, track_explosion_target = 0.0f;
    bool track_explosion_single_inst = false;
    explosive_params explosive;
    uint32_t snd_fly_ai_type = 0;
    str_shared motion_5m, motion_5m_up;
    float motion_up = 0.0f, obstacle_test_dist = 0.0f;
    float ff_power = 0.0f, ff_velocity = 0.0f;
    uint32_t ff_lifetime = 0;
    dynamite_hud_desc hud_desc;
    static void load(dynamite_section& s, param_reader& r, uint16_t version);
    // After the weapon's description, at the record's end.
    static void load_hud_desc(dynamite_section& s, param_reader& r, const render_model* model) {
        (void)model;
        dynamite_hud_desc::load(s.hud_desc, r);
    }
};

// The sticky charge's record: the dynamite's, then the blank throw's motion and its event.
struct sticky_dynamite_section : indexed_section<220, dynamite_section> {
    str_shared anim_blank_throw, event_blank_throw;
    static void load(sticky_dynamite_section& s, param_reader& r, uint16_t version);
};

// The remote charge's record: the sticky one's, then the name it keeps for its explosion and the
// detonator's motion.
struct c4_dynamite_section : sticky_dynamite_section {
    str_shared on_explode, anim_control_panel;
    static void load(c4_dynamite_section& s, param_reader& r, uint16_t version);
};
