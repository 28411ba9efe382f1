#include "core/math/angles.h"

#include <cmath>
#include <cstdint>

float wrap_angle(float a) {
    // In double, so the shift by pi is exact and fmod wraps large multiples of the turn without
    // drift; the period is the float 2 pi, so pi itself lands exactly on -pi.
    double r = std::fmod(double(a) + double(k_pi), double(k_two_pi));
    if (r < 0) r += double(k_two_pi);
    float f = float(r - double(k_pi));
    if (f >= k_pi) f -= k_two_pi; // rounded up onto pi
    return f;
}

namespace {

// The 16-bit turn: times 10430.378, truncated toward zero, low 16 bits, times 9.58738e-5. Values the
// 32-bit conversion cannot hold give the processor's "integer indefinite" (0x80000000), whose low
// 16 bits are 0.
float quantise(float a) {
    const float scaled = a * 10430.378f;
    const int32_t i = (scaled > -2147483648.0f && scaled < 2147483648.0f) ? int32_t(scaled) : INT32_MIN;
    float q = float(uint16_t(uint32_t(i))) * 9.58738e-5f;
    if (q - k_pi >= 0) q -= k_two_pi;
    return q;
}

} // namespace

float angle_diff_q16(float a, float b) {
    float d = quantise(a) - quantise(b);
    if (d - k_pi >= 0) d -= k_two_pi;
    if (d < -k_pi) d += k_two_pi;
    return d;
}
