/*
 * Turns fixed lists of texts into tables of shared strings and looks names up in them by text or
 * by CRC. Each accessor hands its list to table_of, which builds the table on the first call under
 * one lock common to all tables, publishes its address, and afterwards returns that address
 * without locking. A lookup gives the position in the list, counted from 0, or -1 for a miss, so
 * the order of a list is part of its meaning: an entry inserted in the middle shifts the index of
 * those after it. The tables last until static destruction at process exit.
 */
#include "core/strings/name_tables.h"

#include <cstring>

namespace {

// The bracketed count must match the entries. More texts than the count do not compile, but fewer
// leave null pointers at the end, which the strlen in table_storage would read. Near spellings are
// entries of their own: melee_attack0 is index 42 and melee_attack_0 is index 48. The first text,
// "0", is an ordinary name that happens to have index 0.
const char* const anim_state_names_texts[302] = {
    "0",
    "idle",
    "hide_idle",
    "idle_gun",
    "reset",
    "transition",
    "do_not_disturb",
    "hide",
    "show",
    "snarl",
    "jumpback",
    "crouch_idle",
    "crouch_move",
    "crouch_idle_gun",
    "crouch_move_gun",
    "all_enemy",
    "alert_nervous",
    "alert_lookout",
    "alert_check",
    "freegun_nervous",
    "melee_attack",
    "range_attack",
    "range_attack_crouch",
    "attack",
    "attack_center",
    "special_attack",
    "special_attack_goto_angry",
    "special_attack_angry",
    "special_attack_goto_free_left",
    "special_attack_goto_free_right",
    "special_attack_goto_free_back_left",
    "special_attack_goto_free_back_right",
    "special_attack_alerted",
    "special_attack_approach",
    "special_attack_hiding",
    "rustle",
    "rustle_danger",
    "stretch",
    "swing",
    "burn",
    "throw_grenade",
    "hide_from_grenade",
    "melee_attack0",
    "melee_attack1",
    "melee_attack2",
    "melee_attack3",
    "melee_attack4",
    "melee_attack5",
    "melee_attack_0",
    "melee_attack_1",
    "melee_attack_face_0",
    "melee_attack_back_0",
    "drop_weapon",
    "arm",
    "disarm",
    "strafe_left",
    "strafe_right",
    "move",
    "move_gun",
    "move_crouch",
    "move_crouch_aim",
    "move_protected",
    "gesture",
    "monster_leap_strike",
    "monster_land_right",
    "monster_land_left",
    "cover",
    "cover_stand",
    "cover_sit",
    "cover_crouch",
    "cover_pistol_crouch",
    "cover_smg1_crouch",
    "reload_smg1_crouch",
    "idle_sit_left",
    "idle_sit_right",
    "idle_stand_left",
    "idle_stand_right",
    "idle_up_left",
    "idle_up_right",
    "idle_force_sit_left",
    "idle_force_sit_right",
    "idle_force_stand_left",
    "idle_force_stand_right",
    "idle_force_up_left",
    "idle_force_up_right",
    "reload_sit_left",
    "reload_sit_right",
    "reload_stand_left",
    "reload_stand_right",
    "reload_up_left",
    "reload_up_right",
    "lookout_sit_left",
    "lookout_sit_right",
    "lookout_stand_left",
    "lookout_stand_right",
    "lookout_up_left",
    "lookout_up_right",
    "attack_sit_left",
    "attack_sit_right",
    "attack_stand_left",
    "attack_stand_right",
    "attack_up_left",
    "attack_up_right",
    "throw_sit_left",
    "throw_sit_right",
    "throw_stand_left",
    "throw_stand_right",
    "throw_up_left",
    "throw_up_right",
    "cower",
    "duck_dodge",
    "script_custom_move",
    "fly",
    "weapon_change_1_2",
    "weapon_change_2_1",
    "howl",
    "turn",
    "wounded_turn",
    "wounded_static_turn",
    "wounded_lie_turn",
    "gesture_turn_right90",
    "gesture_turn_left90",
    "gesture_turn_right45",
    "gesture_turn_left45",
    "gesture_turn_right",
    "gesture_turn_left",
    "delta_flinch_head",
    "flinch_head",
    "delta_flinch_stomach",
    "flinch_stomach",
    "delta_flinch_leftarm",
    "flinch_leftarm",
    "delta_flinch_rightarm",
    "flinch_rightarm",
    "delta_flinch_leftleg",
    "flinch_leftleg",
    "delta_flinch_rightleg",
    "flinch_rightleg",
    "delta_flinch_chest",
    "flinch_chest",
    "delta_big_flinch",
    "big_flinch",
    "delta_small_flinch",
    "small_flinch",
    "long_crit",
    "flinch_physics",
    "hturn",
    "arrow",
    "line",
    "arrow_splash",
    "helsing_arrow",
    "gatling_barrel",
    "gatling_arrow",
    "attack_delta",
    "drezina_pump",
    "drezina_pump_ne_gonka",
    "player",
    "player_shoot",
    "player_reload",
    "player_drop_heap",
    "player_macheta_attack",
    "player_grenade_attack",
    "hour",
    "min",
    "sec",
    "timer",
    "lookout",
    "lair",
    "retreat",
    "fall",
    "upper_body",
    "static_reload",
    "static_idle",
    "static_attack",
    "wounded_static_reload",
    "wounded_static_idle",
    "wounded_static_attack",
    "wounded_sit_reload",
    "wounded_sit_idle",
    "wounded_sit_attack",
    "wounded_lie_reload",
    "wounded_lie_idle",
    "wounded_lie_attack",
    "cc_kneel_attack",
    "cc_taran",
    "cc_taran_finish",
    "cc_throw_grenade",
    "look_around",
    "look_around_onfail",
    "scary_nervous_alert",
    "scary_nervous_uber_alert",
    "scary",
    "scary_simple",
    "scary_alert",
    "scary_lookout",
    "die",
    "die_hard_upper_body",
    "die_hard_lower_body",
    "die_headshoot",
    "die_grenade",
    "die_howl",
    "die_running",
    "die_walking",
    "die_cover",
    "die_fromfire",
    "die_in_jump",
    "die_out_of_aimap",
    "die_on_ground",
    "die_wounded_lie",
    "die_wounded_lie_timeout",
    "die_wounded_lie_near_enemy",
    "die_ragdoll",
    "die_wounded",
    "die_wounded_timeout",
    "die_wounded_near_enemy",
    "die_crouch",
    "wounded_idle",
    "swim_to_idle_death",
    "swim_to_idle_death2",
    "swim_death_idle",
    "surface_sputum_death",
    "normal_death",
    "death_side",
    "death_fwd",
    "death_bwd",
    "death_onplace",
    "death_sprint",
    "attack_sprint",
    "closedhissing",
    "hissing",
    "wisle",
    "water_sputum",
    "surface_sputum",
    "ball_death_idle",
    "sputum_crit_death_idle",
    "coast_wisle",
    "coast_fall_in_water",
    "coast_goto_ground",
    "coast_attack",
    "coast_sputum",
    "destroyall",
    "light_alert_nervous_free",
    "light_alert_nervous_freegun",
    "arahind_blinded",
    "arahind_critical",
    "arahind_already_critical",
    "arahind_critical_hit",
    "arahind_die_cover",
    "arahind_die_crit",
    "arahind_standup",
    "arahind_die_moving",
    "overpower",
    "overpower_short",
    "overpower_medium",
    "overpower_long",
    "overpower_jump",
    "overpower2",
    "melee_attack_nx",
    "lookout_nx",
    "range_attack_nx",
    "roar",
    "roar_nx",
    "ground_big_flinch",
    "ground_range_attack",
    "ground_roar",
    "ground",
    "walls_x",
    "walls_nx",
    "ceil",
    "c2c_5",
    "c2c_7",
    "c2c_14",
    "c2c_15",
    "c2c_15j",
    "c2c_16",
    "c2c_23",
    "c2c_29",
    "c2c_29d",
    "c2c_30",
    "c2c_30d",
    "c2c_37",
    "c2c_42",
    "c2c_45",
    "c2c_45j",
    "c2c_48",
    "c2c_52",
    "c2c_57",
    "sleep",
    "fear",
    "get_reinforcements0",
    "get_reinforcements",
    "jump",
    "avoid",
    "big_flinch_ex_jump",
    "melee_close",
    "big_flinch_ex",
    "big_flinch_exlplison",
    "cca_ambush_cover",
    "cca_dodging",
    "cca_somersault",
    "cca_ambush",
    "flag",
};

// Some texts also occur in the animation states with another index: "hide" is 6 here and 7 there.
// An index therefore means something only together with the table it came from.
const char* const anim_param_names_texts[125] = {
    "move_yaw",
    "move_speed",
    "swim_speed",
    "sprinting",
    "mode",
    "hunter",
    "hide",
    "crit_type",
    "turn_yaw",
    "dist_to_enemy",
    "enemy_dist_static",
    "enemy_dist_dynamic",
    "mental_state",
    "prev_mental_state",
    "next_mental_state",
    "body_state",
    "freegun_mode",
    "animated_gunmode",
    "enemy_yaw",
    "enemy_yaw_dynamic",
    "ang_speed",
    "lin_accel",
    "player_aim",
    "player_weapon",
    "angry",
    "sputum",
    "cover_to_enemy_yaw",
    "cover_to_enemy_pitch",
    "me_to_cover_yaw",
    "cover_travel_dist",
    "cover_to_me_dist",
    "cover_to_me_dist_entering",
    "cover_pose",
    "cover_to_path_yaw",
    "hit_speed",
    "hit_power",
    "hit_yaw",
    "hit_damage_type",
    "rotation_speed",
    "body_yaw",
    "spine_yaw",
    "neck_trans",
    "head_yaw",
    "head_pitch",
    "head_roll",
    "move_yaw_deg",
    "body_yaw_deg",
    "step_move_speed",
    "cur_move_yaw_deg",
    "cur_body_yaw_deg",
    "gesture",
    "bite_distance",
    "default_pos",
    "default_rot",
    "default_attp",
    "cover",
    "cover_lair",
    "cover_lookout",
    "anim_lair",
    "anim_lookout",
    "crouch",
    "inside_cover",
    "combat_pose",
    "eye_yaw",
    "eye_pitch",
    "aim_yaw",
    "aim_pitch",
    "look_yaw",
    "look_pitch",
    "kulemet_yaw",
    "kulemet_pitch",
    "kulemet_firing",
    "temperature",
    "drezina_speed",
    "raskochegar",
    "hud_turn",
    "pressure",
    "gatling_rpm",
    "medved_line",
    "optika",
    "lazer",
    "hour",
    "min",
    "sec",
    "timer",
    "pumping",
    "voltage",
    "pointer",
    "attack_dist",
    "attack_yaw",
    "passive",
    "success",
    "retreat_yaw",
    "stand_mode",
    "look_over",
    "dist_to_obj",
    "yaw_to_obj",
    "pitch_to_obj",
    "motions_id",
    "motions_ex_id",
    "cover_fire_back",
    "turn_on_place",
    "turn_close",
    "fall_left",
    "fall_right",
    "cc_lean",
    "cc_kneel_yaw",
    "custom_delta",
    "scary_yaw",
    "wounded",
    "uber_alert_delta",
    "wait",
    "vs_action_angle",
    "move_type",
    "match_step",
    "wall_dir",
    "dist",
    "state",
    "step",
    "dist_to_grnd",
    "weapon_type",
    "combat_type",
    "combat_action",
    "lock_movement",
    "capture",
};

// The order is regular: inside before outside, then sit, stand, up, and left before right. An
// index is thus 6 for outside, plus 2 per posture, plus 1 for right; outside_stand_right is 6 + 2
// + 1 = 9. A new entry has to keep this pattern if it is to stay computable.
const char* const cover_position_names_texts[12] = {
    "inside_sit_left",    "inside_sit_right",    "inside_stand_left", "inside_stand_right",
    "inside_up_left",     "inside_up_right",     "outside_sit_left",  "outside_sit_right",
    "outside_stand_left", "outside_stand_right", "outside_up_left",   "outside_up_right",
};

// Names match as a whole, not by prefix: "sputum" gives 21, although sputum_water_begin comes
// earlier at 15. The three shoot_stage names follow at 22 to 24.
const char* const anim_event_names_texts[37] = {
    "shoot",
    "grenade",
    "prepare_grenade",
    "reload_finished",
    "die_drop_weapon",
    "suffocation_end",
    "health_set",
    "aim_begin",
    "aim_end",
    "aim_head",
    "fire_begin",
    "fire_end",
    "wpn_change_to_heavy",
    "wpn_change_to_light",
    "start_crit_mouth_ground",
    "sputum_water_begin",
    "sputum_water_end",
    "sputum_begin",
    "sputum_end",
    "sputum_coast_begin",
    "sputum_coast_end",
    "sputum",
    "shoot_stage_1",
    "shoot_stage_2",
    "shoot_stage_3",
    "jump_avoid",
    "jump_new_avoid",
    "jump_crit_on",
    "jump_crit_off",
    "summon_wath",
    "water_emerge",
    "water_submerge",
    "ice_crack",
    "long_crit_start",
    "single_crit_start",
    "heavy_crit_start",
    "ready_to_fall",
};

// The left step events at 10 to 12 and the right ones at 13 to 15 have the same order, three
// apart. The names ground, walls_x, walls_nx and ceil take 38 to 41 here but 265 to 268 in the
// animation states, so the two sets of indices cannot be exchanged.
const char* const movement_event_names_texts[60] = {
    "entering_cover",
    "entering_cover_completed",
    "exiting_cover",
    "exiting_cover_completed",
    "melee_attack_starting",
    "melee_attack_started",
    "jump_start_begin",
    "jump_idle_begin",
    "jump_landing_begin",
    "jump_landing_end",
    "idle2walk_l",
    "walk2walk_l",
    "walk2idle_l",
    "idle2walk_r",
    "walk2walk_r",
    "walk2idle_r",
    "idle2walk",
    "walk2idle",
    "idle2turn",
    "turn2idle",
    "turn2walk",
    "walk2turn",
    "step_based_start",
    "step_based_stop",
    "climb_crit_finished",
    "climb_fall_in_water",
    "climb_crit_failed",
    "water_crit_failed",
    "water_swim_failed",
    "water_crit_finished",
    "water_sputum_crit_finished",
    "surface_sputum_crit_finished",
    "coast_sputum_crit_finished",
    "evade_started",
    "evade_finished",
    "overpower_fallen",
    "overpower_rise",
    "turn_completed",
    "ground",
    "walls_x",
    "walls_nx",
    "ceil",
    "begin",
    "end",
    "avoid",
    "crit_start",
    "crit_stop",
    "jump_crit_stop",
    "die_started",
    "die_finished",
    "kneel_attack_begin",
    "kneel_attack_end",
    "wounded_lie_start",
    "wounded_lie",
    "wounded_die",
    "combat_action_started",
    "combat_action_ex_started",
    "combat_action_finished",
    "combat_action_failed",
    "weapon_change",
};

// Entries count along the rows, six to a row, so breath_0 to breath_4 are 14 to 18 even though the
// last one starts a new row. A comma lost between two texts would still compile: the literals
// would join into one name, the later indices would drop by one and the last pointer would be
// null.
const char* const brain_event_names_texts[42] = {
    "idle",          "lost_enemy",    "found_enemy",     "fear",          "alert",           "collide_pain",
    "friendly_pain", "pain",          "critical",        "death",         "silent_death",    "death_final",
    "attack",        "movement",      "breath_0",        "breath_1",      "breath_2",        "breath_3",
    "breath_4",      "free_to_alert", "danger_to_alert", "alert_to_free", "alert_to_danger", "alert_continue",
    "alert_d1_0",    "alert_d1_1",    "alert_d1_2",      "alert_d5_0",    "alert_d5_1",      "alert_d5_2",
    "hit",           "collide_hit",   "friendly_hit",    "sc_idle",       "sc_attack",       "sc_reload",
    "eSndSlowmoOut", "eSndSlowmoIn",  "eSndDie",         "gmSndDressed",  "gmSndRemoved",    "gmSndTakenOff",
};

// "default" is found at 0 like an ordinary entry. An unknown name gives -1 and does not fall back
// to it, so a caller that wants the default has to choose it itself.
const char* const hud_sound_names_texts[16] = {
    "default",
    "take_object",
    "change_weapon",
    "take_ammo_default",
    "take_ammo_money",
    "filter",
    "grenade",
    "knife",
    "medkit",
    "arrow",
    "lamp_on",
    "lamp_off",
    "hit",
    "attach_hit",
    "friend_hit",
    "cant_use",
};

// Read along the rows, the second row starts at index 4 with hud_item_time_track.
const char* const hud_track_names_texts[8] = {
    "uboyhicheg_hit",      "medkit_idle", "charger_track", "slowmo_effect",
    "hud_item_time_track", "hit_mark",    "on_shot",       "on_explosion",
};

// "custom_delta" is 4 here and 107 among the animation parameters.
const char* const delta_body_part_names_texts[6] = {
    "default", "head", "torso", "legs", "custom_delta", "swim_delta",
};

// This list has as many entries as the loot attachment list, which is why table_of needs more than
// the size to tell the two apart.
const char* const body_state_names_texts[2] = {
    "stand",
    "crouch",
};

// The order runs from danger at 0 through alert at 1 to free at 2, so comparisons between indices
// depend on it.
const char* const mental_state_names_texts[3] = {
    "danger",
    "alert",
    "free",
};

// The names go from the fastest to the slowest, sprint at 0 to walk_slowly at 4, so a larger index
// is a slower gait.
const char* const movement_type_names_texts[5] = {
    "sprint", "run", "run_slowly", "walk", "walk_slowly",
};

// The numbered names are contiguous: loc_look_at_me_0 to loc_look_at_me_5 are 10 to 15, so number
// n is at 10 + n. The page names at 6 to 9 put both left pages before both right ones.
const char* const locator_names_texts[19] = {
    "loc_forward",      "loc_wpn_rifle",    "loc_head",         "loc_eye_left",     "loc_eye_right",
    "loc_eyes",         "loc_left_page_0",  "loc_left_page_1",  "loc_right_page_0", "loc_right_page_1",
    "loc_look_at_me_0", "loc_look_at_me_1", "loc_look_at_me_2", "loc_look_at_me_3", "loc_look_at_me_4",
    "loc_look_at_me_5", "loc_text",         "loc_laser",        "loc_device",
};

// The dollar sign is part of the stored text, so a search for "loading" does not find "$loading"
// at 4. Four entries have no such sign: xone_streaming, ps_streaming, xone_return and
// video_skip_hint. For buy and sell, the _xbox form stands directly before the plain one, at 12
// and 13, then 14 and 15.
const char* const ui_text_key_names_texts[23] = {
    "$press_start_button_to_continue",
    "$press_a_button_to_continue",
    "$press_any_key_to_continue",
    "$creating_game_data",
    "$loading",
    "$loading_progress",
    "xone_streaming",
    "ps_streaming",
    "xone_return",
    "$boss",
    "$point",
    "video_skip_hint",
    "$custom_menu_buy_xbox",
    "$custom_menu_buy",
    "$custom_menu_sell_xbox",
    "$custom_menu_sell",
    "$players_count_label",
    "$alive_count_label",
    "$spectators_count_label",
    "$slash_kill_death",
    "$exchange_accept",
    "$exchange_cancel",
    "$spectators",
};

// "knife" is 2 here but 7 among the HUD sounds.
const char* const melee_kind_names_texts[4] = {
    "macheta",
    "melee",
    "knife",
    "volt",
};

// From index 23 to 86 the names come in groups of four, each in the order sit_left, sit_right,
// stand_left, stand_right. The reload group starts at 79, so danger_cover_stand_left_reload_0 is
// 79 + 2 = 81. The endings _0 and _z belong to the names and mark separate groups, such as the
// idles at 27 to 30 and at 31 to 34.
const char* const motion_names_texts[90] = {
    "free_stand_idle_0",
    "free_stand_turn_left_0",
    "free_stand_turn_right_0",
    "free_stand_walk",
    "free_stand_run",
    "danger_stand_stand",
    "danger_stand_walk",
    "danger_stand_run",
    "arrow",
    "macheta_attack_hand_0",
    "macheta_attack_hand_1",
    "macheta_attack_hand_2",
    "head_idle_0",
    "nemelnik_wait_1",
    "zatvor",
    "danger_stand_in_cover_up_right_0",
    "danger_stand_in_cover_strafe_right_0",
    "danger_crouch_in_cover_up_right_0",
    "danger_crouch_in_cover_strafe_right_0",
    "danger_stand_in_cover_up_left_0",
    "danger_stand_in_cover_strafe_left_0",
    "danger_crouch_in_cover_up_left_0",
    "danger_crouch_in_cover_strafe_left_0",
    "danger_stand_to_cover_sit_left_0",
    "danger_stand_to_cover_sit_right_0",
    "danger_stand_to_cover_stand_left_0",
    "danger_stand_to_cover_stand_right_0",
    "danger_cover_sit_left_idle_0",
    "danger_cover_sit_right_idle_0",
    "danger_cover_stand_left_idle_0",
    "danger_cover_stand_right_idle_0",
    "danger_cover_sit_left_idle_z",
    "danger_cover_sit_right_idle_z",
    "danger_cover_stand_left_idle_z",
    "danger_cover_stand_right_idle_z",
    "danger_cover_sit_left_idle_aim_0",
    "danger_cover_sit_right_idle_aim_0",
    "danger_cover_stand_left_idle_aim_0",
    "danger_cover_stand_right_idle_aim_0",
    "danger_cover_sit_left_idle_aim_z",
    "danger_cover_sit_right_idle_aim_z",
    "danger_cover_stand_left_idle_aim_z",
    "danger_cover_stand_right_idle_aim_z",
    "danger_cover_sit_left_idle_attack_0",
    "danger_cover_sit_right_idle_attack_0",
    "danger_cover_stand_left_idle_attack_0",
    "danger_cover_stand_right_idle_attack_0",
    "danger_cover_sit_left_idle_attack_z",
    "danger_cover_sit_right_idle_attack_z",
    "danger_cover_stand_left_idle_attack_z",
    "danger_cover_stand_right_idle_attack_z",
    "danger_cover_sit_left_loock_in_0",
    "danger_cover_sit_right_loock_in_0",
    "danger_cover_stand_left_loock_in_0",
    "danger_cover_stand_right_loock_in_0",
    "danger_cover_sit_left_loock_idle_0",
    "danger_cover_sit_right_loock_idle_0",
    "danger_cover_stand_left_loock_idle_0",
    "danger_cover_stand_right_loock_idle_0",
    "danger_cover_sit_left_loock_out_0",
    "danger_cover_sit_right_loock_out_0",
    "danger_cover_stand_left_loock_out_0",
    "danger_cover_stand_right_loock_out_0",
    "danger_cover_sit_left_attack_in_0",
    "danger_cover_sit_right_attack_in_0",
    "danger_cover_stand_left_attack_in_0",
    "danger_cover_stand_right_attack_in_0",
    "danger_cover_sit_left_attack_idle_0",
    "danger_cover_sit_right_attack_idle_0",
    "danger_cover_stand_left_attack_idle_0",
    "danger_cover_stand_right_attack_idle_0",
    "danger_cover_sit_left_attack_shoot_0",
    "danger_cover_sit_right_attack_shoot_0",
    "danger_cover_stand_left_attack_shoot_0",
    "danger_cover_stand_right_attack_shoot_0",
    "danger_cover_sit_left_attack_out_0",
    "danger_cover_sit_right_attack_out_0",
    "danger_cover_stand_left_attack_out_0",
    "danger_cover_stand_right_attack_out_0",
    "danger_cover_sit_left_reload_0",
    "danger_cover_sit_right_reload_0",
    "danger_cover_stand_left_reload_0",
    "danger_cover_stand_right_reload_0",
    "danger_cover_sit_left_to_stand_0",
    "danger_cover_sit_right_to_stand_0",
    "danger_cover_stand_left_to_stand_0",
    "danger_cover_stand_right_to_stand_0",
    "common_combat_reload",
    "common_combat_idle",
    "common_combat_attack",
};

// Three entries, as in the mental state list, so this table too relies on its own number in
// table_of.
const char* const hud_font_names_texts[3] = {
    "regular",
    "arial",
    "menu",
};

// The first text is a prefix of the second; since whole names are compared, each is found at its
// own index.
const char* const loot_attach_names_texts[2] = {
    "attached_loot",
    "attached_loot_npc",
};

// The table's storage: a static of its accessor, built once and released at process exit from
// the last entry down.
template <uint32_t N> struct table_storage {
    // The texts fill slots 1 to N, while slots 0 and N + 1 keep their default strings. For the 302
    // animation states that makes 304 slots, with "0" in slot 1 and "flag" in slot 302. The
    // lookups add 1 to reach a slot, and the index they return leaves that shift out.
    str_shared entries[N + 2];
    // The table is built with the address of the array beside it, so the storage has to stay where
    // it was constructed; a copy's table would still point at the first array.
    name_table table{entries, N};
    explicit table_storage(const char* const (&texts)[N]) {
        // Each text is measured with strlen, so the list must hold N non-null strings ending in a
        // zero.
        for (uint32_t i = 0; i < N; ++i)
            entries[i + 1] = str_shared(texts[i], std::strlen(texts[i]), 0);
    }
    ~table_storage() {
        // The test comes before the decrement, so the unsigned counter reaches slot 0 and then
        // stops without wrapping. With N = 2 it clears slots 3, 2, 1 and 0.
        for (uint32_t i = N + 2; i-- > 0;)
            entries[i] = str_shared();
    }
};

// Spins until the shared lock goes from 0 (free) to -1 (held). It is not recursive: a thread that
// called it again while holding the lock would wait for itself, so building one table must not ask
// for another that is not yet published.
void lock_tables() {
    // A failed exchange stores the value it saw in `expected`. Without setting it back to 0, the
    // next round would compare against -1, match a lock still held by another thread, and enter
    // beside it. The weak form may also fail for no reason, which the loop absorbs.
    int32_t expected = 0;
    while (!name_table_lock.compare_exchange_weak(expected, -1, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
        expected = 0;
}

// `Which` is not used in the body; it only makes each instantiation distinct, and with it the
// static storage inside. Body states and loot attachments both have N = 2, so without it they
// would share one function and one storage, and whichever was asked for first would supply the
// names for both.
template <int Which, uint32_t N>
const name_table* table_of(std::atomic<const name_table*>& published, const char* const (&texts)[N]) {
    // Once the table is published, this load is the whole cost of a call. Its acquire pairs with
    // the release store below, so a thread that sees the address also sees the finished strings.
    if (const name_table* t = published.load(std::memory_order_acquire)) return t;
    lock_tables();
    // Another thread may have built the table while this one waited, so the address is read again.
    // Relaxed order is enough here, because taking the lock already makes the previous holder's
    // writes visible.
    const name_table* t = published.load(std::memory_order_relaxed);
    if (!t) {
        // Constructed when control first gets here, and never for a table that nobody asks for.
        // Being static, it keeps one address, which is what allows the pointer to be handed out
        // without a count.
        static table_storage<N> storage(texts);
        t = &storage.table;
        // Published only after the constructor has finished; an earlier store would let the
        // unlocked path above return a table with empty slots.
        published.store(t, std::memory_order_release);
    }
    // Reached whether or not this thread did the building, so the lock is given back on both
    // paths. The release makes the holder's writes visible to the next thread that takes it.
    name_table_lock.store(0, std::memory_order_release);
    return t;
}

} // namespace

// Constant initialisation sets this to 0 before any constructor of a static object runs, so the
// accessors can already be used from such constructors. All tables share it, so a first call for
// one table can wait while another is being built.
std::atomic<int32_t> name_table_lock{0};

// Scans from the front and stops at the first equal entry, so of two equal texts the lower index
// would win. In the movement types "run" matches entries[2] and gives 1. An empty name gives -1
// without a scan, which keeps it from being taken for an entry.
int32_t name_table::find(const str_shared& name) const {
    if (name.empty()) return -1;
    for (uint32_t i = 0; i < size; ++i)
        if (entries[i + 1] == name) return int32_t(i);
    return -1;
}

// Compares checksums only, so a different text with the same CRC counts as a match, and the lowest
// such index is returned. Unlike find, it has no early exit for an empty name, whose checksum is
// compared like the rest.
int32_t name_table::find_crc(const str_shared& name) const {
    const uint32_t crc = name.crc();
    for (uint32_t i = 0; i < size; ++i)
        if (entries[i + 1].crc() == crc) return int32_t(i);
    return -1;
}

// Leaves `index` untouched on a miss, so a caller can put a default there beforehand.
bool name_table::match_crc(const str_shared& name, int32_t& index) const {
    const int32_t i = find_crc(name);
    // Only negative values are misses; 0 is the first entry.
    if (i < 0) return false;
    index = i;
    return true;
}

const name_table* anim_state_names() {
    // Each accessor needs a pointer of its own: table_of returns whatever it finds here, so a
    // shared one would hand out another list's table. Its null start is a constant, so it is in
    // place before any code runs.
    static std::atomic<const name_table*> published{nullptr};
    // The template number has to be unique among the accessors, which use 0 to 17; a further table
    // would take 18. The first call creates all 302 strings at once while holding the lock.
    return table_of<0>(published, anim_state_names_texts);
}
const name_table* anim_param_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<1>(published, anim_param_names_texts);
}
const name_table* cover_position_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<2>(published, cover_position_names_texts);
}
const name_table* anim_event_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<3>(published, anim_event_names_texts);
}
const name_table* movement_event_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<4>(published, movement_event_names_texts);
}
const name_table* brain_event_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<5>(published, brain_event_names_texts);
}
const name_table* hud_sound_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<6>(published, hud_sound_names_texts);
}
const name_table* hud_track_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<7>(published, hud_track_names_texts);
}
const name_table* delta_body_part_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<8>(published, delta_body_part_names_texts);
}
const name_table* body_state_names() {
    static std::atomic<const name_table*> published{nullptr};
    // Number 9 separates this two-entry table from the one with number 17.
    return table_of<9>(published, body_state_names_texts);
}
const name_table* mental_state_names() {
    static std::atomic<const name_table*> published{nullptr};
    // Number 10 separates this three-entry table from the HUD fonts with number 16.
    return table_of<10>(published, mental_state_names_texts);
}
const name_table* movement_type_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<11>(published, movement_type_names_texts);
}
const name_table* locator_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<12>(published, locator_names_texts);
}
const name_table* ui_text_key_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<13>(published, ui_text_key_names_texts);
}
const name_table* melee_kind_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<14>(published, melee_kind_names_texts);
}
const name_table* motion_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<15>(published, motion_names_texts);
}
const name_table* hud_font_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<16>(published, hud_font_names_texts);
}
const name_table* loot_attach_names() {
    static std::atomic<const name_table*> published{nullptr};
    return table_of<17>(published, loot_attach_names_texts);
}
