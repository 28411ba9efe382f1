/*
 * Weighs her wall state, enemy, cooldowns and cover to decide when an action takes control, then
 * steers the parts of its script. The functions in nosalis_actions are plain arithmetic on passed
 * values, while nosalis_action_task gathers those values from the bound brain. can_activate goes
 * through passes_gate to gate, on_activate draws a repetition count for all but melee, and
 * start_part and update_part run the script's parts. A set_state part ticks the count down, and
 * below zero a cooldown written to the shared action_state closes the gate. bind has to come
 * first, since an unbound task refuses to activate.
 */
#include "ai/monsters/nosalis_female_tasks.h"

#include <cmath>

#include "ai/brain/condition_set.h"
#include "ai/covers/cover_table.h"
#include "ai/monsters/nosalis_female_brain.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"

namespace nosalis_actions {

// An open band never yields hi itself: 2 to 5 with r = 7 gives 2 + 7 % 3 = 3. The 64-bit steps
// keep a band from a large negative lo to a large positive hi from overflowing.
int32_t draw_count(int32_t lo, int32_t hi, uint32_t r) {
    if (lo >= hi) return lo;
    return int32_t(int64_t(lo) + int64_t(r % uint32_t(int64_t(hi) - int64_t(lo))));
}

// With now 10000, a band of 3000 to 5000 and r = 4500 the wait is 3000 + 500, so the due time is
// 13500. The lo < hi test also keeps the modulo from dividing by zero.
uint32_t cooldown_due(uint32_t now, uint32_t lo, uint32_t hi, uint32_t r) {
    const uint64_t wait = lo < hi ? uint64_t(lo) + r % (hi - lo) : uint64_t(lo);
    const uint64_t due = uint64_t(now) + wait;
    return due > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(due);
}

bool gate(const gate_view& g, uint32_t action) {
    if (g.excluded) return false;
    if (g.state != nosalis_female_brain_unit::wall_a && g.state != nosalis_female_brain_unit::wall_b)
        return false;
    if (g.current_blocks) return false;
    if (action < 8 && !(g.mask & (1u << action))) return false;
    // A due time equal to now passes, and so does the initial 0.
    if (g.now < g.due) return false;
    if (!g.has_enemy) return g.runs_without_enemy;
    // An enemy she has lost track of by more than 5 m is no enemy to act on.
    if (g.remembered_off_sq > 25.0f) return false;
    return g.distance_sq >= g.dist_min * g.dist_min && g.distance_sq <= g.dist_max * g.dist_max;
}

// The smaller the angle, the longer she waits since the last turn began: 50 ms for each degree
// short of 45. On state 2 a yaw of -25 needs more than 20 * 50 = 1000 ms and -10 more than 1750,
// while beyond 45 she turns at once. State 3 mirrors this with positive yaws. Within 5 degrees of
// straight ahead or straight behind no turn is wanted.
bool turn_wanted(uint8_t state, float y, uint32_t stamp, uint32_t now) {
    // The time since the last turn started; the stamp is that start plus 2 s.
    const uint32_t started = stamp >= 2000u ? stamp - 2000u : 0u;
    const float since = float(now >= started ? now - started : 0u);
    if (state == nosalis_female_brain_unit::wall_a && y > -175.0f && y < -5.0f)
        return y < -45.0f || stamp == 0 || since > (y + 45.0f) * 50.0f;
    if (state == nosalis_female_brain_unit::wall_b && y > 5.0f && y < 175.0f)
        return y > 45.0f || stamp == 0 || since > (45.0f - y) * 50.0f;
    return false;
}

bool strike_yaw(uint8_t state, float y, const cover_record* cover, float& out) {
    if (state == nosalis_female_brain_unit::wall_a && y < 0.0f) return false;
    if (state == nosalis_female_brain_unit::wall_b && y > 0.0f) return false;
    if (cover) {
        // The wrong sign has already returned, so state 3 can reach only this clamp and state 2
        // only the next. On state 3 a yaw of -30 at a cover without flag 8 becomes -90, while -120
        // stays.
        if (y > -90.0f && y < 0.0f && !(cover->allowed_actions & side_first)) y = -90.0f;
        if (y > 0.0f && y < 90.0f && !(cover->allowed_actions & side_second)) y = 90.0f;
    }
    out = y;
    return true;
}

bool lookout_faces(uint8_t state, const cover_record& c, const vec3f& enemy) {
    const uint8_t need = state == nosalis_female_brain_unit::wall_a   ? side_second
                         : state == nosalis_female_brain_unit::wall_b ? side_first
                                                                      : uint8_t(0);
    if (!need || !(c.allowed_actions & need)) return false;
    const vec3f f = c.facing();
    // This runs from the enemy to the cover, so a negative product puts the enemy on the side the
    // cover faces. It is not normalised, so the limit is a length, not an angle: with facing (0,
    // 0, 1), an enemy 2 ahead gives -2 and passes, one 0.2 ahead gives -0.2 and fails.
    const vec3f d = c.position - enemy;
    return f.x * d.x + f.y * d.y + f.z * d.z < -0.3333f;
}

} // namespace nosalis_actions

namespace {

using namespace nosalis_actions;

// Indexed by action number, so the order has to follow the enum from turn to wait; the last entry
// serves every index from 6 up.
constexpr uint8_t action_start_scripts[7] = {
    ai_script_ids::scr_nosalis_turn,    ai_script_ids::scr_nosalis_melee_attack,
    ai_script_ids::scr_nosalis_roar,    ai_script_ids::scr_nosalis_range_attack,
    ai_script_ids::scr_nosalis_lookout, ai_script_ids::scr_wall_idle,
    scripted_task::fail_default,
};

float action_dist_sq(const vec3f& a, const vec3f& b) {
    const vec3f d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// Null for index 6 and above too, which keeps count_down from writing past the six entries of due.
const nosalis_action_block* action_block_of(const nosalis_female_brain_unit* u, uint32_t action) {
    return u && u->female_params && action < nosalis_female_class_params::action_count
               ? &u->female_params->actions[action]
               : nullptr;
}

} // namespace

void nosalis_action_task::bind(nosalis_female_brain_unit* b, uint32_t action_index) {
    unit = b;
    action = action_index;
}

uint8_t nosalis_action_task::default_script_id() {
    return action_start_scripts[action < 7 ? action : 6];
}

void nosalis_action_task::draw() {
    const nosalis_action_block* b = action_block_of(unit, action);
    if (b) count = draw_count(b->count_min, b->count_max, engine_random_step());
}

// A drawn count of 2 goes to 1, 0 and -1, so the cooldown starts on the third call. Further calls
// each set a new due time until a count is drawn again.
void nosalis_action_task::count_down() {
    --count;
    if (count >= 0 || !unit || !unit->action_state) return;
    const nosalis_action_block* b = action_block_of(unit, action);
    if (!b) return;
    ai_npc* o = unit->owner();
    const uint32_t now = o ? o->ai_clock_ms() : 0;
    unit->action_state->due[action] =
        cooldown_due(now, b->cooldown_min, b->cooldown_max, engine_random_step());
}

bool nosalis_action_task::passes_gate(bool restricted, bool dead) const {
    if (!unit || !unit->owner()) return false;
    nosalis_female_brain_unit& u = *unit;
    ai_npc* o = u.owner();
    gate_view g;
    g.excluded = restricted || dead;
    g.state = u.state;
    if (brain_task* c = owner ? owner->current() : nullptr; c && c != this)
        if (ai_task* a = c->as_ai_task(); a && a->script())
            g.current_blocks = !a->is_interrupted_by(ai_precond_ids::precond_combat_cover);
    const nosalis_action_block* b = action_block_of(unit, action);
    // Without an action_state the view keeps mask 0xFF and due 0, so neither of them holds the
    // action back.
    if (u.action_state && action < nosalis_female_class_params::action_count) {
        g.mask = u.action_state->mask;
        g.due = u.action_state->due[action];
    }
    g.now = o->ai_clock_ms();
    g.has_enemy = u.enemy.is_alive();
    // Both distances start from the remembered place: the first tells how stale it is, the second
    // is what the action's band is compared with.
    if (g.has_enemy) {
        const vec3f actual = u.placed_position(u.enemy, true);
        g.remembered_off_sq = action_dist_sq(u.enemy_pos, actual);
        g.distance_sq = action_dist_sq(u.enemy_pos, o->ai_npc_position());
    }
    if (b) g.dist_min = b->dist_min, g.dist_max = b->dist_max;
    g.runs_without_enemy = runs_without_enemy();
    // Without her block no action has a band to act in.
    if (!b && action < nosalis_female_class_params::action_count) return false;
    return gate(g, action);
}

bool nosalis_action_task::can_activate(bool restricted, bool dead) {
    if (!unit) return false;
    nosalis_female_brain_unit& u = *unit;
    const bool current = is_current();
    switch (action) {
    case turn: {
        // A turn under way with count left skips the gate, so it keeps control even if the yaw no
        // longer calls for it.
        if (current && count > 0) return true;
        if (!passes_gate(restricted, dead) || !u.enemy.is_alive()) return false;
        ai_npc* o = u.owner();
        return turn_wanted(u.state, u.yaw_to(u.enemy, false), stamp, o->ai_clock_ms());
    }
    case melee: {
        if (!passes_gate(restricted, dead) || !u.enemy.is_alive()) return false;
        // The reach test below applies only to starting; a melee under way needs just the gate and
        // a living enemy.
        if (current) return true;
        const ai_npc* o = u.owner();
        vec3f eyes, dir;
        if (!o->ai_camera(eyes, dir)) return false;
        const vec3f p = o->ai_npc_position(), a = eyes - p, e = u.enemy_pos - p;
        // Neither vector is normalised, so the enemy's distance counts as well as the angle: an
        // eye offset of (1, 0, 0) and an enemy at (3, 0, 0.5) give 3. Both limits are exclusive.
        const float dot = a.x * e.x + a.y * e.y + a.z * e.z;
        const nosalis_female_class_params* f = u.female_params;
        return f && f->melee_dot_min < dot && dot < f->melee_dot_max;
    }
    case roar:
        return passes_gate(restricted, dead);
    case range:
        return passes_gate(restricted, dead) &&
               condition_set::test(u.preconds, ai_precond_ids::precond_see_enemy);
    case lookout: {
        if (!passes_gate(restricted, dead)) return false;
        const cover_record* c = u.current_cover();
        return c && lookout_faces(u.state, *c, u.enemy_pos);
    }
    case wait:
        return passes_gate(restricted, dead) && (cur_scr_id == ai_script_ids::scr_wall_idle ||
                                                 cur_scr_id == ai_script_ids::scr_nosalis_wall_wander ||
                                                 dest_scr_id == ai_script_ids::scr_wall_idle);
    default:
        return false;
    }
}

void nosalis_action_task::on_activate(brain_task* previous) {
    (void)previous;
    waiting_ = false;
    if (!unit) return;
    ai_npc* o = unit->owner();
    switch (action) {
    case turn:
        draw();
        if (o) {
            const uint64_t s = uint64_t(o->ai_clock_ms()) + 2000u;
            stamp = s > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(s);
        }
        break;
    // No count is drawn here, so melee goes on from what earlier count_down calls left.
    case melee:
        if (o) o->ai_attack_shell(true);
        break;
    default:
        draw();
        break;
    }
    if (o && unit->monster_params && unit->monster_params->dbg_show_role && action < 6)
        log_printf("* [ai] %s: %s action, count %d, state %u", o->ai_npc_name(), nosalis_action_names[action],
                   int(count), unsigned(unit->state));
}

void nosalis_action_task::on_deactivate(brain_task* next) {
    if (action == melee) {
        // Undoes the call made in on_activate; the early return means the base handler does not
        // run for melee.
        if (unit && unit->owner()) unit->owner()->ai_attack_shell(false);
        return;
    }
    scripted_task::on_deactivate(next);
}

bool nosalis_action_task::try_strike_part(const ai_part& p) {
    nosalis_female_brain_unit& u = *unit;
    if (!u.enemy.is_alive()) return false;
    // Other parts need only a living enemy. These two also need the yaw, which is set before the
    // base starts the part.
    if (p.part != ai_part_ids::part_set_action && p.part != ai_part_ids::part_target_action) return true;
    float y = 0.0f;
    if (!strike_yaw(u.state, u.yaw_to(u.enemy, false), u.current_cover(), y)) return false;
    if (ai_npc* o = u.owner()) o->ai_set_anim_param(str_shared("enemy_yaw"), y);
    return true;
}

bool nosalis_action_task::start_part(const ai_part& p) {
    if (p.part == ai_part_ids::part_set_state) {
        // Here this part serves as the run's counter: it ends at once and never reaches the base.
        count_down();
        part_done(this, false);
        return true;
    }
    if (!unit || action == turn || action == wait || action >= 6) return scripted_task::start_part(p);
    if (!try_strike_part(p)) {
        // Not started: the part is tried again at each update until she may strike.
        waiting_ = true;
        return true;
    }
    return scripted_task::start_part(p);
}

bool nosalis_action_task::update_part(const ai_part& p) {
    // An enemy that dies or stays on the far side keeps the part waiting. Once the strike check
    // passes, the base starts the part here, and its own update runs from the next call on.
    if (waiting_) {
        if (!unit || !try_strike_part(p)) return true;
        waiting_ = false;
        return scripted_task::start_part(p);
    }
    return scripted_task::update_part(p);
}

// Although const, a heavy damage query that succeeds writes "dist" on her owner. The script's
// refusal and the mask are tested first, so a refused query leaves the parameter alone.
bool nosalis_action_task::is_interrupted_by(uint32_t precond) const {
    if (action == turn) return false;
    if (!scripted_task::is_interrupted_by(precond)) return false;
    if (precond != ai_precond_ids::precond_heavy_damage) return true;
    if (!unit || !unit->action_state || !(unit->action_state->mask & drops_allowed)) return false;
    float height = 0.0f;
    const bool on_map = unit->height_above_map(height);
    if (!heavy_damage_drops(unit->action_state->mask, on_map, height)) return false;
    if (ai_npc* o = unit->owner()) o->ai_set_anim_param(str_shared("dist"), height);
    return true;
}
