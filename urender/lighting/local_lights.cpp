#include "urender/lighting/local_lights.h"

#include <algorithm>
#include <cmath>

#include "urender/lighting/sun_cascades.h"
#include "urender/scene/lighting/light_desc.h"

namespace {

vec3f ll_unit(const vec3f& v) {
    const float l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

bool ll_finite(const vec3f& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

vec4f adjust_light_color(const vec4f& c, float d) {
    const float grey = 0.3f * c.x + 0.48f * c.y + 0.22f * c.z;
    return {c.x + (grey - c.x) * d, c.y + (grey - c.y) * d, c.z + (grey - c.z) * d, c.w};
}

bool light_projection(const light_params& p, float widen, matrix& out) {
    const vec3f dir = ll_unit(p.direction);
    if (!ll_finite(p.position) || !ll_finite(dir) || length(dir) < 0.5f || !(p.range > 0.0f) ||
        !std::isfinite(p.range))
        return false;
    vec3f up = p.second_axis;
    // The second axis need not be perpendicular; along the main axis it gives no orientation.
    if (!ll_finite(up) || length(cross(up, dir)) < 1e-4f)
        up = std::fabs(dir.y) < 0.99f ? vec3f{0.0f, 1.0f, 0.0f} : vec3f{0.0f, 0.0f, 1.0f};
    const uint32_t type = p.type();
    matrix view;
    if (type == light_directional_normal || type == light_directional_shadowed) {
        matrix::build_view(view, p.position, dir, up);
        const float hx = std::max(p.box_size.x, 0.01f) * 0.5f, hy = std::max(p.box_size.y, 0.01f) * 0.5f;
        out = matrix_mul(view, sun_ortho(-hx, hx, -hy, hy, 0.0f, p.range));
        return true;
    }
    float angle = p.cone_angle + widen;
    const bool cone = type == light_spot_normal || type == light_spot_shadowed ||
                      type == light_spot_ambient || type == light_quad_normal ||
                      type == light_quad_shadowed || type == light_quad_ambient ||
                      type == light_omni_shadowed;
    if (!cone) angle = 1.5707964f;
    if (!(angle > 0.001f) || angle >= 3.1f) return false;
    matrix::build_view(view, p.position, dir, up);
    const float n = std::clamp(p.near_size, 0.01f, p.range * 0.5f);
    out = matrix_mul(view, sun_slice_projection(angle * (180.0f / 3.1415927f), 1.0f, n, p.range));
    return true;
}

matrix light_atlas_lookup(const matrix& inverse_view, const matrix& light_clip, uint32_t x, uint32_t y,
                          uint32_t size, uint32_t atlas) {
    const float a = float(atlas ? atlas : 1);
    const float inner = float(size > 2 ? size - 2 : 1);
    matrix t{};
    t.m[0][0] = 0.5f * inner / a;
    t.m[1][1] = -0.5f * inner / a;
    t.m[2][2] = 1.0f;
    t.m[3][0] = (0.5f * inner + float(x) + 1.0f) / a;
    t.m[3][1] = (0.5f * inner + float(y) + 1.0f) / a;
    t.m[3][3] = 1.0f;
    return matrix_mul(matrix_mul(inverse_view, light_clip), t);
}

uint16_t light_shadow_map_size(uint32_t quality, float importance, float range, float distance,
                               int32_t atlas) {
    int32_t largest = quality >= 2 ? 1024 : 512;
    largest = std::min(largest, (atlas / 3) & ~1);
    const float view_share = distance > range ? std::clamp(range / distance, 0.0f, 1.0f) : 1.0f;
    const float k = std::clamp(importance, 0.0f, 1.0f) * std::sqrt(view_share);
    const int32_t s = int32_t(float(largest) * (std::isfinite(k) ? k : 0.0f)) & ~1;
    return uint16_t(std::clamp(s, std::min(32, largest), largest));
}

bool light_volume_touches_near_plane(const vec3f& centre, float radius, const vec3f& eye, float near_plane) {
    const vec3f d = centre - eye;
    // The near plane's corners lie up to about twice its distance from the eye at wide views.
    const float r = radius + 2.0f * near_plane;
    return dot(d, d) <= r * r;
}
