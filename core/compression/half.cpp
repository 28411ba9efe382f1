/*
 * Converts floats and unit normals to and from 16-bit codes. The half-float functions work on the
 * bit patterns alone, while the normal pair shares a fold that fits the x and y shares into 13
 * bits. Both the table builder and the unpacker undo that fold, and both must match the packer.
 */
#include "core/compression/half.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

inline uint32_t bits_of(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline float float_of(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// 1 / length of the unfolded shares of each 13-bit code.
float normal_scale[8192];
std::atomic<bool> normal_scale_built{false};

void build_normal_scale() {
    for (uint32_t code = 0; code < 8192; ++code) {
        int a = code & 0x7F, b = (code >> 7) & 0x3F;
        if (a + b > 126) {
            a = 127 - a;
            b = 127 - b;
        }
        float x = float(b), y = float(a), z = float(126 - a - b);
        normal_scale[code] = 1.0f / std::sqrt(x * x + y * y + z * z);
    }
    normal_scale_built.store(true, std::memory_order_release);
}

} // namespace

float half_to_float(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1F, m = h & 0x3FF;
    if (e != 0) return float_of(sign | (e + 112) << 23 | m << 13);
    if (m == 0) return float_of(sign);
    // Denormal: shift the top set bit of m up to bit 9, which becomes the implicit one.
    uint32_t k = 0;
    // For h = 1, nine shifts bring the bit up, so the exponent field is 112 - 9 = 103 and the
    // result is 2^-24.
    while (!(m & 0x200)) {
        m <<= 1;
        ++k;
    }
    return float_of(sign | (112 - k) << 23 | (m & 0x1FF) << 14);
}

uint16_t float_to_half(float x) {
    uint32_t u = bits_of(x);
    uint32_t sign = (u >> 16) & 0x8000;
    uint32_t a = u & 0x7FFFFFFF;
    if (a > 0x47FFEFFF) return uint16_t(sign | 0x7FFF);
    if (a > 0x387FFFFF) {
        a -= 0x38000000;
    } else {
        uint32_t shift = 113 - (a >> 23);
        a = shift >= 32 ? 0 : ((a & 0x7FFFFF) | 0x800000) >> shift;
    }
    // Rounds to nearest, ties to even, by adding 0x0FFF plus the lowest kept bit. A carry may run
    // into the exponent: 0x387FFFFF, just under 2^-14, becomes 0x0400, which is 2^-14.
    return uint16_t((((a + 0x0FFF + ((a >> 13) & 1)) >> 13) & 0x7FFF) | sign);
}

uint16_t normal16_pack(float x, float y, float z) {
    uint32_t code = (x < 0 ? 0x8000u : 0) | (y < 0 ? 0x4000u : 0) | (z < 0 ? 0x2000u : 0);
    float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    float sum = ax + ay + az;
    if (!(sum > 0)) return uint16_t(code); // no direction: all shares in z, like (0, 0, 1)
    float s = 126.0f / sum;
    uint32_t f = uint32_t(s * ax), g = uint32_t(s * ay);
    // Rounding can push a share a hair past the range; keep the fields inside their bits.
    if (f > 126) f = 126;
    if (g > 126 - f) g = 126 - f;
    // (1, 0, 0) gives f = 126 and g = 0, stored folded as 1 and 127. Folded fields sum to at least
    // 128 and plain ones to at most 126, which is how unpacking tells them apart.
    if (f < 64)
        code |= f << 7 | g;
    else
        code |= (127 - f) << 7 | (127 - g);
    return uint16_t(code);
}

normal16_vec normal16_unpack(uint16_t code) {
    if (!normal_scale_built.load(std::memory_order_acquire)) build_normal_scale();
    int a = code & 0x7F, b = (code >> 7) & 0x3F;
    if (a + b > 126) {
        a = 127 - a;
        b = 127 - b;
    }
    float c = normal_scale[code & 0x1FFF];
    normal16_vec v{float(b) * c, float(a) * c, float(126 - a - b) * c};
    if (code & 0x8000) v.x = -std::fabs(v.x);
    if (code & 0x4000) v.y = -std::fabs(v.y);
    if (code & 0x2000) v.z = -std::fabs(v.z);
    return v;
}
