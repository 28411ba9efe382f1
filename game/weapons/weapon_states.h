// The weapon states a weapon's state machine holds (0x7F, "eweapon_states_max" below, is none), and
// the families whose answers to the state queries differ. Ids without a name of their own are
// used as numbers by the families that own them.
#pragma once

#include <cstdint>

namespace weapon_state {
enum : uint8_t {
    e_idle = 0,
    e_friend_idle = 1,
    e_aiming = 2,
    e_aim = 3,
    e_aiming_out = 4,
    e_fire = 5,
    e_aimed_fire = 7,
    e_reload = 9,
    e_reload_out = 10,
    e_aimed_reload = 11,
    e_showing = 12,
    e_hiding = 13,
    e_time_in = 16,
    e_time = 17,
    e_time_out = 18,
    e_noobe_in = 30,
    e_noobe_idle = 31,
    e_noobe_out = 32,
    e_noobe_fire = 33,
    e_noobe_reload = 34,
    e_face_palm = 35,
    e_fire_LH = 38,
    e_hiding_LH = 42,
    e_face_palm_lighter = 43,
    e_reload_empty = 49,
    e_noobe_aim_in = 50,
    e_noobe_aim = 51,
    e_noobe_aim_out = 52,
    e_noobe_empty_fire = 55,
    e_clip_out_reload = 65,
    e_clip_out_empty_reload = 66,
    e_reload_double = 76,
    e_reload_left = 77,
    e_reload_end = 79,
    eweapon_states_max = 127,
};

// The fire states the burst loop runs in: firing, aimed firing and the state after an aimed shot.
inline bool in_burst_state(uint8_t s) {
    return s == e_fire || s == e_aimed_fire || s == 8;
}
} // namespace weapon_state

// Which answers a weapon class gives to the state queries.
enum class weapon_family : uint8_t {
    plain,     // WEAPON
    dagger,    // WEAPON_DAGGER
    macheta,   // WEAPON_MACHETA
    dynamite,  // the dynamite classes
    rifle,     // magazine-fed rifles but the AK74 group
    ak74,      // WEAPON_AK74, WEAPON_TUMAK, WEAPON_UBLUDOK
    shotgun,   // WEAPON_DUPLET
    revolver,  // WEAPON_REVOLVER
    rotating,  // WEAPON_GATLING, WEAPON_FLAMETHROWER
    pneumatic, // WEAPON_HELSING, WEAPON_TIHAR, WEAPON_HELLBREATH
};

// The kind bits of the weapon kind test (classes not listed have none).
namespace weapon_kind {
enum : uint32_t {
    uboynicheg = 0x4,
    duplet = 0x8,
    tihar = 0x10,
    helsing = 0x20,
    vsv = 0x1000,
    macheta = 0x2000,
    dagger = 0x4000,
    medved = 0x8000,
    flamethrower = 0x10000,
    ventil = 0x20000,
    gatling = 0x400000,
    saiga = 0x800000,
};
} // namespace weapon_kind
