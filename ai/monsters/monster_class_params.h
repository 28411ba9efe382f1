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
