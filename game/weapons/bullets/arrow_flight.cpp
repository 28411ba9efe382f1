// The crossbow's arrows in flight: shot off the crossbow as a copy of the holder's arrows, they
// fly on the thrown objects' ballistic step, stick where they strike and deliver the shot's hit
// to what they struck.
#include "core/archive/archive_io.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/compression/half.h"
#include "core/math/matrix_inverse.h"
#include "engine/shell/cengine.h"
#include "game/items/item_params.h"
#include "game/npc/actor/inventory.h"
#include "game/session/entities/entity_manager.h"
#include "game/weapons/bullets/missile_flight.h"
#include "game/weapons/weapon_classes.h"

extern console_var<int32_t> hud_anim_debug;

namespace {

// A miss falls out of the air after this long; no frame step longer than the second value.
constexpr uint32_t arrow_flight_ms = 3000;
constexpr float arrow_max_step_s = 0.05f;

const char* arrow_name(const uobject& o) {
    return o.name.c_str() ? o.name.c_str() : "";
}

vec3f arrow_unit(const vec3f& v) {
    const float l = length(v);
    return l > 1e-6f ? v * (1.0f / l) : vec3f{0.0f, 0.0f, 1.0f};
}

} // namespace

void arrow::apply_throw(uobject* thrower, const vec3f& position, const vec3f& direction, int32_t value,
                        uint8_t flags, float speed) {
    (void)value, (void)flags;
    const vec3f dir = arrow_unit(direction);
    const matrix at = missile_facing(position, dir);
    missile.note_throw(thrower ? thrower->get_self_ref() : weak_ref(), position, dir,
                       {at.m[0][0], at.m[0][1], at.m[0][2]}, speed);
    missile.target.reset();
    missile.stuck_in.reset();
    missile.thrown_state = 5;
    missile.throwing = 0;
    // The class's flight with the shot's hit, from the crossbow's class; arrows pin the bodies
    // they kill to what is behind them.
    const arrow_params* own =
        params ? arrow_params::from_entity(const_cast<uobject_params*>(params)) : nullptr;
    missile.params = own ? &own->missile : nullptr;
    missile.hit_from_shot = true;
    missile.base_power = hit_power;
    missile.base_impulse = hit_impulse;
    missile.weapon_clsid = source_class;
    missile.pins_actors = true;
    missile.sticks_in_lamps = true;
    // Its origin stays out of the surface it sinks into.
    missile.stuck_offset = -0.07f;
    velocity = missile.launch_flight(position, dir, {at.m[0][0], at.m[0][1], at.m[0][2]},
                                     speed < 0.0f ? default_speed : speed, vec3f{0.0f, 0.0f, 0.0f}, thrower);
    last_step = g_engine.timer.game_ms;
    missile.start_timer(arrow_flight_ms, g_engine.timer.game_ms);
    missile.knows_position = 0;
    if (parent.is_alive()) {
        if (holder)
            holder->queue_transfer_at(this, at);
        else if (g_entity_manager)
            g_entity_manager->queue_detach_place(id, at);
    } else {
        set_transform(at, 0);
    }
    log_printf("* [arrow] %u shot by %s at %.2f %.2f %.2f", unsigned(id), thrower ? arrow_name(*thrower) : "",
               double(position.x), double(position.y), double(position.z));
    schedule_world_update();
}

void arrow::update(uint32_t time, matrix& m) {
    inventory_item::update(time, m);
    if (missile.flying != 1 || parent.is_alive()) return;
    const uint32_t now = g_engine.timer.game_ms;
    float dt = float(now - last_step) / 1000.0f;
    last_step = now;
    if (dt > arrow_max_step_s) dt = arrow_max_step_s;
    if (dt > 0.0f) {
        missile_strike_record struck;
        if (missile_flight_step(*this, missile, velocity, dt, struck)) {
            velocity = {0.0f, 0.0f, 0.0f};
            ref_ptr<uobject> o = struck.in.lock<uobject>();
            missile.thrown_state = struck.stuck ? (o ? 8 : 9) : 0;
            missile.target = struck.stuck ? struck.in : weak_ref();
            missile.stuck_in = missile.target;
            // Held at the surface it struck, never inside it.
            set_transform(missile_facing(struck.point - struck.dir * 0.02f, struck.dir), 0);
            log_printf("* [arrow] %u %s '%s' at %.2f %.2f %.2f", unsigned(id),
                       struck.stuck ? "stuck in" : "fell off", o ? arrow_name(*o) : "level",
                       double(struck.point.x), double(struck.point.y), double(struck.point.z));
            missile.stop_flight();
            return;
        }
        // Past its reach the step's trace ended the flight; its time ends it as well.
        if (missile.flying != 1 || missile.timer_due(now)) {
            missile.stop_flight();
            missile.thrown_state = 0;
            log_printf("* [arrow] %u fell at %.2f %.2f %.2f", unsigned(id), double(world.m[3][0]),
                       double(world.m[3][1]), double(world.m[3][2]));
        }
    }
    if (missile.flying == 1) schedule_world_update();
}

bool arrow::load_config(archive_stream& ar, uint16_t version) {
    if (!inventory_item::load_config(ar, version)) return false;
    uint32_t count = arrows;
    io(ar, "count", count);
    arrows = count;
    missile.flying = 0;
    missile.thrown_state = 0;
    return !ar.failed();
}

void arrow::save_config(archive_stream& ar) {
    inventory_item::save_config(ar);
    uint32_t count = arrows;
    io(ar, "count", count);
}

bool arrow::load_state(archive_stream& ar, uint16_t version) {
    if (!inventory_item::load_state(ar, version)) return false;
    if (!missile.load_state(ar, version)) return false;
    // Only a stuck or a resting arrow comes back.
    if (!load_missile_rest(ar, missile)) return false;
    return true;
}

void arrow::save_state(archive_stream& ar) {
    inventory_item::save_state(ar);
    missile.save_state(ar);
    save_missile_rest(ar, missile);
}
