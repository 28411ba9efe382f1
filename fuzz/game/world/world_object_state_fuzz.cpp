// The world objects come back from a level's entity list and a saved game: a water zone, a force
// field, a bush, the old bush zone, the breakable ice, the advanced breakable, a web and a stretchy
// figure read their
// configuration and state from whatever bytes, and what loaded stays usable: the water's surface
// and look blend answer finite values for finite input, a move runs to its end, scripts switch the
// field, a bush rustles and ends its rustle, the ice cracks and is stepped off, the breakable takes
// a hit and stays, a web burns once, a stretchy figure reaches and aims finitely, and all save again.
// Byte 0 picks the class (its value modulo 8); the rest is the input.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "engine/shell/cengine.h"
#include "game/game_libinit.h"
#include "game/object/object_factory.h"
#include "game/weapons/bullets/hit_desc.h"
#include "game/world/world_classes.h"
#include "fuzz/device_state_ops.h"

namespace world_object_state_fuzz {

constexpr unsigned class_count = 8;
const char* const classes[class_count] = {"O_WATERZONE",   "FORCE_FIELD",        "BUSH", "BUSH_ZONE",
                                          "BREAKABLE_ICE", "BREAKABLE_ADVANCED", "WEB",  "STRETCHY_MAN"};

void quiet(const char*) {}

bool setup() {
    log_add_listener(&quiet);
    register_class_families();
    return true;
}

void check(uobject* o) {
    if (waterzone* w = uobject_cast<waterzone>(o)) {
        water_params mixed = w->surface;
        waterzone::mix_looks(w->surface, w->surface, 0.5f, mixed);
        const vec3f at = waterzone::surface_point(o, vec3f{1, 2, 3});
        if (at.x != 1.0f || at.z != 3.0f) __builtin_trap();
        // Whatever move loaded ends once its time has passed.
        matrix m = matrix::identity();
        g_engine.timer.game_ms = w->start_time + w->duration;
        w->update(16, m);
        if (w->duration != 0) __builtin_trap();
    }
    if (bush* b = uobject_cast<bush>(o)) {
        // Rustled by itself (it is no creature, so nothing plays) and by its own end calls.
        b->on_deferred_notify(b->get_self_ref(), 0);
        b->on_sequence_end(uint32_t(b->rustle_state));
        // An aim at whoever stands at its own origin, which has no direction, under the loaded pose.
        const vec3f at{b->world.m[3][0], b->world.m[3][1], b->world.m[3][2]};
        float d = 0.0f, yaw = 0.0f;
        (void)bush::aim_at(b->world, at, 1.0f, d, yaw);
    }
    if (breakable_ice* ice = uobject_cast<breakable_ice>(o)) {
        // Not a harpy: nothing is tracked, however the state loaded.
        const uint32_t before = ice->inside.size();
        ice->on_deferred_notify(ice->get_self_ref(), 0);
        if (ice->inside.size() != before) __builtin_trap();
        ice->crack(breakable_ice::no_position());
        if (!ice->cracked) __builtin_trap();
        ice->push(false, nullptr);
        if (ice->pushed) __builtin_trap();
    }
    if (web* w = uobject_cast<web>(o)) {
        // Not a creature: it neither swings at itself nor is tracked; fire burns it once for good.
        w->on_deferred_notify(w->get_self_ref(), 0);
        if (!w->inside.empty()) __builtin_trap();
        const vec3f at{w->world.m[3][0], w->world.m[3][1], w->world.m[3][2]};
        if (!std::isfinite(web::yaw_to(w->world, at))) __builtin_trap();
        w->burn(false);
        w->on_sequence_end(uint32_t(w->burn_state));
        if (!w->burned) __builtin_trap();
    }
    if (breakable_advanced* b = uobject_cast<breakable_advanced>(o)) {
        hit_desc h;
        h.power = 1000.0f;
        h.flags |= hit_flag_damage_gate;
        if (b->hit(h) && !b->breacked) __builtin_trap();
    }
    if (stretchy_object* s = uobject_cast<stretchy_object>(o)) {
        // Handed itself (at its own position: no direction) and then nothing, under the loaded pose.
        s->set_object(s->get_self_ref());
        matrix m = s->world;
        s->update(16, m);
        float d = 0.0f, yaw = 0.0f, pitch = 0.0f;
        const vec3f ahead{s->world.m[3][0] + 1.0f, s->world.m[3][1], s->world.m[3][2] + 1.0f};
        stretchy_object::aim_at(s->world, ahead, d, yaw, pitch);
        // Whatever frame loaded, the graph is never handed an angle past the reach or none at all.
        if (!(std::fabs(yaw) <= 70.0f && std::fabs(pitch) <= 70.0f)) __builtin_trap();
        s->set_object(weak_ref());
        if (s->object.is_alive()) __builtin_trap();
    }
    if (force_field* f = uobject_cast<force_field>(o)) {
        if (f->description.volumes.size() > 0xFFFF) __builtin_trap();
        f->vs_set_active(0);
        if (!f->description.active()) __builtin_trap();
        f->vs_set_active(1);
        if (f->description.active()) __builtin_trap();
    }
}

} // namespace world_object_state_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = world_object_state_fuzz::setup();
    (void)ready;
    if (size < 1) return 0;
    const char* cls = world_object_state_fuzz::classes[data[0] % world_object_state_fuzz::class_count];
    // An exact-size copy, so a read past the input's bytes is caught.
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (uobject* o = create_entity(make_clsid(cls))) {
        device_state_round_trip(*o, bytes, world_object_state_fuzz::check);
        o->destroy();
        destroy_object(o);
    }
    return 0;
}
