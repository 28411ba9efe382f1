// The NPCs' terrain adaptation: the model is raised or lowered toward the floor its feet report
// and tilted toward the floor's normal on slopes, smoothly and within a narrow band.
#include <cmath>

#include "core/console/console_var.h"
#include "core/strings/name_tables.h"
#include "engine/shell/cengine.h"
#include "game/npc/npc_classes.h"

extern console_var<float> ikt_floor_smooth;
extern console_var<float> ikt_up_speed;
extern console_var<float> ikt_down_speed;
extern console_var<float> ikt_clamp_height;
extern console_var<float> ikt_slope_comp;

namespace {

// How long, in game milliseconds, a floor contact is trusted after the feet reported it.
constexpr uint32_t contact_life_ms = 200;

float clampf(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// A zero vector stays zero instead of being divided by its length, which would give NaN.
vec3f normalised_or_zero(const vec3f& v) {
    const float len = std::sqrt(dot(v, v));
    return len > 0.0f ? vec3f{v.x / len, v.y / len, v.z / len} : vec3f{0.0f, 0.0f, 0.0f};
}

vec3f row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

// Also clears the fourth column, so it fits the three axis rows; used on row 3 it would wipe the 1
// in m[3][3].
void set_row(matrix& m, int r, const vec3f& v) {
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
    m.m[r][3] = 0.0f;
}

} // namespace

// Copies the console variables once, so one height pass works with a single set of values.
ik_terrain_tuning ik_terrain_tuning::current() {
    ik_terrain_tuning t;
    t.floor_smooth = ikt_floor_smooth;
    t.up_speed = ikt_up_speed;
    t.down_speed = ikt_down_speed;
    t.clamp_height = ikt_clamp_height;
    t.slope_comp = ikt_slope_comp;
    return t;
}

uint32_t base_npc::frame_now() {
    return g_engine.frame;
}
uint32_t base_npc::terrain_clock() {
    return g_engine.timer.game_ms;
}

// A time of 200 or less counts as no contact, which covers a contact_time still at 0. The sum is
// made in 64 bits so that it cannot wrap near the end of the clock. A contact at 1000 stays fresh
// up to and including 1200.
bool base_npc::ik_contact_fresh() const {
    const uint32_t t = terrain.contact_time;
    return t > contact_life_ms && uint64_t(t) + contact_life_ms >= terrain_now();
}

vec3f base_npc::terrain_velocity() const {
    return ph_body ? ph_body->get_last_velocity() : vec3f{0, 0, 0};
}

// The state's number is looked up once by name and kept; if the name is missing it is negative and
// the test is false for good.
bool human::terrain_by_time() const {
    if (!brain) return false;
    static const int32_t do_not_disturb = anim_state_names()->find(str_shared("do_not_disturb"));
    return do_not_disturb >= 0 && brain->anim_state == uint8_t(do_not_disturb);
}

// Moves y toward the smoothed floor height and keeps it within clamp_height of h. A return of 0
// tells apply_terrain to leave the matrix's height alone, as for the dead and the suspended.
uint32_t base_npc::ik_terrain_height(float dt, float& y, float h, const ik_terrain_tuning& t) {
    ik_terrain_state& s = terrain;
    if (health <= 0.0f) return 0;
    if (suspended()) {
        s.step = dt * 0.5f * s.step;
        s.floor_height = y;
        return 0;
    }
    if (!ik_contact_fresh()) {
        // Without fresh contact the last step dies away: at dt 0.1 it keeps 5 percent per call.
        // floor_height is set to the current y so that smoothing starts from there when contact
        // returns.
        s.step = dt * 0.5f * s.step;
        s.floor_height = y;
        y += s.step;
        return s.active;
    }
    // The mean of the lowest and highest floor is blended with the previous result. At
    // floor_smooth 0.8 the old value keeps 80 percent, so a larger setting follows the floor more
    // slowly.
    s.floor_height =
        (s.floor_low + s.floor_high) * 0.5f * (1.0f - t.floor_smooth) + t.floor_smooth * s.floor_height;
    // A floor spread beyond 1 metre narrows the allowed correction: at 1.6 m the limit is 0.4 m,
    // and from 2 m on it is 0, so no correction is made.
    const float m = clampf(s.floor_high - s.floor_low - 1.0f, 0.0f, 1.0f);
    const float limit = 1.0f - m;
    float d = clampf(s.floor_height - y, -limit, limit);
    s.rise = 0.0f;
    s.push_b = 1.0f;
    const vec3f v = terrain_velocity();
    const float speed = std::sqrt(dot(v, v));
    // A standing NPC divides by nothing: a push still turns the rate fully on, no push leaves it
    // off, and neither lets a NaN reach the position.
    const float num = (s.push_a + 1.0f) * (s.push_a + 1.0f) - 1.0f;
    const float den = speed * dt;
    const float k = den > 0.0f ? clampf(num / den, 0.0f, 10.0f) : (num > 0.0f ? 10.0f : 0.0f);
    d *= d > 0.0f ? t.up_speed : t.down_speed;
    s.rise += k * d * 0.1f;
    s.step = terrain_by_time() ? s.rise * dt : s.rise * 0.5f;
    y += s.step;
    y = clampf(y, h - t.clamp_height, h + t.clamp_height);
    const vec3f n = map_floor_normal();
    // Level floor has n.y 1 and adds nothing. With n.y 0.9, a level speed of 2 and dt 0.05, y
    // gains 0.01 times slope_comp.
    y += (1.0f - n.y) * t.slope_comp * std::sqrt(v.x * v.x + v.z * v.z) * dt;
    return s.active;
}

void base_npc::ik_terrain_orient(const matrix& old_m, matrix& new_m, const vec3f& scale, float frame_step) {
    if (!ik_contact_fresh()) return;
    const vec3f v = terrain_velocity();
    // The share of the way up turns to the floor's normal grows with speed: 4 m/s at a step of 0.1
    // gives 0.1. The floor of 0.05 keeps a standing NPC settling too.
    const float e = clampf(std::sqrt(dot(v, v)) * frame_step * 0.25f, 0.05f, 1.0f);
    const vec3f old_up = row(old_m, 1);
    const vec3f& n = terrain.floor_normal;
    const vec3f up = normalised_or_zero(
        {old_up.x + (n.x - old_up.x) * e, old_up.y + (n.y - old_up.y) * e, old_up.z + (n.z - old_up.z) * e});
    // The axes are rebuilt at unit length, so a matrix that was scaled gets its scale back below.
    // Rows within 0.01 of a squared length of 1 count as unscaled.
    bool scaled = false;
    for (int r = 0; r < 3; ++r) {
        const vec3f a = row(new_m, r);
        if (std::fabs(dot(a, a) - 1.0f) > 0.01f) scaled = true;
    }
    // Right-handed as the transform was: up x forward is the right axis (the other order mirrored
    // the body and its bones along its side).
    const vec3f right = normalised_or_zero(cross(up, row(new_m, 2)));
    const vec3f forward = normalised_or_zero(cross(right, up));
    const float sx = scaled ? scale.x : 1.0f, sy = scaled ? scale.y : 1.0f, sz = scaled ? scale.z : 1.0f;
    set_row(new_m, 0, {right.x * sx, right.y * sx, right.z * sx});
    set_row(new_m, 1, {up.x * sy, up.y * sy, up.z * sy});
    set_row(new_m, 2, {forward.x * sz, forward.y * sz, forward.z * sz});
    new_m.m[3][3] = 1.0f;
}

// Brings a position or heading set by the AI into the world matrix. While the NPC has a live
// parent it returns before clearing the flags, so the change waits until the parent is gone.
void base_npc::apply_pending_move() {
    if (parent.is_alive() || (!ai_pos_changed && !body_angles_changed)) return;
    matrix t = world;
    if (ai_pos_changed) {
        t.m[3][0] = ai_pos.x;
        t.m[3][1] = ai_pos.y;
        t.m[3][2] = ai_pos.z;
    }
    if (body_angles_changed) {
        // The body's heading alone: pitch and roll are the animation's.
        float len[3];
        bool unit = true;
        for (int r = 0; r < 3; ++r) {
            len[r] = std::sqrt(dot(row(t, r), row(t, r)));
            if (std::fabs(len[r] * len[r] - 1.0f) > 0.01f) unit = false;
        }
        // Lengths this near to 1 are taken as exactly 1, so rounding does not pile up over
        // repeated turns.
        if (unit) len[0] = len[1] = len[2] = 1.0f;
        // Heading 0 faces +z, and a quarter turn gives sine 1 and faces +x.
        const float c = std::cos(body_angles.y), sn = std::sin(body_angles.y);
        set_row(t, 0, {c * len[0], 0.0f, -sn * len[0]});
        set_row(t, 1, {0.0f, len[1], 0.0f});
        set_row(t, 2, {sn * len[2], 0.0f, c * len[2]});
    }
    ai_pos_changed = body_angles_changed = false;
    // The matrix is built on a copy and stored under the owner's lock, which ik_attach_target also
    // takes when it reads an object's world.
    owner_lock_scope hold(owner_thread);
    world = t;
}

void base_npc::apply_terrain(float dt, const matrix& old_m, matrix& new_m) {
    // A carried or root-moved NPC goes where it is taken.
    if (parent.is_alive() || motion) return;
    if (npc_params && npc_params->correct_hill_orient) {
        const vec3f scale{std::sqrt(dot(row(old_m, 0), row(old_m, 0))),
                          std::sqrt(dot(row(old_m, 1), row(old_m, 1))),
                          std::sqrt(dot(row(old_m, 2), row(old_m, 2)))};
        ik_terrain_orient(old_m, new_m, scale, dt);
    }
    // Height starts from the previous matrix, not the new one, so the smoothing carries on from
    // where the body stood last.
    float y = old_m.m[3][1];
    if (ik_terrain_height(dt, y)) new_m.m[3][1] = y;
}
