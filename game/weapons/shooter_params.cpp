// The shooter's parameter block: one io path for the class-parameter reader and the writer, in
// file order. The archive is positional, so every key is present; keyed archives check names.
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "game/level/game_mtl_library.h"
#include "game/weapons/weapon_parts.h"
#include "urender/front/crender.h"

#include <cstdio>

namespace {

// "rpm" in the file, seconds between shots in memory; 0 or less is kept as read (no rate).
bool io_rpm(archive_stream& ar, const char* key, float& interval) {
    // Writing 0.1 s gives 600 rounds a minute, and reading 600 gives 0.1 s back. The test for
    // above 0 also keeps the division away from zero.
    float rpm = ar.is_writer() && interval > 0.0f ? 60.0f / interval : interval;
    if (!io(ar, key, rpm)) return false;
    if (!ar.is_writer()) interval = rpm > 0.0f ? 60.0f / rpm : rpm;
    return true;
}

// The same five fields are read and written in this order. On reading, the numbered variants of
// the track are then handed to precache: base "a" with count 3 gives a_0, a_1 and a_2.
bool io_attack_track(archive_stream& ar, attack_camera_track& t, void (*precache)(const char*)) {
    io(ar, "track", t.track);
    io(ar, "count", t.count);
    io(ar, "body", t.body);
    io(ar, "weapon", t.weapon);
    io(ar, "shot", t.shot);
    const char* base = t.track.c_str();
    // Writing, a missing callback or an empty track name leaves nothing to ready; that is still a
    // success unless the archive failed.
    if (ar.is_writer() || ar.failed() || !precache || !base || !*base) return !ar.failed();
    uint32_t n = t.count;
    // A count is a u32 of the file: no more variants than a block has tracks are readied.
    if (n > max_attack_tracks) {
        log_printf("# attack camera track [%s]: %u variants, only %u readied", base, n, max_attack_tracks);
        // Only the local number is cut; t.count keeps what the file said.
        n = max_attack_tracks;
    }
    char name[256];
    for (uint32_t i = 0; i < n; ++i) {
        // snprintf cuts a name that is too long at 255 characters, so the buffer cannot overflow.
        std::snprintf(name, sizeof name, "%s_%u", base, i);
        precache(name);
    }
    return true;
}

} // namespace

// Passes through each field once for both directions, so the order of the calls is the file's
// layout: moving, adding or dropping one shifts everything read after it.
bool io_shooting_params(archive_stream& ar, shooting_params& p, const game_mtl_library& materials,
                        void (*precache)(const char*)) {
    const bool w = ar.is_writer();
    io(ar, "dispersion_base", p.dispersion_base);
    io(ar, "dispersion_base_surv", p.dispersion_base_surv);
    io(ar, "dispersion_aim", p.dispersion_aim);
    io(ar, "dispersion_aim_surv", p.dispersion_aim_surv);
    io(ar, "dispersion_move_factor", p.dispersion_move_factor);
    io(ar, "disp_rot_factor", p.disp_rot_factor);
    io(ar, "dispersion_lh", p.dispersion_lh);
    io(ar, "dispersion_inc", p.dispersion_inc);
    io(ar, "dispersion_min", p.dispersion_min);
    io(ar, "dispersion_max", p.dispersion_max);
    io(ar, "dispersion_max_npc", p.dispersion_max_npc);
    io(ar, "dispersion_dec", p.dispersion_dec);
    io(ar, "bullet_start_disp", p.bullet_start_disp);
    io(ar, "min_ammo_show", p.min_ammo_show);
    io(ar, "num_shot_dispersed", p.num_shot_dispersed);
    io_rpm(ar, "rpm", p.fire_interval);
    // Each key stands at the index of its value in bullet.values, so this list and that array must
    // keep the same order.
    static const char* const blt_keys[weapon_bullet_params::value_count] = {
        "blt_power",          "blt_impulse",   "blt_power_falloff",     "blt_impulse_falloff",
        "blt_speed",          "blt_head_coef", "blt_fire_distance_min", "blt_fire_distance_max",
        "blt_fire_distance",  "blt_pierce",    "blt_tracer_scale_xy",   "blt_tracer_scale_z",
        "blt_tracer_min_dist"};
    for (uint32_t i = 0; i < weapon_bullet_params::value_count; ++i)
        io(ar, blt_keys[i], p.bullet.values[i]);
    // The material is an index in memory and a name in the file. The writer looks the name up here
    // and leaves it empty when there is no material.
    const game_mtl* m =
        w && p.bullet.material != game_mtl_none ? materials.material_at(p.bullet.material) : nullptr;
    str_shared material = m ? m->name : str_shared("");
    // The index is replaced only after a successful read; an empty name becomes game_mtl_none.
    if (io(ar, "blt_material", material) && !w)
        p.bullet.material = material.empty() ? uint16_t(game_mtl_none) : materials.find(material);
    // Stored as a number but passed through the archive as a bool, so any non-zero value is
    // written as true and read back as 1.
    bool through = p.bullet.shoot_through != 0;
    if (io(ar, "blt_shoot_through", through) && !w) p.bullet.shoot_through = through ? 1 : 0;
    if (!w) {
        p.bullet.bytes[0] = 5;
        p.bullet.bytes[1] = 0;
        p.bullet.bytes[2] = 0;
        // A block read a second time must not add its tracks to the earlier ones.
        p.attack_tracks.clear();
        p.attack_tracks.reserve(12);
    }
    // The writer passes the number of tracks it has; on reading the list was just cleared, so this
    // starts at 0.
    uint32_t count = p.attack_tracks.size();
    io_array(ar, 0, "camera_track_attack_arr", "rec_%04d", count, [&](archive_stream& e, uint32_t i) {
        // Refuses entries past the limit, whatever count the file gives. The reserve of 12 above
        // is only room made in advance, not a bound.
        if (i >= max_attack_tracks) return false;
        if (w) return io_attack_track(e, p.attack_tracks[i], precache);
        // Read into a local first, so a track that failed halfway never gets into the list.
        attack_camera_track t;
        if (!io_attack_track(e, t, precache)) return false;
        p.attack_tracks.push_back(static_cast<attack_camera_track&&>(t));
        return true;
    });
    return !ar.failed();
}

// Calls here depend on file order as well. Most results are not looked at one by one; the archive
// is asked at the end whether it failed.
bool io_shooter_params(archive_stream& ar, shooter_params& p, const game_mtl_library& materials,
                       void (*precache)(const char*)) {
    {
        // The braces end the section object's life before the keys that follow, which are read
        // from ar itself.
        archive_io_section axes = io_section(ar, 0, "axis_disp");
        if (!axes) return false;
        io(axes, "left_axis", p.left_axis);
        io(axes, "up_axis", p.up_axis);
        io(axes, "right_axis", p.right_axis);
        io(axes, "down_axis", p.down_axis);
    }
    shot_particles_params& sp = p.particles;
    io(ar, "flame_particles_hud", io_tagged(archive_string_kind::particles, sp.flame_hud));
    io(ar, "flame_particles", io_tagged(archive_string_kind::particles, sp.flame));
    io(ar, "smoke_particles_hud", io_tagged(archive_string_kind::particles, sp.smoke_hud));
    io(ar, "smoke_particles", io_tagged(archive_string_kind::particles, sp.smoke));
    io(ar, "shot_particles", io_tagged(archive_string_kind::particles, sp.shot));
    shot_light_params& l = p.light;
    io(ar, "light_type", l.type);
    io(ar, "light_cone", l.cone);
    io(ar, "light_proj", l.projection);
    io(ar, "light_color", io_color(l.color));
    io(ar, "light_range", l.range);
    io(ar, "light_var_color", l.var_color);
    io(ar, "light_var_range", l.var_range);
    io(ar, "light_time", l.time);
    io(ar, "light_coloranim", l.color_anim);
    io_shooting_params(ar, p.shooting, materials, precache);
    io(ar, "min_radius", p.min_radius);
    io(ar, "max_radius", p.max_radius);
    io(ar, "fire_bone", p.fire_bone);
    io(ar, "shell_bone", p.shell_bone);
    io(ar, "light_point", p.light_point);
    io(ar, "shell_particles", io_tagged(archive_string_kind::particles, p.shell_particles));
    io(ar, "shell_occlusion_distance", p.shell_occlusion_distance);
    if (!ar.is_writer()) {
        // A finer picture shows shells from further off: 1.5 units more per render level.
        const float d = p.shell_occlusion_distance + 1.5f * float(g_render ? g_render->quality_level() : 0u);
        // The square can be compared with a squared distance without taking a root. A distance of
        // 10 at level 2 gives 13, stored as 169; with no renderer the level counts as 0.
        // shell_occlusion_distance keeps the file's value, so writing it back does not add the
        // bonus again.
        p.shell_distance_sq = d * d;
    }
    io(ar, "shell_drop", p.shell_drop);
    // Both intervals are converted as the main rate is: 120 in the file becomes 0.5 s.
    io_rpm(ar, "noobtube_rpm", p.noobtube_interval);
    io_rpm(ar, "noobgun_rpm", p.noobgun_interval);
    io(ar, "one_shot_weapon", p.one_shot_weapon);
    return !ar.failed();
}
