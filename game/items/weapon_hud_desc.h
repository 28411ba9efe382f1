// weapon_hud_desc: what a weapon's first-person model adds to its HUD description: the attachment
// mounts it has (the record's two flag bytes), the muzzle and shell-port points the shots and
// shells leave from, and the twelve bones the weapon's attached items take the place of. The
// points are named in the weapon's record and found on the class's HUD model once, when the
// record is read; 0xFFFF is none.
#pragma once

#include <cstdint>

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
