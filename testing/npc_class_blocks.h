// The values a character class record holds between the entity values and the NPC key table: a
// standing body of 1.8 m for the physics skeleton, the AI's combat values with no melee attacks or
// presets, and the collision-attack bounds, as content text for records the tests write.
#pragma once

namespace test_support {

// One string, joined from adjacent literals, of indented fields without a record header or closing
// brace, so the caller's text supplies both around it. Append it as data: used as a printf format,
// the %04d in the array lines would be taken as a conversion. Each box has equal centre and size
// in y, which gives the 1.8 m body if sizes are half extents: 0.9 - 0.9 = 0 to 0.9 + 0.9 = 1.8,
// then tops at 1.2 and 0.6. Keep each _lb value at or below its _ub, and the newline ending every
// line, or two fields run together.
inline constexpr const char* npc_class_blocks_text = "    ph_box0_center : vec3f = 0 0.9 0\n"
                                                     "    ph_box0_size : vec3f = 0.3 0.9 0.3\n"
                                                     "    ph_box1_center : vec3f = 0 0.6 0\n"
                                                     "    ph_box1_size : vec3f = 0.3 0.6 0.3\n"
                                                     "    ph_box2_center : vec3f = 0 0.3 0\n"
                                                     "    ph_box2_size : vec3f = 0.3 0.3 0.3\n"
                                                     "    ph_crash_vel_min : fp32 = 7\n"
                                                     "    ph_crash_vel_max : fp32 = 20\n"
                                                     "    ph_mass : fp32 = 80\n"
                                                     "    air_control_param : fp32 = 0.3\n"
                                                     "    ph_force_fields : array \"rec_%04d\" {\n"
                                                     "    }\n"
                                                     "    ph_skeleton_airr_ang_factor : fp32 = 0.2\n"
                                                     "    ph_skeleton_airr_lin_factor : fp32 = 0.1\n"
                                                     "    ph_skeleton_hinger_factor1 : fp32 = 1\n"
                                                     "    ph_skel_fatal_impulse_factor : fp32 = 1\n"
                                                     "    ph_skel_shot_up_factor : fp32 = 0.5\n"
                                                     "    ph_after_death_velocity_factor : fp32 = 1\n"
                                                     "    jump_speed : fp32 = 5\n"
                                                     "    crit_damage_falloff : fp32 = 0.1\n"
                                                     "    free_damage_modifier : fp32 = 1\n"
                                                     "    alert_damage_modifier : fp32 = 1\n"
                                                     "    danger_damage_modifier : fp32 = 1\n"
                                                     "    silent_death_interval : u32 = 0\n"
                                                     "    silent_death_restore_time : u32 = 0\n"
                                                     "    cover_add_action_prob : fp32 = 0.3\n"
                                                     "    look_head_free_clamp_x : ang2f = -1.0 1.0\n"
                                                     "    look_head_free_clamp_y : ang2f = -0.5 0.5\n"
                                                     "    look_head_alert_clamp_x : ang2f = -1.2 1.2\n"
                                                     "    look_head_alert_clamp_y : ang2f = -0.6 0.6\n"
                                                     "    look_head_danger_clamp_x : ang2f = -1.4 1.4\n"
                                                     "    look_head_danger_clamp_y : ang2f = -0.7 0.7\n"
                                                     "    melee_attacks : array \"rec_%04d\" {\n"
                                                     "    }\n"
                                                     "    delta_presets : array \"rec_%04d\" {\n"
                                                     "    }\n"
                                                     "    optimal_melee_dist : fp32 = 1.5\n"
                                                     "    player_melee_dist_plus : fp32 = 0.3\n"
                                                     "    group_melee_dist : fp32 = 2\n"
                                                     "    coll_attack_power_lb : fp32 = 0.1\n"
                                                     "    coll_attack_power_ub : fp32 = 0.3\n"
                                                     "    coll_attack_impulse_lb : fp32 = 10\n"
                                                     "    coll_attack_impulse_ub : fp32 = 30\n";

} // namespace test_support
