/*
 * Turns distance, volume and the mix's loudness into levels and gains. The caller sums the voices'
 * powers and passes the sum to step, which moves the top; the gain methods only read that top, so
 * gains asked before the step still follow the previous frame. The free functions keep no state.
 */
#include "sound/manager/loudness_window.h"

#include <algorithm>
#include <cmath>

#include "core/console/console_var.h"

extern console_var<float> s_hdr_lmin_top;
extern console_var<float> s_hdr_release_speed;
extern console_var<float> s_hdr_lsize;

namespace {

float unit_clamp(float v) {
    if (!(v > 0.0f)) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

} // namespace

float route_distance_gain(float d, float r, float k) {
    if (!(r > 0.0f) || !(d > 0.0f)) return 1.0f;
    // Past r the first term wins: r 10, d 20 and k 1 give 0.5. Inside r the ratio is at least 1,
    // so for a positive k the min with 0 holds the gain at 1.
    const float ratio = std::min(r / d, std::fabs(d - r) / r + 1.0f);
    return std::pow(10.0f, std::min(0.0f, k * std::log10(ratio)));
}

float spoken_level(float spl, float base, float rolloff, float distance, float volume) {
    float distance_db = 0.0f;
    if (base > 0.0f) {
        // A sound at the listener counts as one a tenth of a millimetre away: no division by 0.
        const float d = distance > 1e-4f ? distance : 1e-4f;
        const float inside = std::fabs(d - base) / base + 1.0f;
        const float q = base / d < inside ? base / d : inside;
        distance_db = 20.0f * rolloff * std::log10(q);
    }
    const float v = unit_clamp(volume);
    const float volume_db = v > 1e-7f ? 20.0f * std::log10(v) : -1001.0f;
    return spl + distance_db + volume_db;
}

void loudness_window::step(float power_sum, float dt) {
    loudness = 10.0f * std::log10(power_sum > 1e-30f ? power_sum : 1e-30f);
    float x = loudness;
    const float least = float(s_hdr_lmin_top);
    if (!(x > least)) x = least;
    if (x < top) {
        // Only a fall is limited: at a speed of 20, a top of 80 and dt 0.1 it stops at 78, while a
        // rise is taken whole.
        const float lowest = top - float(s_hdr_release_speed) * (dt > 0.0f ? dt : 0.0f);
        if (x < lowest) x = lowest;
    }
    top = x;
    const float b = x - float(s_hdr_lsize);
    bottom = b > 0.0f ? b : 0.0f;
}

float loudness_window::positional_gain(float level, float offset) const {
    // A level 20 dB below the top gives 0.1 at offset 0. An offset of 6 there is scaled by k =
    // 3^-0.7, about 0.46, to 2.8 dB and gives about 0.14.
    const float k = std::pow(3.0f, (level + offset - top) * 0.05f);
    return unit_clamp(std::pow(10.0f, (k * offset + level - top) * 0.05f));
}

float loudness_window::non_positional_gain(float volume) const {
    return unit_clamp(std::pow(10.0f, (s_hdr_lmin_top - top) * 0.05f) * volume);
}
