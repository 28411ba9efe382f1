// 16-bit encodings of floats and unit normals used by vertex and animation data.
//
// Half floats are 1 sign, 5 exponent (bias 15) and 10 mantissa bits. The top exponent carries no
// infinity or NaN: it decodes like every other one, so the largest codes mean 65536 to 131008, and
// encoding saturates to 0x7FFF (with the sign) instead of producing an infinity.
//
// Packed normals spread the three absolute components over 126 shares (x in bits 7-12, folded; y in
// bits 0-6; z implied) with the three signs in bits 13-15. Unpacking uses a scale table, so it needs
// no square root. Tables are filled on first use; a fill always writes the same values, so racing
// first users are harmless.
#pragma once

#include <cstdint>

float half_to_float(uint16_t h);
uint16_t float_to_half(float x);

struct normal16_vec {
    float x, y, z;
};

uint16_t normal16_pack(float x, float y, float z);
inline uint16_t normal16_pack(const normal16_vec& v) {
    return normal16_pack(v.x, v.y, v.z);
}
normal16_vec normal16_unpack(uint16_t code);
