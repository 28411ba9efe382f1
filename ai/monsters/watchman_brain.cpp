/*
 * Drives one watchman inside its pack: it turns the pack's mode into scripts, an orbit and
 * animation states, and reports deaths, roars and calls back. The pack pushes a mode through
 * apply_group_mode, which raises a condition that the combat task uses up when it next chooses a
 * script. A dodge starts from an animation event, raises its own condition for the avoid task and
 * may put this member alone in the fear mode for a while. Animation states wait in state_value
 * until update sends them, so the last one written before an update wins.
 */
#include "ai/monsters/watchman_brain.h"

#include <cmath>
#include <cstring>

#include "ai/groups/brain_group.h"
#include "ai/brain/condition_set.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"

namespace {

using namespace ai_precond_ids;
using namespace ai_script_ids;

// Deadlines stop at the largest clock value instead of wrapping to a small one that would already
// be due.
uint32_t due_after(uint32_t now, uint32_t ms) {
    const uint64_t s = uint64_t(now) + ms;
    return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
}

// Brings an angle into the range from -pi up to but not including pi. The difference of two atan2
// results can reach a full turn, so 3.5 becomes about -2.78.
float wrap_pi(float a) {
    while (a >= 3.14159265f)
        a -= 6.2831853f;
    while (a < -3.14159265f)
        a += 6.2831853f;
    return a;
}

bool has_cond(const uint32_t* set, uint32_t c) {
    return condition_set::test(set, c);
}

} // namespace

// ---- the tasks ---------------------------------------------------------------------------------

bool watchman_avoid_task::can_activate(bool restricted, bool dead) {
    (void)restricted;
    // The dodge may run even where tasks are restricted; only death or a missing condition holds
    // it back.
    return unit && !dead && has_cond(unit->preconds, precond_avoid);
}

void watchman_avoid_task::on_deactivate(brain_task* next) {
    scripted_task::on_deactivate(next);
    // Without this the condition would still stand and can_activate would pass again right after
    // the dodge ended.
    if (unit) condition_set::clear(unit->preconds, precond_avoid);
}

watchman_brain_unit* watchman_task::watchman() const {
    return unit ? unit->as_watchman_brain() : nullptr;
}

// The swap follows the common translation, so it also catches ids that are translated into one of
// the two monster scripts.
uint8_t watchman_task::map_script_id(uint8_t id) {
    const uint8_t s = translate_script(id);
    if (s == scr_monster_chase_enemy) return scr_watchman_chase_enemy;
    if (s == scr_monster_hold_aloof) return scr_watchman_hold_aloof;
    return s;
}

// The role's script is the fallback. A fresh pack mode outranks it first, then a reinforcement
// call, then the crit condition.
uint8_t watchman_task::choose_watchman_script() {
    const uint8_t by_role = choose_script_by_role();
    watchman_brain_unit* w = watchman();
    if (!w) return by_role;
    const watchman_class_params* p = w->watch_params();
    const ai_npc* o = w->owner();
    const float health = o ? o->ai_health() : 0.0f, dh = p ? p->fear_dhealth : 0.0f;
    if (has_cond(w->preconds, precond_group_state_changed)) {
        // The condition is used up here, so one handout by the pack steers one choice of script.
        condition_set::clear(w->preconds, precond_group_state_changed);
        const watch_group* g = w->pack();
        switch (w->group_model()) {
        case watch_group::mode_default:
            return scr_watchman_default;
        case watch_group::mode_aggressive:
            // An aggressive pack whose roar window is over has no script of its own, and the
            // choice goes on to the checks below.
            if (!g || !g->roar_running()) break;
            health_threshold = health - dh;
            return scr_watchman_roar;
        case watch_group::mode_fear:
            // The threshold is the health at which heavy damage may break the fear: 0.8 with a
            // fear_dhealth of 0.3 gives 0.5. The floor keeps it above zero, since 0.2 with 0.3
            // would give -0.1, which a living body never falls to.
            health_threshold = std::fmax(health - dh, 0.001f);
            return has_cond(w->preconds, precond_get_reinforcements) ? scr_get_reinforcements
                                                                     : scr_watchman_fear;
        default:
            break;
        }
    }
    if (has_cond(w->preconds, precond_get_reinforcements)) return scr_get_reinforcements2;
    if (has_cond(w->preconds, precond_crit)) return scr_monster_crit;
    return by_role;
}

void watchman_task::after_script_change(const ai_script* next) {
    monster_combat_task::after_script_change(next);
    const watchman_brain_unit* w = watchman();
    const ai_npc* o = w ? w->owner() : nullptr;
    if (!o || !next || !w->monster_params || !w->monster_params->dbg_show_role || next->id == logged_) return;
    logged_ = next->id;
    log_printf("* [ai] %s: script %s", o->ai_npc_name(), next->name.c_str() ? next->name.c_str() : "?");
}

// Outside the fear mode heavy damage is free to interrupt; in it, health must first have dropped
// to the threshold stored when the script was chosen.
bool watchman_task::heavy_damage_interrupts(float health) const {
    const watchman_brain_unit* w = unit ? unit->as_watchman_brain() : nullptr;
    return !w || w->group_model() != watch_group::mode_fear || health <= health_threshold;
}

bool watchman_task::is_interrupted_by(uint32_t precond) const {
    watchman_brain_unit* w = watchman();
    watch_group* g = w ? w->pack() : nullptr;
    // While the roar window is open a new pack mode breaks in without asking the common rules.
    if (precond == precond_group_state_changed && g && g->roar_running()) return true;
    if (!monster_combat_task::is_interrupted_by(precond)) return false;
    if (precond == precond_heavy_damage && w && w->owner() &&
        !heavy_damage_interrupts(w->owner()->ai_health()))
        return false;
    // Asking has a side effect: each interruption granted during the fear script also refreshes
    // the pack's fear timer, so call this only when the answer will be used.
    if (g && cur_scr_id == scr_watchman_fear) g->refresh_fear();
    return true;
}

// ---- the brain ---------------------------------------------------------------------------------

watchman_brain_unit::watchman_brain_unit() : monster_brain_unit(brain_kind::watchman) {
    avoid_task.bind(this);
    // The dodge goes before idling and the combat task behind it.
    tasks.remove(&do_nothing);
    tasks.add(&avoid_task);
    tasks.add(&do_nothing);
}

watchman_brain_unit::~watchman_brain_unit() {
    // The pack's caller is never a brain that is gone.
    if (watch_group* g = pack(); g && g->caller == this) g->caller = nullptr;
}

uint32_t watchman_brain_unit::clock() const {
    const ai_npc* o = owner();
    return o ? o->ai_clock_ms() : 0;
}

// The group has to be a watch_group, because pack() treats a group of another type as no pack at
// all.
ai_group* watchman_brain_unit::create_group(const str_shared& name, const ai_group_world* world) {
    return new watch_group(name, world);
}

watch_group* watchman_brain_unit::pack() const {
    const brain_group* b = membership();
    ai_group* g = b ? b->group() : nullptr;
    return g ? g->as_watch_group() : nullptr;
}

void watchman_brain_unit::attach(ai_npc* npc) {
    // The task is in place before the base attach runs, and an existing one is kept on a later
    // attach. A failed allocation leaves it null.
    if (!combat_task) combat_task = new (std::nothrow) watchman_task();
    monster_brain_unit::attach(npc);
}

bool watchman_brain_unit::load_config(archive_stream& ar) {
    if (!monster_brain_unit::load_config(ar)) return false;
    uint8_t type = 0;
    io(ar, "watchman_type", type);
    // A type outside 0 to 2 falls back to 0, and the current type starts equal to the configured
    // one.
    watchman_type = cur_type = type >= 3 ? 0 : type;
    hold_aloof = false;
    // A nonzero timer means the dodge is cooling down, so a fresh brain makes no full dodge until
    // an update has seen this moment pass.
    avoid_timer = due_after(clock(), 1);
    return !ar.failed();
}

void watchman_brain_unit::save_config(archive_stream& ar) {
    monster_brain_unit::save_config(ar);
    io(ar, "watchman_type", watchman_type);
}

bool watchman_brain_unit::load_state(archive_stream& ar) {
    if (!monster_brain_unit::load_state(ar)) return false;
    uint8_t type = 0;
    io(ar, "_hold_aloof", hold_aloof);
    // The current type is saved apart from the configured one and gets the same limit of 0 to 2 on
    // loading.
    io(ar, "watchman_cur_type", type);
    cur_type = type >= 3 ? 0 : type;
    if (ar.failed()) return false;
    if (monster_params && monster_params->dbg_show_role && owner())
        log_printf("* [ai] %s: loads type %u, mode %u, orbit %.2f m", owner()->ai_npc_name(), cur_type,
                   group_model(), orbit_radius());
    return true;
}

void watchman_brain_unit::save_state(archive_stream& ar) {
    monster_brain_unit::save_state(ar);
    io(ar, "_hold_aloof", hold_aloof);
    io(ar, "watchman_cur_type", cur_type);
}

void watchman_brain_unit::log_mode(const char* what) const {
    if (!monster_params || !monster_params->dbg_show_role || !owner()) return;
    log_printf("* [ai] %s: %s, mode %u, orbit %.2f m", owner()->ai_npc_name(), what, group_model(),
               orbit_radius());
}

void watchman_brain_unit::set_group_mode(uint8_t m) {
    if (m == group_model()) return;
    // Leaving the aggressive mode resets the movement type even if the enemy test below then
    // refuses the new mode.
    if (group_model() == watch_group::mode_aggressive) movement_type = 2;
    // The default and aggressive modes need a living enemy, while 0 and fear are accepted without
    // one.
    if ((m == watch_group::mode_default || m == watch_group::mode_aggressive) && !enemy.is_alive()) return;
    set_group_model(m);
}

void watchman_brain_unit::apply_group_mode(uint8_t mode, float radius, float spread) {
    state_value = spread;
    state_pending = true;
    set_orbit_radius(radius);
    set_group_mode(mode);
    // Raised even when the mode did not change or was refused, so the combat task looks at the
    // pack again after each handout.
    condition_set::raise(preconds, precond_group_state_changed);
    const uint32_t fresh = watch_params_ && owner() ? watch_params_->group_model_updated_time : 1000u;
    group_mode_time = due_after(clock(), fresh);
    if (monster_params && monster_params->dbg_show_role && owner())
        log_printf("* [ai] %s: pack mode %u, radius %.2f m, spread %.1f", owner()->ai_npc_name(), mode,
                   radius, spread);
}

// The wider choice of orbit is made only while another living member holds the default or
// aggressive circle. A lone watchman, or one whose packmates are all in other modes, keeps its
// radius and mode. The pack's own mode is not touched.
void watchman_brain_unit::take_avoid_orbit(float r) {
    watch_group* g = pack();
    if (!g || !g->members) return;
    for (uint32_t i = 0; i < g->members->size(); ++i) {
        const ai_group_member* m = (*g->members)[i].npc;
        base_brain_unit* b = m ? m->member_brain() : nullptr;
        monster_brain_unit* mb = b && b != this ? b->as_monster_brain() : nullptr;
        if (!mb || !m->member_alive()) continue;
        const uint8_t mode = mb->group_model();
        if (mode != watch_group::mode_default && mode != watch_group::mode_aggressive) continue;
        set_orbit_radius(r);
        set_group_mode(watch_group::mode_fear);
        return;
    }
}

void watchman_brain_unit::apply_group_orbit() {
    watch_group* g = pack();
    if (!g || !owner() || !watch_params_) return;
    const watchman_class_params& p = *watch_params_;
    if (!enemy.is_alive()) {
        set_orbit_radius(p.default_orbit_radius);
        set_group_mode(0);
    }
    // The avoid timer marks the end of the cooldown, so taking off the tail gives the end of the
    // dodge orbit. A dodge at 10000 with a cooldown of 5000 and an avoid time of 2000 has its
    // timer at 15000, a tail of 3000 and keeps the orbit until 12000. Testing the timer against
    // the tail first keeps the unsigned subtraction from wrapping.
    const uint32_t tail = p.avoid_cooldown - p.avoid_time;
    if (avoid_timer && avoid_timer >= tail && clock() < avoid_timer - tail) {
        take_avoid_orbit(p.avoid_orbit_radius);
        return;
    }
    const uint8_t before = group_model();
    set_orbit_radius(g->radius);
    set_group_mode(g->mode);
    if (group_model() != before) log_mode("joins the pack's circle");
}

void watchman_brain_unit::update(uint32_t dt) {
    monster_brain_unit::update(dt);
    ai_npc* o = owner();
    if (!o) return;
    // Sent once per write, after the base update; the flag keeps an old state from being sent
    // again.
    if (state_pending) {
        state_pending = false;
        o->ai_set_anim_param(str_shared("state"), state_value);
    }
    if (!avoid_timer || !watch_params_) return;
    const watchman_class_params& p = *watch_params_;
    const uint32_t now = clock(), tail = p.avoid_cooldown - p.avoid_time;
    // Once the dodge orbit's time is over, a member in the fear mode goes back to the pack's
    // circle, or to mode 0 without a pack or a living enemy. The cooldown may still be running
    // then.
    if (membership() && membership()->group() && group_model() == watch_group::mode_fear &&
        (tail > avoid_timer || now >= avoid_timer - tail)) {
        watch_group* g = pack();
        if (g && enemy.is_alive()) {
            set_orbit_radius(g->radius);
            set_group_mode(g->mode);
            // The member has left the fear mode here, so the timer's end is left to a later
            // update.
            if (g->mode != watch_group::mode_fear) return;
        } else {
            set_group_mode(0);
        }
    }
    if (now >= avoid_timer) avoid_timer = 0;
}

void watchman_brain_unit::heavy_update(uint32_t elapsed) {
    // Mode 0 means the watchman is in no circle; with an enemy it joins before the base update
    // works with the mode.
    if (group_model() == 0 && enemy.is_alive()) apply_group_orbit();
    monster_brain_unit::heavy_update(elapsed);
    // The end of the crit also raises the idle interrupt.
    if (crit_end && clock() >= crit_end) {
        crit_start = crit_end = 0;
        condition_set::clear(preconds, precond_crit);
        condition_set::raise(preconds, precond_idle_interrupt);
    }
}

bool watchman_brain_unit::enemy_near_for_fear() const {
    const ai_npc* o = owner();
    if (!o || !watch_params_ || !enemy.is_alive()) return false;
    const vec3f d = o->ai_npc_position() - enemy_pos;
    const float r = watch_params_->fear_distance;
    // Squared lengths are compared to spare a root; an enemy at exactly the fear distance is not
    // near.
    return d.x * d.x + d.y * d.y + d.z * d.z < r * r;
}

void watchman_brain_unit::on_brain_death(const weak_ref& killer) {
    // The pack hears of the death before the base handles it, with the enemy and membership as
    // they stand at that moment.
    if (watch_group* g = pack()) g->on_member_died(this, enemy_near_for_fear());
    monster_brain_unit::on_brain_death(killer);
}

void watchman_brain_unit::set_mental_state(uint8_t state) {
    monster_brain_unit::set_mental_state(state);
    ai_npc* o = owner();
    watch_group* g = pack();
    // claim_call must stay last in this chain: it takes the pack's only caller slot, which a
    // member failing another test would otherwise hold without calling.
    if (state < mental_uber_alert || cur_type != 2 || !enemy.is_alive() || !o || !g || !g->claim_call(this))
        return;
    if (threat_valid) {
        const vec3f me = o->ai_npc_position(), f = o->ai_facing(), to = threat.feel - me;
        // Facing minus target: looking along +z at a threat on +x gives -90 degrees. The dodge
        // below subtracts the other way round, so the signs differ.
        const float e = wrap_pi(std::atan2(f.x, f.z) - std::atan2(to.x, to.z));
        o->ai_set_anim_param(str_shared("turn_yaw"), e * 57.29578f);
        o->ai_set_anim_param(str_shared("dist"), std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z));
    }
    if (combat_task) combat_task->switch_script(scr_get_reinforcements0);
}

// With the flag set, a member already in the calling script counts as accepting and nothing is
// raised. Otherwise a type other than 0 in the fear mode is needed. The caller slot is left for
// the pack to fill.
bool watchman_brain_unit::try_call_reinforcements(bool flag) {
    const scripted_task* s = current_scripted_task();
    if (flag && s && s->cur_scr_id == scr_get_reinforcements0) return true;
    if (cur_type != 0 && group_model() == watch_group::mode_fear) {
        condition_set::raise(preconds, precond_get_reinforcements);
        return true;
    }
    return false;
}

bool watchman_brain_unit::request_reinforcements(bool flag) {
    const brain_group* b = membership();
    ai_group* g = b ? b->group() : nullptr;
    if (!g || !g->members) return false;
    bool live = false;
    for (uint32_t i = 0; i < g->members->size() && !live; ++i)
        live = (*g->members)[i].npc && (*g->members)[i].npc->member_alive();
    const scripted_task* s = current_scripted_task();
    const bool in_call = s && s->cur_scr_id == scr_get_reinforcements0;
    // The condition needs a living member in the group, and with the flag set a watchman already
    // in the calling script is not asked again. The result below is true even when nothing was
    // raised.
    if (live && (!flag || !in_call) && cur_type != 0 && group_model() == watch_group::mode_fear)
        condition_set::raise(preconds, precond_get_reinforcements);
    return true;
}

bool watchman_brain_unit::attacker_candidate_gate() const {
    const watch_group* g = pack();
    if (!g || g->member_count() < 2) return true;
    // In a pack of two or more, a watchman whose crit is running does not stand for attacker.
    if (crit_start) return false;
    if (g->caller != static_cast<const watch_member*>(this)) return true;
    const float leader = watch_params_ ? watch_params_->leader_can_be_attacker : 0.0f;
    // The caller passes by chance: a draw of 8191 is about 0.25, which passes a value of 0.3 and
    // fails one of 0.2.
    return float(engine_random_step()) / 32767.0f < leader;
}

void watchman_brain_unit::update_group_behavior() {
    monster_brain_unit::update_group_behavior();
    // A watchman without a role steps up by itself only in the default mode and with a packmate
    // near the enemy; one active aggressor in the pack is enough to stop it.
    if (!pack() || !may_be_aggressor || !attacker_alive() || group_model() != watch_group::mode_default ||
        attack_role != monster_pack::role_none || !has_cond(preconds, precond_monster_in_group_near_enemy))
        return;
    monster_attacker* members[group_member_list::capacity];
    monster_pack::pack p;
    if (!gather_pack(members, p.count, p.view_dir)) return;
    for (uint32_t i = 0; i < p.count; ++i)
        if (monster_pack::active_aggressor(*members[i])) return;
    set_attack_role(monster_pack::role_aggressor);
}

void watchman_brain_unit::carry_more_conditions(const uint32_t* current, uint32_t* next) {
    monster_brain_unit::carry_more_conditions(current, next);
    // These conditions have to outlive the change to the next set, since they stand until a script
    // choice, a script part or a timer deals with them.
    for (uint32_t c : {uint32_t(precond_crit), uint32_t(precond_get_reinforcements),
                       uint32_t(precond_group_state_changed)})
        if (has_cond(current, c)) condition_set::raise(next, c);
}

void watchman_brain_unit::request_new_aggressor(uint32_t flag, const char* reason) {
    monster_attacker* members[group_member_list::capacity];
    monster_pack::pack p;
    if (pack() && enemy.is_alive() && gather_pack(members, p.count, p.view_dir)) {
        p.members = members;
        monster_pack::choose_aggressor(p, attacker_enemy(), flag != 0, reason);
    }
    // Cleared whether or not a choice was made, which lets this watchman stand for attacker again;
    // crit_end still runs and later clears the condition.
    crit_start = 0;
}

uint16_t watchman_brain_unit::avoid_state(float e, float d, bool jump) {
    const float pi = 3.14159265f;
    // Only an enemy to the side counts, with d cut off both ahead and behind. With d at 0.5, an
    // angle of 1 gives 222 for a jump and 133 otherwise, -1 gives 333 or 166, and both 0.2 and 3.0
    // give 0.
    const bool side = (e >= d || e <= -d) && -(pi - d) <= e && e <= pi - d;
    if (!side) return 0;
    if (jump) return e >= 0.0f ? 222 : 333;
    return e >= 0.0f ? 133 : 166;
}

void watchman_brain_unit::on_anim_event(const char* name) {
    monster_brain_unit::on_anim_event(name);
    if (!name) return;
    if (std::strcmp(name, "summon_wath") == 0) {
        if (watch_group* g = pack()) g->request_reinforcements();
        return;
    }
    const bool jump = std::strcmp(name, "jump_avoid") == 0;
    if (!jump && std::strcmp(name, "jump_new_avoid") != 0) return;
    ai_npc* o = owner();
    // During the cooldown a jump is ignored, while the other dodge still plays state 111 without
    // restarting the timer or changing the orbit.
    if (avoid_timer != 0) {
        if (!jump && o) {
            condition_set::raise(preconds, precond_avoid);
            state_value = 111.0f;
            state_pending = true;
        }
        return;
    }
    // Turning, or while a script's own command runs, the body does not dodge.
    if ((mem_flags & mem_turning) || tasks.current() == &script_task) return;
    if (!o || !enemy.is_alive() || !watch_params_) {
        condition_set::clear(preconds, precond_avoid);
        return;
    }
    const vec3f me = o->ai_npc_position(), f = o->ai_facing();
    const float e = wrap_pi(std::atan2(enemy_pos.x - me.x, enemy_pos.z - me.z) - std::atan2(f.x, f.z));
    const uint16_t s = avoid_state(e, watch_params_->avoid_angle, jump);
    if ((s || !jump) && monster_params && monster_params->dbg_show_role)
        log_printf("* [ai] %s: avoids, state %u", o->ai_npc_name(), unsigned(s ? s : 111));
    // A sideways dodge is the full one: it starts the cooldown and may take the avoid orbit. With
    // the enemy ahead or behind, a jump is dropped and the other dodge plays state 111 with no
    // cooldown.
    if (s) {
        state_value = float(s);
        state_pending = true;
        avoid_timer = due_after(clock(), watch_params_->avoid_cooldown);
        condition_set::raise(preconds, precond_avoid);
        take_avoid_orbit(watch_params_->avoid_orbit_radius);
    } else if (jump) {
        condition_set::clear(preconds, precond_avoid);
    } else {
        condition_set::raise(preconds, precond_avoid);
        state_value = 111.0f;
        state_pending = true;
    }
}

// A waiting member holding aloof is the one case that sets off without turning first.
bool watchman_brain_unit::turn_before_path() const {
    const scripted_task* t = current_scripted_task();
    return !(t && t->cur_scr_id == scr_watchman_hold_aloof && attack_role == monster_pack::role_waiting);
}

bool watchman_brain_unit::part_start(ai_task& t, const ai_part& p) {
    using namespace ai_part_ids;
    switch (p.part) {
    case part_melee_attack:
        // The melee and hold-aloof parts only note their state here; the base still starts them
        // below.
        melee_timer = due_after(clock(), 15000);
        if (owner() && enemy.is_alive())
            owner()->ai_set_anim_param(str_shared("dist"), attacker_enemy_distance());
        break;
    case part_hold_aloof:
        hold_aloof = true;
        break;
    case part_set_state: {
        // A value of another type becomes 0xFFFFFFFF, which matches no state, so the part changes
        // nothing and still completes.
        const uint32_t v = p.data[0].type == vs_value::type_u32   ? p.data[0].as_u32()
                           : p.data[0].type == vs_value::type_s32 ? uint32_t(p.data[0].as_s32())
                                                                  : 0xFFFFFFFFu;
        switch (v) {
        case 0:
            set_orbit_radius(watch_params_ ? watch_params_->default_orbit_radius : orbit_radius());
            condition_set::clear(preconds, precond_get_reinforcements);
            // Without a living enemy the default mode would be refused, so mode 0 is set instead.
            set_group_mode(enemy.is_alive() ? watch_group::mode_default : 0);
            break;
        case 1:
            movement_type = 5;
            // Only marks the start; the pack's next update arms its fear timer from it unless the
            // pack is already in fear.
            if (watch_group* g = pack()) g->on_roar_started();
            break;
        case 2:
            condition_set::clear(preconds, precond_get_reinforcements);
            movement_type = 2;
            break;
        case 3:
            movement_type = 2;
            break;
        default:
            break;
        }
        t.part_done(&t, false);
        return true;
    }
    default:
        break;
    }
    return monster_brain_unit::part_start(t, p);
}
