/*
 * Turns floats into the bounded integer steps that an entity's words hold, and position words back
 * into vectors. The setters go through quantise, which clamps to 0 .. hi before scaling so that
 * the result fits its field; the animation setters then merge it into a word whose other bits they
 * keep. Positions have their own clamp because their range starts below 0.
 */
#include "game/entity/packed_settings.h"

namespace {

float clamp_to(float x, float hi) {
    // Upper bound first, then 0, so a NaN ends at 0 rather than passing through.
    x = x > hi ? hi : x;
    return x > 0.0f ? x : 0.0f;
}

uint32_t quantise(float x, float hi, float scale, float steps) {
    return uint32_t(clamp_to(x, hi) * scale * steps + 0.5f);
}

} // namespace

void anim_play_settings::reset() {
    static const str_shared default_part("default");
    bone_part = default_part;
    packed = 0;
    options = 0;
}

void anim_play_settings::set_speed(float speed) {
    const uint32_t q = quantise(speed, 500.0f, 0.002f, 1048575.0f) & speed_bits;
    packed = (packed & ~(speed_bits << speed_shift)) | (q << speed_shift);
}

void anim_play_settings::set_blend(float blend) {
    const uint32_t q = quantise(blend, 10.0f, 0.1f, 127.0f) & blend_bits;
    packed = (packed & ~blend_bits) | q;
}

void cover_point::set_radius(float r) {
    // The cap is 9.999, yet the last step is still reached: 9.999 * 0.1 * 255 + 0.5 is about
    // 255.47, cut to 255, which get_radius reads as 10.
    radius = uint8_t(quantise(r, 9.999f, 0.1f, 255.0f));
}

matrix& effect_transform(matrix& out, int32_t use_identity, int32_t translation_only, const matrix& source) {
    if (use_identity) {
        out = matrix::identity();
    } else if (translation_only) {
        // out must not be source here: the identity is written before the position is read.
        out = matrix::identity();
        out[3][0] = source[3][0];
        out[3][1] = source[3][1];
        out[3][2] = source[3][2];
        out[3][3] = 1.0f;
    } else {
        out = source;
    }
    return out;
}

// A NaN fails the first comparison and so packs as -1024.
uint32_t pack_position_axis(float v) {
    // A position beyond the range would wrap into the far side of the word.
    if (!(v >= -1024.0f)) v = -1024.0f;
    if (v > 1024.0f) v = 1024.0f;
    // 2097150 is even, so 0 falls on a whole step: 0.5 * 2097150 = 1048575, which unpacks to
    // exactly 0. The upper bound gives 2097150, one below the mask.
    return uint32_t((v + 1024.0f) / 2048.0f * 2097150.0f + 0.5f) & 0x1FFFFFu;
}

float unpack_position_axis(uint32_t n) {
    return float(double(n & 0x1FFFFFu) * 2048.0 / 2097150.0 - 1024.0);
}

uint64_t pack_position(uint64_t word, const vec3f& p) {
    return (word & (uint64_t(1) << 63)) | uint64_t(pack_position_axis(p.x)) |
           (uint64_t(pack_position_axis(p.y)) << 21) | (uint64_t(pack_position_axis(p.z)) << 42);
}

vec3f unpack_position(uint64_t word) {
    return {unpack_position_axis(uint32_t(word & 0x1FFFFFu)),
            unpack_position_axis(uint32_t((word >> 21) & 0x1FFFFFu)),
            unpack_position_axis(uint32_t((word >> 42) & 0x1FFFFFu))};
}
