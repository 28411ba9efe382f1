#include "urender/device/camera_math.h"

#include <cmath>

vec4f plane_to_view(const vec4f& p, const matrix& v) {
    const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    const vec3f u{p.x / len, p.y / len, p.z / len};
    const float k = -p.w / len;
    const vec3f q{u.x * k, u.y * k, u.z * k};
    vec3f n{u.x * v.m[0][0] + u.y * v.m[1][0] + u.z * v.m[2][0],
            u.x * v.m[0][1] + u.y * v.m[1][1] + u.z * v.m[2][1],
            u.x * v.m[0][2] + u.y * v.m[1][2] + u.z * v.m[2][2]};
    const float nl = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    n = {n.x / nl, n.y / nl, n.z / nl};
    const vec3f qv{q.x * v.m[0][0] + q.y * v.m[1][0] + q.z * v.m[2][0] + v.m[3][0],
                   q.x * v.m[0][1] + q.y * v.m[1][1] + q.z * v.m[2][1] + v.m[3][1],
                   q.x * v.m[0][2] + q.y * v.m[1][2] + q.z * v.m[2][2] + v.m[3][2]};
    return {n.x, n.y, n.z, -(qv.x * n.x + qv.y * n.y + qv.z * n.z)};
}
