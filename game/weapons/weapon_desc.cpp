// The weapon description's own values: one io path for the class-parameter reader and the writer,
// in file order.
#include "core/archive/archive_io.h"
#include "game/weapons/weapon_parts.h"

#include <cstdio>

// Entry i is the archive key for d.motions[i], and state_motion picks from that same array through
// the m_ constants. A key inserted or moved here without the matching constant would load one
// motion under another's index.
const char* const weapon_desc_params::motion_keys[motion_count] = {
    "anim_idle_aim",   "anim_draw",        "anim_holster",         "anim_holster_lh", "anim_flame_in",
    "anim_flame_idle", "anim_flame_out",   "anim_gasmask_clear",   "anim_lh2_fp",     "anim_fast",
    "anim_special",    "anim_idle_friend", "anim_idle_friend_run", "anim_fast_drop"};

namespace {

// The attachment flags in file order: byte and bit (bit 5 of the first byte is never used).
struct attachment_key {
    // One on/off key and the place of its flag in the two attachment bytes. For "ad_laser_2", byte
    // 1 and bit 1 mean attachment[1] gains the value 2.
    const char* key;
    uint8_t byte, bit;
};
constexpr attachment_key attachment_keys[] = {
    {"ad_scope", 0, 0},   {"ad_silencer", 0, 1},   {"ad_barrel", 0, 2},     {"ad_barrel_2", 0, 3},
    {"ad_butt_1", 0, 4},  {"ad_pivot", 0, 6},      {"ad_bayonet", 0, 7},    {"ad_laser", 1, 0},
    {"ad_laser_2", 1, 1}, {"ad_magazine_1", 1, 2}, {"ad_magazine_2", 1, 3}, {"ad_kalimator", 1, 4},
    {"ad_envg", 1, 5}};

// Matched by index with d.attach_bones. The order differs from a plain copy of the flag list:
// there is no bone for "ad_envg".
const char* const attach_bone_keys[weapon_desc_params::attach_bone_count] = {
    "ad_scope_bone",   "ad_silencer_bone", "ad_barrel_bone",     "ad_barrel_2_bone",
    "ad_butt_bone",    "ad_pivot_bone",    "ad_bayonet_bone",    "ad_laser_bone",
    "ad_laser_2_bone", "ad_magazine_bone", "ad_magazine_2_bone", "ad_kalimator_bone"};

const char* const event_keys[weapon_desc_params::event_count] = {"prepare_hud",     "prepare_hud_drop",
                                                                 "action_hud_drop", "action_hud_deactivate",
                                                                 "special_on",      "special_off"};

// Attachment kinds to mask bits; bits 7 and 9 are never given.
constexpr uint8_t attachment_bits[35] = {0,  1,  8,  12, 6,  2,  3,  4,  5,  10, 11, 13,
                                         15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                         27, 14, 28, 29, 30, 31, 32, 33, 34, 35, 36};

} // namespace

// Kind 3 looks up bit 12 and gives 4096. The last kind, 34, needs bit 36, so the shift is done in
// 64 bits. An index of 35 or more gives an empty mask instead of reading past the table.
uint64_t attachment_bit(uint16_t index) {
    return index < 35 ? uint64_t(1) << attachment_bits[index] : 0u;
}

// Returns a reference, so states without a motion share one static empty string that outlives the
// call. States 0 and 1 share seq_idle; anim_idle is not reachable from here.
const str_shared& weapon_desc_params::state_motion(uint8_t state) const {
    static const str_shared none;
    switch (state) {
    case 0:
    case 1:
        return seq_idle;
    case 2:
        return anim_aim_in;
    case 3:
        return motions[m_idle_aim];
    case 4:
        return anim_aim_out;
    case 12:
        return motions[m_draw];
    case 13:
        return motions[m_holster];
    case 21:
        return motions[m_flame_in];
    case 22:
        return motions[m_flame_idle];
    case 23:
        return motions[m_flame_out];
    case 35:
        return motions[m_gasmask_clear];
    case 37:
        return motions[m_special];
    case 42:
        return motions[m_holster_lh];
    case 43:
        return motions[m_lh2_fp];
    default:
        return none;
    }
}

bool io_weapon_desc(archive_stream& ar, weapon_desc_params& d, void (*precache)(const char*),
                    uint32_t idle_variations) {
    const bool w = ar.is_writer();
    // The loop below can set bits but not clear them, so a reader must start from zero or flags of
    // an earlier load would stay on.
    if (!w) d.attachment[0] = d.attachment[1] = 0;
    for (const attachment_key& k : attachment_keys) {
        bool on = (d.attachment[k.byte] >> k.bit) & 1u;
        if (io(ar, k.key, on) && !w && on) d.attachment[k.byte] |= uint8_t(1u << k.bit);
    }
    // The hud part keeps its own copy of both bytes, brought up to date before its bones are read
    // or written.
    d.hud.attachment[0] = d.attachment[0];
    d.hud.attachment[1] = d.attachment[1];
    d.hud.io_bones(ar);
    for (uint32_t i = 0; i < weapon_desc_params::attach_bone_count; ++i)
        io(ar, attach_bone_keys[i], d.attach_bones[i]);
    {
        // The writer keeps the scope's values in place: a flat archive needs no section.
        archive_io_section scope = io_section(ar, 0, "ad_scope_params");
        // A scope section that cannot be opened ends the whole pass: the values after it are not
        // touched, though the ones before it have already been taken.
        if (!scope) return false;
        io(scope, "holder_range_modifier", d.scope.holder_range_modifier);
        io(scope, "holder_fov_modifier", d.scope.holder_fov_modifier);
        io(scope, "scope_zoom_factor", d.scope.scope_zoom_factor);
        io(scope, "scope_texture", io_tagged(archive_string_kind::texture, d.scope.scope_texture));
    }
    io(ar, "anim_aim_in", d.anim_aim_in);
    io(ar, "anim_aim_out", d.anim_aim_out);
    io(ar, "snd_ignore_ai_type", d.snd_ignore_ai_type);
    io(ar, "snd_fly_by_camera_type", d.snd_fly_by_camera_type);
    io(ar, "deferred_action_interval", d.deferred_action_interval);
    io(ar, "weapon_replace_interval", d.weapon_replace_interval);
    io(ar, "anim_idle", d.anim_idle);
    io(ar, "seq_idle", d.seq_idle);
    for (uint32_t i = 0; i < weapon_desc_params::motion_count; ++i)
        io(ar, weapon_desc_params::motion_keys[i], d.motions[i]);
    io(ar, "delay_friend_on", d.delay_friend_on);
    io(ar, "delay_friend_off", d.delay_friend_off);
    io(ar, "item_priority", d.item_priority);
    // Only a reader precaches. With base "x" and idle_variations 3 it asks for weapons\x0,
    // weapons\x1 and weapons\x2; snprintf cuts a name that would not fit the 256 bytes.
    if (io(ar, "anim_idle_long_prefix", d.anim_idle_long_prefix) && !w && precache &&
        !d.anim_idle_long_prefix.empty()) {
        char name[256];
        const char* base = d.anim_idle_long_prefix.c_str();
        for (uint32_t i = 0; base && i < idle_variations; ++i) {
            std::snprintf(name, sizeof name, "weapons\\%s%u", base, i);
            precache(name);
        }
    }
    io(ar, "time_before_long_idle", d.time_before_long_idle);
    for (uint32_t i = 0; i < weapon_desc_params::event_count; ++i)
        io(ar, event_keys[i], d.events[i]);
    io(ar, "can_lh_fire", d.can_lh_fire);
    io(ar, "shell_snd_delay", d.shell_snd_delay);
    io(ar, "trade_offset", d.trade_offset);
    // The track name is precached just as it was read, with no folder put before it.
    if (io(ar, "trade_camera_track", io_tagged(archive_string_kind::camera_track, d.trade_camera_track)) &&
        !w && precache && !d.trade_camera_track.empty())
        precache(d.trade_camera_track.c_str());
    // Results of the single values are mostly ignored above, since a missing key simply leaves the
    // field alone; a real failure is gathered in the archive and reported once here.
    return !ar.failed();
}
