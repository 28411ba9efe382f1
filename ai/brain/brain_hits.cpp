// The brain's side of a hit: the count and frame the flinch task reacts to, the damage conditions,
// and what the flinch task asks of the NPC.
#include <cmath>

#include "ai/brain/ai_brain_unit.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/npc_combat_params.h"
#include "core/math/engine_random.h"

namespace {
void raise_condition(uint32_t* set, uint32_t id) {
    set[id >> 5] |= 1u << (id & 31);
}

// The NPC's crit intervals and die-hard factor; without an NPC no slow-down and factor 1.
struct crit_params {
    uint32_t down = 0, up = 0;
    float coef = 1.0f;
};
crit_params crit_params_of(const ai_brain_unit& brain) {
    crit_params c;
    if (ai_npc* npc = brain.owner()) npc->ai_crit_params(c.down, c.up, c.coef);
    return c;
}
} // namespace

bool ai_brain_unit::on_brain_hit(const hit_info& h) {
    ai_npc* npc = owner();
    if (!npc) return false;
    const uint32_t now = npc->ai_clock_ms();
    ++hit_count;
    hit_frame = npc->ai_frame();
    hit_zone = h.zone;
    hit_yaw = std::isfinite(h.yaw) ? h.yaw : 0.0f;
    hit_source_distance =
        std::isfinite(h.source_distance) && h.source_distance > 0.0f ? h.source_distance : 0.0f;
    last_hit.add_hit(0, h.power > 0.0f ? h.power : 0.0f, now ? now : 1, damage_falloff);
    namespace P = ai_precond_ids;
    raise_condition(preconds, P::precond_light_damage);
    light_damage_time = now;
    const bool heavy = last_hit.damage_sum >= heavy_damage_threshold;
    if (heavy) {
        raise_condition(preconds, P::precond_heavy_damage);
        heavy_damage_time = now;
        // The heavy reaction's slow-down begins at the NPC's present speed.
        flinch.prepare_slowdown(true, current_speed(), -1.0f, -1, -1);
        last_hit.damage_sum = 0.0f;
    }
    schedule_heavy_update(0);
    return heavy;
}

float ai_brain_unit::current_speed() const {
    const vec4f& v = movement.cur_vel;
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

bool ai_brain_unit::flinch_link::flinch_accepts_hit_animation() const {
    ai_npc* npc = brain.owner();
    return npc && npc->ai_npc_alive() && !npc->ai_npc_dying();
}

bool ai_brain_unit::flinch_link::flinch_motion_plays() const {
    return false;
}

uint32_t ai_brain_unit::flinch_link::flinch_frame() const {
    ai_npc* npc = brain.owner();
    return npc ? npc->ai_frame() : 0;
}

bool ai_brain_unit::flinch_link::flinch_can_play(const char* state) const {
    ai_npc* npc = brain.owner();
    return npc && state && npc->ai_can_play_state(state);
}

void ai_brain_unit::flinch_link::flinch_set_hit_direction(float yaw, const char* text) {
    (void)text;
    brain.last_hit.last_hit_angle = brain.flinch.adjust_hit_yaw(yaw, false);
}

void ai_brain_unit::flinch_link::flinch_request(const char* state) {
    if (ai_npc* npc = brain.owner()) npc->ai_flinch_request(state);
}

bool ai_brain_unit::flinch_link::flinch_by_state() const {
    const ai_npc* npc = brain.owner();
    return !npc || !npc->ai_uses_delta_presets();
}

void ai_brain_unit::flinch_link::flinch_play_deltas(bool critical) {
    if (ai_npc* npc = brain.owner()) npc->ai_play_hit_deltas(critical);
}

uint32_t ai_brain_unit::flinch_link::flinch_slowdown_param() const {
    return crit_params_of(brain).down;
}

uint32_t ai_brain_unit::flinch_link::flinch_speedup_param() const {
    return crit_params_of(brain).up;
}

float ai_brain_unit::flinch_link::flinch_die_hard_coef() const {
    return crit_params_of(brain).coef;
}

uint32_t ai_brain_unit::flinch_link::flinch_random() {
    return engine_random_step();
}

// ---- the melee attack task's view of the attacks ---------------------------------------------------

bool ai_brain_unit::melee_link::melee_in_progress() const {
    return brain.enemy.is_alive() && const_cast<ai_brain_unit&>(brain).running_attack() != nullptr;
}

int32_t ai_brain_unit::melee_link::melee_running_index() const {
    const attack_record* r = const_cast<ai_brain_unit&>(brain).running_attack();
    return r ? int32_t(r->index) : -1;
}

uint32_t ai_brain_unit::melee_link::melee_table_size() const {
    const npc_combat_params* p = brain.combat_params();
    return p ? p->melee_attacks.size() : 0u;
}

bool ai_brain_unit::melee_link::melee_entry_flagged(uint32_t index) const {
    const npc_combat_params* p = brain.combat_params();
    // A critical attack is one a hit or a jump back may break off.
    return p && index < p->melee_attacks.size() && p->melee_attacks[index].crit;
}

const char* ai_brain_unit::melee_link::melee_entry_action(uint32_t index) const {
    const npc_combat_params* p = brain.combat_params();
    if (!p || index >= p->melee_attacks.size()) return "";
    const str_shared& a = p->melee_attacks[index].action;
    return a.c_str() ? a.c_str() : "";
}

void ai_brain_unit::melee_link::melee_play_target_action(const char* name, bool restart) {
    if (!name || !*name) return;
    if (restart)
        brain.request_target_action(str_shared(name));
    else
        brain.set_target_action(str_shared(name));
}
