// The exploding monster's brain: the wake test, the hit slow-down and the suicide scan.
#include "ai/monsters/ameba_brain.h"

#include <cmath>

#include "ai/brain/memory_manager.h"
#include "ai/navigation/ai_npc.h"
#include "core/log/log.h"

uint32_t ameba_brain_unit::clock() const {
    const ai_npc* o = owner();
    return o ? o->ai_clock_ms() : 0;
}

float ameba_brain_unit::limit_speed(float s, float v, float mul_coef, float slow) {
    float d = mul_coef * slow;
    if (d < 0.0f) d = 0.0f;
    if (d > v) d = v;
    const float top = v - d;
    return s < top ? s : top;
}

float ameba_brain_unit::decayed(float slow, uint32_t elapsed_ms, float falloff) {
    const float s = slow - float(elapsed_ms) * 0.001f * falloff;
    return s > 0.0f ? s : 0.0f;
}

bool ameba_brain_unit::load_config(archive_stream& ar) {
    const bool ok = monster_brain_unit::load_config(ar);
    slow_down = 0.0f;
    last_decay_time = clock();
    awake = false;
    next_wake_test = 0;
    return ok;
}

bool ameba_brain_unit::on_brain_hit(const hit_info& h) {
    const bool r = monster_brain_unit::on_brain_hit(h);
    slow_down += h.power;
    return r;
}

float ameba_brain_unit::movement_speed() const {
    return limit_speed(monster_brain_unit::movement_speed(), speed_for(5, false), speed_clamp_mul_coef,
                       slow_down);
}

void ameba_brain_unit::wake_test(uint32_t now) {
    if (now < next_wake_test) return;
    next_wake_test = now + wake_interval_ms;
    const ai_npc* o = owner();
    if (!o || !memory.all_components_set()) return;
    const weak_ref player = memory.world().level_player();
    if (!player.is_alive() || !memory.world().object_alive(player)) return;
    const vec3f p = memory.world().object_position(player), me = o->ai_npc_position();
    const float dx = p.x - me.x, dy = p.y - me.y, dz = p.z - me.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (d2 >= wake_distance * wake_distance) return;
    // Awake, it holds the player as its enemy, as a script's lock would.
    awake = true;
    if (host) host->ameba_hunts(player);
    memory.add_memory(p, player, false, true, -1.0f);
    log_printf("* [ai] ameba %s wakes: %s at %.1f m", memory.world().object_name(o->ai_self()),
               memory.world().object_name(player), double(std::sqrt(d2)));
}

void ameba_brain_unit::suicide_scan() {
    const ai_npc* o = owner();
    if (!host || !o || !memory.all_components_set() || !memory.enemies()) return;
    const vec3f me = o->ai_npc_position();
    for (const object_item& i : memory.enemies()->items) {
        if (!i.object.is_alive() || !memory.world().object_alive(i.object)) continue;
        const vec3f p = memory.world().object_position(i.object);
        const float dx = p.x - me.x, dy = p.y - me.y, dz = p.z - me.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (!within_suicide_radius(d2, suicide_radius)) continue;
        log_printf("* [ai] ameba %s blows up: %s at %.2f m", memory.world().object_name(o->ai_self()),
                   memory.world().object_name(i.object), double(std::sqrt(d2)));
        host->ameba_suicide(i.object);
        return;
    }
}

void ameba_brain_unit::update(uint32_t dt) {
    monster_brain_unit::update(dt);
    const ai_npc* o = owner();
    const uint32_t now = clock();
    if (!awake && o && o->ai_npc_alive()) wake_test(now);
    if (last_decay_time != 0 && last_decay_time != now) {
        slow_down = decayed(slow_down, now - last_decay_time, speed_clamp_falloff);
    }
    last_decay_time = now;
    if (o && o->ai_npc_alive()) suicide_scan();
}
