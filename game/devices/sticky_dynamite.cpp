// The sticky and remote charges: the sticky one's unlit hold and blank throw, the poses both take
// where they stick, and the remote charge's fuse that never burns and its detonation.
#include <cmath>

#include "core/log/log.h"
#include "core/math/matrix_inverse.h"
#include "engine/shell/cengine.h"
#include "game/devices/device_classes.h"
#include "game/npc/actor/hands_request.h"
#include "game/npc/actor/inventory.h"
#include "game/weapons/bullets/missile_flight.h"
#include "physics/world/forms/cform.h"
#include "physics/world/queries/ray_queries.h"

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

// ---- sticking ------------------------------------------------------------------------------------

namespace {

// Rays of the level's forms and of the entities' static, bone and shell forms.
constexpr uint32_t flight_ray_mask = 0x60000;

// Neither the charge (the ray starts inside its own shell) nor its thrower (it leaves through the
// thrower's body) stops its flight.
struct flight_exclusions {
    const ref_counted* self;
    const ref_counted* thrower;
    static bool keeps(void* user, const collision_ray&, ray_entity* e) {
        const flight_exclusions& x = *static_cast<const flight_exclusions*>(user);
        if (!e) return true;
        const ray_entity* root = e->ray_root();
        const ref_counted* top = root ? root->ray_identity() : e->ray_identity();
        return e->ray_identity() != x.self && top != x.self && (!x.thrower || top != x.thrower);
    }
};

const char* stuck_name(const weak_ref& in) {
    const uobject* o = in.get<uobject>();
    return o ? (o->name.c_str() ? o->name.c_str() : "") : "level";
}

} // namespace

void sticky_dynamite::update(uint32_t time, matrix& m) {
    dynamite::update(time, m);
    if (parent.is_alive() || missile.flying != 1 || explosive.exploded) {
        flight_known = false;
        if (!parent.is_alive() && missile.flying == 0 && !explosive.exploded &&
            (missile.thrown_state == 8 || missile.thrown_state == 9))
            hold_stuck();
        return;
    }
    test_flight();
    if (missile.flying == 1) schedule_world_update();
}

bool sticky_dynamite::test_flight() {
    const vec3f now = axis(world, 3);
    if (!flight_known) {
        flight_known = true;
        flight_from = now;
        flight_dir = {0.0f, 0.0f, 0.0f};
        return false;
    }
    const vec3f step = now - flight_from;
    const float len = length_of(step);
    const ref_ptr<ref_counted> thrower = missile.thrower.lock<ref_counted>();
    flight_exclusions x{this, thrower.get()};
    const ray_filter filter{&x, &flight_exclusions::keeps};
    // Along this frame's way and on past its end; when the shell bounced back within the frame, on
    // along the last frame's way from where it was, which is where it struck.
    const vec3f dirs[2] = {len > 1e-5f ? step * (1.0f / len) : flight_dir, flight_dir};
    for (int i = 0; i < 2; ++i) {
        const vec3f& d = dirs[i];
        if (length_of(d) < 0.5f || (i == 1 && len > 1e-5f && dot(d, dirs[0]) > 0.999f)) continue;
        collision_ray ray;
        ray.origin = flight_from;
        ray.dir = d;
        ray.range = (i == 0 ? len : 0.0f) + stick_reach;
        ray.mask = flight_ray_mask;
        ray.mode = ray_single_sided;
        ray_hit h;
        if (ray_query_nearest(ray, nullptr, h, filter, {}) && h.index >= 0 && h.distance < ray.range) {
            vec3f n = h.normal;
            if (!normalise(n)) n = d * -1.0f;
            stick_at(flight_from + d * h.distance, n, d, h.form ? h.form->owner : weak_ref());
            return true;
        }
    }
    if (len > 1e-5f) flight_dir = step * (1.0f / len);
    flight_from = now;
    return false;
}

void sticky_dynamite::stick_at(const vec3f& contact, const vec3f& normal, const vec3f& flight,
                               const weak_ref& in) {
    missile.flying = 0;
    missile.thrown_state = in.is_alive() ? 8 : 9;
    missile.target = in;
    missile.stuck_in = in;
    release_pending = false;
    flight_known = false;
    // Held where it struck: the shell no longer moves it.
    physics_freeze();
    set_transform(stick_pose(contact, normal, flight, 0.0f), 0);
    take_stuck_frame();
    if (missile.thrown_state == 8) schedule_world_update();
    log_printf("* [dynamite] %u stuck in '%s' at %.2f %.2f %.2f", unsigned(id), stuck_name(in),
               double(contact.x), double(contact.y), double(contact.z));
}

int32_t sticky_dynamite::time_to_explosion() const {
    const uint32_t now = g_engine.timer.game_ms;
    const uint32_t e = explosive.explode_time;
    if (!explosive.pending() || explosive.exploded || e == cexplosive::no_time) return -1;
    return int32_t(e > now ? e - now : 0u);
}

bool sticky_dynamite::take_stuck_frame() {
    stuck_frame_known = false;
    const uobject* in = missile.thrown_state == 8 ? missile.target.get<uobject>() : nullptr;
    matrix inv;
    if (!in || !matrix_inverse(inv, in->world)) return false;
    stuck_local = matrix_mul(world, inv);
    stuck_frame_known = true;
    return true;
}

void sticky_dynamite::hold_stuck() {
    if (missile.thrown_state == 8) {
        const uobject* in = missile.target.get<uobject>();
        if (!in) {
            // What it was stuck in is gone: it rests where it was.
            missile.thrown_state = 9;
            missile.target.reset();
            missile.stuck_in.reset();
            stuck_frame_known = false;
        } else if (stuck_frame_known || take_stuck_frame()) {
            const matrix want = matrix_mul(stuck_local, in->world);
            bool moved = false;
            for (int r = 0; r < 4 && !moved; ++r)
                for (int c = 0; c < 3 && !moved; ++c)
                    moved = std::fabs(want.m[r][c] - world.m[r][c]) > 1e-5f;
            if (moved) set_transform(want, 0);
            // It follows every frame while what holds it may move.
            schedule_world_update();
        }
    }
    // A shell brought back by a save, or rebuilt, does not carry it off.
    if (shell && !is_kinematic()) physics_freeze();
}

bool sticky_dynamite::load_state(archive_stream& ar, uint16_t version) {
    if (!dynamite::load_state(ar, version)) return false;
    if (!load_missile_rest(ar, missile)) return false;
    flight_known = false;
    stuck_frame_known = false;
    if (missile.thrown_state == 0) return true;
    // At rest where it stuck: no push from a throw, no flight; its place on what holds it is taken
    // from both placements as the level brought them back.
    release_pending = false;
    missile.flying = 0;
    take_stuck_frame();
    schedule_world_update();
    log_printf("* [dynamite] %u loaded stuck in '%s' at %.2f %.2f %.2f, %d ms to explosion", unsigned(id),
               stuck_name(missile.target), double(world.m[3][0]), double(world.m[3][1]),
               double(world.m[3][2]), time_to_explosion());
    return true;
}

void sticky_dynamite::save_state(archive_stream& ar) {
    dynamite::save_state(ar);
    save_missile_rest(ar, missile);
    if (parent.is_alive() || (missile.thrown_state != 8 && missile.thrown_state != 9)) return;
    log_printf("* [dynamite] %u saved stuck in '%s', %d ms to explosion", unsigned(id),
               stuck_name(missile.target), time_to_explosion());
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

bool c4_dynamite::charge_action(inventory& holder, uint32_t argument) {
    if (argument != 0) {
        inventory_item* kept = holder.keepsake_of_kind(c4_slot);
        c4_dynamite* placed = kept ? uobject_cast<c4_dynamite>(static_cast<uobject*>(kept)) : nullptr;
        if (!placed || placed->explosive.exploded) return false;
        const weak_ref by =
            placed->missile.thrower.is_alive() ? placed->missile.thrower : placed->get_self_ref();
        placed->explosive.explode_by(by);
        holder.remove_keepsake(placed);
        const uobject* who = by.get<uobject>();
        log_printf("* [dynamite] %u set off by the detonator of %s", unsigned(placed->id),
                   who && who->name.c_str() ? who->name.c_str() : "");
        return true;
    }
    inventory_item* carried = holder.find_kind(c4_slot, true);
    c4_dynamite* stack = carried ? uobject_cast<c4_dynamite>(static_cast<uobject*>(carried)) : nullptr;
    if (!stack || stack->get_count() == 0) return false;
    // Thrown from the left hand: the weapon stays up in the right.
    if (!stack->throw_now(true, false, false)) return false;
    // The hands let the charge go at their next step, which nothing else asks for now.
    holder.update_hands(hands_update::item_report(255));
    return true;
}
