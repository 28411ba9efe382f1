/*
 * Multiplies, converts and scales quaternions, and composes rigid transforms held as a rotation
 * and two vectors. Everything rests on quat_mul and on rotating as q* v q, so the matrix
 * conversions read and write the off-diagonal signs that match this order. Nothing here
 * renormalises a product, so callers chaining many of them carry any drift in length along.
 */
#include "core/math/quaternion.h"

#include <cmath>

quatf quat_mul(const quatf& a, const quatf& b) {
    return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y), a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
            a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x), a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}

namespace {

quatf as_quat(const vec4f& v) {
    return {v.x, v.y, v.z, v.w};
}
vec4f as_vec(const quatf& q) {
    return {q.x, q.y, q.z, q.w};
}

} // namespace

vec4f quat_rotate(const quatf& q, const vec4f& v) {
    // For q = (0, 0, 0.7071, 0.7071) this turns (1, 0, 0) into (0, -1, 0). A q that isn't of unit
    // length also scales the vector by its squared length.
    return as_vec(quat_mul(quat_mul(quat_conj(q), as_quat(v)), q));
}

void quat_from_matrix(quatf& out, const float (*m)[4], float threshold, float s) {
    // Clamps a negative or NaN radicand to 0, so rounding can't put a NaN into the threshold
    // comparisons.
    auto root = [](double v) { return std::sqrt(v > 0 ? v : 0.0); };
    const double m00 = m[0][0], m11 = m[1][1], m22 = m[2][2];
    const double t = m00 + m11 + m22;
    if (t > 0) {
        // For a pure rotation the trace is 4w^2 - 1, so with s = 1 the root r is 2w and k is 1 /
        // (4w). The difference m[2][1] - m[1][2] is 4xw, which k turns into x. The identity gives
        // t = 3, r = 2, w = 1.
        const double r = root(t + s), k = 0.5 / r;
        out = {float((m[2][1] - double(m[1][2])) * k), float((m[0][2] - double(m[2][0])) * k),
               float((m[1][0] - double(m[0][1])) * k), float(r / 2)};
        return;
    }
    // Candidates: 0 = x, 1 = y, 2 = z.
    auto attempt = [&](int which) {
        double r;
        switch (which) {
        case 0:
            // Here r is 2|x|, and the sums and differences recover the rest as above. The chosen
            // component comes out positive, so w may be negative; q and -q are the same rotation.
            r = root(m00 - m11 - m22 + s);
            // Rejecting small roots keeps k from magnifying rounding errors: a threshold of 0.1
            // asks for a component above 0.05 when s is 1.
            if (!(r > threshold)) return false;
            {
                const double k = 0.5 / r;
                out = {float(r / 2), float((m[1][0] + double(m[0][1])) * k),
                       float((m[2][0] + double(m[0][2])) * k), float((m[2][1] - double(m[1][2])) * k)};
            }
            return true;
        case 1:
            r = root(m11 - m00 - m22 + s);
            if (!(r > threshold)) return false;
            {
                const double k = 0.5 / r;
                out = {float((m[1][0] + double(m[0][1])) * k), float(r / 2),
                       float((m[2][1] + double(m[1][2])) * k), float((m[0][2] - double(m[2][0])) * k)};
            }
            return true;
        default:
            r = root(m22 - m00 - m11 + s);
            if (!(r > threshold)) return false;
            {
                const double k = 0.5 / r;
                out = {float((m[2][0] + double(m[0][2])) * k), float((m[2][1] + double(m[1][2])) * k),
                       float(r / 2), float((m[1][0] - double(m[0][1])) * k)};
            }
            return true;
        }
    };
    int order[3];
    // z goes first whenever m22 > m00, without looking at m11. A half turn about y has the
    // diagonal -1, 1, -1, so both comparisons fail and y is tried first, with root 2.
    if (m22 > m00) {
        order[0] = 2, order[1] = 0, order[2] = 1; // z, x, y
    } else if (m00 > m11) {
        order[0] = 0, order[1] = 2, order[2] = 1; // x, z, y
    } else {
        order[0] = 1, order[1] = 2, order[2] = 0; // y, z, x
    }
    for (int which : order)
        if (attempt(which)) return;
}

void quat_from_scaled_matrix(quatf& out, const float (*m)[4], float threshold) {
    const double det = double(m[0][0]) * (double(m[1][1]) * m[2][2] - double(m[1][2]) * m[2][1]) -
                       double(m[0][1]) * (double(m[1][0]) * m[2][2] - double(m[2][0]) * m[1][2]) +
                       double(m[0][2]) * (double(m[1][0]) * m[2][1] - double(m[2][0]) * m[1][1]);
    // A uniform scale k has determinant k^3, so s becomes k and the radicands stay proportional to
    // it. The result then has length sqrt(k), not 1: a scale of 4 gives a quaternion of length 2.
    quat_from_matrix(out, m, threshold, float(std::cbrt(det)));
}

matrix& matrix_from_quat(matrix& out, const quatf& q, const vec3f& t) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    out.m[0][0] = 1 - 2 * (y * y + z * z), out.m[0][1] = 2 * (x * y - z * w),
    out.m[0][2] = 2 * (x * z + y * w);
    out.m[1][0] = 2 * (x * y + z * w), out.m[1][1] = 1 - 2 * (x * x + z * z),
    out.m[1][2] = 2 * (y * z - x * w);
    out.m[2][0] = 2 * (x * z - y * w), out.m[2][1] = 2 * (y * z + x * w),
    out.m[2][2] = 1 - 2 * (x * x + y * y);
    out.m[0][3] = out.m[1][3] = out.m[2][3] = 0;
    out.m[3][0] = t.x, out.m[3][1] = t.y, out.m[3][2] = t.z, out.m[3][3] = 1;
    return out;
}

void qt_combine(quatf& q, vec4f& p, vec4f& e, const quatf& qa, const vec4f& pa, const vec4f& ea,
                const quatf& qb, const vec4f& pb, const vec4f& eb) {
    const quatf nq = quat_mul(qa, qb);
    const vec4f np = pa + quat_rotate(qa, pb);
    const vec4f ne = ea + eb;
    // Assigned only after all three are computed, so the outputs may be the same objects as the
    // inputs.
    q = nq, p = np, e = ne;
}

void qt_relative(quatf& q, vec4f& p, vec4f& e, const quatf& qa, const vec4f& pa, const vec4f& ea,
                 const quatf& qb, const vec4f& pb, const vec4f& eb) {
    const quatf nq = quat_mul(qb, quat_conj(qa));
    // Turns the offset the opposite way to quat_rotate(qa, ...). For a unit qa, pa +
    // quat_rotate(qa, np) gives pb back, and quat_mul(nq, qa) gives qb.
    const vec4f np = as_vec(quat_mul(quat_mul(qa, as_quat(pb - pa)), quat_conj(qa)));
    const vec4f ne = eb - ea;
    q = nq, p = np, e = ne;
}

void rotation_scale(quatf& q, vec4f& p, vec4f& e, float k) {
    const float b = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    const float b3 = b * b * b, b5 = b3 * b * b;
    const float k3 = k * k * k, k5 = k3 * k * k;
    // At k = 1 the cubic terms cancel, as do the fifth-order ones (9 - 10 + 1 over 120), leaving s
    // = b.
    const float s =
        k * b + k * b3 / 6.0f + 3.0f * k * b5 / 40.0f - k3 * b3 / 6.0f - k3 * b5 / 12.0f + k5 * b5 / 120.0f;
    // The small addend avoids 0 / 0 for a rotation of zero angle, where f becomes 0.
    const float f = s / (b + 1.1920929e-7f);
    q.x *= f;
    q.y *= f;
    q.z *= f;
    // The truncated series can push s past 1; fabs keeps the root real.
    const float w = std::sqrt(std::fabs(1.0f - s * s));
    q.w = q.w < 0.0f ? -w : w;
    p = {p.x * k, p.y * k, p.z * k, p.w * k};
    e = {e.x * k, e.y * k, e.z * k, e.w * k};
}

float rotation_heading(const quatf& q) {
    const float e = 1.0f - 2.0f * (q.z * q.z + q.x * q.x);
    const float f = 2.0f * (q.y * q.x - q.w * q.z);
    // e and f are elements [1][1] and [0][1] of matrix_from_quat, and the limit is the square of
    // the 2^-19 used in matrix::get_euler. Both returns match the angle b found there: [2][0]
    // against [2][2], or -[0][2] against [0][0] near the pole.
    if (e * e + f * f > 3.637979e-12f)
        return std::atan2(2.0f * (q.x * q.z - q.y * q.w), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
    return std::atan2(-2.0f * (q.y * q.w + q.x * q.z), 1.0f - 2.0f * (q.z * q.z + q.y * q.y));
}
