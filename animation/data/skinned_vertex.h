// The skinned vertex (vertex format 1), 32 bytes: the position as four signed 16-bit words (x, y
// and z in units of 1/2048 m in the space of the bones that carry it, so a limb reaches 16 m at
// most; the fourth word 0), the normal, tangent and binormal as four unsigned bytes each (a
// component c stored as (c + 1) / 2 x 255), four bone slots (indices into the part's own bone
// list), their four weights as bytes summing to 255, and the texture coordinates as two signed
// 16-bit words in units of 1/2048. The static vertex it is made from has float positions at 0,
// the three byte directions at 12, 16 and 20 and float texture coordinates at 24.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace skinned_vertex {

constexpr uint32_t bytes = 32;
constexpr float position_units = 2048.0f;
constexpr float texcoord_units = 2048.0f;

inline int16_t quantise(float v, float units) {
    const float q = std::round(v * units);
    return int16_t(q > 32767.0f ? 32767.0f : q < -32768.0f ? -32768.0f : q);
}

// One skinned vertex from one static vertex, carried whole by the part's bone slot `bone`.
inline void from_static(const uint8_t* in, uint8_t bone, uint8_t* out) {
    float pos[3], uv[2];
    std::memcpy(pos, in, sizeof pos);
    std::memcpy(uv, in + 24, sizeof uv);
    const int16_t p[4] = {quantise(pos[0], position_units), quantise(pos[1], position_units),
                          quantise(pos[2], position_units), 0};
    const int16_t t[2] = {quantise(uv[0], texcoord_units), quantise(uv[1], texcoord_units)};
    std::memcpy(out, p, sizeof p);
    std::memcpy(out + 8, in + 12, 12); // the three directions keep their bytes
    const uint8_t slots[8] = {bone, 0, 0, 0, 255, 0, 0, 0};
    std::memcpy(out + 20, slots, sizeof slots);
    std::memcpy(out + 28, t, sizeof t);
}

// The position of a stored vertex, in metres.
inline void position(const uint8_t* v, float out[3]) {
    int16_t p[3];
    std::memcpy(p, v, sizeof p);
    for (int i = 0; i < 3; ++i)
        out[i] = float(p[i]) / position_units;
}

inline void texcoord(const uint8_t* v, float out[2]) {
    int16_t t[2];
    std::memcpy(t, v + 28, sizeof t);
    out[0] = float(t[0]) / texcoord_units;
    out[1] = float(t[1]) / texcoord_units;
}

inline uint8_t bone_slot(const uint8_t* v, int i) {
    return v[20 + i];
}
inline uint8_t weight(const uint8_t* v, int i) {
    return v[24 + i];
}

} // namespace skinned_vertex
