// human_class_params: the human block of a human class record, read after the NPC block; the human
// brain reads its thresholds, motions, wounded values and combat-action cooldowns. The reader and
// its writer twin live with the human NPC (game/npc); the values are held here as they apply,
// after the loader's clamps (times in ms, the follower angle in radians).
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

struct human_class_params {
    float health_breath[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    str_shared using_action;
    str_shared shoot_motion_rifle, shoot_motion_pistol, shoot_motion_shotgun, shoot_motion_grenade,
        shoot_motion_knife, reload_motion, cc_crouch_motion;
    bool safe_mode = false;
    float path_point_radius = 0.0f, lean_out_speed = 0.0f, lean_walk_slow = 0.0f, lean_full_angle = 0.0f;
    uint32_t scary_danger_interrupt = 0, scary_max_timeout = 0, scary_danger_timeout = 0;
    uint32_t wounded_critical_activation_timeout = 1000;
    uint32_t wounded_lie_time = 3000;
    uint32_t wounded_lie_idle_time = 1000;
    float wounded_lie_min_enemy_dist = 0.0f;
    uint32_t wounded_lie_near_enemy_time = 1000;
    uint32_t wounded_lie_min_queue_size = 0, wounded_lie_max_queue_size = 0;
    uint32_t wounded_lie_min_queue_interval = 0, wounded_lie_max_queue_interval = 0;
    float cc_grenade_min_range = 0.0f;
    float search_follower_delta_angle = 0.0f; // radians
    uint32_t search_follower_timeout = 0;
    str_shared enemy_spotted_delta;
    float scary_far_distance = 0.0f, cheers_distance = 0.0f;
    // Per NPC and per group: default, scared to cover, ambush cover, dodging, somersault, ambush,
    // weapon change; the eighth (the change back) copies the seventh.
    struct cooldown {
        uint32_t own = 0, group = 0;
    } cooldowns[8];
    uint32_t weapon_change_danger_timeout = 0;

    // The loader's lower bounds, compared as signed values, and the eighth cooldown's copy.
    void apply_bounds() {
        raise(wounded_critical_activation_timeout, 1000);
        raise(wounded_lie_time, 3000);
        raise(wounded_lie_idle_time, 1000);
        raise(wounded_lie_near_enemy_time, 1000);
        cooldowns[7] = cooldowns[6];
    }

  private:
    static void raise(uint32_t& v, int32_t min) {
        if (int32_t(v) < min) v = uint32_t(min);
    }
};
