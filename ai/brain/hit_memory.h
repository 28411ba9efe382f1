// The record of recent hits an actor keeps: the last hit's power, angle, body part, weapon and
// damage type, a damage sum that decays with time, the time of the first hit of the series and of
// the last one, and which hit type it sums (0xFF: every type). The brain keeps one for its
// reactions; every NPC keeps a second for its burning death.
#pragma once

#include <cstdint>

class archive_stream;

// A hit state's reaction preset: the damage that makes a heavy and a light reaction, the intervals
// kept between reactions (ms; the light one while alive and otherwise), the long crit's length,
// the flinch value a heavy reaction plays, and whether a light reaction may follow a heavy one.
struct damage_reaction {
    float heavy_threshold = 0.0f, light_threshold = 0.0f;
    uint32_t heavy_interval = 0, light_interval_alive = 0, light_interval_dead = 0, long_crit = 0;
    uint8_t heavy_flinch = 0;
    bool light_after_heavy = false;
};

struct hit_memory {
    static constexpr uint32_t no_time = 0xFFFFFFFFu;
    static constexpr uint32_t no_weapon = 0xFFFFFFFFu;
    float last_hit_power = 0.0f;
    float last_hit_angle = 0.0f;
    uint32_t last_time = 0; // 0: no hit counted yet
    float damage_sum = 0.0f;
    uint32_t first_time = no_time;
    uint16_t last_hit_body_part = 0;
    uint32_t last_hit_weapon = no_weapon;
    uint8_t last_hit_damage_type = 0;
    uint8_t allowed_type = 0xFF;

    // Empties the record; from now on hits of allowed are summed (0xFF: all).
    void reset(uint8_t allowed) {
        *this = hit_memory();
        allowed_type = allowed;
    }
    // The first hit of a series stamps its start; a later one first lets the sum lose falloff per
    // second since the last hit (never below zero), then adds the damage. A hit of another type
    // than the allowed one is not summed.
    void add_hit(uint8_t type, float damage, uint32_t now_ms, float falloff) {
        if (allowed_type != 0xFF && type != allowed_type) return;
        if (last_time == 0) {
            first_time = now_ms;
        } else if (now_ms != last_time) {
            damage_sum -= float(now_ms - last_time) * 0.001f * falloff;
            if (damage_sum < 0.0f) damage_sum = 0.0f;
        }
        last_time = now_ms;
        damage_sum += damage;
    }
    // The saved form: times relative to now (-1 for none, -2 for a record that never counted a
    // hit), the weapon by class id (by its class-id text in archives of version 25 and older).
    // Both go through the checked archive: a cut record fails it.
    bool load(archive_stream& ar, uint16_t version, uint32_t now_ms);
    void save(archive_stream& ar, uint32_t now_ms, uint16_t version = 0xFFFF,
              const char* legacy_weapon = nullptr) const;
};
