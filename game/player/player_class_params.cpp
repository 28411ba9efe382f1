/*
 * Reads and writes the player's class parameters through one set of templates, so that a field's
 * key, type and place in the order are stated once for both directions. Overloads on the reader
 * and on the archive stream cover the steps that differ, while clamping, track precaching and
 * sound lookup happen on reading only. cplayer::load_class_params reads the human layer, then the
 * player's own values, then puts the block in order: health sets sorted, balance lists filled,
 * ghost times made consistent. The lookups find_health_set and balance_for rely on that last step,
 * so they belong after a load. save_class_params follows the same sequence over a writer.
 */
#include "game/player/player_class_params.h"
#include "core/containers/sort.h"

#include <utility>

#include "core/archive/archive_io.h"
#include "core/crc/crc32.h"
#include "game/object/param_reader.h"
#include "game/player/player_classes.h"
#include "game/session/camera/camera_manager.h"
#include "sound/manager/sound_manager.h"

namespace {

// Names the elements of counted arrays: element 7 is "rec_0007". Loads use this format whatever
// the caller passes, while a save may be given another.
constexpr char record_format[] = "rec_%04d";

// NaN takes the lower bound: it is no value at all.
float clamped(float v, float lo, float hi) {
    // The test must stay in the form v >= lo: it is false for NaN, which then falls to lo. Testing
    // v < lo and v > hi instead would let NaN through.
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

// Fixed-point factors are stored in the record as their fp32 value.
template <class Ar> void io_fixed(Ar& ar, const char* key, uint16_t& stored, float at_least = 0.0f) {
    float v = balance_factor(stored);
    // A writer leaves here, before the value is converted back, so saving never alters the stored
    // factor. A key that isn't read leaves it alone too.
    if (!io(ar, key, v) || io_is_writer(ar)) return;
    // Negated so that NaN is raised to the floor along with values that are too small. With the
    // default floor of 0, a factor of -0.5 is stored as 0.
    if (!(v >= at_least)) v = at_least;
    stored = balance_fixed(v);
}

// A camera track is readied as soon as it is named.
template <class Ar> void io_track(Ar& ar, const char* key, str_shared& track) {
    // The precache depends on a successful read, so a key that isn't read does not ready whatever
    // track the field held before, and a save readies nothing.
    if (io(ar, key, io_tagged(archive_string_kind::camera_track, track)) && !io_is_writer(ar))
        camera_manager::precache_track(track);
}

template <class Ar> void io_sound(Ar& ar, const char* key, sound_ref& sound) {
    // The name travels in a local copy, so the sound reference is left as it was on a save or when
    // the key isn't read. Only a name that was read goes on to sound_find.
    str_shared name = sound.name;
    if (io(ar, key, io_tagged(archive_string_kind::sound, name)) && !io_is_writer(ar))
        sound_find(sound, name);
}

// Names that editors wrote either under their own tag or as a plain string.
void io_tag_or_string(param_reader& r, const char* key, archive_string_kind kind, str_shared& v) {
    r.read_tagged_or_stringz(key, kind, v);
}
void io_tag_or_string(archive_stream& w, const char* key, archive_string_kind kind, str_shared& v) {
    // The writer has just the tagged form, so a name that was loaded from a plain string is saved
    // under its tag.
    io(w, key, io_tagged(kind, v));
}

// Counted arrays of records: each element is read into a fresh record and appended.
template <class T, class F>
void io_records(param_reader& r, const char* key, const char*, u_vector<T>& list, F&& element) {
    // The elements are appended and nothing here empties the list, so loading twice into the same
    // block would keep the earlier records ahead of the new ones. The format parameter is unnamed
    // because reading goes by record_format.
    r.read_array(key, record_format, [&](param_reader& e, uint32_t) {
        T rec;
        element(e, rec);
        list.push_back(std::move(rec));
    });
}
template <class T, class F>
void io_records(archive_stream& w, const char* key, const char* element_format, u_vector<T>& list,
                F&& element) {
    // The count is a local, so io_array cannot change the size of the list being saved. Each
    // element is handed over by reference, not copied into a fresh record as on reading.
    uint32_t count = list.size();
    io_array(w, 0, key, element_format, count, [&](archive_stream& e, uint32_t i) {
        element(e, list[i]);
        return !e.failed();
    });
}

// Shared by the list in io_player_params and by health_set::load, so a change of key or order here
// alters both.
template <class Ar> void io_health_set(Ar& ar, health_set& h) {
    io(ar, "threshold", h.threshold);
    io(ar, "restore_rate", h.restore_rate);
    io_tag_or_string(ar, "track", archive_string_kind::camera_track, h.track);
    io_tag_or_string(ar, "particles_top", archive_string_kind::particles, h.particles_top);
    io_tag_or_string(ar, "particles_right", archive_string_kind::particles, h.particles_right);
    io_tag_or_string(ar, "particles_bottom", archive_string_kind::particles, h.particles_bottom);
    io(ar, "particles_left", io_tagged(archive_string_kind::particles, h.particles_left));
    io(ar, "sound_health", h.sound_health);
    io(ar, "sound_hit", h.sound_hit);
}

// The factors that pass through io_fixed are held as 16-bit fixed point and stored as floats; the
// values after them, from crosshair on, are stored just as they are held.
template <class Ar> void io_balance_set(Ar& ar, balance_set& b) {
    io_fixed(ar, "health_restore", b.health_restore);
    io_fixed(ar, "health_regeneration", b.health_regeneration);
    io_fixed(ar, "loot", b.loot);
    io_fixed(ar, "loot_money", b.loot_money);
    io_fixed(ar, "hit_power", b.hit_power);
    io_fixed(ar, "wound_power", b.wound_power);
    io_fixed(ar, "monster_power", b.monster_power);
    io_fixed(ar, "bullets", b.bullets);
    io_fixed(ar, "medkit", b.medkit);
    io_fixed(ar, "filter", b.filter);
    io_fixed(ar, "mask", b.mask);
    io_fixed(ar, "discharge", b.discharge);
    io_fixed(ar, "weapon_price", b.weapon_price);
    io_fixed(ar, "weapon_cost", b.weapon_cost);
    io_fixed(ar, "ammo_price", b.ammo_price);
    io_fixed(ar, "ammo_cost", b.ammo_cost);
    io_fixed(ar, "friendly_fire_damage", b.friendly_fire_damage);
    // The one factor here with a floor above zero: a record that says 0 is taken as 0.01 before it
    // becomes fixed point.
    io_fixed(ar, "hit_apply_speed", b.hit_apply_speed, 0.01f);
    io(ar, "crosshair", b.crosshair);
    io(ar, "gasmask_remove_on_death", b.gasmask_remove_on_death);
    io(ar, "ammo_cost_mod", b.ammo_cost_mod);
    io(ar, "filters_cost_mod", b.filters_cost_mod);
    io(ar, "vorlan_mode", b.vorlan_mode);
    io(ar, "ammo_from_weapon", b.ammo_from_weapon);
    io(ar, "change_filter_on_end", b.change_filter_on_end);
}

// Limits are applied only to a value that was just read. A missing key keeps the field's present
// value unchecked, and a save writes the fields as they stand.
template <class Ar> void io_vision(Ar& ar, player_vision& v) {
    const bool reading = !io_is_writer(ar);
    // A record's 5000 becomes 1000, and its 2 becomes 10; NaN also becomes 10, by the rule of
    // clamped.
    if (io(ar, "player_vision_range", v.range) && reading) v.range = clamped(v.range, 10.0f, 1000.0f);
    if (io(ar, "player_vision_bwd_range", v.bwd_range) && reading)
        v.bwd_range = clamped(v.bwd_range, 5.0f, 10.0f);
    // The bounds are compared after io_angle has done its work, so min_fov and max_fov must be in
    // the unit the field is held in, not the one the record uses.
    if (io(ar, "player_vision_fov", io_angle(v.fov)) && reading)
        v.fov = clamped(v.fov, player_vision::min_fov, player_vision::max_fov);
    // There is only an upper limit: 800 becomes 500, and 0 stays 0.
    if (io(ar, "player_vision_min_update_time", v.min_update_time) && reading && v.min_update_time > 500)
        v.min_update_time = 500;
    io(ar, "player_vision_luminocity_fac", v.luminocity_fac);
    io(ar, "player_vision_luminocity_factor", v.luminocity_factor);
    io(ar, "player_vision_velocity_fac", v.velocity_fac);
    io(ar, "player_vision_decrease_value", v.decrease_value);
    io(ar, "player_vision_min_lum_threshold", v.min_lum_threshold);
    io(ar, "player_vision_min_threshold", v.min_threshold);
    io(ar, "player_vision_threat_threshold", v.threat_threshold);
    io(ar, "player_vision_light_alert_threshold", v.light_alert_threshold);
    io(ar, "player_vision_vis_threshold", v.vis_threshold);
    io(ar, "player_vision_lum_min_distance", v.lum_min_distance);
    io(ar, "player_vision_surv_threat_threshold", v.surv_threat_threshold);
    io(ar, "player_vision_surv_light_alert_threshold", v.surv_light_alert_threshold);
    io(ar, "player_vision_surv_vis_threshold", v.surv_vis_threshold);
    io(ar, "player_vision_surv_lum_min_distance", v.surv_lum_min_distance);
}

// The money kind was once stored as its name; readers of old data take the name's CRC-32.
template <class Ar> void io_money_kind(Ar& ar, uint32_t& kind, uint16_t version) {
    // A writer takes this branch whatever the version, so the name form is read but never written.
    if (io_is_writer(ar) || version >= player_class_params::money_kind_version) {
        io(ar, "sdata_money", kind);
        return;
    }
    str_shared name;
    // An empty name becomes 0xFFFFFFFF rather than a checksum. If the name can't be read, kind
    // keeps the value it had.
    if (io(ar, "sdata_money", name)) kind = name.empty() ? 0xFFFFFFFFu : crc32(name.c_str(), name.length());
}

// A HUD object's visual record, read from its section or written into the writer itself.
inline void io_hud_record(param_reader& r, hud_block& b) {
    // The visual comes before the description here and in the writer's overload below; the two
    // have to be changed together.
    hud_visual_params::load(b.visual, r);
    hud_description_section::load_desc(b.description, r);
}
inline void io_hud_record(archive_io_section& s, hud_block& b) {
    // A section that tests false is skipped, as the lines below dereference it.
    if (!s) return;
    b.visual.save(*s);
    b.description.save(*s);
}
// The digital timer's record: its visual, the arms' locator it hangs on, how it sits in the view,
// its face and its glow.
inline void io_timer_record(param_reader& r, player_hud_params& p, uint16_t version) {
    // The locator sits between the visual and the description, in the same sequence as the
    // writer's overload. The version goes only to the display and light loaders, which are the
    // parts given a chance to read older layouts.
    hud_visual_params::load(p.hud.visual, r);
    io(r, "attach_hud_loc", io_tagged(archive_string_kind::locator_str, p.attach_hud_loc));
    hud_description_section::load_desc(p.hud.description, r);
    timer_display_params::load(p.display, r, version);
    timer_light_params::load(p.light, r, version);
}
// The version is left unnamed because saving does not depend on it.
inline void io_timer_record(archive_io_section& s, player_hud_params& p, uint16_t) {
    if (!s) return;
    p.hud.visual.save(*s);
    io(*s, "attach_hud_loc", io_tagged(archive_string_kind::locator_str, p.attach_hud_loc));
    p.hud.description.save(*s);
    p.display.save(*s);
    p.light.save(*s);
}

// The analogue timer's record: as the digital one's with the dial for a face.
inline void io_timer_ulmar_record(param_reader& r, player_hud_params& p, uint16_t version) {
    hud_visual_params::load(p.hud.visual, r);
    io(r, "attach_hud_loc", io_tagged(archive_string_kind::locator_str, p.attach_hud_loc));
    hud_description_section::load_desc(p.hud.description, r);
    // The dial takes the place of the display, so p.display is not filled from this record and
    // keeps what it held.
    timer_dial_params::load(p.dial, r, version);
    timer_light_params::load(p.light, r, version);
}
inline void io_timer_ulmar_record(archive_io_section& s, player_hud_params& p, uint16_t) {
    if (!s) return;
    p.hud.visual.save(*s);
    io(*s, "attach_hud_loc", io_tagged(archive_string_kind::locator_str, p.attach_hud_loc));
    p.hud.description.save(*s);
    p.dial.save(*s);
    p.light.save(*s);
}

// The player's own values after the human layer's, in their stored order.
template <class Ar>
void io_player_params(Ar& ar, player_class_params& p, uint16_t version, const char* element_format) {
    {
        // The arms' visual: its model and motions, then how it sits and moves in the view.
        auto arms = io_section(ar, 0, "arms_params");
        // The places in p.hud are fixed: 0 for the arms, 1 for the digital timer, 2 for the
        // analogue one. The arms use only the hud part of their entry, with no locator, face or
        // light.
        io_hud_record(arms, p.hud[0].hud);
        auto timer = io_section(ar, 0, "timer_params");
        io_timer_record(timer, p.hud[1], version);
        auto timer_ulmar = io_section(ar, 0, "timer_ulmar_params");
        io_timer_ulmar_record(timer_ulmar, p.hud[2], version);
    }
    io(ar, "lean_angle", io_angle(p.lean_angle));
    io(ar, "lean_speed", io_angle(p.lean_speed));
    io(ar, "rot_speed", p.rot_speed);
    io(ar, "min_contact_speed", p.min_contact_speed);
    io(ar, "min_stamina_for_jump", p.min_stamina_for_jump);
    io(ar, "landing_time1", p.landing_time1);
    io(ar, "landing_time2", p.landing_time2);
    io(ar, "jump_time", p.jump_time);
    io(ar, "jump_ground_time", p.jump_ground_time);
    io(ar, "fall_time", p.fall_time);
    {
        // Held at its constant whatever the record says.
        float convergence = p.default_convergerence;
        // On a load the value goes into the local and is dropped, though its key is still taken in
        // its turn. On a save the block's own value is written.
        io(ar, "default_convergerence", convergence);
    }
    io(ar, "disp_base", io_angle(p.disp_base));
    io(ar, "disp_aim", io_angle(p.disp_aim));
    io(ar, "disp_vel_factor", p.disp_vel_factor);
    io(ar, "disp_accel_factor", p.disp_accel_factor);
    io(ar, "disp_crouch_factor", p.disp_crouch_factor);
    io(ar, "disp_crouch_no_acc_factor", p.disp_crouch_no_acc_factor);
    {
        auto anim = io_section(ar, 0, "actor_animation_params");
        io(anim, "fwd_l_strafe_yaw", io_angle(p.fwd_l_strafe_yaw));
        io(anim, "back_l_strafe_yaw", io_angle(p.back_l_strafe_yaw));
        io(anim, "fwd_r_strafe_yaw", io_angle(p.fwd_r_strafe_yaw));
        io(anim, "back_r_strafe_yaw", io_angle(p.back_r_strafe_yaw));
        io(anim, "l_strafe_yaw", io_angle(p.l_strafe_yaw));
        io(anim, "r_strafe_yaw", io_angle(p.r_strafe_yaw));
    }
    io(ar, "feel_distance", p.feel_distance);
    io(ar, "feel_angle", p.feel_angle);
    io(ar, "feel_friend_distance", p.feel_friend_distance);
    io(ar, "feel_enemy_distance", p.feel_enemy_distance);
    io(ar, "rangefinder_coef", p.rangefinder_coef);
    io(ar, "k_knife_delay", p.k_knife_delay);
    io(ar, "health_restore_pending", p.health_restore_pending);
    io(ar, "health_restore_pending_medkit", p.health_restore_pending_medkit);
    io(ar, "health_critical", p.health_critical);
    // The sets arrive in the record's order and are not yet fit for find_health_set;
    // cplayer::load_class_params sorts them once everything is read. A block that was loaded and
    // then saved therefore writes them in sorted order.
    io_records(ar, "health_sets", element_format, p.health_sets,
               [](auto& e, health_set& h) { io_health_set(e, h); });
    io(ar, "slowmo_after_death_restore", p.slowmo_after_death_restore);
    io_track(ar, "slowmo_camera_track", p.slowmo_camera_track);
    io_track(ar, "sprint_camera_track", p.sprint_camera_track);
    io(ar, "sprint_camera_track_accrue", p.sprint_camera_track_accrue);
    io(ar, "sprint_camera_track_falloff", p.sprint_camera_track_falloff);
    io_track(ar, "crouch_camera_track", p.crouch_camera_track);
    io_track(ar, "ladder_camera_track", p.ladder_camera_track);
    io(ar, "stamina_inc_on_sprint", p.stamina_inc_on_sprint);
    io(ar, "stamina_inc_on_walk", p.stamina_inc_on_walk);
    io(ar, "stamina_inc_on_run", p.stamina_inc_on_run);
    io(ar, "stamina_inc_on_stay", p.stamina_inc_on_stay);
    io(ar, "stamina_dec_on_sprint", p.stamina_dec_on_sprint);
    io(ar, "min_stamina_for_sprint", p.min_stamina_for_sprint);
    io(ar, "walk_accel", p.walk_accel);
    io(ar, "run_coef", p.run_coef);
    io(ar, "run_back_coef", p.run_back_coef);
    io(ar, "walk_back_coef", p.walk_back_coef);
    io(ar, "crouch_coef", p.crouch_coef);
    io(ar, "climb_coef", p.climb_coef);
    io(ar, "sprint_koef", p.sprint_koef);
    io(ar, "evade_koef", p.evade_koef);
    io(ar, "joy_walk_threshold", p.joy_walk_threshold);
    io(ar, "walk_strafe_coef", p.walk_strafe_coef);
    io(ar, "run_strafe_coef", p.run_strafe_coef);
    io(ar, "lightmeter_coeff", p.lightmeter_coeff);
    io(ar, "green_border", p.green_border);
    io(ar, "yellow_border", p.yellow_border);
    io(ar, "red_border", p.red_border);
    io(ar, "slowmo_health", p.slowmo_health);
    io(ar, "slowmo_speed", p.slowmo_speed);
    io(ar, "slowmo_min", p.slowmo_min);
    io(ar, "centering_factor", p.centering_factor);
    io(ar, "centering_epsilon", p.centering_epsilon);
    io(ar, "centering_epsilon_accuracy", p.centering_epsilon_accuracy);
    io_sound(ar, "snd_heartbeat", p.snd_heartbeat);
    io_sound(ar, "snd_breathe_00", p.snd_breathe_00);
    io_sound(ar, "snd_breathe_00_33", p.snd_breathe_00_33);
    io_sound(ar, "snd_breathe_33_66", p.snd_breathe_33_66);
    io_sound(ar, "snd_breathe_66_99", p.snd_breathe_66_99);
    io_sound(ar, "snd_border_33_00", p.snd_border_33_00);
    io_sound(ar, "snd_border_66_33", p.snd_border_66_33);
    io_sound(ar, "snd_bullet_fly_by", p.snd_bullet_fly_by);
    io_track(ar, "suffocation_track", p.suffocation_track);
    io(ar, "jump_end_track_min_speed", p.jump_end_track_min_speed);
    io(ar, "jump_end_track_max_speed", p.jump_end_track_max_speed);
    io(ar, "jump_idle_track_falloff", p.jump_idle_track_falloff);
    io_track(ar, "jump_in_track", p.jump_in_track);
    io_track(ar, "jump_idle_track", p.jump_idle_track);
    io_track(ar, "jump_out_track", p.jump_out_track);
    io_track(ar, "jump_end_track", p.jump_end_track);
    io_track(ar, "fall_in_track", p.fall_in_track);
    // Besides the two timer records, this is the only value here whose reading depends on the
    // version.
    io_money_kind(ar, p.sdata_money, version);
    io(ar, "timeout_grenade_friend", p.timeout_grenade_friend);
    io(ar, "timeout_grenade_enemy", p.timeout_grenade_enemy);
    io(ar, "hud_blood_time", p.hud_blood_time);
    io(ar, "fire_luminocity_time", p.fire_luminocity_time);
    io(ar, "fire_luminocity_level", p.fire_luminocity_level);
    io(ar, "movement_acceleration", p.movement_acceleration);
    io(ar, "movement_brake", p.movement_brake);
    io(ar, "footstep_track_blend", p.footstep_track_blend);
    io_track(ar, "track_sprint_step_left", p.track_sprint_step_left);
    io_track(ar, "track_sprint_step_right", p.track_sprint_step_right);
    io_track(ar, "track_usual_step_left", p.track_usual_step_left);
    io_track(ar, "track_usual_step_right", p.track_usual_step_right);
    io_track(ar, "track_sit_step_left", p.track_sit_step_left);
    io_track(ar, "track_sit_step_right", p.track_sit_step_right);
    io_track(ar, "track_walk_step_left", p.track_walk_step_left);
    io_track(ar, "track_walk_step_right", p.track_walk_step_right);
    io(ar, "mp_assist_reduce", p.mp_assist_reduce);
    io(ar, "melee_auto_aim_dist", p.melee_auto_aim_dist);
    io(ar, "melee_auto_aim_ang_dot", p.melee_auto_aim_ang_dot);
    io(ar, "ladder_link_angle", io_angle(p.ladder_link_angle));
    io(ar, "ladder_face_angle", io_angle(p.ladder_face_angle));
    io(ar, "monster_probability_hit", p.monster_probability_hit);
    io(ar, "bullet_probability_hit", p.bullet_probability_hit);
    io(ar, "boost_threshold", p.boost_threshold);
    io_records(ar, "balance_set", element_format, p.balance_sets,
               [](auto& e, balance_set& b) { io_balance_set(e, b); });
    // Read by the same function as the list before it, but a load makes only balance_sets the
    // active list.
    io_records(ar, "balance_set_xbox", element_format, p.balance_sets_xbox,
               [](auto& e, balance_set& b) { io_balance_set(e, b); });
    io(ar, "npc_wounded_critical_timeout", p.npc_wounded_critical_timeout);
    // A stored 0 becomes 1 on reading. io_player_state puts the same floor of 1 under this value
    // when it sets the spawn protection.
    if (io(ar, "after_load_damage_restore_timeout", p.after_load_damage_restore_timeout) &&
        !io_is_writer(ar) && p.after_load_damage_restore_timeout == 0)
        p.after_load_damage_restore_timeout = 1;
    io(ar, "sprint_crit_cooldown", p.sprint_crit_cooldown);
    io(ar, "jump_power_reduce", p.jump_power_reduce);
    io(ar, "jump_power_min", p.jump_power_min);
    io(ar, "jump_power_weak", p.jump_power_weak);
    io(ar, "jump_power_restore", p.jump_power_restore);
    io_sound(ar, "snd_tired_for_jump", p.snd_tired_for_jump);
    // The vision keys sit directly in the player's record, not in a section of their own, which is
    // why each one carries the player_vision prefix.
    io_vision(ar, p.vision);
    io(ar, "ghost_max_time", p.ghost_max_time);
    io(ar, "ghost_strict_time", p.ghost_strict_time);
    io(ar, "ghost_danger_time", p.ghost_danger_time);
}

} // namespace

// Turns a factor into 16-bit fixed point. Zero, negative values and NaN give 0, and anything too
// large is held at 65535, since converting a float beyond the range of uint16_t is undefined.
uint16_t balance_fixed(float v) {
    if (!(v > 0.0f)) return 0;
    // The cast below truncates, so a product that float rounding left just under a whole number
    // would lose a unit. With the small addition, 24.9999 becomes 25.0009 and is stored as 25,
    // which lets a factor survive being saved and loaded again.
    const float stored = v * float(balance_fixed_one) + 0.001f;
    return stored >= 65535.0f ? uint16_t(65535) : uint16_t(stored);
}

void health_set::load(param_reader& r, health_set& h) {
    io_health_set(r, h);
}

void player_vision::load(param_reader& r) {
    io_vision(r, *this);
}

// Expects thresholds in falling order; each set covers health from the next set's threshold up to,
// but not including, its own. With 1.0, 0.5 and 0.2, health 0.3 gives the second set and 0.5 the
// first. The last set reaches down to 0. Health at or above the top threshold, negative health and
// an empty list give null, so callers must check. The pointer leads into health_sets and lasts
// only while that list is unchanged.
const health_set* player_class_params::find_health_set(float health) const {
    const uint32_t n = health_sets.size();
    for (uint32_t i = 1; i <= n; ++i) {
        const float upper = health_sets[i - 1].threshold;
        const float lower = i < n ? health_sets[i].threshold : 0.0f;
        if (lower <= health && health < upper) return &health_sets[i - 1];
    }
    return nullptr;
}

const balance_set* player_class_params::balance_for(uint32_t difficulty) const {
    // Null before a load has set the active list. The check for an empty list also keeps n - 1
    // below from wrapping round to a huge index.
    if (!active_balance_sets || active_balance_sets->size() == 0) return nullptr;
    // A difficulty from the network is not bounded: past 5 or past the array it takes the last.
    const uint32_t n = active_balance_sets->size();
    // With three sets, difficulty 1 takes index 1, while 7 is first cut to 5 and then takes index
    // 2, the last.
    const uint32_t d = difficulty < 5u ? difficulty : 5u;
    return &(*active_balance_sets)[d < n ? d : n - 1];
}

void player_class_params::load_block(player_class_params& b, param_reader& r, uint16_t version) {
    cplayer_actor::load_class_params(b, r, version);
}

void cplayer::load_class_params(player_class_params& b, param_reader& r, uint16_t data_version) {
    // The human layer's values come first in the record, and save_class_params keeps the same
    // sequence.
    npc_static_params::load_block(b, r, data_version);
    io_player_params(r, b, data_version, record_format);
    // What follows holds whether or not the record was read to its end.
    b.default_convergerence = player_class_params::default_convergerence_value;
    // find_health_set needs this falling order. A shell sort does not keep equal elements in
    // place, so of two sets with the same threshold either may come last; the earlier one then
    // covers an empty range and is never found.
    shell_sort(b.health_sets.data(), b.health_sets.size(),
               [](const health_set& a, const health_set& c) { return a.threshold > c.threshold; });
    // Each list gets one default set when the data has none, so balance_for has an entry to return
    // after a load.
    if (b.balance_sets.size() == 0) b.balance_sets.emplace_back();
    if (b.balance_sets_xbox.size() == 0) b.balance_sets_xbox.emplace_back();
    // Points at a member of this same block. A plain memberwise copy of the block would still
    // point into the original, so the pointer has to be set again for the copy.
    b.active_balance_sets = &b.balance_sets;
    // Strict is raised before max is compared with it. Danger 5, strict 3 and max 4 end as 5, 5
    // and 5; in the other order max would stay at 4, below strict. The result always has danger <=
    // strict <= max.
    if (b.ghost_strict_time < b.ghost_danger_time) b.ghost_strict_time = b.ghost_danger_time;
    if (b.ghost_max_time < b.ghost_strict_time) b.ghost_max_time = b.ghost_strict_time;
}

bool cplayer::save_class_params(const player_class_params& b, archive_stream& w, const char* element_format) {
    // A reading stream is refused before the const_cast below, because the shared functions would
    // otherwise fill the caller's const block from it.
    if (!w.is_writer()) return false;
    // The writer only reads the block; the shared io path takes it as its reader would.
    player_class_params& p = const_cast<player_class_params&>(b);
    npc_static_params::save_block(p, w);
    // The version has no effect on what is written: the money kind is always saved as a number and
    // the timer writers ignore it. A null element_format falls back to the "rec_%04d" names.
    io_player_params(w, p, player_class_params::money_kind_version,
                     element_format ? element_format : record_format);
    // The results of the single writes are not looked at along the way, so this is where a failure
    // anywhere in the record is reported.
    return !w.failed();
}
