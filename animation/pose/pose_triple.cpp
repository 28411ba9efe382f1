/*
 * Mixes, advances and chains the triples by plain component arithmetic. Lerped and advanced
 * rotations both end in pose_normalize_fast, while qt_combine_rt hands out its product
 * unnormalised. The results are computed in an order that lets the output be one of the inputs.
 */
#include "animation/pose/pose_triple.h"

#include <cmath>

namespace {
inline float dot4(const quatf& a, const quatf& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
} // namespace

quatf pose_normalize_fast(const quatf& q) {
    const float d = dot4(q, q);
    if (!(d > 0.0f)) return {0.0f, 0.0f, 0.0f, 1.0f};
    const float r = rsqrt_nr(d);
    return {q.x * r, q.y * r, q.z * r, q.w * r};
}

void pose_lerp(pose_triple& out, const pose_triple& a, const pose_triple& b, float t) {
    // q and -q are the same rotation, so a negative dot flips the sign of b's weight and the blend
    // takes the shorter arc.
    const float s = dot4(a.rotation, b.rotation) >= 0.0f ? t : -t;
    const float k = 1.0f - t;
    const quatf& p = a.rotation;
    const quatf& q = b.rotation;
    out.rotation =
        pose_normalize_fast({s * q.x + k * p.x, s * q.y + k * p.y, s * q.z + k * p.z, s * q.w + k * p.w});
    out.translation = (b.translation - a.translation) * t + a.translation;
    out.third = (b.third - a.third) * t + a.third;
}

void pose_advance(pose_triple& out, const pose_triple& base, const pose_triple& delta, float k) {
    const quatf& d = delta.rotation;
    const float a = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const float a3 = a * a * a, a5 = a3 * a * a;
    const float k3 = k * k * k, k5 = k3 * k * k;
    // At k = 1 the cubic terms cancel, and so do the fifth-order ones (0.075 - 0.08333 + 0.00833),
    // leaving s = a, the whole delta. At k = 0, s is 0 and the delta turns nothing.
    const float s = k * a + k * a3 * 0.16666667f - k3 * a3 * 0.16666667f + 3.0f * 0.025f * k * a5 -
                    k3 * a5 * 0.083333336f + k5 * a5 * 0.008333334f;
    const float f = s / (a + 1.1920929e-07f);
    float w = std::sqrt(std::fabs(1.0f - s * s));
    if (d.w < 0.0f) w = -w;
    const quatf scaled{d.x * f, d.y * f, d.z * f, w};
    const vec4f bt = base.translation, be = base.third;
    out.rotation = pose_normalize_fast(quat_mul(scaled, base.rotation));
    out.translation = delta.translation * k + bt;
    out.third = delta.third * k + be;
}

void qt_combine_rt(quatf& out_q, vec4f& out_p, const quatf& q, const vec4f& p, const quatf& r,
                   const vec4f& v) {
    const vec4f rotated = quat_rotate(q, {v.x, v.y, v.z, 0.0f});
    const vec4f base = p;
    out_q = quat_mul(q, r);
    out_p = {base.x + rotated.x, base.y + rotated.y, base.z + rotated.z, base.w + 0.0f};
}
