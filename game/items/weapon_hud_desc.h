// weapon_hud_desc: what a weapon's first-person model adds to its HUD description: the attachment
// mounts it has (the record's two flag bytes), the muzzle and shell-port points the shots and
// shells leave from, and the twelve bones the weapon's attached items take the place of. The
// points are named in the weapon's record and found on the class's HUD model once, when the
// record is read; 0xFFFF is none.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;
class render_model;

struct weapon_hud_desc {
    static constexpr uint32_t hud_bone_count = 12;
    static const char* const hud_bone_keys[hud_bone_count];
    weapon_hud_desc();

    // Byte 0: scope, silencer, barrel, barrel 2, butt, (unused), pivot, bayonet; byte 1: laser,
    // laser 2, magazine 1, magazine 2, kalimator, envg.
    uint8_t attachment[2] = {0, 0};
    str_shared fire_bone_name, shell_bone_name;
    str_shared hud_bone_names[hud_bone_count];
    uint16_t fire_bone, shell_bone;
    uint16_t hud_bones[hud_bone_count];

    // "fire_bone", "shell_bone", then the twelve "hud_*_bone" names, by the archive's direction.
    bool io_bones(archive_stream& ar);
    // The names found on the model's skeleton (a bone, else a locator, else an aux bone); every id
    // 0xFFFF without a model or skeleton.
    void bind(const render_model* model);
};

// What a firearm's first-person model adds to its weapon's: the camera tracks of aiming,
// reloading and clearing the gas mask with their weights, the rangefinder's readout, the textures
// of stuck explosives, and the magazine, under-barrel and bolt points of the model. Camera tracks
// are precached as they are read; the ids are named in the record and found on the model when it
// is bound (0xFFFF none).
struct magazined_hud_desc {
    str_shared aim_idle_camera_track, aim_idle_comp_camera_track, aim_noobe_camera_track;
    float aim_track_accrue = 0.0f, aim_track_falloff = 0.0f;
    float noobe_aim_track_accrue = 0.0f, noobe_aim_track_falloff = 0.0f;
    // An empty reload-from-empty track takes the reload's.
    str_shared reload_camera_track, reload_empty_camera_track, short_reload_camera_track;
    str_shared gasmask_clear_track, gasmask_clear_track_lighter;
    bool rangefinder_available = false;
    vec2f rangefinder_position{0.0f, 0.0f};
    uint8_t rangefinder_h_alignment = 0, rangefinder_v_alignment = 0;
    float rangefinder_font_size = 0.0f;
    // Packed as the record's four components give it: 3 in the top byte, then 0, 1 and 2.
    uint32_t rangefinder_font_color = 0;
    str_shared rangefinder_font_name;
    // The suffixes of the stuck explosives' texture names, fixed.
    str_shared bomb_suffix, patron_bump_suffix;
    static constexpr uint32_t texture_count = 6;
    static const char* const texture_keys[texture_count];
    str_shared textures[texture_count];
    // Magazine bone, launcher and shotgun muzzles, the bomb's cartridge bone, the bolt's two
    // motions and its bone part: names as read, ids on the bound model.
    enum point : uint8_t {
        p_bone_clip,
        p_fire_bone_launcher,
        p_fire_bone_shotgun,
        p_bone_patron_bomb,
        p_anim_bolt_shoot,
        p_anim_bolt_reload,
        p_bone_part_bolt,
        point_count
    };
    static const char* const point_keys[point_count];
    str_shared point_names[point_count];
    uint16_t points[point_count];

    magazined_hud_desc();
    // Every value in record order, by the archive's direction; precache gets each camera track
    // read (null: none).
    bool io(archive_stream& ar, void (*precache)(const char*) = nullptr);
    void bind(const render_model* model);
    // The track a reload plays: from empty the empty one.
    const str_shared& reload_track(bool from_empty) const {
        return from_empty ? reload_empty_camera_track : reload_camera_track;
    }
};
