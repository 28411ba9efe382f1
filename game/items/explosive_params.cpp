/*
 * Reads the blast, class and dynamite-family records key by key through a param_reader, and writes
 * the blast back to an archive. The blast goes through one template for both directions, with its
 * corrections made only while reading. The family's loaders nest: the remote charge's calls the
 * sticky charge's, which runs the dynamite's base load before adding its own keys. The dynamite's
 * load takes the class values first and the blast near its end. Reads follow the order of the keys
 * in the record, so adding or moving one here changes the format the content must have.
 */
#include "game/items/explosive_params.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

#include "core/archive/archive_stream.h"
#include "core/log/log.h"
#include "game/level/game_mtl_library.h"
#include "game/object/param_reader.h"
#include "game/session/camera/camera_manager.h"

namespace {

bool explosive_read_color(param_reader& r, const char* key, vec4f& v) {
    return r.read_block(key, [&](archive_stream& a) { return a.read_color_vec4f(0, key, v); });
}

// The angles go through a local first, so v keeps its default when the block cannot be read.
// Pitch, yaw and roll land in the vector's first, second and third component.
bool explosive_read_angles(param_reader& r, const char* key, vec3f& v) {
    ang3f a{0, 0, 0};
    if (!r.read_block(key, [&](archive_stream& s) { return s.read_ang3f(0, key, a); })) return false;
    v = {a.pitch, a.yaw, a.roll};
    return true;
}

bool explosive_read_sound(param_reader& r, const char* key, str_shared& v) {
    return r.read_tagged_string(key, archive_string_kind::sound, v);
}

bool explosive_read_particles(param_reader& r, const char* key, str_shared& v) {
    return r.read_tagged_string(key, archive_string_kind::particles, v);
}

// Camera tracks are loaded while the class is read, so the first throw does not wait for one.
bool explosive_read_track(param_reader& r, const char* key, str_shared& v) {
    // A failed read returns before the precache, so a default left in v is not loaded. An empty
    // name still counts as a successful read; there is just no track to load.
    if (!r.read_tagged_string(key, archive_string_kind::camera_track, v)) return false;
    if (!v.empty()) camera_manager::precache_track(v);
    return true;
}

} // namespace

namespace {

// The blast's fields once, for the class loader and the content writer; what a read value must
// hold is applied after it is read, and a writer stores the values as they are.
template <class A> void io_explosive(A& ar, explosive_params& p, const char* record) {
    // Every statement below that corrects p directly sits behind this flag, which is what lets
    // save pass in a const object.
    const bool reading = !io_is_writer(ar);
    io(ar, "blast_radius_min", p.blast_radius_min);
    io(ar, "blast_radius_max", p.blast_radius_max);
    io(ar, "blast_hit_min", p.blast_hit_min);
    io(ar, "blast_hit_max", p.blast_hit_max);
    // A maximum below the minimum is raised to it: 50 and 30 become 50 and 50. The negated
    // comparison also catches a NaN maximum, which a plain "less than" would let through.
    if (reading && !(p.blast_hit_max >= p.blast_hit_min)) p.blast_hit_max = p.blast_hit_min;
    io(ar, "blast_up_throw_factor", p.blast_up_throw_factor);
    io(ar, "blast_hit_impulse_factor", p.blast_hit_impulse_factor);
    io(ar, "blast_hit_type", p.blast_hit_type);
    io(ar, "blast_raycast_type", p.blast_raycast_type);
    io(ar, "delay", p.delay);
    io(ar, "flame_time", p.flame_time);
    io(ar, "flame_interval", p.flame_interval);
    if (reading) {
        // The floor has to come before blast_count() and the duration below, since both divide by
        // the interval and the data may hold 0.
        if (p.flame_interval < explosive_params::min_flame_interval)
            p.flame_interval = explosive_params::min_flame_interval;
        // One blast per interval: a flame time from the data could queue thousands of them.
        if (p.blast_count() > explosive_params::max_blasts) {
            // Logged before the cut, so the line shows the flame time and the blast count that the
            // data asked for.
            log_printf("# %s: \"flame_time\" %u gives %u blasts, cut to %u", record, p.flame_time,
                       p.blast_count(), explosive_params::max_blasts);
            // With an interval of 256 this gives 16384 ms, and blast_count() then returns 16383 /
            // 256 + 1 = 64, exactly the cap. The product cannot overflow, because it is smaller
            // than the flame time it replaces.
            p.flame_time = p.flame_interval * explosive_params::max_blasts;
        }
    }
    io(ar, "frags_num", p.frags_num);
    io(ar, "frags_radius", p.frags_radius);
    io(ar, "frag_hit", p.frag_hit);
    io(ar, "frag_hit_impulse", p.frag_hit_impulse);
    io(ar, "frag_speed", p.frag_speed);
    // The choice is made by type at compile time, not by the reading flag: the branch not taken is
    // never instantiated, so each archive type needs only its own section calls. The fragments'
    // ammunition sits in a nested section at this point of the key order.
    if constexpr (std::is_same_v<A, param_reader>) {
        param_reader ammo = ar.section("frag_ammo");
        p.frag_ammo.load(ammo, g_game_mtl_library);
    } else {
        ar.write_section(0, "frag_ammo");
        p.frag_ammo.save(ar, g_game_mtl_library);
    }
    io(ar, "hit_frag", p.hit_frag);
    io(ar, "light_color", io_color(p.light_color));
    io(ar, "light_range", p.light_range);
    io(ar, "light_time_max", p.light_time_max);
    io(ar, "explode_duration_max", p.explode_duration_max);
    if (reading) {
        // The end comes after the last blast.
        const uint64_t cover = uint64_t(p.flame_interval) * (p.flame_time / p.flame_interval + 1);
        // A duration that is too short is lengthened, a longer one is kept. A flame time of 1000
        // with interval 256 gives four blasts, at 0, 256, 512 and 768 ms, and a cover of 256 * (3
        // + 1) = 1024. The sum is done in 64 bits because a huge interval can pass the 32-bit
        // range; it is then held at the largest uint32_t.
        if (p.explode_duration_max < cover)
            p.explode_duration_max = cover > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(cover);
    }
}

} // namespace

// The record's name is passed along only for the log line about a cut flame time.
void explosive_params::load(param_reader& r) {
    io_explosive(r, *this, r.record());
}

// The const_cast exists because the shared template takes a mutable reference. The empty record
// name is never printed, as the log line belongs to reading.
void explosive_params::save(archive_stream& w) const {
    io_explosive(w, const_cast<explosive_params&>(*this), "");
}

// Results of the single reads are not checked: a key that fails leaves its member at the default
// from the header.
void explosive_class_params::load(param_reader& r) {
    r.read_u32("sound_explode_ai_type", sound_explode_ai_type);
    r.read_tagged_string("coloranim", archive_string_kind::ref_coloranim, coloranim);
    r.read_tagged_string("water_coloranim", archive_string_kind::ref_coloranim, water_coloranim);
    r.read_bool("hide_on_explosion", hide_on_explosion);
    r.read_fp32("light_deviation", light_deviation);
    r.read_fp32("wallmark_size", wallmark_size);
    explosive_read_sound(r, "sound_explode", sound_explode);
    explosive_read_sound(r, "sound_explode_echo", sound_explode_echo);
    explosive_read_sound(r, "water_sound", water_sound);
    explosive_read_sound(r, "water_surface_sound", water_surface_sound);
    explosive_read_particles(r, "explode_particles", explode_particles);
    explosive_read_particles(r, "water_particles", water_particles);
    explosive_read_particles(r, "water_surface_particles", water_surface_particles);
    r.read_u16("light_type_explosive", light_type_explosive);
    r.read_bool("mul_by_ao", mul_by_ao);
    r.read_fp32("dangerous_radius_coef", dangerous_radius_coef);
}

// Fills everything but hud_desc, which load_hud_desc reads later from the end of the record.
void dynamite_section::load(dynamite_section& s, param_reader& r, uint16_t version) {
    (void)version;
    s.explosive_class.load(r);
    r.read_stringz("anim_prepare_attack", s.anim_prepare_attack);
    r.read_stringz("anim_attack_idle", s.anim_attack_idle);
    r.read_stringz("anim_attack_0", s.anim_attack_0);
    r.read_stringz("anim_attack_1", s.anim_attack_1);
    r.read_stringz("anim_fast_attack", s.anim_fast_attack);
    explosive_read_sound(r, "snd_attack_0", s.snd_attack_0);
    explosive_read_sound(r, "snd_attack_1", s.snd_attack_1);
    explosive_read_sound(r, "snd_prepare_attack", s.snd_prepare_attack);
    explosive_read_sound(r, "snd_burn", s.snd_burn);
    r.read_stringz("event_lighter_sparks", s.event_lighter_sparks);
    r.read_stringz("event_lighter_start", s.event_lighter_start);
    r.read_stringz("event_lighter_end", s.event_lighter_end);
    r.read_stringz("event_fire", s.event_fire);
    r.read_stringz("event_throw", s.event_throw);
    explosive_read_particles(r, "burn_particles", s.burn_particles);
    explosive_read_particles(r, "burn_particles_constr", s.burn_particles_constr);
    r.read_tagged_string("burn_color_anim", archive_string_kind::ref_coloranim, s.burn_color_anim);
    r.read_fp32("burn_light_radius", s.burn_light_radius);
    r.read_fp32("burn_light_brightness", s.burn_light_brightness);
    explosive_read_color(r, "burn_light_color", s.burn_light_color);
    r.read_tagged_string("burn_light_bone", archive_string_kind::bone_str, s.burn_light_bone);
    r.read_bool("burn_light_shadow", s.burn_light_shadow);
    r.read_bool("need_rnd_frags", s.need_rnd_frags);
    r.read_bool("use_player_throw_pos", s.use_player_throw_pos);
    r.read_vec3f("key_top_point", s.key_top_point);
    r.read_vec3f("key_bottom_point", s.key_bottom_point);
    // Keys count throws from 1 and the arrays from 0, so "throw3_orient" goes to index 2.
    // Orientation and angular velocity have three entries, velocity has two; code indexing them by
    // throw must respect the shorter array.
    explosive_read_angles(r, "throw1_orient", s.throw_orient[0]);
    explosive_read_angles(r, "throw2_orient", s.throw_orient[1]);
    explosive_read_angles(r, "throw3_orient", s.throw_orient[2]);
    r.read_fp32("throw1_velocity", s.throw_velocity[0]);
    r.read_fp32("throw2_velocity", s.throw_velocity[1]);
    r.read_vec3f("throw1_ang_vel", s.throw_ang_vel[0]);
    r.read_vec3f("throw2_ang_vel", s.throw_ang_vel[1]);
    r.read_vec3f("throw3_ang_vel", s.throw_ang_vel[2]);
    r.read_fp32("explode_prob", s.explode_prob);
    r.read_fp32("explode_min_dist", s.explode_min_dist);
    // Cleared first, so loading into a section that was already filled replaces its sets and does
    // not append to them.
    s.dir_sets.clear();
    r.read_array("explosion_dir_sets", "rec_%04d", [&s](param_reader& e, uint32_t) {
        // A fresh set for each element: a name that cannot be read stays empty and does not carry
        // over from the element before.
        explosion_dir_set d;
        explosive_read_particles(e, "particles_ground", d.ground);
        explosive_read_particles(e, "particles_ground_gm", d.ground_gm);
        explosive_read_particles(e, "particles_water", d.water);
        explosive_read_particles(e, "particles_water_gm", d.water_gm);
        // Elements past 65535 are still read but dropped, so the count always fits 16 bits.
        if (s.dir_sets.size() < 0xFFFFu) s.dir_sets.push_back(static_cast<explosion_dir_set&&>(d));
    });
    // After this the list holds at least one set, if only one with four empty names, so picking an
    // entry never meets an empty list.
    if (s.dir_sets.empty()) {
        log_printf("#!explosion dir is empty.");
        s.dir_sets.push_back(explosion_dir_set());
    }
    r.read_bool("explosion_dir_addpos", s.explosion_dir_addpos);
    r.read_u32("explosion_particles_cooldown", s.explosion_particles_cooldown);
    r.read_fp32("dist_exp_particles", s.dist_exp_particles);
    r.read_u32("dist_exp_particles_msec", s.dist_exp_particles_msec);
    r.read_bool("bound_particles", s.bound_particles);
    r.read_bool("collision_exp", s.collision_exp);
    r.read_bool("water_collision_exp", s.water_collision_exp);
    r.read_bool("can_burn", s.can_burn);
    explosive_read_track(r, "track_throw0", s.track_throw0);
    explosive_read_track(r, "track_explosion", s.track_explosion);
    r.read_fp32("track_explosion_dist", s.track_explosion_dist);
    r.read_fp32("track_explosion_target", s.track_explosion_target);
    r.read_bool("track_explosion_single_inst", s.track_explosion_single_inst);
    // The blast's limits are applied inside this call, so s.explosive already holds corrected
    // values when it returns.
    s.explosive.load(r);
    r.read_u32("snd_fly_ai_type", s.snd_fly_ai_type);
    r.read_tagged_string("motion_5m", archive_string_kind::animation_str, s.motion_5m);
    r.read_tagged_string("motion_5m_up", archive_string_kind::animation_str, s.motion_5m_up);
    r.read_fp32("motion_up", s.motion_up);
    r.read_fp32("obstacle_test_dist", s.obstacle_test_dist);
    r.read_fp32("ff_power", s.ff_power);
    r.read_fp32("ff_velocity", s.ff_velocity);
    r.read_u32("ff_lifetime", s.ff_lifetime);
}

namespace {
// Reads one effect whose keys differ only in prefix and suffix. With "burn" and "_hud", the middle
// part "light_radius" becomes "burn_light_radius_hud"; with "lighter" and an empty suffix it
// becomes "lighter_light_radius".
void read_hud_effect(param_reader& r, const char* prefix, const char* suffix, dynamite_hud_desc::effect& e) {
    char key[64];
    // Each call overwrites the one shared buffer, so a key is valid only until the next k(); do
    // not build two keys in one statement or keep the pointer.
    auto k = [&](const char* mid) {
        std::snprintf(key, sizeof key, "%s_%s%s", prefix, mid, suffix);
        return key;
    };
    r.read_tagged_string(k("bone"), archive_string_kind::bone_str, e.bone);
    explosive_read_particles(r, k("particles"), e.particles);
    explosive_read_particles(r, k("particles_constr"), e.particles_constr);
    r.read_tagged_string(k("color_anim"), archive_string_kind::ref_coloranim, e.color_anim);
    r.read_fp32(k("light_radius"), e.light_radius);
    r.read_fp32(k("light_brightness"), e.light_brightness);
    explosive_read_color(r, k("light_color"), e.light_color);
    r.read_vec3f(k("light_offset"), e.light_offset);
    r.read_bool(k("light_shadow"), e.light_shadow);
}
} // namespace

void dynamite_hud_desc::load(dynamite_hud_desc& d, param_reader& r) {
    // Starts from defaults, so nothing of an earlier load survives a record that ends early.
    d = dynamite_hud_desc();
    read_hud_effect(r, "lighter", "", d.lighter);
    // Sampled right after the lighter's keys: a record that breaks off later still counts as
    // loaded, with defaults for the rest.
    d.loaded = r.ok();
    read_hud_effect(r, "burn", "_hud", d.burn);
    r.read_tagged_string("bone_grenade", archive_string_kind::bone_str, d.bone_grenade);
    explosive_read_track(r, "track_throw0", d.track_throw0);
    explosive_read_track(r, "track_throw1", d.track_throw1);
    explosive_read_track(r, "track_burn", d.track_burn);
    r.read_tagged_string("key_top_bone", archive_string_kind::bone_str, d.key_top_bone);
    r.read_vec3f("key_top_offset", d.key_top_offset);
    r.read_tagged_string("key_bottom_bone", archive_string_kind::bone_str, d.key_bottom_bone);
    r.read_vec3f("key_bottom_offset", d.key_bottom_offset);
}

// The dynamite's keys come first in the record, so the base load must run before the two keys
// added here.
void sticky_dynamite_section::load(sticky_dynamite_section& s, param_reader& r, uint16_t version) {
    indexed_section<220, dynamite_section>::load(s, r, version);
    r.read_stringz("anim_blank_throw", s.anim_blank_throw);
    r.read_stringz("event_blank_throw", s.event_blank_throw);
}

void c4_dynamite_section::load(c4_dynamite_section& s, param_reader& r, uint16_t version) {
    sticky_dynamite_section::load(s, r, version);
    r.read_stringz("on_explode", s.on_explode);
    r.read_stringz("anim_control_panel", s.anim_control_panel);
}
