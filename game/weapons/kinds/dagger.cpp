// The throwing knives: one knife of the stack leaves the hand on the quick throw, flies on its own
// ballistic path tested by a ray each frame, sticks where it strikes and is taken again with the
// use key into the taker's stack; a stuck knife keeps its place through a save.
#include <cmath>

#include "core/archive/archive_io.h"
#include "core/compression/half.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/math/matrix_inverse.h"
#include "engine/shell/cengine.h"
#include "game/npc/actor/inventory.h"
#include "game/player/player_classes.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/bullets/missile_flight.h"
#include "game/weapons/weapon_classes.h"
#include "physics/world/hit_desc.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

// A miss falls out of the air after this long, wherever its reach would end.
constexpr uint32_t max_flight_ms = 3000;
// No frame step longer than this: a stalled frame must not carry the knife through a wall.
constexpr float max_step_s = 0.05f;

vec3f row(const matrix& m, int r) {
    return {m.m[r][0], m.m[r][1], m.m[r][2]};
}

vec3f unit(const vec3f& v) {
    const float l = std::sqrt(dot(v, v));
    return l > 1e-6f ? v * (1.0f / l) : vec3f{0.0f, 0.0f, 1.0f};
}

const char* knife_name(const uobject& o) {
    return o.name.c_str() ? o.name.c_str() : "";
}

uint32_t knife_now() {
    return g_engine.timer.game_ms;
}

} // namespace

bool dagger::set_count(uint32_t n) {
    const uint16_t was = missile.stack_count;
    missile.stack_count = uint16_t(n > 0xFFFFu ? 0xFFFFu : n);
    // A carried stack tells what it holds as knives go and come back.
    if (hud_anim_debug.get() && was != missile.stack_count && parent.is_alive())
        log_printf("* [dagger] %s: %u in the stack", knife_name(*this), unsigned(missile.stack_count));
    return true;
}

bool dagger::accepts_use_by(uobject* user, bool& secondary) {
    return missile.flying == 0 && weapon::accepts_use_by(user, secondary);
}

void dagger::hands_use() {
    // The copy that flies is made before the stack's own use starts: it carries none of it.
    throw_one();
    inventory_item::hands_use();
}

bool dagger::throw_one() {
    uobject* h = parent.get<uobject>();
    if (!h || !missile.is_held_by(parent, false) || missile.stack_count == 0) return false;
    vec3f eye = h->get_view_position(), dir = row(h->world, 2);
    if (const cplayer* p = uobject_cast<cplayer>(h)) p->aim_ray(eye, dir);
    // From just ahead of the eyes, clear of the thrower's own body.
    const matrix at = missile_facing(eye + unit(dir) * 0.4f, dir);
    dagger* thrown = this;
    if (missile.stack_count > 1 && g_entity_manager) {
        // One of a stack: a copy of this one leaves the hand, the rest stay.
        const uint16_t new_id = g_entity_manager->allocate_high();
        const entity_manager::clone_triple t{id, new_id, 0xFFFF};
        u_vector<weak_ref> made;
        if (new_id == 0xFFFF || !g_entity_manager->clone_tree(&t, 1, nullptr, &made, true) || made.empty()) {
            log_printf("! dagger '%s': the thrown copy could not be made", knife_name(*this));
            return false;
        }
        thrown = uobject_cast<dagger>(made[0].get<uobject>());
        if (!thrown) return false;
        thrown->set_count(1);
        set_count(missile.stack_count - 1u);
    }
    const missile_params* f = flight();
    thrown->launch_from(h->get_self_ref(), at, f ? f->msl_speed : 0.0f);
    log_printf("* [dagger] %u thrown by %s at %.2f %.2f %.2f, %u left", unsigned(thrown->id), knife_name(*h),
               double(at.m[3][0]), double(at.m[3][1]), double(at.m[3][2]),
               unsigned(thrown == this ? 0u : missile.stack_count));
    return true;
}

void dagger::launch_from(const weak_ref& thrower, const matrix& at, float speed) {
    missile.note_throw(thrower, row(at, 3), row(at, 2), row(at, 0), speed);
    missile.target.reset();
    missile.stuck_in.reset();
    missile.thrown_state = 5;
    missile.throwing = 0;
    missile.launch(row(at, 2), 1);
    velocity = row(at, 2) * speed;
    last_step = knife_now();
    missile.start_timer(max_flight_ms, knife_now());
    missile.knows_position = 0;
    if (parent.is_alive()) {
        if (holder)
            holder->queue_transfer_at(this, at);
        else if (g_entity_manager)
            g_entity_manager->queue_detach_place(id, at);
    } else {
        set_transform(at, 0);
    }
    schedule_world_update();
}

void dagger::update(uint32_t time, matrix& m) {
    weapon::update(time, m);
    if (missile.flying != 1 || parent.is_alive()) return;
    const uint32_t now = knife_now();
    const float dt = float(now - last_step) / 1000.0f;
    last_step = now;
    if (dt > 0.0f) fly(dt < max_step_s ? dt : max_step_s);
    if (missile.flying == 1) schedule_world_update();
}

bool dagger::fly(float dt) {
    // A step that would end past its reach, or its time, ends the flight where it is; that frame's
    // path is not traced.
    const missile_params* f = flight();
    const vec3f off = missile_step_end(*this, velocity, dt) - missile.throw_pos;
    const bool over =
        (f && dot(off, off) > f->msl_fire_distance * f->msl_fire_distance) || missile.timer_due(knife_now());
    missile_strike struck;
    if (!over && missile_flight_step(*this, missile.thrower, velocity, dt, struck)) {
        stick(struck.point, struck.dir, struck.in);
        return true;
    }
    if (over) {
        // Struck nothing in its reach: it falls where it is, free to be taken.
        missile.stop_flight();
        missile.thrown_state = 0;
        log_printf("* [dagger] %u fell at %.2f %.2f %.2f", unsigned(id), double(world.m[3][0]),
                   double(world.m[3][1]), double(world.m[3][2]));
    }
    return false;
}

void dagger::stick(const vec3f& point, const vec3f& dir, const weak_ref& in) {
    missile.flying = 0;
    velocity = {0.0f, 0.0f, 0.0f};
    const uobject* o = in.get<uobject>();
    missile.thrown_state = o ? 8 : 9;
    missile.target = in;
    missile.stuck_in = in;
    // Held at the surface it struck, never inside it: a point within the level's floor is in no
    // sector.
    set_transform(missile_facing(point - unit(dir) * 0.02f, dir), 0);
    log_printf("* [dagger] %u stuck in '%s' at %.2f %.2f %.2f", unsigned(id), o ? knife_name(*o) : "level",
               double(point.x), double(point.y), double(point.z));
    if (o) strike(*in.lock<uobject>(), point, dir);
    missile.stop_flight();
}

void dagger::strike(uobject& o, const vec3f& point, const vec3f& dir) {
    const missile_params* f = flight();
    if (!f) return;
    // A knife a weapon launched strikes three times as hard.
    const bool launched = missile.weapon_clsid != 0 && missile.weapon_clsid != 0xFFFFFFFFu;
    hit_desc h;
    h.initiator = missile.thrower;
    matrix inv;
    if (!matrix_inverse(inv, o.world)) inv = matrix::identity();
    const vec3f local = transform_point(point, inv);
    h.point[0] = local.x, h.point[1] = local.y, h.point[2] = local.z;
    // The same factor scales the power and the impulse, which takes the coefficient once more; the
    // hit comes from the launching weapon's class when there is one, along the throw.
    const float factor = missile.hit_coef * (launched ? 3.0f : 1.0f);
    h.power = factor * f->msl_power;
    h.impulse = factor * f->msl_impulse * missile.hit_coef;
    h.type = 5;
    const vec3f along = dot(missile.throw_dir, missile.throw_dir) > 1e-12f ? missile.throw_dir : dir;
    h.direction = normal16_pack(along.x, along.y, along.z);
    h.source_class = launched ? missile.weapon_clsid : params ? params->class_id : 0xFFFFFFFFu;
    uobject::notify_manager(&o, h);
}

bool dagger::load_config(archive_stream& ar, uint16_t version) {
    if (!weapon::load_config(ar, version)) return false;
    uint32_t count = missile.stack_count;
    io(ar, "count", count);
    set_count(count);
    missile.flying = 0;
    missile.thrown_state = 0;
    return !ar.failed();
}

void dagger::save_config(archive_stream& ar) {
    weapon::save_config(ar);
    uint32_t count = missile.stack_count;
    io(ar, "count", count);
}

bool dagger::load_state(archive_stream& ar, uint16_t version) {
    if (!weapon::load_state(ar, version)) return false;
    if (!missile.load_state(ar, version)) return false;
    // Only a stuck or a resting knife comes back.
    if (!load_missile_rest(ar, missile)) return false;
    if (hud_anim_debug.get() && missile.thrown_state != 0)
        log_printf("* [dagger] %u loaded stuck in '%s'", unsigned(id),
                   missile.target.is_alive() ? knife_name(*missile.target.get<uobject>()) : "level");
    return true;
}

void dagger::save_state(archive_stream& ar) {
    weapon::save_state(ar);
    missile.save_state(ar);
    save_missile_rest(ar, missile);
}
