/*
 * Finds the ground under a foot with a downward ray, blends its height over updates and gathers
 * low, high and slope from the feet that are down. The probe and the report pass their normals
 * through the same limiter, so both hold slopes to one bound. Smoothing keeps its state in the
 * caller's history.
 */
#include "animation/playback/ik_ground.h"

#include <cmath>

namespace {

bool finite(const vec3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

bool ik_limit_ground_normal(vec3f& n) {
    if (!finite(n)) return false;
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (!(len > 1e-6f)) return false;
    n = {n.x / len, n.y / len, n.z / len};
    if (n.y <= 0.0f) return false;
    constexpr float min_y = 0.707f;
    if (n.y < min_y) {
        // A unit normal with y below 0.707 has a horizontal part, so flat is not zero. For (0.8,
        // 0.6, 0) scale is about 0.884, giving about (0.707, 0.707, 0).
        const float flat = std::sqrt(n.x * n.x + n.z * n.z);
        const float scale = std::sqrt(1.0f - min_y * min_y) / flat;
        n = {n.x * scale, min_y, n.z * scale};
    }
    return true;
}

float ik_ground_height_keep(float step, uint8_t kind) {
    if (kind == 8) return 0.5f;
    step = std::fabs(step);
    if (!(step > 0.05f)) return 0.9f;
    if (step >= 0.2f) return 0.8f;
    // A step of 0.125 lies halfway and keeps 0.85.
    return 0.9f - (step - 0.05f) / 0.15f * 0.1f;
}

bool ik_probe_ground(const ik_ground_world& world, const vec3f& foot, float owner_y, float probe_height,
                     vec3f& ground, vec3f& normal) {
    if (!world.ray || !finite(foot) || !std::isfinite(owner_y) || !(probe_height > 0.0f)) return false;
    const vec3f from{foot.x, owner_y + probe_height, foot.z};
    // The results land in locals first, so a failed probe leaves the caller's ground and normal
    // untouched.
    vec3f hit{}, n{};
    if (!world.ray(world.user, from, {0.0f, -1.0f, 0.0f}, 2.0f * probe_height, hit, n)) return false;
    if (!finite(hit) || !ik_limit_ground_normal(n)) return false;
    ground = hit;
    normal = n;
    return true;
}

float ik_smooth_ground_height(ik_ground_history& h, float target, uint8_t kind) {
    if (kind == 5) return target;
    if (!h.valid) {
        h.valid = true;
        h.height = target;
        return target;
    }
    const float keep = ik_ground_height_keep(target - h.height, kind);
    h.height = keep * h.height + (1.0f - keep) * target;
    return h.height;
}

void ik_ground_report::add(const vec3f& ground, const vec3f& normal, float phase) {
    if (phase >= 0.1f) return;
    if (feet == 0 || ground.y < low) low = ground.y;
    if (feet == 0 || ground.y > high) high = ground.y;
    normal_sum = {normal_sum.x + normal.x, normal_sum.y + normal.y, normal_sum.z + normal.z};
    ++feet;
}

vec3f ik_ground_report::normal() const {
    if (feet < 2) return {0.0f, 1.0f, 0.0f};
    // The limiter normalizes, so the sum needs no division by feet.
    vec3f n = normal_sum;
    if (!ik_limit_ground_normal(n)) return {0.0f, 1.0f, 0.0f};
    return n;
}
