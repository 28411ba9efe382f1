#include "urender/particles/particle_tick.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float turn_radians = 6.2831855f;
constexpr float four_pi = 12.566371f;

uint16_t quantise(float v, float scale) {
    const float q = v * scale + 0.5f;
    return uint16_t(!(q > 0.0f) ? 0.0f : q >= 65535.0f ? 65535.0f : q);
}

float clamp_range(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

uint16_t size_fraction(float s, float max_size) {
    if (!(max_size > 0.0f)) return 0;
    return quantise(s / max_size, 65535.0f);
}

} // namespace

void set_particle_factor(particle_record& p, float f) {
    p.factor = uint8_t(clamp_range(f, 0.0f, 1.0f) * 255.0f + 0.5f);
}

void set_particle_size(particle_record& p, float x, float y, float max_size) {
    p.previous_size[0] = size_fraction(x, max_size);
    p.previous_size[1] = size_fraction(y, max_size);
}

void set_frame_position(particle_record& p, float f, uint32_t frame_count) {
    // Without frames the position stays 0.
    p.frame_position = frame_count ? quantise(f / (4.0f * float(frame_count)), 65535.0f) : 0;
}

void set_previous_frame_position(particle_record& p, float f, uint32_t frame_count) {
    p.previous_frame_position = frame_count ? quantise(f / (4.0f * float(frame_count)), 65535.0f) : 0;
}

void set_rotation(particle_record& p, float radians) {
    const double turns = double(radians) / double(turn_radians);
    double frac = turns - std::trunc(turns);
    if (frac < 0.0) frac += 1.0;
    p.rotation = quantise(float(frac), 65535.0f);
}

void set_rotation_velocity(particle_record& p, float w) {
    p.rotation_velocity = quantise((clamp_range(w, -128.0f, 128.0f) + 128.0f) / 256.0f, 65534.0f);
}

void set_last_rotation_step(particle_record& p, float step) {
    p.last_rotation_step =
        quantise((four_pi - clamp_range(step, -four_pi, four_pi)) / (2.0f * four_pi), 65534.0f);
}

void set_previous_offset(particle_record& p, const vec3f& o) {
    const float v[3] = {o.x, o.y, o.z};
    for (int i = 0; i < 3; ++i)
        p.previous_offset[i] = quantise((clamp_range(v[i], -16.0f, 16.0f) + 16.0f) / 32.0f, 65534.0f);
}

float particle_rotation(const particle_record& p) {
    return float(p.rotation) * turn_radians / 65535.0f;
}

float particle_rotation_velocity(const particle_record& p) {
    return float(p.rotation_velocity) * 256.0f / 65535.0f - 128.0f;
}

float particle_last_rotation_step(const particle_record& p) {
    return four_pi - float(p.last_rotation_step) * 2.0f * four_pi / 65534.0f;
}

vec3f particle_previous_offset(const particle_record& p) {
    auto d = [](uint16_t v) { return float(v) * 32.0f / 65535.0f - 16.0f; };
    return {d(p.previous_offset[0]), d(p.previous_offset[1]), d(p.previous_offset[2])};
}

float particle_frame_position(const particle_record& p, uint32_t frame_count) {
    return float(p.frame_position) * 4.0f * float(frame_count) / 65535.0f;
}

void init_particle(particle_record& p, const vec3f& position, const vec3f& rotation, const vec3f& velocity,
                   const vec3f& rotation_velocity, float size_x, float size_y, float max_size,
                   const vec4f& color, const vec4f& modulated, float factor, uint32_t life_ms, uint16_t id,
                   uint16_t state) {
    std::memset(&p, 0, sizeof p);
    p.position = position;
    p.velocity = velocity;
    p.birth_velocity = velocity;
    p.size_x = p.birth_size_x = size_x;
    p.size_y = p.birth_size_y = size_y;
    p.previous_offset[0] = p.previous_offset[1] = p.previous_offset[2] = 0x7FFF;
    set_rotation(p, rotation.z);
    set_rotation_velocity(p, rotation_velocity.z);
    p.last_rotation_step = 0x7FFF;
    p.base_color = particle_pack_color(color);
    p.color = p.previous_color = particle_pack_color(modulated);
    set_particle_factor(p, factor);
    p.birth_factor = p.factor;
    p.life_time = particle_life_ticks(life_ms);
    p.id = uint16_t(id & 0x3FFFu);
    set_particle_event_state(p, state);
    set_particle_size(p, size_x, size_y, max_size);
}

void particle_age_rotate(particle_record& p, uint32_t ticks, float speed) {
    const uint32_t age = uint32_t(p.age) + ticks;
    p.age = uint16_t(age > 65535u ? 65535u : age);
    const float step = particle_rotation_velocity(p) * speed * float(ticks) * particle_tick_seconds;
    set_rotation(p, particle_rotation(p) + step);
    set_last_rotation_step(p, step);
}

void particle_integrate(particle_record& p, uint32_t ticks, float speed) {
    particle_age_rotate(p, ticks, speed);
    const vec3f move = p.velocity * (float(ticks) * particle_tick_seconds);
    p.position = p.position + move;
    set_previous_offset(p, vec3f{-move.x, -move.y, -move.z});
}

domain_matrix particle_entry_matrix(const matrix_43T& m) {
    domain_matrix d{};
    for (int k = 0; k < 3; ++k)
        d.row[k] = {m.m[0][k], m.m[1][k], m.m[2][k], 0.0f};
    d.row[3] = {m.m[0][3], m.m[1][3], m.m[2][3], 1.0f};
    return d;
}

void particle_tick_begin(particle_tick& t, particle_system_instance& i, const particle_system_desc& e,
                         bool physx) {
    t.instance = &i;
    t.capacity = i.max_particles;
    t.count = i.count;
    t.particles = i.particles[(i.current + 1u) & 1u];
    t.entries[0].buffer = e.buffer();
    t.entries[0].size = e.buffer_size();
    t.entries[0].matrix = particle_entry_matrix(i.emitter);
    t.entry_count = 1;
    if (i.modifier_buffer) {
        t.entries[1].buffer = i.modifier_buffer;
        t.entries[1].size = i.modifier_size;
        t.entries[1].matrix = particle_entry_matrix(i.modifier_matrix);
        t.entry_count = 2;
    }
    t.current_entry = &t.entries[0];
    // The motion factor is the emitter's own: turned into world axes, then scaling its velocity.
    const vec3f v = i.velocity;
    const float* rows[3] = {i.emitter.m[0], i.emitter.m[1], i.emitter.m[2]};
    const float comp[3] = {v.x, v.y, v.z};
    float out[3];
    for (int k = 0; k < 3; ++k)
        out[k] = (rows[k][0] * e.motion_factor.x + rows[k][1] * e.motion_factor.y +
                  rows[k][2] * e.motion_factor.z) *
                 comp[k];
    t.inherited_velocity = {out[0], out[1], out[2]};
    t.parent_color = (e.flags & particle_system_parent_color) ? i.colour : vec4f{1, 1, 1, 1};
    t.physx = (physx && (e.flags & particle_system_physics)) ? 1u : 0u;
    t.frames = e.frames.size() ? &e.frames[0] : nullptr;
    t.frame_count = e.frames.size();
    t.next_particle_id = i.next_particle_id;
    t.last_random_frame = i.last_random_frame;
    t.random_state = i.random_state;
    t.emission_remainder = i.emission_remainder;
    t.bounds_min = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f};
    t.bounds_max = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f};
    t.rate_factor = 1.0f;
    t.velocity_factor = 1.0f;
}
