/*
 * Carries the names in a weapon's first-person record through an archive and turns them into ids
 * on a model's skeleton. The same calls serve reading and writing, so key order and value handling
 * stay in one place. Reading fills only the names; the ids stay at 0xFFFF or at their last binding
 * until bind runs, so bind has to follow a read.
 */
#include "game/items/weapon_hud_desc.h"

#include "core/archive/archive_io.h"
#include "game/entity/placement/attach_point.h"
#include "animation/skeleton/skeleton.h"
#include "urender/models/render_model.h"

// The position in this table is also the index into hud_bone_names and hud_bones, so the three
// must keep one order.
const char* const weapon_hud_desc::hud_bone_keys[hud_bone_count] = {
    "hud_scope_bone",   "hud_silencer_bone", "hud_barrel_bone",     "hud_barrel_2_bone",
    "hud_butt_bone",    "hud_pivot_bone",    "hud_bayonet_bone",    "hud_laser_bone",
    "hud_laser_2_bone", "hud_magazine_bone", "hud_magazine_2_bone", "hud_kalimator_bone"};

weapon_hud_desc::weapon_hud_desc() : fire_bone(0xFFFF), shell_bone(0xFFFF) {
    for (uint16_t& b : hud_bones)
        b = 0xFFFF;
}

bool weapon_hud_desc::io_bones(archive_stream& ar) {
    io(ar, "fire_bone", fire_bone_name);
    io(ar, "shell_bone", shell_bone_name);
    for (uint32_t i = 0; i < hud_bone_count; ++i)
        io(ar, hud_bone_keys[i], hud_bone_names[i]);
    return !ar.failed();
}

// Every id is written again on each call, so binding another model, or none, leaves no id from the
// previous one. Empty names are not looked up.
void weapon_hud_desc::bind(const render_model* model) {
    const skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    auto find = [k](const str_shared& name) {
        return k && !name.empty() ? attach_point_id(k, name) : uint16_t(0xFFFF);
    };
    fire_bone = find(fire_bone_name);
    shell_bone = find(shell_bone_name);
    for (uint32_t i = 0; i < hud_bone_count; ++i)
        hud_bones[i] = find(hud_bone_names[i]);
}

const char* const magazined_hud_desc::texture_keys[texture_count] = {
    "dynamite_texture", "dynamite_bump", "sticky_texture", "sticky_bump", "flame_texture", "flame_bump"};
// The order must match the enum point and the point_kinds table in io, since one index runs
// through all of them.
const char* const magazined_hud_desc::point_keys[point_count] = {
    "bone_clip",       "fire_bone_launcher", "fire_bone_shotgun", "bone_patron_bomb",
    "anim_bolt_shoot", "anim_bolt_reload",   "bone_part_bolt"};

magazined_hud_desc::magazined_hud_desc() {
    for (uint16_t& p : points)
        p = 0xFFFF;
}

// The member's name hides the free function io, so the calls inside need the leading ::.
bool magazined_hud_desc::io(archive_stream& ar, void (*precache)(const char*)) {
    // Precaching happens only on reading, and only when the archive call succeeds and leaves a
    // name that is not empty.
    const auto track = [&](const char* key, str_shared& name) {
        if (::io(ar, key, io_tagged(archive_string_kind::camera_track, name)) && !ar.is_writer() &&
            precache && !name.empty())
            precache(name.c_str());
    };
    track("aim_idle_camera_track", aim_idle_camera_track);
    track("aim_idle_comp_camera_track", aim_idle_comp_camera_track);
    track("aim_noobe_camera_track", aim_noobe_camera_track);
    ::io(ar, "aim_track_accrue", aim_track_accrue);
    ::io(ar, "aim_track_falloff", aim_track_falloff);
    ::io(ar, "noobe_aim_track_accrue", noobe_aim_track_accrue);
    ::io(ar, "noobe_aim_track_falloff", noobe_aim_track_falloff);
    track("reload_camera_track", reload_camera_track);
    // The writer gives back what the record held: a reload-from-empty track equal to the
    // reload's was most likely taken from it, and an empty one reads back the same way.
    str_shared empty_track = reload_empty_camera_track;
    if (ar.is_writer() && empty_track == reload_camera_track) empty_track = str_shared("");
    track("reload_empty_camera_track", empty_track);
    // Relies on the reload track having been read already. A record with reload "a" and an empty
    // second track holds "a" in both after reading, and is written back as "a" and an empty name.
    if (!ar.is_writer()) reload_empty_camera_track = empty_track.empty() ? reload_camera_track : empty_track;
    track("short_reload_camera_track", short_reload_camera_track);
    track("gasmask_clear_track", gasmask_clear_track);
    track("gasmask_clear_track_lighter", gasmask_clear_track_lighter);
    ::io(ar, "rangefinder_available", rangefinder_available);
    ::io(ar, "rangefinder_position", rangefinder_position);
    ::io(ar, "rangefinder_h_alignment", rangefinder_h_alignment);
    ::io(ar, "rangefinder_v_alignment", rangefinder_v_alignment);
    ::io(ar, "rangefinder_font_size", rangefinder_font_size);
    // Unpacked first so that a writer has the components to give: 0x80FF4020 becomes 255, 64, 32,
    // 128. On reading, each component is masked to its low byte, so one out of range wraps and is
    // not clamped: 300 is stored as 44.
    const uint32_t c = rangefinder_font_color;
    vec4i color{int32_t((c >> 16) & 0xFF), int32_t((c >> 8) & 0xFF), int32_t(c & 0xFF), int32_t(c >> 24)};
    if (::io(ar, "rangefinder_font_color", color) && !ar.is_writer())
        rangefinder_font_color = (uint32_t(color.w & 0xFF) << 24) | (uint32_t(color.x & 0xFF) << 16) |
                                 (uint32_t(color.y & 0xFF) << 8) | uint32_t(color.z & 0xFF);
    ::io(ar, "rangefinder_font_name", rangefinder_font_name);
    // The suffixes are not archive values; they are set on each read, and a writer leaves them
    // alone.
    if (!ar.is_writer()) {
        bomb_suffix = str_shared("_bomb");
        patron_bump_suffix = str_shared("_patron_bump");
    }
    for (uint32_t i = 0; i < texture_count; ++i)
        ::io(ar, texture_keys[i], io_tagged(archive_string_kind::texture, textures[i]));
    static constexpr archive_string_kind point_kinds[point_count] = {
        archive_string_kind::bone_id, archive_string_kind::locator_id,    archive_string_kind::locator_id,
        archive_string_kind::bone_id, archive_string_kind::animation_str, archive_string_kind::animation_str,
        archive_string_kind::part_id};
    for (uint32_t i = 0; i < point_count; ++i)
        ::io(ar, point_keys[i], io_tagged(point_kinds[i], point_names[i]));
    return !ar.failed();
}

void magazined_hud_desc::bind(const render_model* model) {
    const skeleton_instance* k = model ? model->get_skeleton() : nullptr;
    const skeleton* s = k ? k->get_skeleton() : nullptr;
    for (uint32_t i = 0; i < point_count; ++i) {
        const str_shared& n = point_names[i];
        uint16_t id = 0xFFFF;
        if (s && !n.empty()) {
            // Each point is looked up by its own kind: motions and the bone part on the skeleton,
            // the two muzzles through the instance as attach points, and the default covers the
            // magazine and cartridge bones. A new point of another kind needs its own case here,
            // or it is searched for as a bone.
            switch (point(i)) {
            case p_anim_bolt_shoot:
            case p_anim_bolt_reload:
                id = s->find_motion(n);
                break;
            case p_bone_part_bolt:
                id = s->find_bone_part(n);
                break;
            case p_fire_bone_launcher:
            case p_fire_bone_shotgun:
                id = attach_point_id(k, n);
                break;
            default:
                id = s->find_bone(n);
                break;
            }
        }
        points[i] = id;
    }
}
