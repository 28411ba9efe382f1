#include "game/session/color_anim.h"

#include <cmath>

vec4f color_anim::evaluate(float frame) const {
    const uint32_t n = frames.size();
    if (n == 0) return {0.0f, 0.0f, 0.0f, 0.0f};
    if (!(frame >= 0.0f)) frame = 0.0f;
    const float whole = std::floor(frame);
    const float t = frame - whole;
    const uint32_t a = uint32_t(std::fmod(whole, float(n)));
    const uint32_t b = (a + 1) % n;
    const vec4f& p = frames[a];
    const vec4f& q = frames[b];
    return {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t, p.w + (q.w - p.w) * t};
}
