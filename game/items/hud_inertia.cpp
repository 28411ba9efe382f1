/*
 * Makes the held items lag behind the view. A settings snapshot is taken from the console
 * variables, and the two step functions work on it and on state the caller keeps between frames.
 * One step pulls the inertial direction towards the view's forward axis and may shift the view
 * matrix's position; the other turns the change since the last call into a clamped turn value.
 */
#include "game/items/hud_inertia.h"

#include "core/console/console_var.h"
#include "engine/shell/cengine.h"

#include <cmath>

extern console_var<int32_t> hud_inertion;
extern console_var<int32_t> hud_inertion_anim;
extern console_var<float> hud_inertion_dt_clamp;
extern console_var<float> hud_inertion_pow;
extern console_var<float> hud_inertion_speed;
extern console_var<float> hud_inertion_speed_aimed;
extern console_var<float> hud_turn_clamp;
extern console_var<float> hud_turn_pos_coef;
extern console_var<float> hud_turn_pow;
extern console_var<float> hud_turn_speed;
extern console_var<float> sick_hud;

namespace {

vec3f row(const matrix& m, int r) {
    return vec3f{m.m[r][0], m.m[r][1], m.m[r][2]};
}

float clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

} // namespace

hud_inertia_settings hud_inertia_settings::current(float fov) {
    hud_inertia_settings s;
    s.mode = hud_inertion.get();
    s.anim = hud_inertion_anim.get();
    s.sick = sick_hud.get();
    s.power = hud_inertion_pow.get();
    s.speed = hud_inertion_speed.get();
    s.speed_aimed = hud_inertion_speed_aimed.get();
    s.dt_clamp = hud_inertion_dt_clamp.get();
    s.turn_power = hud_turn_pow.get();
    s.turn_speed = hud_turn_speed.get();
    s.turn_clamp = hud_turn_clamp.get();
    s.turn_pos_coef = hud_turn_pos_coef.get();
    s.fov = fov;
    s.base_fov = view_base_fov();
    return s;
}

// At c = 1 the factors sum to about 1.5708, a quarter turn. The polynomial is odd, so the sign of
// c carries through.
float hud_asin(float c) {
    const float c2 = c * c;
    return c * (0.8923990f + c2 * (1.6932040f + c2 * (-3.8537350f + c2 * 2.8389330f)));
}

void hud_inertia_step(vec3f& d, matrix& v, float speed, float dt, const hud_inertia_settings& s) {
    if (s.mode == 2) return;
    const vec3f f = row(v, 2), p = row(v, 3);
    const float len = std::sqrt(dot(d, d));
    const vec3f dn = len >= 0.001f ? d * (1.0f / len) : vec3f{0.0f, 0.0f, 0.0f};
    const float c = dot(f, dn);
    vec3f e;
    if (c < 1e-5f) {
        // At a right angle to the view or behind it: only its part across the view counts.
        d = cross(f, cross(d, f));
        e = f - d;
    } else if (c >= 1.0f) {
        return;
    } else {
        e = f - d;
    }
    const float ratio = s.base_fov > 0.0f ? clamp01(s.fov / s.base_fov) : 1.0f;
    // Narrowing the view slows the follow and shrinks the shift: half the base field of view at
    // power 10 gives about 0.001.
    const float k = std::pow(ratio, s.power);
    const float step_dt = dt < 0.0f ? 0.0f : (dt > s.dt_clamp ? s.dt_clamp : dt);
    float t = k * speed * step_dt;
    // Staying below 1 keeps the direction from overshooting the forward axis. At full field of
    // view, speed 8 and a step of 0.045 give 0.36.
    t = t < 0.0f ? 0.0f : (t > 0.99999f ? 0.99999f : t);
    d = d + e * t;
    // A direction of length 10 or more snaps back to the view.
    if (dot(d, d) >= 100.0f) d = f;
    if (s.mode == 1) {
        const vec3f p1 = p + e * (k * -0.15f);
        const vec3f moved = p1 + (p - p1) * s.sick;
        v.m[3][0] = moved.x, v.m[3][1] = moved.y, v.m[3][2] = moved.z, v.m[3][3] = 1.0f;
    }
}

float hud_turn_value(vec3f& last_dir, vec3f& last_pos, const matrix& v, float dt, bool attached,
                     const hud_inertia_settings& s) {
    const vec3f r = row(v, 0), f = row(v, 2), p = row(v, 3);
    const float a1 = hud_asin(dot(r, last_dir));
    last_dir = f;
    // Negated so that moving right counts with the same sign as turning right.
    const float a2 = -hud_asin(dot(r, p - last_pos));
    last_pos = p;
    const float t = attached ? a1 : a1 + s.turn_pos_coef * a2;
    const float x = t / (dt < 1e-7f ? 1.0f : dt) * 0.05f;
    // The power is taken of the magnitude, since a negative base with a fractional exponent gives
    // NaN; the sign returns below.
    const float mag = std::pow(std::fabs(x), s.turn_power) * s.turn_speed;
    const float value = x >= 0.0f ? mag : -mag;
    return value < -s.turn_clamp ? -s.turn_clamp : (value > s.turn_clamp ? s.turn_clamp : value);
}
