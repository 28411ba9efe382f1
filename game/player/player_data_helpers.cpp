/*
 * Maps a weapon class id to a small code through a table built on first use, and draws box points
 * from a seed the caller keeps.
 */
#include "game/player/player_data_helpers.h"

#include "core/crc/crc32.h"
#include "core/math/engine_random.h"

uint32_t shotgun_code(uint32_t class_id) {
    // In code order: the code is the position in this list plus one.
    static const char* const names[] = {
        "WEAPON_DUPLET",     "WEAPON_DUPLET_2B", "WEAPON_DUPLET_3B", "WEAPON_DUPLET_4B",    "WEAPON_ABZAC",
        "WEAPON_UBOYNICHEG", "WEAPON_ASHOT",     "WEAPON_SAIGA",     "WEAPON_NOOB_SHOTGUN", "WEAPON_BIGUN",
    };
    // Filled once, on the first call; v keeps the order of names, so a new name in the middle
    // shifts the later codes.
    static const struct ids {
        uint32_t v[10];
        ids() {
            for (uint32_t i = 0; i < 10; ++i)
                v[i] = make_clsid(names[i]);
        }
    } table;
    for (uint32_t i = 0; i < 10; ++i)
        if (table.v[i] == class_id) return i + 1;
    return 0;
}

vec4f random_box_offset(const vec4f& extent, uint32_t& seed) {
    // A step of 0 gives -e, and 32767 gives e.
    const auto along = [&seed](float e) { return float(engine_random_step(seed)) / 32767.0f * 2.0f * e - e; };
    vec4f r;
    r.z = along(extent.z);
    r.y = along(extent.y);
    r.x = along(extent.x);
    r.w = extent.w;
    return r;
}
