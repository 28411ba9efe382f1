// The brain's side of a hit: the count and frame the flinch task reacts to, the damage conditions,
// and what the flinch task asks of the NPC.
#include <cmath>
#include <cstring>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/brain_group.h"
#include "ai/covers/cover_table.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/npc_combat_params.h"
#include "ai/tasks/human/human_brain_unit.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"

namespace {
// The set is an array of 32-bit words: id 37 is bit 5 of word 1. There is no range check, so the
// array must be large enough for the id.
void raise_condition(uint32_t* set, uint32_t id) {
    set[id >> 5] |= 1u << (id & 31);
}
void clear_condition(uint32_t* set, uint32_t id) {
    set[id >> 5] &= ~(1u << (id & 31));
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

// Filters out hits that do not count, records the rest, judges them as overpowering, heavy or
// light, and turns that verdict into conditions for the planner. The result says whether the hit
// was heavy, even when a restriction or a running crit kept the condition from being raised.
bool ai_brain_unit::on_brain_hit(const hit_info& h) {
    ai_npc* npc = owner();
    if (!npc) return false;
    // One's own blast, or a friend's stray shot: no reaction, no memory of it.
    const weak_ref self = npc->ai_self();
    if (h.attacker.cell() && h.attacker.cell() == self.cell()) return false;
    if (h.attacker.is_alive() && memory.all_components_set() && memory.world().is_friend(*npc, h.attacker))
        return false;
    const uint32_t now = npc->ai_clock_ms();
    // Counted only after the filters above, so one's own or a friend's hit does not look like a
    // new one to the flinch task.
    ++hit_count;
    hit_frame = npc->ai_frame();
    hit_zone = h.zone;
    // A yaw that is not finite becomes 0, so it cannot spread into later angle arithmetic.
    hit_yaw = std::isfinite(h.yaw) ? h.yaw : 0.0f;
    hit_source_distance =
        std::isfinite(h.source_distance) && h.source_distance > 0.0f ? h.source_distance : 0.0f;
    // Where the hit came from, as the hit sensor remembers it: towards the attacker, no farther
    // than the reaction range, else back along the hit's direction.
    const vec3f here = npc->ai_npc_position();
    vec3f from = here - h.direction * 5.0f;
    if (h.attacker_known) {
        const vec3f d = h.attacker_position - here;
        const float l = length(d);
        // Pulls a distant attacker in to the reaction range: at 30 away with a range of 10, d is
        // scaled by 1/3. Below the tiny length the fallback along the hit direction stays, which
        // also avoids dividing by zero.
        if (l >= 1e-7f) from = here + d * (std::fmin(l, hit_reaction_range) / l);
    }
    // Noticing is skipped only when all bits of hit_unnoticed_flags are set; some of them are not
    // enough.
    if ((h.flags & hit_unnoticed_flags) != hit_unnoticed_flags && h.attacker.is_alive())
        notice_object(h.attacker, from, h.power > 0.0f ? h.power : 0.0f);
    const npc_combat_params* params = combat_params();
    const float falloff = params ? params->crit_damage_falloff : damage_falloff;
    // Must come before the damage checks, which judge the accumulated damage_sum and not this hit
    // alone. A clock of 0 is stored as 1, because would_die_silently reads a last_time of 0 as
    // "not hit yet".
    last_hit.add_hit(0, h.power > 0.0f ? h.power : 0.0f, now ? now : 1, falloff);
    namespace P = ai_precond_ids;
    // Decided first because an overpowering hit is not also treated as heavy.
    const bool overpower =
        overpower_test() && h.attacker_known && is_overpowered(h.weapon_class, h.attacker_position);
    uint8_t flinch_value = 0;
    // The heavy check has to run before the light one: it fills flinch_value, which the light
    // check reads. For an overpowering hit it is skipped and flinch_value stays 0.
    const bool heavy = !overpower && check_heavy_damage(last_hit.damage_sum, flinch_value);
    const bool light = check_light_damage(last_hit.damage_sum, flinch_value);
    // The shared random sequence is drawn from only where a heavy hit's cry depends on it.
    const char* cry = pain_event(h, false, 0);
    if (heavy && cry && std::strcmp(cry, "pain") == 0) cry = pain_event(h, true, engine_random_step());
    if (cry && say(cry) && g_log_combat) log_printf("* [ai] combat: %s cries %s", npc->ai_npc_name(), cry);
    if (light) light_damage_time = now;
    if (heavy) {
        heavy_damage_time = now;
        // Done for every heavy hit, even if the block below is skipped.
        warn_group_of_hit(h.attacker, h.power);
        if (npc->ai_is_player(self)) npc->ai_heavy_damage_taken();
    }
    // A preset that plays its heavy reaction as a flinch slows the NPC from its present speed.
    if (flinch_value != 0) flinch.prepare_slowdown(true, current_speed(), -1.0f, -1, -1);
    last_hit_overpowered = overpower;
    // When reactions are skipped, the counters, damage times and group warning above have still
    // taken effect; only crits and conditions are left alone.
    if (!skip_damage_reaction()) {
        const bool restricted = task_side.task_restricted();
        bool damage_steps = true;
        // A nonzero crit_time means a crit is running. Its kind comes from on_anim_event: 1 for
        // single, 2 for long, 3 for heavy.
        if (!restricted && crit_time != 0) {
            if (overpower) {
                // Overpowered out of any crit.
                crit_time = 0;
                raise_condition(preconds, P::precond_overpower_interrupt);
                clear_condition(preconds, P::precond_long_crit);
                clear_condition(preconds, P::precond_heavy_damage);
            } else if (crit_kind == 2) {
                // A long crit goes on for as long again.
                const damage_reaction r = hit_preset();
                const uint32_t length = r.long_crit ? r.long_crit : long_crit_duration;
                // Saturates instead of wrapping: at now = 0xFFFFFF00 a length of 0x200 would wrap
                // to 0x100, which would look long past, so the time is held at 0xFFFFFFFF.
                crit_time = now + length < now ? 0xFFFFFFFFu : now + length;
                raise_condition(preconds, P::precond_long_crit);
                clear_condition(preconds, P::precond_overpower);
                clear_condition(preconds, P::precond_overpower_clamp);
                // While a long crit is being extended, the same hit raises no light, heavy or
                // overpower condition.
                damage_steps = false;
            } else if (crit_kind == 3) {
                // A heavy crit runs its course: further hits neither extend it nor raise damage
                // conditions.
                damage_steps = false;
            } else if (heavy && flinch_value == 0) {
                // A heavy hit cuts a single crit short. damage_steps stays true, so the heavy
                // condition is raised below by the same hit.
                crit_time = 0;
                raise_condition(preconds, P::precond_flinch_interrupt);
                clear_condition(preconds, P::precond_overpower);
                clear_condition(preconds, P::precond_overpower_clamp);
                clear_condition(preconds, P::precond_long_crit);
            }
        }
        if (damage_steps) {
            if (light) raise_condition(preconds, P::precond_light_damage);
            // A heavy hit that plays as a flinch has a nonzero flinch_value and raises no heavy
            // condition, so it does not get two reactions. A restricted task blocks this condition
            // too, but not the light and overpower ones.
            if (!restricted && heavy && flinch_value == 0) raise_condition(preconds, P::precond_heavy_damage);
            if (overpower) raise_condition(preconds, P::precond_overpower);
        }
    }
    schedule_heavy_update(0);
    return heavy;
}

// Picks the sound event for a hit, or null for silence. The random number r matters only when
// heavy is true, which lets on_brain_hit ask first without drawing one.
const char* ai_brain_unit::pain_event(const hit_info& h, bool heavy, uint32_t r) const {
    const ai_npc* npc = owner();
    // Written as a negated comparison so that a power that is not a number is turned away as well.
    if (!npc || !(h.power > 0.0f) || npc->ai_scripted() || npc->ai_npc_dying() ||
        npc->ai_is_player(npc->ai_self()))
        return nullptr;
    if (h.kind == 2) return "collide_pain";
    if (h.kind == 1) return nullptr;
    // An attacker not known to be an enemy counts as friendly, also while the memory is
    // incomplete.
    if (h.attacker.is_alive() && !(memory.all_components_set() && memory.world().is_enemy(*npc, h.attacker)))
        return "friendly_pain";
    // A chance of about 15 percent: r = 4915 gives just under 0.15 and "critical", 4916 gives
    // "pain".
    return heavy && float(r) / 32767.0f < 0.15f ? "critical" : "pain";
}

// Reverses part of on_brain_death: the senses run again, the group's corpse entry is removed and
// the death record is cleared.
void ai_brain_unit::on_brain_revive() {
    ai_npc* npc = owner();
    if (!npc) return;
    restart_senses();
    const brain_group* bg = membership();
    if (ai_group* g = bg ? bg->group() : nullptr; g && g->corpses) g->corpses->remove(npc->ai_self());
    death_info.reset();
    died_unhurt = false;
}

void ai_brain_unit::on_senses_ended() {
    if (const ai_npc* npc = owner(); npc && g_log_combat)
        log_printf("* [ai] combat: %s's senses end with its death", npc->ai_npc_name());
}

// True only if a sound really started, which callers rely on to try another event or to log the
// cry.
bool ai_brain_unit::say(const char* event) {
    ai_npc* npc = owner();
    return npc && event && !sound_scheme.empty() && npc->ai_scheme_play(sound_scheme, event, 1.0f);
}

uint32_t ai_brain_unit::hit_state() const {
    const ai_npc* npc = owner();
    return npc ? npc->ai_hit_state() : 0u;
}

// Without an NPC the caller gets a default-constructed reaction, not an error.
damage_reaction ai_brain_unit::hit_preset() const {
    damage_reaction r;
    if (const ai_npc* npc = owner()) npc->ai_damage_reaction(npc->ai_hit_state(), r);
    return r;
}

// In hit state 0 almost any damage counts once the interval has passed; the other states also need
// the preset's threshold. This only judges: the caller stores the new light_damage_time.
bool ai_brain_unit::check_light_damage(float sum, uint8_t flinch_value) const {
    const ai_npc* npc = owner();
    if (!light_damage_allowed() || !npc) return false;
    const uint32_t s = hit_state();
    const damage_reaction r = hit_preset();
    const uint32_t interval = npc->ai_npc_alive() ? r.light_interval_alive : r.light_interval_dead;
    // Signed 64-bit arithmetic keeps a stored time later than the clock negative. As uint32_t, 100
    // - 150 would be 4294967246 and pass any interval test.
    const int64_t since = int64_t(npc->ai_clock_ms()) - int64_t(light_damage_time);
    if (s == 0) return sum > 0.001f && since > int64_t(interval);
    namespace P = ai_precond_ids;
    // on_brain_hit raises this bit only after the check, so a set bit comes from an earlier hit.
    const bool after_heavy = (preconds[P::precond_heavy_damage >> 5] >> (P::precond_heavy_damage & 31)) & 1u;
    if (s == 4 && after_heavy && !r.light_after_heavy) return false;
    if (since < int64_t(interval)) return false;
    if (flinch_value != 0 && !r.light_after_heavy) return false;
    return sum > r.light_threshold;
}

// Fills flinch_value as a side result. Outside state 0 it is set as soon as the interval has
// passed, even if the damage stays under the threshold, so a nonzero value alone does not mean the
// hit was heavy.
bool ai_brain_unit::check_heavy_damage(float sum, uint8_t& flinch_value) const {
    flinch_value = 0;
    const ai_npc* npc = owner();
    if (!heavy_damage_allowed() || !npc) return false;
    const uint32_t s = hit_state();
    const damage_reaction r = hit_preset();
    const int64_t since = int64_t(npc->ai_clock_ms()) - int64_t(heavy_damage_time);
    if (s == 0) {
        // The class record's falloff doubles as the plain state's threshold.
        const npc_combat_params* p = combat_params();
        const float threshold = p ? p->crit_damage_falloff : heavy_damage_threshold;
        return sum > threshold && since > int64_t(r.heavy_interval);
    }
    if (since < int64_t(r.heavy_interval)) return false;
    flinch_value = r.heavy_flinch;
    return sum > r.heavy_threshold;
}

namespace {

// Settings shared by the dangers of a hit and of a death; only the weight differs, 1000 for a hit
// and 10000 for a death.
void fill_danger(group_danger& d, uint32_t now, float weight) {
    d.start_time = now;
    d.duration = 40000;
    d.radius = 3.0f;
    d.weight = weight;
    d.member_mask = 0xFFFFFFFFu;
    d.fading = 1;
}

} // namespace

// Marks a dangerous place for the group, provided there is a living attacker other than the NPC
// itself and the power is positive.
void ai_brain_unit::warn_group_of_hit(const weak_ref& attacker, float power) {
    ai_npc* npc = owner();
    const brain_group* bg = membership();
    ai_group* g = bg ? bg->group() : nullptr;
    if (!npc || !g || !g->dangers || !attacker.is_alive() || attacker.cell() == npc->ai_self().cell() ||
        !(power > 0.0f))
        return;
    // Handed over to the group's danger set by add; nothing here keeps or frees it.
    auto* d = new place_danger();
    fill_danger(*d, npc->ai_clock_ms(), 1000.0f);
    const cover_record* c = held_cover_record();
    // The cover the NPC holds is marked rather than the NPC's own spot, if it holds one.
    d->at = c ? c->position : npc->ai_npc_position();
    g->dangers->add(d);
}

// A death is silent unless the NPC was in a lasting fight: hit within the restore time, and first
// hit longer ago than the interval. With restore 5000 and interval 1000, hits at 10000 and 12000
// and death at 13000 make a fight; a single hit at 13000 does not.
bool ai_brain_unit::would_die_silently(uint32_t now) const {
    const npc_combat_params* p = combat_params();
    const uint32_t restore = p ? p->silent_death_restore_time : 0u,
                   interval = p ? p->silent_death_interval : 0u;
    const bool in_fight = last_hit.last_time != 0 &&
                          int64_t(now) - int64_t(last_hit.last_time) <= int64_t(restore) &&
                          last_hit.first_time != hit_memory::no_time &&
                          int64_t(now) - int64_t(last_hit.first_time) > int64_t(interval);
    return !in_fight;
}

// Takes the dying NPC out of everything that still refers to it: its path, the group's records,
// melee locks, senses and cover.
void ai_brain_unit::on_brain_death(const weak_ref& killer) {
    ai_npc* npc = owner();
    if (!npc) return;
    const uint32_t now = npc->ai_clock_ms();
    // Stored as well as used here, so the verdict outlasts this call; on_brain_revive resets it.
    died_unhurt = would_die_silently(now);
    const weak_ref self = npc->ai_self();
    movement.clear_path(false, false);
    const brain_group* bg = membership();
    if (ai_group* g = bg ? bg->group() : nullptr) {
        if (g->corpses) g->corpses->add(self, now);
        // A death without a living killer, or by the NPC's own hand, gives the group no danger to
        // avoid.
        if (g->dangers && killer.is_alive() && killer.cell() != self.cell()) {
            auto* d = new object_danger();
            fill_danger(*d, now, 10000.0f);
            d->object = self;
            g->dangers->add(d);
        }
    }
    // No melee lock outlives the body: neither the one held on it nor the one it held.
    if (owner_as_enemy.cell()) {
        std::atomic<uint32_t>* word = npc->ai_owner_lock_of(self);
        const bool taken = word && owner_lock_take(*word);
        // Cleared under the owner's lock word when there is one, and the release is told whether
        // the lock was really taken. This lock is released before the enemy's is taken, so the two
        // are not held together here.
        owner_as_enemy = weak_ref();
        if (word) owner_lock_release(*word, taken);
    }
    if (enemy.is_alive()) {
        base_brain_unit* b = npc->ai_brain_of(enemy);
        ai_brain_unit* foe = b ? b->as_ai_brain() : nullptr;
        // The enemy may be locked by someone else; only a lock that names this NPC is lifted.
        if (foe && foe->owner_as_enemy.cell() == self.cell()) {
            std::atomic<uint32_t>* word = npc->ai_owner_lock_of(enemy);
            const bool taken = word && owner_lock_take(*word);
            foe->owner_as_enemy = weak_ref();
            if (word) owner_lock_release(*word, taken);
        }
    }
    if (!task_side.task_restricted()) {
        // say plays the sound as it is asked, so the order matters: "silent_death" is tried only
        // for a silent death, and "death" follows if that one did not play.
        const char* cry = died_unhurt && say("silent_death") ? "silent_death"
                          : say("death")                     ? "death"
                                                             : nullptr;
        if (cry && g_log_combat)
            log_printf("* [ai] combat: %s cries %s at its death", npc->ai_npc_name(), cry);
    }
    end_senses();
    release_cover(0);
    npc->ai_leave_level_mental();
}

// Scales incoming damage by the NPC's mental state, for example 10 with a modifier of 0.8 gives 8.
// Scripted, dying or dead NPCs, and those without a combat record, take the power unchanged.
float ai_brain_unit::damage_modifier(float power) const {
    const ai_npc* npc = owner();
    const npc_combat_params* p = combat_params();
    if (!npc || !p || !npc->ai_npc_alive() || npc->ai_scripted() || npc->ai_npc_dying()) return power;
    const float f = mental_state >= mental_danger        ? p->danger_damage_modifier
                    : mental_state >= mental_light_alert ? p->alert_damage_modifier
                                                         : p->free_damage_modifier;
    // A record that leaves the modifier out (0) keeps the hit whole rather than making the NPC
    // immune.
    return f > 0.0f ? power * f : power;
}

void ai_brain_unit::on_anim_event(const char* name) {
    if (!name || !owner()) return;
    const uint32_t now = owner()->ai_clock_ms();
    // Adds with a ceiling, so a time near the end of the clock's range does not wrap into the
    // past.
    auto later = [now](uint32_t ms) { return now + ms < now ? 0xFFFFFFFFu : now + ms; };
    if (std::strcmp(name, "jump_crit_on") == 0) {
        in_jump_timer = later(1000);
    } else if (std::strcmp(name, "jump_crit_off") == 0) {
        in_jump_timer = 0;
    } else if (std::strcmp(name, "long_crit_start") == 0) {
        crit_kind = 2;
        // A long crit restarts the time in any case, unlike the two below, which keep the end time
        // of a crit already running and change only its kind.
        crit_time = later(3200);
    } else if (std::strcmp(name, "single_crit_start") == 0 || std::strcmp(name, "heavy_crit_start") == 0) {
        // Only two names reach this line, so the first letter tells them apart: 's' for the single
        // crit, otherwise the heavy one.
        crit_kind = name[0] == 's' ? 1 : 3;
        if (crit_time == 0) crit_time = later(3200);
    }
}

// The full three-dimensional speed, so falling or climbing counts too.
float ai_brain_unit::current_speed() const {
    const vec4f& v = movement.cur_vel;
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

bool ai_brain_unit::flinch_link::flinch_accepts_hit_animation() const {
    ai_npc* npc = brain.owner();
    return npc && npc->ai_npc_alive() && !npc->ai_npc_dying();
}

bool ai_brain_unit::flinch_link::flinch_motion_plays() const {
    return brain.motion_plays();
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
    // The raw yaw first passes through the flinch's own adjustment; the stored angle is therefore
    // not always the one given.
    brain.last_hit.last_hit_angle = brain.flinch.adjust_hit_yaw(yaw, false);
}

bool ai_brain_unit::flinch_link::flinch_request(const char* state) {
    ai_npc* npc = brain.owner();
    return npc && npc->ai_flinch_request(state);
}

bool ai_brain_unit::flinch_link::flinch_by_state() const {
    const ai_npc* npc = brain.owner();
    if (!npc || !npc->ai_uses_delta_presets()) return true;
    // A dying NPC with a hit state flinches by state after all.
    return npc->ai_npc_dying() && npc->ai_hit_state() != 0;
}

void ai_brain_unit::flinch_link::flinch_reset_damage_times(bool light, bool heavy) {
    // Read before the reset, since afterwards it could no longer be told whether a time had been
    // pending.
    const bool held = (light && brain.light_damage_time != 0) || (heavy && brain.heavy_damage_time != 0);
    brain.reset_damage_times(light, heavy);
    const ai_npc* npc = brain.owner();
    if (g_log_combat && held && npc)
        log_printf("* [ai] combat: %s could not react to its hit: the next one reacts at once",
                   npc->ai_npc_name());
}

bool ai_brain_unit::flinch_link::flinch_play_deltas(bool critical) {
    ai_npc* npc = brain.owner();
    return npc && npc->ai_play_hit_deltas(critical);
}

uint32_t ai_brain_unit::flinch_link::flinch_slowdown_param() const {
    // Asked from the NPC on each call rather than cached, so a changed value takes effect at once;
    // without an NPC the answer is 0.
    return crit_params_of(brain).down;
}

uint32_t ai_brain_unit::flinch_link::flinch_speedup_param() const {
    return crit_params_of(brain).up;
}

float ai_brain_unit::flinch_link::flinch_die_hard_coef() const {
    return crit_params_of(brain).coef;
}

uint32_t ai_brain_unit::flinch_link::flinch_random() {
    // Advances the engine's shared sequence, so an extra call here changes what later users of
    // that sequence draw.
    return engine_random_step();
}

// ---- the melee attack task's view of the attacks ---------------------------------------------------

bool ai_brain_unit::melee_link::melee_in_progress() const {
    // The cast is needed because running_attack cannot be called on a const brain.
    return brain.enemy.is_alive() && const_cast<ai_brain_unit&>(brain).running_attack() != nullptr;
}

int32_t ai_brain_unit::melee_link::melee_running_index() const {
    const attack_record* r = const_cast<ai_brain_unit&>(brain).running_attack();
    // -1 stands for no running attack, so it must be ruled out before the value is used as a table
    // index.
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

// Returns an empty string, not null, for a bad index or an unnamed action, which
// melee_play_target_action then ignores. The pointer belongs to the table entry and must not be
// freed or kept beyond it.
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

// Fills the sound event with what this NPC knows: slot 1 for its enemy, slot 2 for a threat, slot
// 3 for its own death. Slots without something to tell are left as they came in.
void ai_brain_unit::tell_sound_participants(ai_sound_event& e, uint32_t valid_until) const {
    const ai_npc* self = owner();
    if (!self || !memory.all_components_set()) return;
    const uint32_t now = self->ai_clock_ms();
    if (!self->ai_npc_alive()) {
        sound_participant& d = e.part[3];
        // The lock is held over all the copies, so the fields belong to one and the same death
        // record.
        lock_guard<spin_lock> hold(death_info.lock);
        d.object = death_info.obj;
        d.position = death_info.feel_pos;
        d.real_position = death_info.real_pos;
        d.valid_until = valid_until;
        d.look_until = death_info.extra;
        // A dead NPC tells only of its death; enemy and threat are not reported.
        return;
    }
    // The published news: the hearing reads it while this brain's own pass may run.
    const ally_news n = news();
    const weak_ref& foe = n.enemy;
    if (foe.is_alive()) {
        sound_participant& b = e.part[1];
        // The published record of the enemy: known once it was ever perceived.
        const memory_info& r = n.last_enemy;
        // Without a perceived level_time the position falls back to the felt one, and valid_until
        // below is just the present moment.
        const bool known = r.level_time != 0;
        const vision_sensor& v = *memory.vision();
        b.object = foe;
        b.position = known ? r.position(now) : r.feel;
        // A copy of the sight's points: its pass may change them meanwhile.
        b.real_position = r.real;
        u_vector<vision_point> points;
        v.in_view(points);
        // There is no break, so if several points match, the last one sets the real position.
        for (const vision_point& p : points)
            if (p.object.cell() == foe.cell() && (p.flags & vp_alt_check)) b.real_position = p.alt_pos;
        b.valid_until = known ? r.level_time : now;
        b.look_until = int32_t(now + v.alt_time_left(foe));
    }
    if (n.threat_valid && n.threat.obj.is_alive()) {
        sound_participant& c = e.part[2];
        c.object = n.threat.obj;
        c.position = n.threat.position(now);
        c.real_position = n.threat.real;
        // The highest value means the threat has no end time of its own, so the caller's limit is
        // used.
        c.valid_until = n.threat.valid_time == 0xFFFFFFFFu ? valid_until : n.threat.valid_time;
        c.look_until = -1;
    }
}
