/*
 * Turns hits into short reaction windows and lets two tasks pick scripts from them. on_brain_hit
 * raises a crit or jump crit condition and stamps crit_start and crit_end; the overpower task and
 * the combat task both read those conditions when they choose a script, and heavy_update clears
 * them once the clock reaches crit_end. crit_start may be cleared earlier, by a finished overpower
 * motion or a report to the pack, and while it is set attacker_candidate_gate holds a pack member
 * back. Times are milliseconds of the owner's clock, and 0 in the crit, jump and hold-aloof timers
 * means that nothing is pending.
 */
#include "ai/monsters/nosalis_brain.h"

#include <cstring>
#include <new>

#include "ai/brain/condition_set.h"
#include "ai/groups/brain_group.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_names.h"
#include "ai/scripts/ai_script.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"

using namespace ai_script_ids;
using namespace ai_precond_ids;
namespace cs = condition_set;

namespace {

// The sum saturates instead of wrapping: 0xFFFFFF00 plus 300 would wrap to 44, a time long past,
// so the result is 0xFFFFFFFF.
uint32_t later(uint32_t now, uint32_t ms) {
    return now + ms < now ? 0xFFFFFFFFu : now + ms;
}

bool is_hold_aloof(uint8_t id) {
    return id == scr_hold_aloof || id == scr_monster_hold_aloof || id == scr_hold_aloof_not_on_map;
}

} // namespace

// ---- the combat task ---------------------------------------------------------------------------

nosalis_brain_unit* nosalis_task::nosalis() const {
    return nosalis_brain_unit::of(unit);
}

// Crit goes before jump crit, then comes a pending extended hold-aloof, and last the role's own
// answer, in which a plain hold-aloof is swapped for the monster's one.
uint8_t nosalis_task::choose_nosalis_script() {
    nosalis_brain_unit* n = nosalis();
    if (n) n->melee_active = false;
    const uint8_t own = choose_script_by_role();
    if (!n) return own;
    if (cs::test(n->preconds, precond_crit)) return scr_monster_crit;
    if (cs::test(n->preconds, precond_jump_crit)) return scr_monster_jump_crit;
    // The deadline is good for one look: it is zeroed whether or not it still lies ahead. With
    // 10600 due, a choice at 10400 returns the extended hold-aloof, and one at 10700 falls through
    // to the role's answer.
    if (n->hold_aloof_ex_due) {
        const bool pending = n->owner() && n->owner()->ai_clock_ms() < n->hold_aloof_ex_due;
        n->hold_aloof_ex_due = 0;
        if (pending) return scr_monster_hold_aloof_ex;
    }
    return own == scr_hold_aloof ? uint8_t(scr_monster_hold_aloof) : own;
}

// Only the top third of the draw's range changes a failed hold-aloof: a raw step of 16384 gives
// 0.5 and keeps own, 22000 gives about 0.671 and selects the extended script. A failed wander
// ignores the draw.
uint8_t nosalis_task::fail_choice(uint8_t failed, float draw, uint8_t own) {
    if (failed == scr_monster_wander_medium || failed == scr_monster_wander_standoff)
        return scr_nosalis_wander_fail_snarl;
    if ((failed == scr_hold_aloof || failed == scr_monster_hold_aloof) && draw > 0.666f)
        return scr_monster_hold_aloof_ex;
    return own;
}

uint8_t nosalis_task::fail_script_id() const {
    const uint8_t own = monster_combat_task::fail_script_id();
    // Only a failed hold-aloof draws: the shared sequence stays put for every other failure.
    const bool draws = cur_scr_id == scr_hold_aloof || cur_scr_id == scr_monster_hold_aloof;
    const float r = draws ? float(engine_random_step()) * (1.0f / 32767.0f) : 0.0f;
    return fail_choice(cur_scr_id, r, own);
}

void nosalis_task::after_script_change(const ai_script* next) {
    monster_combat_task::after_script_change(next);
    nosalis_brain_unit* n = nosalis();
    const ai_npc* o = n ? n->owner() : nullptr;
    // A missing brain leaves o null, so the first test also guards the reads of n that follow.
    if (!o || !next || !is_hold_aloof(next->id) || n->mental_state != base_brain_unit::mental_danger ||
        !o->ai_npc_alive() || !n->enemy.is_alive())
        return;
    n->crit_start = nosalis_brain_unit::window_stamp(o->ai_clock_ms());
    n->group_report(1, "hold_aloof");
}

// ---- the overpower task ------------------------------------------------------------------------

bool nosalis_overpower_task::can_activate(bool restricted, bool dead) {
    // A nonzero stage keeps the task active after the condition that started it has been cleared,
    // so a motion under way can finish. The stage must get back to 0 for the task to let go.
    if (restricted || dead || !unit) return false;
    const uint32_t* pc = unit->preconds;
    if (cs::test(pc, precond_overpower) || cs::test(pc, precond_crit) || cs::test(pc, precond_jump_crit))
        return true;
    return stage != 0;
}

// Choosing the jump crit sets the stage to 255, which update_part holds until the body is idle.
// With no condition left the stage drops to 0, and can_activate then turns false.
uint8_t nosalis_overpower_task::default_script_id() {
    if (!unit) return scr_nosach_idle;
    const uint32_t* pc = unit->preconds;
    if (cs::test(pc, precond_overpower_clamp)) return scr_monster_overpower_clamp;
    if (cs::test(pc, precond_overpower)) return scr_monster_overpower;
    if (cs::test(pc, precond_crit)) return scr_monster_crit;
    if (cs::test(pc, precond_jump_crit)) {
        stage = jump_crit_stage;
        return scr_monster_jump_crit;
    }
    stage = 0;
    return scr_nosach_idle;
}

// A brain without an owner counts as idle, so a waiting stage or part can still end.
bool nosalis_overpower_task::body_idle() const {
    const ai_npc* o = unit ? unit->owner() : nullptr;
    return !o || o->ai_motion_finished();
}

// Returns false before touching the body when there is no owner or the motion cannot be played,
// which lets the caller fail its part.
bool nosalis_overpower_task::play_stage_motion(bool force) {
    ai_npc* o = unit ? unit->owner() : nullptr;
    const char* motion = unit ? unit->overpower_motion(stage) : nullptr;
    if (!o || !motion || !o->ai_can_play_state(motion)) return false;
    unit->set_anim_state_named(str_shared(motion), force);
    return true;
}

bool nosalis_overpower_task::start_part(const ai_part& p) {
    if (p.part != ai_part_ids::part_overpower_action) return overpower_task::start_part(p);
    const vs_value& d = p.data[0];
    if (d.type != vs_value::type_u32 && d.type != vs_value::type_s32) {
        part_failed(this, "unknown data");
        return true;
    }
    // A signed value is compared by its bits: -1 becomes 4294967295 and lands in the default case.
    switch (d.type == vs_value::type_s32 ? uint32_t(d.as_s32()) : d.as_u32()) {
    case 0:
        stage = 0;
        part_done(this, false);
        return true;
    case 1:
        if (!play_stage_motion(false)) {
            part_failed(this, "cannot find transition/motion");
            return true;
        }
        // Raised only after the motion was picked, so stage 0 still chose its own motion. The
        // nonzero stage keeps can_activate true once the conditions below are cleared; the part
        // stays open until update_part sees the motion finish.
        if (stage == 0) stage = 3;
        if (unit) {
            cs::clear(unit->preconds, precond_overpower);
            cs::clear(unit->preconds, precond_overpower_clamp);
        }
        return true;
    default:
        part_failed(this, "unknown data 2");
        return true;
    }
}

bool nosalis_overpower_task::update_part(const ai_part& p) {
    if (p.part == ai_part_ids::part_set_action) {
        // A plain crit fails the part only once the jump crit's stage is back at 0; at stage 255
        // the jump crit is left to play out.
        if (unit && cur_scr_id == scr_monster_jump_crit && stage == 0 &&
            cs::test(unit->preconds, precond_crit)) {
            part_failed(this, "crit");
            return true;
        }
        if (stage == jump_crit_stage && body_idle()) stage = 0;
        return overpower_task::update_part(p);
    }
    if (p.part != ai_part_ids::part_overpower_action) return overpower_task::update_part(p);
    // A new blow during the motion restarts it by force. The condition is cleared first, or the
    // next update would restart it again.
    if (unit && cs::test(unit->preconds, precond_overpower)) {
        cs::clear(unit->preconds, precond_overpower);
        if (!play_stage_motion(true)) part_failed(this, "cannot find transition/motion");
        return true;
    }
    if (body_idle()) {
        // Clearing the start, not the end, lets attacker_candidate_gate pass again while the crit
        // window itself may still be running.
        if (unit) unit->crit_start = 0;
        part_done(this, false);
    }
    return true;
}

// ---- the brain ---------------------------------------------------------------------------------

nosalis_brain_unit::nosalis_brain_unit() : monster_brain_unit(brain_kind::nosalis) {
    overpower.bind(this);
    // Its crits and overpowering blows go before idling and the combat task behind it.
    tasks.remove(&do_nothing);
    tasks.add(&overpower);
    tasks.add(&do_nothing);
}

void nosalis_brain_unit::on_anim_event(const char* name) {
    monster_brain_unit::on_anim_event(name);
    overpower.on_animation_event(name);
}

void nosalis_brain_unit::on_movement_event(const str_shared& name) {
    monster_brain_unit::on_movement_event(name);
    overpower.on_movement_event(name.c_str());
}

nosalis_brain_unit* nosalis_brain_unit::of(base_brain_unit* b) {
    ai_brain_unit* a = b ? b->as_ai_brain() : nullptr;
    // The kind test is what makes the static_cast valid; null or a brain of another kind gives
    // null.
    return a && a->kind() == brain_kind::nosalis ? static_cast<nosalis_brain_unit*>(a) : nullptr;
}

uint32_t nosalis_brain_unit::clock() const {
    const ai_npc* o = owner();
    return o ? o->ai_clock_ms() : 0;
}

void nosalis_brain_unit::attach(ai_npc* npc) {
    // Made before the base attach runs, so the nosalis's own combat task is already in place
    // there; a second attach keeps the existing one.
    if (!combat_task) combat_task = new (std::nothrow) nosalis_task();
    monster_brain_unit::attach(npc);
}

nosalis_group* nosalis_brain_unit::pack() const {
    const brain_group* b = membership();
    ai_group* g = b ? b->group() : nullptr;
    return g ? g->as_nosalis_group() : nullptr;
}

bool nosalis_brain_unit::jump_window_open() const {
    return in_jump_timer != 0 && clock() < in_jump_timer;
}

bool nosalis_brain_unit::on_brain_hit(const hit_info& h) {
    // Read before the base reaction, which may change the condition. A blow seen before or after
    // that call is enough to keep the window shut.
    const bool overpowered_before = cs::test(preconds, precond_overpower);
    const bool heavy = monster_brain_unit::on_brain_hit(h);
    const ai_npc* o = owner();
    // An overpowering blow plays its own reaction; a hit from nobody opens no window; a dying
    // body has none left.
    if (!o || overpowered_before || cs::test(preconds, precond_overpower) || !h.attacker_known ||
        !monster_params || o->ai_health() <= 0.01f)
        return heavy;
    // A hit inside an open window moves its end and keeps its start: with a cooldown of 2000, hits
    // at 5000 and 6000 leave crit_start at 5000 and crit_end at 8000.
    if (!in_crit()) crit_start = window_stamp(clock());
    crit_end = window_stamp(later(clock(), monster_params->crit_cooldown));
    const bool jump = jump_window_open();
    cs::raise(preconds, jump ? precond_jump_crit : precond_crit);
    if (monster_params->dbg_show_role)
        log_printf("* [ai] %s: crit opens%s", o->ai_npc_name(), jump ? " (jump)" : "");
    return heavy;
}

void nosalis_brain_unit::heavy_update(uint32_t elapsed) {
    monster_brain_unit::heavy_update(elapsed);
    // Hits of one window can raise either condition, so both are cleared. Without an owner clock()
    // stays 0 and a set end is not reached.
    if (crit_end && clock() >= crit_end) {
        crit_start = crit_end = 0;
        cs::clear(preconds, precond_crit);
        cs::clear(preconds, precond_jump_crit);
        cs::raise(preconds, precond_idle_interrupt);
        if (const ai_npc* o = owner(); o && monster_params && monster_params->dbg_show_role)
            log_printf("* [ai] %s: crit ends", o->ai_npc_name());
    }
}

void nosalis_brain_unit::carry_more_conditions(const uint32_t* current, uint32_t* next) {
    monster_brain_unit::carry_more_conditions(current, next);
    for (uint32_t c : {uint32_t(precond_crit), uint32_t(precond_jump_crit)})
        if (cs::test(current, c)) cs::raise(next, c);
}

// One number holds both the window's end and the variant. From stamp 0 at 1000 the variant is
// true: 1300 is even, so the stamp becomes 1301, and calls before 1301 repeat true. At 1301 the
// variant turns false and 1601 becomes 1602. A saturated stamp is not raised further, since it
// would wrap to 0.
bool nosalis_brain_unit::melee_variant(uint32_t now, uint32_t& stamp) {
    if (now < stamp) return (stamp & 1u) != 0;
    const bool variant = (stamp & 1u) == 0;
    uint32_t next = later(now, 300);
    // The stamp's lowest bit keeps the variant: a millisecond later when it does not yet.
    if (((next & 1u) != 0) != variant && next != 0xFFFFFFFFu) next = next + 1 > now ? next + 1 : now + 1;
    stamp = next;
    return variant;
}

str_shared nosalis_brain_unit::translate_anim_state(const str_shared& name) {
    const char* n = name.c_str();
    if (!n) return name;
    if (std::strcmp(n, "big_flinch_ex") == 0 && jump_window_open()) return str_shared("big_flinch_ex_jump");
    // Asking for the swing has a side effect: once the window has passed, the request itself flips
    // the variant and moves melee_stamp.
    if (std::strcmp(n, "melee_attack_0") == 0)
        return str_shared(melee_variant(clock(), melee_stamp) ? "melee_attack_1" : "melee_attack_0");
    return name;
}

const char* nosalis_brain_unit::overpower_motion(uint8_t kind) const {
    if (jump_window_open()) return "overpower_jump";
    switch (kind) {
    case 1:
        return "overpower_short";
    case 2:
        return "overpower_medium";
    case 3:
        return "overpower_long";
    default:
        return "overpower";
    }
}

bool nosalis_brain_unit::attacker_candidate_gate() const {
    const brain_group* b = membership();
    ai_group* g = b ? b->group() : nullptr;
    // No group, a group of another kind or a pack of one gives true at once: holding back makes
    // sense only when another member can attack instead.
    if (!g || !g->as_nosalis_group() || !g->members || g->members->size() <= 1) return true;
    return crit_start == 0;
}

void nosalis_brain_unit::on_clamped_to_map(uint32_t r15) {
    // The draw is cut to 15 bits before the remainder is taken: 1000 leaves 300, so the deadline
    // is 600 ms from now.
    hold_aloof_ex_due = later(clock(), 300 + (r15 & 0x7FFFu) % 700);
}

bool nosalis_brain_unit::group_report(uint8_t role, const char* name) {
    const bool sent = pack() && enemy.is_alive();
    if (sent) {
        ++reports;
        if (const ai_npc* o = owner(); o && monster_params && monster_params->dbg_show_role)
            log_printf("* [ai] %s: tells the pack %s (role %u)", o->ai_npc_name(), name, unsigned(role));
    }
    crit_start = 0;
    return sent;
}
