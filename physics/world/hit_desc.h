// hit_desc: what a hit tells the object it strikes: who dealt it, where, how hard, on which bone and
// material, and of which kind. The bullet manager, area hits, thrown weapons and physics impacts
// fill it; the entity manager keeps copies of it in its deferred queues. A plain record, so that
// physics shells take hits as well.
#pragma once

#include <cstdint>
#include <limits>

#include "core/refs/weak_link.h"

struct hit_desc {
    // Who caused the hit; the entity manager replaces it by the initiator's owner (a carried
    // weapon's holder) before the hit is delivered.
    weak_ref initiator;
    // Not a number while the hit has no point.
    float point[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::quiet_NaN()};
    float power = 0.0f;
    float impulse = 0.0f;
    uint16_t value = 0; // replicated as value / 100
    uint16_t bone = 0xFFFF;
    uint16_t material = 0;
    uint16_t direction = 0;    // packed (normal16)
    uint16_t direction2 = 0;   // packed (normal16)
    uint16_t attribute = 0;    // 6 bits
    uint16_t fraction = 65535; // value x 65535 + 0.5: a fresh hit counts whole
    uint8_t type = 0;          // hit_type; 4 bits travel in replication
    uint16_t flags = 0;        // hit_flag_*
    uint32_t source_class = 0; // class id of what dealt the hit
    uint16_t radius = 0;       // an area hit's reach, hundredths of a metre
    // Where the initiator stood when the damage started; not a number while unknown.
    float initiator_pos[3] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::quiet_NaN()};
    // How much of the hit monsters take, 0..1 as x * 65535 rounded: 65535 is all of it.
    uint16_t monster_factor = 65535;
};

// The monster factor of a coefficient, clamped to 0..1.
inline uint16_t hit_monster_factor(float coefficient) {
    const float c = coefficient > 1.0f ? 1.0f : (coefficient > 0.0f ? coefficient : 0.0f);
    return uint16_t(c * 65535.0f + 0.5f);
}

// Senders and receivers read some bits under names of their own: an area hit is not passed on to
// the parent, and a bullet's shot variant travels where scripted wounds mark the low border.
enum hit_flag : uint16_t {
    hit_flag_not_to_parent = 0x2,
    hit_flag_area = 0x2,
    hit_flag_below_border = 0x4, // with 0x100: passes the low health border
    hit_flag_shot_variant = 0x4,
    hit_flag_damage_gate = 0x8,
    hit_flag_kill = 0x10, // confirmed by the host
    hit_flag_local_only = 0x20,
    hit_flag_positioned = 0x40,
    hit_flag_no_mark = 0x80,
    hit_flag_player_border = 0x100,
    hit_flag_close = 0x200, // dealt within the bullet manager's cancel-on-death distance
    hit_flag_bullet = 0x400,
};
