// Settings an entity keeps packed: the animation it plays (a speed and a blend in one word beside
// the option bits), a cover point's radius in one byte, and the position word of 21 bits per axis.
// Each setter clamps first and rounds to the nearest step, halves up; the other bits of a shared
// word keep their values.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

struct anim_play_settings {
    str_shared name;
    str_shared bone_part;
    // Bits 0-6 blend, 7-26 speed; 27-31 belong to others.
    uint32_t packed = 0;
    // Bits 0-15 start frame, 16-17 force_looped, 18-21 option flags.
    uint32_t options = 0;

    static constexpr uint32_t blend_bits = 0x7Fu;
    static constexpr uint32_t speed_shift = 7;
    static constexpr uint32_t speed_bits = 0xFFFFFu;

    // Bone part "default", both words 0; the name stays.
    void reset();
    // Speed in [0, 500], 20 bits.
    void set_speed(float speed);
    // Blend in [0, 10], 7 bits.
    void set_blend(float blend);
    float speed() const { return float((packed >> speed_shift) & speed_bits) * 500.0f / 1048575.0f; }
    float blend() const { return float(packed & blend_bits) * 10.0f / 127.0f; }
};

struct cover_point {
    // 255 stands for 10.
    uint8_t radius = 0;
    void set_radius(float r);
    float get_radius() const { return float(radius) * 10.0f / 255.0f; }
};

// The transform that an entity's sounds and particles follow: the identity, the source's position
// without its rotation, or the source itself.
matrix& effect_transform(matrix& out, int32_t use_identity, int32_t translation_only, const matrix& source);

// The position word: x in bits 0-20, y 21-41, z 42-62; bit 63 is someone else's. Axes hold
// [-1024, 1024]; values outside are clamped, never wrapped.
uint32_t pack_position_axis(float v);
float unpack_position_axis(uint32_t n);
uint64_t pack_position(uint64_t word, const vec3f& p);
vec3f unpack_position(uint64_t word);
