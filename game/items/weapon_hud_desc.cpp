#include "game/items/weapon_hud_desc.h"

#include "core/archive/archive_io.h"
#include "game/entity/placement/attach_point.h"
#include "urender/models/render_model.h"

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
