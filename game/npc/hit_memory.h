// The record of recent hits an actor keeps: a damage sum that decays with time, the time of the
// first and the last hit summed, and which hit type it sums (0xFF: every type).
#pragma once

#include <cstdint>

struct hit_memory {
    float damage_sum = 0.0f;
    uint32_t first_time = 0;
    uint32_t last_time = 0;
    uint8_t allowed_type = 0xFF;

    // Empties the sum; from now on hits of allowed are summed (0xFF: all).
    void reset(uint8_t allowed) {
        damage_sum = 0.0f;
        first_time = last_time = 0;
        allowed_type = allowed;
    }
    // The sum first loses falloff per second since the last hit (never below zero), then takes the
    // damage. A hit of another type than the allowed one is not summed.
    void add_hit(uint8_t type, float damage, uint32_t now_ms, float falloff) {
        if (allowed_type != 0xFF && type != allowed_type) return;
        if (damage_sum > 0.0f && now_ms > last_time) {
            damage_sum -= falloff * float(now_ms - last_time) * 0.001f;
            if (damage_sum < 0.0f) damage_sum = 0.0f;
        }
        if (damage_sum <= 0.0f) first_time = now_ms;
        damage_sum += damage;
        last_time = now_ms;
    }
};
