#include "core/math/color.h"

#include <cmath>

#include "core/containers/sort.h"

namespace {

uint32_t channel(float x) {
    const float v = x * 255.0f + 0.5f;
    if (!(v >= 1.0f)) return 0; // NaN and everything that truncates to 0
    if (v >= 255.0f) return 255;
    return uint32_t(v);
}

vec4f lerp(const vec4f& a, const vec4f& b, float u) {
    return a * (1.0f - u) + b * u;
}

} // namespace

uint32_t color_to_u32(float r, float g, float b, float a) {
    return channel(r) << 24 | channel(g) << 16 | channel(b) << 8 | channel(a);
}

void color_anim::cubic(vec4f& out, const color_key* prev, const color_key& r, const color_key& s,
                       const color_key* next, float u) {
    const float span = float(s.frame - r.frame);
    vec4f d = {0, 0, 0, 0}, e = {0, 0, 0, 0};
    // A neighbour on the same frame as the key it is measured from gives no slope (instead of 0/0).
    if (prev && s.frame != prev->frame)
        d = (s.color - r.color) + (r.color - prev->color) * (span / float(s.frame - prev->frame));
    if (next && next->frame != r.frame) e = (next->color - r.color) * (span / float(next->frame - r.frame));
    const float u2 = u * u, u3 = u2 * u;
    const float h = 3 * u2 - 2 * u3;
    out = r.color * (1 - h) + s.color * h + d * (u3 - 2 * u2 + u) + e * (u3 - u2);
}

void color_anim::evaluate(vec4f& out, float t, int32_t period, const color_key* first, const color_key* end,
                          int mode) {
    const int32_t count = int32_t(end - first);
    if (count <= 0 || period < 3) {
        out = {1, 1, 1, 1};
        return;
    }
    if (!std::isfinite(t)) t = 0;
    const double k = std::floor(double(t));
    const float frac = float(double(t) - k);
    // 64 bits: a period near the 32-bit limit plus a key frame would overflow.
    int64_t f = int64_t(std::fmod(k, double(period))); // the remainder of the integer division

    // First key whose frame is not below f.
    int32_t lo = 0, n = count;
    while (n > 0) {
        const int32_t half = n / 2;
        if (first[lo + half].frame < f) {
            lo += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    int32_t idx = lo;
    if (idx < count && first[idx].frame == f) {
        if (std::fabs(frac) < 1e-5f) {
            out = first[idx].color;
            return;
        }
        ++idx;
    }

    const color_key *r, *s;
    int64_t span;
    if (idx > 0 && idx < count) {
        r = &first[idx - 1];
        s = &first[idx];
        span = s->frame - r->frame;
        f -= r->frame;
    } else if (idx == count) {
        r = &first[count - 1];
        s = &first[0];
        span = int64_t(period) + s->frame - r->frame;
        f -= r->frame;
        idx = 0;
    } else {
        r = &first[count - 1];
        s = &first[0];
        f += int64_t(period) - r->frame;
        span = int64_t(period) + s->frame - r->frame;
    }
    if (span == 0) {
        out = r->color;
        return;
    }
    float u = (float(f) + frac) / float(span);
    switch (mode) {
    case smooth:
        u = 3 * u * u - 2 * u * u * u;
        u = u < 0 ? 0 : (u > 1 ? 1 : u);
        out = lerp(r->color, s->color, u);
        break;
    case hold:
        out = r->color;
        break;
    case cubic_mode:
        cubic(out, idx >= 2 ? &first[idx - 2] : nullptr, *r, *s, idx + 1 < count ? &first[idx + 1] : nullptr,
              u);
        break;
    default:
        out = lerp(r->color, s->color, u);
        break;
    }
}

bool color_anim::set_keys(const color_key* first, uint32_t count) {
    u_vector<color_key> sorted;
    if (count && !sorted.reserve_exact(count)) return false;
    for (uint32_t i = 0; i < count; ++i)
        sorted.push_back(first[i]);
    shell_sort(sorted.data(), sorted.size(),
               [](const color_key& a, const color_key& b) { return a.frame < b.frame; });
    keys.swap(sorted);
    return true;
}

float random_bell(uint32_t& seed) {
    float a, b, s;
    do {
        seed = seed * 214013u + 2531011u;
        a = float((seed >> 16) & 0x7FFF) / 32767.0f * 2.0f - 1.0f;
        seed = seed * 214013u + 2531011u;
        b = float((seed >> 16) & 0x7FFF) / 32767.0f * 2.0f - 1.0f;
        s = a * a + b * b;
    } while (!(s > 0.6064453125f && s <= 1.0f));
    return a * std::sqrt(-2.0f * std::log(s) / s) * 0.5f;
}

float random_bell01(uint32_t& seed) {
    const float v = random_bell(seed) + 0.5f;
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}
