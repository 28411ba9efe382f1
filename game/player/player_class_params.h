// The player's class parameters: the static tuning every player of a class shares (lean, jumps,
// falls, dispersion, stamina, speeds, light meter, slow motion, health sets, camera tracks, sounds,
// timeouts, vision and the per-difficulty balance sets), read once per class record.
//
// Reading takes every value at its place in the record, in one fixed order, with the human layer's
// values first; a record that stops early keeps the defaults below for the rest. Writing gives the
// same values in the same order (fixed points as stored / 128), so a written block reads back
// equal.
#pragma once

#include "core/containers/u_vector.h"
#include "game/npc/npc_classes.h"
#include "game/player/player_hud_objects.h"
#include "sound/manager/sound_ref.h"

class param_reader;

// The player's vision values, handed to the AI's perception of the player.
struct player_vision {
    float range = 70.0f;     // "player_vision_range", 10 to 1000
    float bwd_range = 10.0f; // "player_vision_bwd_range", 5 to 10
    float fov = 2.0944f;     // "player_vision_fov" (120 degrees), 10 to 179 degrees
    float factor_a = 0.8f;
    float factor_b = 1.0f;
    float factor_c = 1.0f;
    int32_t count_a = 5;
    float decrease_value = 0.1f;    // "player_vision_decrease_value"
    float luminocity_factor = 0.0f; // "player_vision_luminocity_factor"
    float luminocity_fac = 0.25f;   // "player_vision_luminocity_fac"
    float velocity_fac = 0.5f;      // "player_vision_velocity_fac"
    float factor_d = 0.5f;
    float min_lum_threshold = 0.0f; // "player_vision_min_lum_threshold"
    float min_threshold = 0.1f;     // "player_vision_min_threshold"
    uint32_t min_update_time = 0;   // "player_vision_min_update_time", at most 500
    int32_t count_b = 4;
    int32_t count_c = 1;
    float lum_min_distance = 0.1f;            // "player_vision_lum_min_distance"
    float threat_threshold = 5.0f;            // "player_vision_threat_threshold"
    float light_alert_threshold = 20.0f;      // "player_vision_light_alert_threshold"
    float vis_threshold = 100.0f;             // "player_vision_vis_threshold"
    float surv_lum_min_distance = 0.1f;       // "player_vision_surv_lum_min_distance"
    float surv_threat_threshold = 5.0f;       // "player_vision_surv_threat_threshold"
    float surv_light_alert_threshold = 20.0f; // "player_vision_surv_light_alert_threshold"
    float surv_vis_threshold = 100.0f;        // "player_vision_surv_vis_threshold"

    static constexpr float min_fov = 0.17453294f; // 10 degrees
    static constexpr float max_fov = 3.1241395f;  // 179 degrees
    // The stored values in their order, clamped where the limits say.
    void load(param_reader& r);
};

// One band of health: its effects hold while the health is below the threshold and at or above
// the next lower band's.
struct health_set {
    float threshold = 0.0f;
    float restore_rate = 0.0f;
    str_shared track;
    str_shared particles_top;
    str_shared particles_right;
    str_shared particles_bottom;
    str_shared particles_left;
    str_shared sound_health; // played when a hit takes the health into the band
    str_shared sound_hit;    // played on every hit inside the band

    // One record of the "health_sets" array, its values in their stored order.
    static void load(param_reader& r, health_set& h);
};

// Factors kept as unsigned 16-bit fixed points with seven fraction bits (1.0 is 128).
constexpr uint16_t balance_fixed_one = 128;
// The stored form of a factor: the integer part of v x 128 + 0.001, at most 65535; values that
// are not positive (and NaN) store 0, since the unsigned form cannot hold them.
uint16_t balance_fixed(float v);
inline float balance_factor(uint16_t stored) {
    return float(stored) / float(balance_fixed_one);
}

// The rules of one difficulty: economy, damage taken, regeneration, discharge and a few switches.
struct balance_set {
    float filters_cost_mod = 1.0f;
    float ammo_cost_mod = 1.0f;
    uint16_t health_restore = balance_fixed_one;
    uint16_t health_regeneration = balance_fixed_one;
    uint16_t loot = balance_fixed_one;
    uint16_t loot_money = balance_fixed_one;
    uint16_t hit_power = balance_fixed_one;
    uint16_t wound_power = balance_fixed_one;
    uint16_t monster_power = balance_fixed_one;
    uint16_t bullets = balance_fixed_one;
    uint16_t medkit = balance_fixed_one;
    uint16_t filter = balance_fixed_one;
    uint16_t mask = balance_fixed_one;
    uint16_t discharge = balance_fixed_one;
    uint16_t weapon_price = balance_fixed_one;
    uint16_t weapon_cost = balance_fixed_one;
    uint16_t ammo_price = balance_fixed_one;
    uint16_t ammo_cost = balance_fixed_one;
    uint16_t friendly_fire_damage = balance_fixed_one;
    uint16_t hit_apply_speed = balance_fixed_one; // stored as at least 0.01
    bool crosshair = false;
    bool gasmask_remove_on_death = false;
    bool vorlan_mode = false;
    bool change_filter_on_end = false;
    bool ammo_from_weapon = false;
};

// The player's block (16-byte aligned): the human layer's values, then the player's own.
struct player_class_params : npc_static_params {
    static constexpr size_t block_alignment = 16;
    // The value "default_convergerence" always answers, whatever the record holds.
    static constexpr float default_convergerence_value = 0.1821481f;
    // The data version from which "sdata_money" is stored as its number.
    static constexpr uint16_t money_kind_version = 27;

    player_class_params() = default;
    player_class_params(const player_class_params&) = delete;
    player_class_params& operator=(const player_class_params&) = delete;

    // The band the health lies in (bands sorted highest threshold first), or null: health at or
    // above the highest threshold, negative health and an empty list give none.
    const health_set* find_health_set(float health) const;
    // The rules of a difficulty from the active sets (difficulties past the last take the last);
    // null only for a block that was never read.
    const balance_set* balance_for(uint32_t difficulty) const;

    // The HUD objects' records, each under its section's name (their values arrive with them).
    player_hud_params hud[player_hud_objects::count] = {
        {"arms_params"}, {"timer_params"}, {"timer_ulmar_params"}};
    float lean_angle = 0.0f;
    float lean_speed = 0.0f;
    vec3f rot_speed{};
    float min_contact_speed = 0.0f;
    float min_stamina_for_jump = 0.0f;
    float landing_time1 = 0.0f;
    float landing_time2 = 0.0f;
    float jump_time = 0.0f;
    float jump_ground_time = 0.0f;
    float fall_time = 0.0f;
    float default_convergerence = default_convergerence_value;
    float disp_base = 0.0f;
    float disp_aim = 0.0f;
    float disp_vel_factor = 0.0f;
    float disp_accel_factor = 0.0f;
    float disp_crouch_factor = 0.0f;
    float disp_crouch_no_acc_factor = 0.0f;
    // "actor_animation_params"
    float fwd_l_strafe_yaw = 0.0f;
    float back_l_strafe_yaw = 0.0f;
    float fwd_r_strafe_yaw = 0.0f;
    float back_r_strafe_yaw = 0.0f;
    float l_strafe_yaw = 0.0f;
    float r_strafe_yaw = 0.0f;
    float feel_distance = 0.0f;
    float feel_angle = 0.0f;
    float feel_friend_distance = 0.0f;
    float feel_enemy_distance = 0.0f;
    float rangefinder_coef = 0.0f;
    uint32_t k_knife_delay = 0; // milliseconds
    float health_restore_pending = 0.0f;
    bool health_restore_pending_medkit = false;
    float health_critical = 0.0f;
    u_vector<health_set> health_sets; // highest threshold first
    uint32_t slowmo_after_death_restore = 0;
    str_shared slowmo_camera_track;
    str_shared sprint_camera_track;
    float sprint_camera_track_accrue = 0.0f;
    float sprint_camera_track_falloff = 0.0f;
    str_shared crouch_camera_track;
    str_shared ladder_camera_track;
    float stamina_inc_on_sprint = 0.0f;
    float stamina_inc_on_walk = 0.0f;
    float stamina_inc_on_run = 0.0f;
    float stamina_inc_on_stay = 0.0f;
    float stamina_dec_on_sprint = 0.0f;
    float min_stamina_for_sprint = 0.0f;
    float walk_accel = 0.0f; // the base movement speed, m/s
    float run_coef = 0.0f;
    float run_back_coef = 0.0f;
    float walk_back_coef = 0.0f;
    float crouch_coef = 0.0f;
    float climb_coef = 0.0f;
    float sprint_koef = 0.0f;
    float evade_koef = 0.0f;
    float joy_walk_threshold = 0.0f;
    float walk_strafe_coef = 0.0f;
    float run_strafe_coef = 0.0f;
    float lightmeter_coeff = 0.0f;
    float green_border = 0.0f;
    float yellow_border = 0.0f;
    float red_border = 0.0f;
    float slowmo_health = 0.0f;
    float slowmo_speed = 0.0f;
    float slowmo_min = 0.0f;
    float centering_factor = 0.0f;
    float centering_epsilon = 0.0f;
    float centering_epsilon_accuracy = 0.0f;
    sound_ref snd_heartbeat;
    sound_ref snd_breathe_00;
    sound_ref snd_breathe_00_33;
    sound_ref snd_breathe_33_66;
    sound_ref snd_breathe_66_99;
    sound_ref snd_border_33_00;
    sound_ref snd_border_66_33;
    sound_ref snd_bullet_fly_by;
    str_shared suffocation_track;
    float jump_end_track_min_speed = 0.0f;
    float jump_end_track_max_speed = 0.0f;
    float jump_idle_track_falloff = 0.0f;
    str_shared jump_in_track;
    str_shared jump_idle_track;
    str_shared jump_out_track;
    str_shared jump_end_track;
    str_shared fall_in_track;
    uint32_t sdata_money = 0xFFFFFFFFu; // the money kind: the CRC-32 of its string-table name
    uint32_t timeout_grenade_friend = 0;
    uint32_t timeout_grenade_enemy = 0;
    uint32_t hud_blood_time = 0;
    uint32_t fire_luminocity_time = 0;
    float fire_luminocity_level = 0.0f;
    float movement_acceleration = 0.0f;
    float movement_brake = 0.0f;
    uint32_t footstep_track_blend = 0;
    str_shared track_sprint_step_left;
    str_shared track_sprint_step_right;
    str_shared track_usual_step_left;
    str_shared track_usual_step_right;
    str_shared track_sit_step_left;
    str_shared track_sit_step_right;
    str_shared track_walk_step_left;
    str_shared track_walk_step_right;
    float mp_assist_reduce = 0.0f;
    float melee_auto_aim_dist = 0.0f;
    float melee_auto_aim_ang_dot = 0.0f;
    float ladder_link_angle = 0.0f;
    float ladder_face_angle = 0.0f;
    float monster_probability_hit = 0.0f;
    float bullet_probability_hit = 0.0f;
    float boost_threshold = 0.0f;
    u_vector<balance_set> balance_sets;      // one per difficulty
    u_vector<balance_set> balance_sets_xbox; // kept with the record, never selected
    const u_vector<balance_set>* active_balance_sets = nullptr;
    uint32_t npc_wounded_critical_timeout = 0;
    uint32_t after_load_damage_restore_timeout = 1; // at least 1
    uint32_t sprint_crit_cooldown = 0;
    float jump_power_reduce = 0.0f;
    float jump_power_min = 0.0f;
    float jump_power_weak = 0.0f;
    float jump_power_restore = 0.0f;
    sound_ref snd_tired_for_jump;
    player_vision vision;
    uint32_t ghost_max_time = 0;    // at least the strict time
    uint32_t ghost_strict_time = 0; // at least the danger time
    uint32_t ghost_danger_time = 0;

    // Entries the player's data fills (a value and two references each); empty until then.
    struct param_entry {
        uint32_t value = 0;
        const void* refs[2] = {nullptr, nullptr};
    };
    param_entry entries[8];
    int32_t index = -1;
    // The further section of the player's record, cleared until its data fills it.
    uint32_t further_section[4] = {};

    // The factory's loader: cplayer::load_class_params.
    static void load_block(player_class_params& b, param_reader& r, uint16_t version);
};
