// monster_class_params: the part of a monster class's record every monster kind shares, read once
// per class and shared by its monsters. Angles are radians here and degrees in the record; the
// kinds' own values follow these in the record.
#pragma once

#include <cstdint>

#include "core/archive/archive_io.h"
#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

struct monster_class_params {
    bool group_behavior = false;
    bool dbg_pacifist = false;
    // Logs each attack role the class's brains take ("* [ai] <name>: attack role <n>").
    bool dbg_show_role = false;
    bool dbg_show_orbit = false;
    float orbit_radius = 0.0f, orbit_epsilon = 0.0f;
    float approach_delta = 0.0f, revolve_delta_min = 0.0f, revolve_delta_max = 0.0f;
    float snarl_probability = 0.0f;
    // Seconds of an aggressor period, plain and after backing away.
    float evil_time_min = 0.0f, evil_time_max = 0.0f, evil_time_back_min = 0.0f, evil_time_back_max = 0.0f;
    uint32_t group_model_type = 0;
    u_vector<str_shared> vulnerable_motions, vulnerable_bones;
    float vulnerability_factor = 0.0f;
    str_shared throw_weapon_locator;
    uint32_t throw_weapon_time = 0;
    float throw_weapon_speed = 0.0f, throw_weapon_height = 0.0f;
    bool throw_weapon_force_dir = false;
    uint32_t crit_switch_aggressor = 0, crit_cooldown = 0;
};

// The keys in record order, one path for the record's reader and its writer. The three angles
// travel in degrees: the caller converts them around the call.
template <class A> void io_monster_keys(A& ar, monster_class_params& m, float (&degrees)[3]) {
    io(ar, "group_behavior", m.group_behavior);
    io(ar, "dbg_pacifist", m.dbg_pacifist);
    io(ar, "dbg_show_role", m.dbg_show_role);
    io(ar, "dbg_show_orbit", m.dbg_show_orbit);
    io(ar, "orbit_radius", m.orbit_radius);
    io(ar, "orbit_epsilon", m.orbit_epsilon);
    io(ar, "approach_delta", degrees[0]);
    io(ar, "revolve_delta_min", degrees[1]);
    io(ar, "revolve_delta_max", degrees[2]);
    io(ar, "snarl_probability", m.snarl_probability);
    io(ar, "evil_time_min", m.evil_time_min);
    io(ar, "evil_time_max", m.evil_time_max);
    io(ar, "evil_time_back_min", m.evil_time_back_min);
    io(ar, "evil_time_back_max", m.evil_time_back_max);
    io(ar, "group_model_type", m.group_model_type);
    io(ar, "vulnerable_motions", io_str_array16(m.vulnerable_motions));
    io(ar, "vulnerable_bones", io_str_array16(m.vulnerable_bones));
    io(ar, "vulnerability_factor", m.vulnerability_factor);
    io(ar, "throw_weapon_locator", m.throw_weapon_locator);
    io(ar, "throw_weapon_time", m.throw_weapon_time);
    io(ar, "throw_weapon_speed", m.throw_weapon_speed);
    io(ar, "throw_weapon_height", m.throw_weapon_height);
    io(ar, "throw_weapon_force_dir", m.throw_weapon_force_dir);
    io(ar, "crit_switch_aggressor", m.crit_switch_aggressor);
    io(ar, "crit_cooldown", m.crit_cooldown);
}

// The WATCHMAN class values (after the monster keys); angles in radians here, degrees on file.
struct watchman_class_params {
    float avoid_angle = 0.0f;
    uint32_t avoid_cooldown = 0, avoid_melee_cooldown = 0, avoid_time = 0;
    float avoid_orbit_radius = 0.0f, default_orbit_radius = 0.0f, aggressive_orbit_radius = 0.0f;
    uint32_t roar_start_time = 0;
    float fear_orbit_radius = 0.0f;
    uint32_t fear_start_time = 0;
    float fear_distance = 0.0f;
    uint32_t fear_time = 0;
    float fear_dhealth = 0.0f;
    uint32_t get_reinforcements_cooldown = 0, group_model_updated_time = 0;
    float leader_can_be_attacker = 0.0f;
    // The avoid window holds at least the avoid and the melee block.
    void raise_cooldown() {
        if (avoid_cooldown < avoid_time) avoid_cooldown = avoid_time;
        if (avoid_cooldown < avoid_melee_cooldown) avoid_cooldown = avoid_melee_cooldown;
    }
};

// The keys in record order, one path for the reader and the writer; the angle travels in degrees
// (the caller converts it around the call).
template <class A> void io_watchman_keys(A& ar, watchman_class_params& w, float& avoid_degrees) {
    io(ar, "avoid_angle", avoid_degrees);
    io(ar, "avoid_cooldown", w.avoid_cooldown);
    io(ar, "avoid_melee_cooldown", w.avoid_melee_cooldown);
    io(ar, "avoid_time", w.avoid_time);
    io(ar, "avoid_orbit_radius", w.avoid_orbit_radius);
    io(ar, "default_orbit_radius", w.default_orbit_radius);
    io(ar, "aggressive_orbit_radius", w.aggressive_orbit_radius);
    io(ar, "roar_start_time", w.roar_start_time);
    io(ar, "fear_orbit_radius", w.fear_orbit_radius);
    io(ar, "fear_start_time", w.fear_start_time);
    io(ar, "fear_distance", w.fear_distance);
    io(ar, "fear_time", w.fear_time);
    io(ar, "fear_dhealth", w.fear_dhealth);
    io(ar, "get_reinforcements_cooldown", w.get_reinforcements_cooldown);
    io(ar, "group_model_updated_time", w.group_model_updated_time);
    io(ar, "leader_can_be_attacker", w.leader_can_be_attacker);
}

// One of the wall crawler's six actions (turn, melee, roar, range, lookout, wait): the enemy's
// distance it is allowed at, its cooldown and how many times a run repeats it.
struct nosalis_action_block {
    float dist_min = 0.0f, dist_max = 0.0f;
    uint32_t cooldown_min = 0, cooldown_max = 0;
    int32_t count_min = 0, count_max = 0;
};

// The NOSALIS_FEMALE class values (after the monster keys); the opening angle in radians.
struct nosalis_female_class_params {
    static constexpr uint32_t action_count = 6;
    uint8_t attack_hit_type = 0;
    float attack_power = 0.0f, attack_range = 0.0f, attack_fov = 0.0f;
    float roar_probability = 0.0f;
    nosalis_action_block actions[action_count];
    float escape_probability = 0.0f;
    uint32_t escape_cooldown = 0;
    float melee_dot_min = 0.0f, melee_dot_max = 0.0f;
    str_shared ultrasound_particle_name;
    float slow_speed_coef = 0.0f;
    uint32_t slow_speed_time = 0, slow_speed_accrue = 0, slow_speed_falloff = 0;
};

inline const char* const nosalis_action_names[nosalis_female_class_params::action_count] = {
    "turn", "melee", "roar", "range", "lookout", "wait"};

template <class S> void io_nosalis_action_keys(S& s, nosalis_action_block& b) {
    io(s, "dist_min", b.dist_min);
    io(s, "dist_max", b.dist_max);
    io(s, "cooldown_min", b.cooldown_min);
    io(s, "cooldown_max", b.cooldown_max);
    io(s, "count_min", b.count_min);
    io(s, "count_max", b.count_max);
}

// The keys in record order, one path for the reader and the writer; each action its own section.
template <class A> void io_nosalis_female_keys(A& ar, nosalis_female_class_params& n) {
    io(ar, "attack_hit_type", n.attack_hit_type);
    io(ar, "attack_power", n.attack_power);
    io(ar, "attack_range", n.attack_range);
    io(ar, "attack_fov", io_angle(n.attack_fov));
    io(ar, "roar_probability", n.roar_probability);
    for (uint32_t i = 0; i < nosalis_female_class_params::action_count; ++i) {
        auto s = io_section(ar, 0, nosalis_action_names[i]);
        io_nosalis_action_keys(s, n.actions[i]);
    }
    io(ar, "escape_probability", n.escape_probability);
    io(ar, "escape_cooldown", n.escape_cooldown);
    io(ar, "melee_dot_min", n.melee_dot_min);
    io(ar, "melee_dot_max", n.melee_dot_max);
    io(ar, "ultrasound_particle_name", n.ultrasound_particle_name);
    io(ar, "slow_speed_coef", n.slow_speed_coef);
    io(ar, "slow_speed_time", n.slow_speed_time);
    io(ar, "slow_speed_accrue", n.slow_speed_accrue);
    io(ar, "slow_speed_falloff", n.slow_speed_falloff);
}

// The ARAHIND class values after the monster keys.
struct arahind_class_params {
    static constexpr uint32_t state_count = 6;
    str_shared weak_signal, lay_event;
    float obstacle_radius = 0.0f;
    // One duration (ms) per light state; a shorter array on file is padded with 0.
    uint32_t intensity_timeouts[state_count] = {};
};

// The block the small male and the female water monsters read after the monster keys: their crit
// thresholds and the splashes where they cross the water.
struct water_monster_params {
    float crit_headshot = 0.0f;
    str_shared crit_headshot_anim;
    float climb_crit_head_health = 0.0f;
    u_vector<str_shared> normal_crit_bones;
    float water_crit_head_health = 0.0f;
    uint8_t slow_speed_mov_type = 0;
    str_shared splash_particle_bone;
    str_shared splash_in_particle, splash_out_particle;
};

template <class A> void io_water_monster_keys(A& ar, water_monster_params& b) {
    io(ar, "crit_headshot", b.crit_headshot);
    io(ar, "crit_headshot_anim", io_tagged(archive_string_kind::animation_str, b.crit_headshot_anim));
    io(ar, "climb_crit_head_health", b.climb_crit_head_health);
    io(ar, "normal_crit_bones", io_str_array16(b.normal_crit_bones));
    io(ar, "water_crit_head_health", b.water_crit_head_health);
    io(ar, "slow_speed_mov_type", b.slow_speed_mov_type);
    io(ar, "splash_particle_bone", io_tagged(archive_string_kind::bone_str, b.splash_particle_bone));
    io(ar, "splash_in_particle", io_tagged(archive_string_kind::particles, b.splash_in_particle));
    io(ar, "splash_out_particle", io_tagged(archive_string_kind::particles, b.splash_out_particle));
}

// The big male's special attacks: the motions, and how many usual attacks come between two of
// them, drawn from [min, max).
struct aqua_male_big_class_params {
    u_vector<str_shared> spec_attacks;
    uint8_t spec_attack_interval_min = 0, spec_attack_interval_max = 0;
    // A maximum not above the minimum would leave an empty range to draw from: it becomes the
    // minimum and one (the largest byte stays and the minimum steps down).
    void raise_interval() {
        if (spec_attack_interval_max > spec_attack_interval_min) return;
        if (spec_attack_interval_min == 0xFF) {
            spec_attack_interval_min = 0xFE;
            spec_attack_interval_max = 0xFF;
            return;
        }
        spec_attack_interval_max = uint8_t(spec_attack_interval_min + 1);
    }
};

template <class A> void io_aqua_male_big_keys(A& ar, aqua_male_big_class_params& b) {
    io(ar, "spec_attacks", io_str_array16(b.spec_attacks));
    io(ar, "spec_attack_interval_min", b.spec_attack_interval_min);
    io(ar, "spec_attack_interval_max", b.spec_attack_interval_max);
}

// The small male's own values after the water block: hiding, mouth crits, the closed mode, the
// hiss and the sprint. The two hard crit cooldowns are only kept.
struct aqua_male_small_class_params {
    str_shared hide_delta_anim;
    uint32_t hide_delta_cooldown = 0, hard_crit_cooldown = 0, hard_crit_cooldown_closed = 0;
    str_shared normal_mouth_crit_bone;
    uint32_t normal_mouth_crit_cooldown = 0, normal_mouth_crit_allowed = 0;
    float closed_mode_health = 0.0f, slow_speed_closed_dist = 0.0f;
    uint8_t slow_speed_closed_mov_type = 0, increase_speed_mov_type = 0;
    uint32_t hissing_cooldown = 0;
    float hissing_dist_normal = 0.0f, hissing_dist_closed = 0.0f, hissing_health = 0.0f, hissing_angle = 0.0f;
    float hide_interrupt_health = 0.0f;
    bool danger_turn_on_place = false;
    float spec_sprint_min_dist = 0.0f, spec_sprint_max_dist = 0.0f, spec_sprint_speed = 0.0f;
    bool spec_sprint_closed = false;
};

template <class A> void io_aqua_male_small_keys(A& ar, aqua_male_small_class_params& b) {
    io(ar, "hide_delta_anim", io_tagged(archive_string_kind::animation_str, b.hide_delta_anim));
    io(ar, "hide_delta_cooldown", b.hide_delta_cooldown);
    io(ar, "hard_crit_cooldown", b.hard_crit_cooldown);
    io(ar, "hard_crit_cooldown_closed", b.hard_crit_cooldown_closed);
    io(ar, "normal_mouth_crit_bone", io_tagged(archive_string_kind::bone_str, b.normal_mouth_crit_bone));
    io(ar, "normal_mouth_crit_cooldown", b.normal_mouth_crit_cooldown);
    io(ar, "normal_mouth_crit_allowed", b.normal_mouth_crit_allowed);
    io(ar, "closed_mode_health", b.closed_mode_health);
    io(ar, "slow_speed_closed_dist", b.slow_speed_closed_dist);
    io(ar, "slow_speed_closed_mov_type", b.slow_speed_closed_mov_type);
    io(ar, "increase_speed_mov_type", b.increase_speed_mov_type);
    io(ar, "hissing_cooldown", b.hissing_cooldown);
    io(ar, "hissing_dist_normal", b.hissing_dist_normal);
    io(ar, "hissing_dist_closed", b.hissing_dist_closed);
    io(ar, "hissing_health", b.hissing_health);
    io(ar, "hissing_angle", b.hissing_angle);
    io(ar, "hide_interrupt_health", b.hide_interrupt_health);
    io(ar, "danger_turn_on_place", b.danger_turn_on_place);
    io(ar, "spec_sprint_min_dist", b.spec_sprint_min_dist);
    io(ar, "spec_sprint_max_dist", b.spec_sprint_max_dist);
    io(ar, "spec_sprint_speed", b.spec_sprint_speed);
    io(ar, "spec_sprint_closed", b.spec_sprint_closed);
}
