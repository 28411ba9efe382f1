// The sticky and remote charges: the sticky one's unlit hold and blank throw, the poses both take
// where they stick, and the remote charge's fuse that never burns and its detonation.
#include <cmath>

#include "core/log/log.h"
#include "game/devices/device_classes.h"

namespace {

vec3f axis(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

void set_axis(matrix& m, int r, const vec3f& v) {
    m.m[r][0] = v.x, m.m[r][1] = v.y, m.m[r][2] = v.z;
}

float length_of(const vec3f& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Unit length; false (v untouched) for a vector too short to point anywhere.
bool normalise(vec3f& v) {
    const float l = length_of(v);
    if (!(l > 1e-6f)) return false;
    v = v * (1.0f / l);
    return true;
}

// Any unit vector at right angles to the unit vector n.
vec3f perpendicular(const vec3f& n) {
    vec3f p = std::fabs(n.y) < 0.9f ? cross(vec3f{0.0f, 1.0f, 0.0f}, n) : cross(vec3f{1.0f, 0.0f, 0.0f}, n);
    normalise(p);
    return p;
}

matrix pose_of(const vec3f& x, const vec3f& y, const vec3f& z, const vec3f& at) {
    matrix m = matrix::identity();
    set_axis(m, 0, x);
    set_axis(m, 1, y);
    set_axis(m, 2, z);
    set_axis(m, 3, at);
    return m;
}

vec3f pushed_in(const vec3f& contact, const vec3f& flight, float depth) {
    vec3f f = flight;
    if (!normalise(f) || !std::isfinite(depth)) return contact;
    return contact + f * depth;
}

} // namespace

// ---- the sticky charge ---------------------------------------------------------------------------

bool sticky_dynamite::own_input(uint32_t action, bool pressed) {
    if (action == 30) {
        if (pressed && fsm.state == 0) {
            fsm.set_target_state(68);
            return true;
        }
        if (!pressed && fsm.target() == 68) {
            fsm.set_target_state(71);
            return true;
        }
    }
    return dynamite::own_input(action, pressed);
}

bool sticky_dynamite::own_transition() {
    if (fsm.target() == 68 && fsm.state == 0) {
        fsm.switch_state(68, 1);
        return true;
    }
    return dynamite::own_transition();
}

bool sticky_dynamite::own_state_entry(uint8_t s) {
    if (s != 71) return dynamite::own_state_entry(s);
    // Straight to the throw, lit or not as it was held.
    blank_thrown = false;
    play_action_sound(9, ignore_ai_type(), 0, 1, "dynamite::throw_alt");
    play_own(sticky_own ? sticky_own->anim_blank_throw : str_shared(), 71);
    return true;
}

void sticky_dynamite::on_motion_end(uint32_t mark) {
    // Thrown blank by the motion's event already: its end throws nothing more.
    if (mark == 71 && blank_thrown && fsm.state == 71) return;
    dynamite::on_motion_end(mark);
}

void sticky_dynamite::on_hud_motion_event(const str_shared& event, float time) {
    const sticky_dynamite_section* s = sticky_own;
    if (s && fsm.state == 71 && !blank_thrown && !event.is_null() && !s->event_blank_throw.is_null() &&
        !s->event_blank_throw.empty() && event == s->event_blank_throw) {
        blank_thrown = throw_now(false, false, true);
        return;
    }
    dynamite::on_hud_motion_event(event, time);
}

matrix sticky_dynamite::stick_pose(const vec3f& contact, const vec3f&, const vec3f& flight,
                                   float depth) const {
    vec3f z = axis(world, 2);
    if (!normalise(z)) z = {0.0f, 0.0f, 1.0f};
    vec3f x = cross(vec3f{0.0f, 1.0f, 0.0f}, z);
    if (!normalise(x)) x = perpendicular(z);
    const vec3f y = cross(z, x);
    return pose_of(x, y, z, pushed_in(contact, flight, depth));
}

// ---- the remote charge ---------------------------------------------------------------------------

void c4_dynamite::light_fuse(bool new_transform) {
    // No fuse: only where a throw would start is kept up to date.
    if (new_transform) compute_throw_transform();
}

matrix c4_dynamite::stick_pose(const vec3f& contact, const vec3f& normal, const vec3f& flight,
                               float depth) const {
    vec3f up = normal;
    if (!normalise(up)) up = {0.0f, 1.0f, 0.0f};
    vec3f forward = cross(axis(world, 0), up);
    if (!normalise(forward)) {
        // Its right axis along the normal: the forward axis laid onto the surface instead.
        const vec3f f = axis(world, 2);
        forward = f - up * (f.x * up.x + f.y * up.y + f.z * up.z);
        if (!normalise(forward)) forward = perpendicular(up);
    }
    vec3f right = cross(up, forward);
    normalise(right);
    return pose_of(right, up, forward, pushed_in(contact, flight, depth));
}

c4_dynamite* c4_dynamite::placed_charge() const {
    c4_dynamite* c = uobject_cast<c4_dynamite>(last_thrown.get<uobject>());
    return c && c != this && !c->explosive.exploded ? c : nullptr;
}

bool c4_dynamite::detonate() {
    c4_dynamite* c = placed_charge();
    if (!c) return false;
    // The holder set it off; without one, the stack itself.
    weak_ref by = parent;
    if (!by.is_alive()) by = get_self_ref();
    c->explosive.explode_by(by);
    log_printf("* [dynamite] %u set off by the detonator of %u", unsigned(c->id), unsigned(id));
    last_thrown.reset();
    return true;
}
