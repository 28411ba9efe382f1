// Small vector and quaternion helpers of the physics layer (no Bullet types).
#pragma once

#include <cmath>

#include "platform/physics_sdk/px_sdk.h"

namespace px {

inline vec3 operator+(const vec3& a, const vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline vec3 operator-(const vec3& a, const vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline vec3 operator-(const vec3& a) {
    return {-a.x, -a.y, -a.z};
}
inline vec3 operator*(const vec3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline float dot(const vec3& a, const vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline vec3 cross(const vec3& a, const vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const vec3& a) {
    return std::sqrt(dot(a, a));
}
// A zero vector comes back unchanged, which avoids dividing by zero; callers must not assume
// length 1.
inline vec3 normalized(const vec3& a) {
    const float l = length(a);
    return l > 0.0f ? a * (1.0f / l) : a;
}
inline vec3 mul(const vec3& a, const vec3& b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}

// Under rotate, a * b turns by b first and then by a.
inline quat operator*(const quat& a, const quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline quat conjugate(const quat& q) {
    return {-q.x, -q.y, -q.z, q.w};
}
// Needs a unit quaternion. Two cross products replace the full product: for a quarter turn about
// z, (0, 0, 0.7071, 0.7071), and v = (1, 0, 0), t is (0, 1.414, 0) and the sum is (0, 1, 0).
inline vec3 rotate(const quat& q, const vec3& v) {
    const vec3 u{q.x, q.y, q.z};
    const vec3 t = cross(u, v) * 2.0f;
    return v + t * q.w + cross(u, t);
}
inline vec3 rotate_inv(const quat& q, const vec3& v) {
    return rotate(conjugate(q), v);
}

// Applies b, then a, so chains read from right to left.
inline transform operator*(const transform& a, const transform& b) {
    return {a.q * b.q, a.p + rotate(a.q, b.p)};
}
// The conjugate is the inverse only while t.q has unit length.
inline transform inverse_transform(const transform& t) {
    const quat c = conjugate(t.q);
    return {c, rotate(c, -t.p)};
}
inline vec3 transform_point(const transform& t, const vec3& v) {
    return t.p + rotate(t.q, v);
}
// Undoes transform_point in reverse: the offset comes off before the turn.
inline vec3 inverse_transform_point(const transform& t, const vec3& v) {
    return rotate_inv(t.q, v - t.p);
}

} // namespace px
