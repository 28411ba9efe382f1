// The thrown objects' shared ballistic step.
#include "game/weapons/bullets/missile_flight.h"

#include <cmath>

#include "core/archive/archive_io.h"
#include "game/entity/uobject/uobject.h"
#include "game/items/item_parts.h"
#include "game/session/entities/entity_manager.h"

namespace {

// Moves a thrown object along its ballistic arc and saves or restores where it came to rest.
// missile_flight_step averages the velocity before and after gravity to get the step, places the
// object at its end and lets the missile part's trace say whether something was struck. The
// velocity belongs to the caller and carries the flight from one step to the next.
constexpr float gravity = 9.81f;

vec3f flight_row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

void flight_set_row(matrix& m, int r, const vec3f& v) {
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
}

vec3f missile_unit(const vec3f& v) {
    const float l = std::sqrt(dot(v, v));
    return l > 1e-6f ? v * (1.0f / l) : vec3f{0.0f, 0.0f, 1.0f};
}

} // namespace

matrix missile_facing(const vec3f& at, const vec3f& dir) {
    const vec3f fwd = missile_unit(dir);
    // A direction within about eight degrees of vertical would make the cross product with the
    // world's up nearly vanish, so x is used there.
    const vec3f up0 = std::fabs(fwd.y) > 0.99f ? vec3f{1.0f, 0.0f, 0.0f} : vec3f{0.0f, 1.0f, 0.0f};
    const vec3f side = missile_unit(cross(up0, fwd));
    matrix m = matrix::identity();
    flight_set_row(m, 0, side);
    flight_set_row(m, 1, cross(fwd, side));
    flight_set_row(m, 2, fwd);
    flight_set_row(m, 3, at);
    return m;
}

namespace {

vec3f step_of(const vec3f& velocity, float dt) {
    // The mean of both velocities is exact under constant gravity: from rest, 0.1 s gives a final
    // fall speed of 0.981 and a drop of 0.04905.
    const vec3f v = velocity - vec3f{0.0f, gravity * dt, 0.0f};
    return (velocity + v) * (0.5f * dt);
}

} // namespace

vec3f missile_step_end(const uobject& self, const vec3f& velocity, float dt) {
    return flight_row(self.world, 3) + step_of(velocity, dt);
}

bool missile_flight_step(uobject& self, missile_weapon& m, vec3f& velocity, float dt,
                         missile_strike_record& out) {
    const vec3f from = flight_row(self.world, 3);
    const vec3f step = step_of(velocity, dt);
    velocity = velocity - vec3f{0.0f, gravity * dt, 0.0f};
    const float len = std::sqrt(dot(step, step));
    self.set_transform(missile_facing(from + step, len > 1e-6f ? step : flight_row(self.world, 2)), 0);
    // Lent for the trace alone, so that a bounce can rewrite the caller's velocity; the pointer
    // must not outlast this call.
    m.own_velocity = &velocity;
    const bool ended = m.trace(from + step, out);
    m.own_velocity = nullptr;
    return ended;
}

bool load_missile_rest(archive_stream& ar, missile_weapon& m) {
    uint8_t state = 0;
    io(ar, "_thrown_state", state);
    uint16_t in = 0xFFFF;
    io(ar, "_stuck_in", in);
    if (ar.failed()) return false;
    m.flying = 0;
    m.thrown_state = state == 8 || state == 9 ? state : 0;
    m.target.reset();
    m.stuck_in.reset();
    if (state == 8 && in != 0xFFFF && g_entity_manager) {
        m.target = g_entity_manager->lookup(in);
        m.stuck_in = m.target;
    }
    // A stuck state whose entity is missing or dead becomes lying, so state 8 always comes with a
    // live target.
    if (m.thrown_state == 8 && !m.target.is_alive()) m.thrown_state = 9;
    return true;
}

void save_missile_rest(archive_stream& ar, const missile_weapon& m) {
    uint8_t state = m.thrown_state == 8 || m.thrown_state == 9 ? m.thrown_state : 0;
    io(ar, "_thrown_state", state);
    const uobject* o = m.target.get<uobject>();
    uint16_t in = state == 8 && o ? o->id : uint16_t(0xFFFF);
    io(ar, "_stuck_in", in);
}
