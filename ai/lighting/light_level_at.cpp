/*
 * Adds up the light at one jittered point into a colour and a travel direction, and returns the
 * colour's mean. light_level_at gathers records from the world, has light_record_weight judge the
 * enabled ones by shape, then drops those too far by the level's ways or blocked by collision. The
 * sun and the ambient term come last. Seed, colour and direction belong to the caller, and a
 * smoothing caller must pass back what the last call left in them.
 */
#include "ai/lighting/light_level_at.h"

#include <algorithm>
#include <cmath>

#include "core/math/engine_random.h"

namespace {

bool shadowed_type(uint32_t t) {
    return t == 2 || t == 5 || t == 8 || t == 13;
}

bool ambient_type(uint32_t t) {
    return t == 3 || t == 6 || t == 9 || t == 11 || t == 15;
}

// arccos by the polynomial sight uses for its angles; it dips a hair below zero on the axis
// itself, which counts as the axis.
float cone_angle_of(float c) {
    const float c2 = c * c;
    const float a = 1.5707964f - (((c2 * 2.838933f - 3.853735f) * c2 + 1.693204f) * c2 + 0.892399f) * c;
    // At c = 1 the polynomial gives about -0.000005; without the floor the cone test below would
    // refuse a point exactly on the axis.
    return std::max(a, 0.0f);
}

float colour_sum(const vec4f& c) {
    return c.x + c.y + c.z;
}

vec3f normalised_or_zero(const vec3f& v) {
    const float l = length(v);
    return l > 1e-12f ? v * (1.0f / l) : vec3f{0.0f, 0.0f, 0.0f};
}

} // namespace

float light_level_world::path_distance(uint16_t, uint16_t, const vec3f& a, const vec3f& b, float,
                                       float) const {
    return length(b - a);
}

float light_record_weight(const light_record& l, const vec3f& point, float& distance, float& test_range,
                          vec3f& from) {
    const uint32_t t = l.type();
    const vec3f d = point - l.position;
    float len = length(d);
    if (len < 0.001f) len += 0.001f;
    const float cos_t = dot(d * (1.0f / len), l.axis);
    distance = len;
    test_range = l.range;
    from = l.position;
    // The simple flag sends a light of whatever type through this linear falloff: 4 m into a 10 m
    // range weighs 0.6.
    if ((l.flags & light_record_simple) || t == 1 || t == 2 || t == 3 || t == 14 || t == 15) {
        if ((t == 14 || t == 15) && cos_t < 0.0f) return 0.0f;
        if (len > l.range) return 0.0f;
        const float v = 1.0f - len / l.range;
        return v < 0.001f ? 0.0f : v;
    }
    if (t == 10 || t == 11) {
        const vec3f side = cross(l.axis, l.up);
        const float r = std::max(l.range, 1e-6f);
        const vec3f e{dot(d, l.axis) / (r * l.ellipse_scales.x), dot(d, l.up) / (r * l.ellipse_scales.y),
                      dot(d, side) / (r * l.ellipse_scales.z)};
        const float q = length(e);
        if (q > 1.0f) return 0.0f;
        // len / q is how far away the ellipsoid's surface lies in this direction. With range 10
        // and a scale of 0.5 along the axis, a point 2 m down the axis has q = 0.4: surface at 5
        // m, weight 0.6.
        test_range = q > 0.0f ? len / q : 0.0f;
        return 1.0f - q;
    }
    if (t == 12 || t == 13) {
        // The box starts at the light and runs its range along the axis.
        const vec3f side = cross(l.axis, l.up);
        const float depth = std::max(l.range, 1e-6f);
        const vec3f centre = l.position + l.axis * (depth * 0.5f);
        const vec3f c = point - centre;
        const float x = dot(c, side) / std::max(l.box_size.x, 1e-6f);
        const float y = dot(c, l.up) / std::max(l.box_size.y, 1e-6f);
        const float z = dot(c, l.axis) / depth;
        if (std::fabs(x) > 0.5f || std::fabs(y) > 0.5f || std::fabs(z) > 0.5f) return 0.0f;
        // A box light shines parallel to its axis, so the ray starts where the point projects onto
        // the near face. With depth 10 and z = 0.2 that is 7 m back.
        distance = (z + 0.5f) * depth;
        from = point - l.axis * distance;
        test_range = 0.0f;
        return 1.0f;
    }
    const float a = cone_angle_of(cos_t) / (l.cone_angle * 0.5f);
    if (a < 0.0f || a > 1.0f || len > l.range) return 0.0f;
    return (1.0f - len / l.range) * (1.0f - a);
}

float light_level_at(const light_level_world& w, const vec3f& entity_position, const vec3f& probe,
                     float radius, uint16_t sector, int32_t& seed, vec3f& colour, vec3f& direction, float f,
                     float c, const void* ignore) {
    u_vector<light_record> lights;
    w.lights_near(probe, radius, lights);
    // The point wanders over the probe's upper part from call to call.
    uint32_t s = uint32_t(seed);
    const float u = 2.0f * float(engine_random_step(s)) / 32767.0f - 1.0f;
    const float phi = float(engine_random_step(s)) / 32767.0f * 6.2831853f;
    seed = int32_t(s);
    const float across = std::sqrt(std::max(0.0f, 1.0f - u * u));
    // u and phi give a spot on a unit sphere. For a radius of 2 the sphere is centred 0.6 above
    // the probe and reaches 0.5 from there.
    const vec3f point = vec3f{probe.x, probe.y + 0.3f * radius, probe.z} +
                        vec3f{std::cos(phi) * across, std::sin(phi) * across, u} * (0.25f * radius);
    const light_environment env = w.environment();
    vec3f sum{0.0f, 0.0f, 0.0f}, dir{0.0f, 0.0f, 0.0f};
    for (const light_record& l : lights) {
        if (l.flags & light_record_disabled) continue;
        const uint32_t t = l.type();
        float len = 0.0f, test_range = 0.0f;
        vec3f from;
        float v = light_record_weight(l, point, len, test_range, from);
        if (v <= 0.0f) continue;
        vec3f d = point - from;
        if (!shadowed_type(t) && t != 12 && t != 13 && len < test_range) {
            // Light that reaches the point only through a wall does not count.
            if (l.sector == 0xFFFF) continue;
            // The way is measured from the entity's own position and sector, so the jitter of the
            // point does not alter its length.
            const float way =
                w.path_distance(sector, l.sector, entity_position, l.position, test_range + 0.001f, 0.3f);
            if (way > test_range) continue;
        }
        if (shadowed_type(t) && !(l.flags & light_record_simple) && len > l.near_radius) {
            const vec3f unit = d * (1.0f / len);
            if (w.ray_blocked(from + unit * l.near_radius, unit, len - l.near_radius, ignore)) continue;
            d = unit;
        }
        if (ambient_type(t)) v *= env.ambient_light_factor;
        if (l.flags & light_record_entity_scaled) v *= f;
        sum = sum + vec3f{l.colour.x, l.colour.y, l.colour.z} * v;
        // Squaring v lets near lights set the direction: weights of 0.8 and 0.4 count as 0.64 and
        // 0.16.
        dir = dir + d * (v * v * colour_sum(l.colour) / 3.0f);
    }
    const vec3f to_sun = env.sun_direction * -1.0f;
    if (!w.ray_blocked(point, normalised_or_zero(to_sun), 1000.0f, ignore)) {
        sum = sum + env.sun_colour;
        dir = dir + env.sun_direction * ((env.sun_colour.x + env.sun_colour.y + env.sun_colour.z) / 3.0f);
    }
    sum = sum + env.ambient * (f * env.ambient_scale);
    dir = normalised_or_zero(dir);
    const float dt = w.frame_seconds();
    if (c > 1e-7f) {
        // The direction moves by the frame time alone, the colour by dt * c: at dt = 0.05 and c =
        // 4 they cover 5% and 20% of the gap.
        dir = direction + (dir - direction) * dt;
        if (length(dir) > 1.0f) dir = normalised_or_zero(dir);
        const float k = std::clamp(dt * c, 0.0f, 1.0f);
        colour = colour + (sum - colour) * k;
    } else {
        colour = sum;
    }
    direction = dir;
    return (colour.x + colour.y + colour.z) / 3.0f;
}
