// npc_combat_params: the combat values an NPC kind shares, in the order its class record stores
// them: damage modifiers per mental state, the silent death's timing, the cover add-action chance,
// the head-look limits per mental state, the melee attacks the kind can perform, the hit-reaction
// motion presets and three melee distances. The class block owns the record; every brain of the
// kind keeps a pointer to it.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;

struct melee_attack {
    str_shared key, caption;
    int32_t is_moving = 0, is_turned = 0, player_only = 0;
    float min_speed = 0.0f, min_dist = 0.0f, initial_dist = 0.0f, melee_dist = 0.0f;
    vec3f move_check{0, 0, 0};
    uint32_t check_mode = 0;
    float min_dot_yaw = 0.0f, min_dot_pitch = 0.0f, pick_pitch = 0.0f, pick_yaw = 0.0f;
    str_shared action;
    vec3f min{0, 0, 0}, max{0, 0, 0};
    float probability = 0.0f;
    bool crit = false;
};

struct delta_preset {
    uint32_t preset = 0xFFFFFFFFu;
    str_shared motion;
    // Radians in memory, degrees in the record. The defaults are the record's numbers as they stand.
    float hit_min_angle = -180.0f, hit_max_angle = 180.0f;
    uint32_t body_part1 = 0, body_part2 = 0;
    bool is_critical = false, is_player = false;
};

struct npc_combat_params {
    float crit_damage_falloff = 0.0f;
    float free_damage_modifier = 0.0f, alert_damage_modifier = 0.0f, danger_damage_modifier = 0.0f;
    uint32_t silent_death_interval = 0, silent_death_restore_time = 0;
    float cover_add_action_prob = 0.0f;
    // Free, alert, danger: the brain's animation state indexes its pair.
    ang2f head_clamps[3][2] = {};
    u_vector<melee_attack> melee_attacks;
    u_vector<delta_preset> delta_presets;
    float optimal_melee_dist = 0.0f, player_melee_dist_plus = 0.0f, group_melee_dist = 0.0f;

    // The block in its stored order. An array whose count passes 65535 or the bytes left fails the
    // archive with the record's vectors as far as they were read; non-empty preset motions are
    // handed to the animation storage, kept as read.
    bool load(archive_stream& ar);
    void save(archive_stream& ar);

    // The hit-reaction preset for a hit: uniformly among the presets of the id whose angle range
    // holds the hit's angle (radians), whose body parts name the hit's part (both 0: any part) and
    // whose critical flag is the hit's; null when none matches. Draws from the caller's sequence.
    const delta_preset* pick_delta_preset(uint32_t preset, float angle, uint32_t body_part, bool critical,
                                          uint32_t& seed) const;
};
