/*
 * Drives a flying monster from cover to cover: a task picks scripts from mental state and
 * conditions, and the brain carries out their movement parts. Finding, locking and flying to a
 * cover are separate parts, so the held cover (locked as a destination) and the current cover
 * (where she is or is heading) can differ. Each link flown moves the current cover on, and the end
 * of a path looks it up again from where she landed. The cover searches share the enemy's true
 * position and the indexes of the last two covers. Hits and link flights share the crit timer.
 */
#include "ai/monsters/harpy_brain.h"

#include <cfloat>
#include <new>

#include "ai/brain/condition_set.h"
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/ground/ground_graph.h"
#include "ai/monsters/harpy_perches.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_script.h"
#include "ai/tasks/scripted_task.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "core/memory/global_heap.h"

namespace {
// Gates log lines alone; no decision reads it.
uint8_t g_log_harpy_perches = 0;
cmd_on_off log_harpy_perches_var("ai_log_perches", &g_log_harpy_perches);
} // namespace

// Returns 0 without an owner. Callers subtract earlier stamps from it as unsigned values, so ages
// stay right across a wrap of the clock.
uint32_t harpy_brain_unit::clock() const {
    const ai_npc* o = owner();
    return o ? o->ai_clock_ms() : 0;
}

// The monster's handling runs first because the heavy damage condition is read from the
// preconditions afterwards; its return value is passed on but does not decide the window. With a
// cooldown of 5000 and a crit at 10000, a heavy hit at 15000 changes nothing, and one at 15001
// reopens the window.
bool harpy_brain_unit::on_brain_hit(const hit_info& h) {
    const bool heavy = monster_brain_unit::on_brain_hit(h);
    if (!condition_set::test(preconds, ai_precond_ids::precond_heavy_damage)) return heavy;
    const uint32_t now = clock();
    if (reopens_window(cover_crit_active, cover_crit_time, now, cover_crit_cooldown)) {
        cover_crit_active = false;
        cover_crit_time = now;
    }
    return heavy;
}

// Asking uses the crit up: a true answer marks it active and restamps the time, so the cooldown
// counts from the crit and not from the hit. With a window of 3000 and a hit at 1000, a move at
// 4000 still qualifies and one at 4001 does not. Call it last, once everything else allows the
// crit.
bool harpy_brain_unit::take_cover_crit(float target_radius, bool flagged) {
    const uint32_t now = clock();
    if (!crit_due(target_radius, flagged, cover_crit_active, cover_crit_time, now, cover_crit_window))
        return false;
    cover_crit_active = true;
    cover_crit_time = now;
    ++cover_crits;
    if (const ai_npc* o = owner(); o && g_log_harpy_perches)
        log_printf("* [ai] harpy %s: cover crit", o->ai_npc_name());
    return true;
}

// Being inside helps with one area end, not with two: area to area is refused before either flag
// is looked at. From an area cover to a perch the link passes if she is in the area; from a perch
// to an area cover, if the enemy is in it.
bool harpy_brain_unit::link_passes(bool has_enemy, const link_ends& l) {
    if (!has_enemy) return true;
    if (!l.near_known || !l.far_known) return false;
    constexpr uint8_t area = 12;
    if (l.near_type == area && l.far_type == area) return false;
    if (l.far_type == area && !l.enemy_in_far) return false;
    if (l.near_type == area && !l.npc_in_near) return false;
    return true;
}

// The distance is squared, so 100 stands for 10 m. A first perch at d 400, x 5 becomes best; one
// at d 500, x 8 is then accepted as second; d 600 is refused; d 64, x 8 becomes best and sets
// done. A replaced best is not moved down into second, and x of exactly 3 does not count as far
// enough.
bool harpy_brain_unit::search_goal::reach(bool start, uint8_t type, float d, float x) {
    constexpr uint8_t perch = 6;
    if (start || type != perch) return false;
    const bool far_enough = x > 3.0f && x < 1000.0f;
    if (d <= best) {
        best = d;
        found = true;
        if (far_enough && d < 100.0f) done = true;
        return true;
    }
    if (d < second && far_enough) {
        second = d;
        found = true;
        return true;
    }
    return false;
}

// ---- her task ----------------------------------------------------------------------------------

namespace {
using namespace ai_script_ids;
using namespace ai_precond_ids;
constexpr uint32_t capability_melee = 1u, capability_range = 2u;
} // namespace

// Reads as false without a unit.
bool harpy_mental_task::holds(uint32_t precond) const {
    return unit && condition_set::test(unit->preconds, precond);
}

const char* harpy_mental_task::name() const {
    switch (cur_scr_id) {
    case scr_harpy_hide:
        return "hide";
    case scr_harpy_hiding:
        return "hiding";
    case scr_harpy_chase_enemy:
        return "chase enemy";
    default: {
        const ai_script* s = script();
        return s && s->name.c_str() ? s->name.c_str() : monster_combat_task::name();
    }
    }
}

// Compares part ids as a range, so it relies on the facing parts lying together between these two
// ids; a part id added between them would also end at once.
bool harpy_mental_task::start_part(const ai_part& p) {
    using namespace ai_part_ids;
    if (p.part >= part_face_ideal && p.part <= part_face_saveposition) {
        part_done(this, false);
        return true;
    }
    return monster_combat_task::start_part(p);
}

// The danger mask is updated before any condition is read. Light damage without an enemy overrides
// every mental state. Below 30 she stands, 30 and 40 share the alert choice, 50 is danger, and any
// other value is logged and falls to the default failure script.
uint8_t harpy_mental_task::choose_harpy_script() {
    if (!unit) return fail_default;
    const uint8_t m = unit->mental_state;
    update_danger_mask(m == base_brain_unit::mental_danger);
    if (holds(precond_light_damage) && unit->enemy.empty()) return scr_harpy_wander_medium;
    if (m < 30) return m == 0 ? scr_idle_stand : scr_alert_stand;
    if (m == 30 || m == 40) return alert_choice();
    if (m == 50) return danger_choice();
    const ai_npc* o = unit->owner();
    debug_msg("~invalid mental state for [%s]", o ? o->ai_npc_name() : "");
    return fail_default;
}

// A lost enemy comes before sounds and threats. The unreachable condition is cleared as it is
// answered, so that it does not by itself bring the same wandering at the next choice; the dead
// and disappeared conditions are left standing.
uint8_t harpy_mental_task::alert_choice() {
    if (holds(precond_enemy_disappeared) || holds(precond_enemy_dead) || holds(precond_enemy_unreachable)) {
        condition_set::clear(unit->preconds, precond_enemy_unreachable);
        return scr_monster_wander_medium;
    }
    if (holds(precond_hear_player) || holds(precond_hear_threat)) return scr_alert_face_threat;
    if (unit->threat_valid && !holds(precond_see_threat)) return scr_harpy_hide;
    return unit->enemies_ignored ? scr_alert_nocombat : scr_alert_stand;
}

// The order of the tests is the priority. Without an enemy it falls back to the alert choice, so a
// danger state with no target still yields a script.
uint8_t harpy_mental_task::danger_choice() {
    ai_brain_unit& b = *unit;
    if (b.enemy.empty()) return alert_choice();
    // apply_conditions lifts this condition for a live enemy not marked unreachable. Since it is
    // tested before the lost enemy cases, an enemy marked unreachable at that point sends her to
    // hide, not to wander.
    if (holds(precond_cannot_attack)) return scr_harpy_hide;
    if (holds(precond_enemy_dead) || holds(precond_enemy_disappeared) || holds(precond_enemy_unreachable))
        return scr_harpy_wander_medium;
    // The anger script is for a fresh sighting: with the clock at 10000, a record stamped 8500 is
    // 1500 ms old and plays it, while one stamped 8000 is exactly 2000 old and does not.
    if (holds(precond_enemy_appear)) {
        const memory_record r = b.memory.object_info_by_link(b.enemy, true, false);
        const ai_npc* o = b.owner();
        const uint32_t now = o ? o->ai_clock_ms() : 0;
        if (now - r.level_time < 2000u) return scr_wake_angry;
    }
    const bool melee = (b.capabilities & capability_melee) != 0;
    // An unseen enemy does not always settle the choice: without the melee capability, and unless
    // the line of sight case applies, she goes on to the attack tests below.
    if (!holds(precond_see_enemy)) {
        if (holds(precond_have_enemy_los) && !holds(precond_enemy_hidden)) return scr_combat_face_wait;
        if (melee) return holds(precond_enemy_hidden) ? scr_harpy_wander_medium : scr_chase_enemy;
    }
    // Too close outranks both attacks, and melee outranks range. Changing the order would let her
    // strike where she now backs away.
    if (holds(precond_too_close_to_attack)) return scr_back_away_from_enemy;
    if (holds(precond_can_melee_attack)) return scr_melee_attack;
    if (holds(precond_can_range_attack)) return scr_range_attack;
    if (holds(precond_not_facing_attack)) return scr_combat_face_wait;
    // She has an attack but none is ready: during the range cooldown she faces and waits,
    // otherwise she closes in.
    if (melee || (b.capabilities & capability_range))
        return holds(precond_range_attack_cooldown) ? scr_combat_face_wait : scr_chase_enemy;
    const ai_npc* o = b.owner();
    log_printf("~no suitable danger script [%s]", o && o->ai_npc_name() ? o->ai_npc_name() : "");
    return fail_default;
}

// Shared by the chase and face-and-wait mappings, and may itself answer with an attack when melee
// is already possible. It uses the unit unchecked; map_harpy_script has tested it.
uint8_t harpy_mental_task::chase_choice() {
    ai_brain_unit& b = *unit;
    if (holds(precond_can_melee_attack))
        return holds(precond_have_enemy_los) ? scr_melee_attack : scr_monster_get_los_to_enemy;
    if (holds(precond_monster_local_melee_obstruction) && status() != failed &&
        cur_scr_id == scr_monster_chase_enemy)
        return scr_combat_patrol;
    const ai_npc* o = b.owner();
    const vec3f me = o ? o->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
    const vec3f d = me - b.enemy_pos;
    // With no valid node for the enemy, being nearly on top of the remembered position means there
    // is nothing left to chase. The squared limit 0.5 is about 0.71 m: an offset of (0.5, 0, 0.4)
    // gives 0.41 and seeks melee conditions, (0.5, 0.5, 0.1) gives 0.51 and chases.
    if (!b.enemy_node_valid && d.x * d.x + d.y * d.y + d.z * d.z < 0.5f) return scr_monster_get_melee_conds;
    return scr_harpy_chase_enemy;
}

// Makes a single pass: a result is not looked up again here, so a standoff comes out as the
// monster's wander script, although that id passed in would become her own. Ids not listed are
// returned as they are.
uint8_t harpy_mental_task::map_harpy_script(uint8_t id) {
    if (!unit) return id;
    switch (id) {
    case scr_wake_angry:
        return scr_monster_wake_angry;
    case scr_combat_face_wait:
        // She holds aloof from an enemy she remembers or that is too close; otherwise waiting
        // turns into a chase.
        if (!unit->enemy.empty() && (unit->is_remembered(unit->enemy) || holds(precond_too_close_to_attack)))
            return scr_hold_aloof;
        return chase_choice();
    case scr_chase_enemy:
        return chase_choice();
    case scr_back_away_from_enemy:
        return scr_hold_aloof;
    case scr_melee_attack:
        return holds(precond_have_enemy_los) ? scr_melee_attack : scr_monster_get_los_to_enemy;
    case scr_range_attack:
        return scr_monster_range_attack;
    case scr_standoff:
        return scr_monster_wander_standoff;
    case scr_monster_wander_medium:
    case scr_monster_wander_standoff:
        return scr_harpy_wander_medium;
    case scr_monster_chase_enemy:
        return scr_harpy_chase_enemy;
    default:
        return id;
    }
}

// ---- perches ------------------------------------------------------------------------------------

namespace harpy_detail {

// Scales x and z by 1000 and cuts the fraction toward zero, so 2.5 gives 2500 and -0.0015 gives
// -1. Height is dropped; the ground cell goes in its place.
map_position perch_node(const cover_record& c) {
    return map_position{int32_t(c.position.x * 1000.0f), int32_t(c.position.z * 1000.0f), c.ground_cell};
}

weak_ref perch_ref(cover_record* c) {
    weak_ref r;
    if (c) r.assign(c->get_weak_link());
    return r;
}

// A value of any other type gives null, as does a reference that no longer leads to a cover, so
// callers need one null test.
cover_record* perch_of(const vs_value& v) {
    const weak_ref* r = v.type == vs_value::type_entity_other ? v.entity() : nullptr;
    return r ? r->get<cover_record>() : nullptr;
}

// Walks the name table by id and falls back to the empty string, never null, so the result can go
// straight to a log format.
const char* perch_name(const cover_manager& m, const cover_record& c) {
    for (const cover_name_entry& n : m.names())
        if (n.id == c.id) return n.name.c_str() ? n.name.c_str() : "";
    return "";
}

} // namespace harpy_detail

// Null when the owner, the map or its graph is missing. The const is cast away because the
// searches hand back covers that she then binds and locks.
cover_manager* harpy_brain_unit::level_covers() const {
    ai_npc* o = owner();
    ai_map_object* m = o ? o->ai_map() : nullptr;
    return m && m->graph() ? const_cast<cover_manager*>(m->graph()->covers()) : nullptr;
}

// Resolves the link on every call, so do not keep the pointer across a call that may rebind it.
cover_record* harpy_brain_unit::current_cover() {
    return current_link.resolve() ? current_link.link.get<cover_record>() : nullptr;
}

void harpy_brain_unit::refresh_move_type(const cover_record* c) {
    // A flying perch lands her in flight pose; any other cover on her feet.
    const float v = c && (c->allowed_actions & 0x20) ? 0.0f : c ? 1.0f : 0.0f;
    // The 0x20 bit picks the flight pose: allowed actions of 0x21 send 0, 0x01 sends 1, and no
    // cover at all sends 0 as well.
    if (ai_npc* o = owner()) o->ai_set_anim_param(str_shared("move_type"), v);
}

// Null unbinds her, and the animation parameter is refreshed in either case. The current and
// previous indexes are not touched here; play_link_action moves those on.
void harpy_brain_unit::set_current_cover(cover_record* c) {
    current_link.reset();
    if (c) cover_link_bind(current_link, c);
    refresh_move_type(c);
}

// Reads the world position, not the remembered one. On false the output is left as it was, which
// find_lock_cover relies on to keep her own position as the target.
bool harpy_brain_unit::true_enemy_position(vec3f& out) const {
    if (!enemy.is_alive() || !memory.all_components_set()) return false;
    out = memory.world().object_position(enemy);
    return true;
}

bool harpy_brain_unit::refind_current_cover(uint16_t exclude) {
    ai_npc* o = owner();
    cover_manager* m = level_covers();
    if (!o || !m) {
        set_current_cover(nullptr);
        return false;
    }
    harpy_perches::refind_query q;
    q.position = o->ai_npc_position();
    q.facing = o->ai_facing();
    q.shape = o->ai_cover_shape();
    q.current = current_cover();
    q.held = held_cover_record();
    q.exclude = exclude;
    const harpy_perches::refind_result r = harpy_perches::refind(*m, q);
    // The same cover found again keeps its link; just the pose is refreshed. Any other result
    // replaces the link, and a null result clears it.
    if (r.current == q.current && r.current) {
        refresh_move_type(r.current);
        return true;
    }
    set_current_cover(r.current);
    if (r.take_held && q.held) {
        // Locked anew: the held cover is where she is now.
        release_cover(0);
        set_cover(q.held, 0.0f, 1);
        lock_held_cover(0);
    }
    return r.current != nullptr;
}

// The query holds pointers to the local link view and self reference, so it must not outlive this
// call. Without a map the allow and forbid sets keep their defaults.
cover_record* harpy_brain_unit::graph_perch(cover_record* start, const vec3f& target) {
    ai_npc* o = owner();
    cover_manager* m = level_covers();
    if (!o || !m || !start) return nullptr;
    harpy_perches::link_view v;
    v.has_enemy = true_enemy_position(v.enemy);
    v.self = o->ai_npc_position();
    const weak_ref self = o->ai_self();
    harpy_perches::graph_query q;
    q.start = start->id;
    q.target = target;
    q.entity = &self;
    q.now = clock();
    if (ai_map_object* map = o->ai_map())
        q.allow = map->group_allow_set(), q.forbid = map->group_forbid_set();
    q.links = &v;
    return harpy_perches::search_graph(*m, q).perch;
}

// The near search is centred on the target, while reachability is judged from the start cover.
// Radius and weight stay at the query's defaults, unlike the wide search in pick_next_cover.
cover_record* harpy_brain_unit::perch_near(cover_record* start, const vec3f& target) {
    cover_manager* m = level_covers();
    const ai_npc* o = owner();
    if (!m || !start || !o) return nullptr;
    harpy_perches::link_view v;
    v.has_enemy = true_enemy_position(v.enemy);
    v.self = o->ai_npc_position();
    const weak_ref self = o->ai_self();
    harpy_perches::near_query q;
    q.point = target;
    q.start = start->id;
    // The perch she is at counts as her last even before a flight has named it.
    q.current = uint16_t(current_cover() ? current_cover()->id : current_index);
    q.previous = uint16_t(previous_index);
    q.shape = o->ai_cover_shape();
    q.entity = &self;
    q.now = clock();
    q.links = &v;
    return harpy_perches::best_near(*m, q);
}

// A non-null result implies that the cover manager and the reached cover exist, which is why the
// log line dereferences both without a test.
cover_record* harpy_brain_unit::next_cover(cover_record* reached) {
    cover_record* next = pick_next_cover(reached);
    if (const ai_npc* o = owner(); next && o && g_log_harpy_perches)
        log_printf("* [ai] harpy %s: flies on from perch \"%s\" to \"%s\"", o->ai_npc_name(),
                   harpy_detail::perch_name(*level_covers(), *reached),
                   harpy_detail::perch_name(*level_covers(), *next));
    return next;
}

// Tries in turn a perch near the target or enemy, a random walk, and a wide search round herself.
// Once past the null checks, the reached cover is current even if null is returned.
cover_record* harpy_brain_unit::pick_next_cover(cover_record* reached) {
    ai_npc* o = owner();
    cover_manager* m = level_covers();
    if (!o || !m || !reached) return nullptr;
    set_current_cover(reached);
    const waypoint_path& path = movement.goal.waypoints;
    // Element 0 is the path's final point.
    cover_record* path_end = path.empty() ? nullptr : path[0].lock.cover();
    // While her script task runs she is not drawn to a target, and goes straight to the random
    // walk.
    if (tasks.current() != &script_task) {
        if (!path.empty() && !path_end) return nullptr;
        vec3f aim{0.0f, 0.0f, 0.0f};
        bool aimed = false;
        if (target.is_alive()) {
            aim = memory.world().object_position(target);
            aimed = true;
        } else {
            aimed = true_enemy_position(aim);
        }
        if (aimed)
            if (cover_record* c = perch_near(reached, aim); c && c != reached) return c;
    }
    cover_record* start = path_end ? path_end : reached;
    // With fewer than two path points left the walk takes 1 to 7 steps: a random 16 leaves 2 after
    // the modulo, so 3 steps. With more it takes a single step.
    const uint32_t steps = path.size() < 2 ? 1 + engine_random_step() % 7 : 1;
    cover_record* walk =
        harpy_perches::random_walk(*m, start, reached, steps, [] { return engine_random_step(); });
    if (walk && walk != start) return walk;
    // From here the walk either gave nothing or stayed at its start. The wide search follows just
    // in the second case, with a path present and a walk that ended on an area cover or on the
    // cover just reached.
    const cover_type* t = walk ? m->type_of(*walk) : nullptr;
    if (!path.empty() && walk && ((t && t->kind == harpy_perches::area_kind) || walk == reached)) {
        harpy_perches::link_view v;
        v.has_enemy = true_enemy_position(v.enemy);
        v.self = o->ai_npc_position();
        const weak_ref self = o->ai_self();
        harpy_perches::near_query q;
        q.point = v.self;
        q.radius = 999.0f;
        q.weight = 999.0f;
        q.start = reached->id;
        q.current = uint16_t(current_index);
        q.previous = uint16_t(previous_index);
        q.shape = o->ai_cover_shape();
        q.entity = &self;
        q.now = clock();
        q.links = &v;
        if (cover_record* c = harpy_perches::best_near(*m, q); c && c != reached) return c;
    }
    return nullptr;
}

// The part index is checked against the script's length before the current part is read, since the
// index may stand past the last part.
bool harpy_brain_unit::running_set_lock_cover() const {
    const scripted_task* t = current_scripted_task();
    const ai_script* s = t ? t->script() : nullptr;
    return s && t->part_index() < s->parts.size() &&
           t->current_part().part == ai_part_ids::part_set_lock_cover;
}

// Her own task is put in place before the monster's attach runs, and one that exists is kept, so
// attaching again does not allocate another. The cover indexes start over with each attach.
void harpy_brain_unit::attach(ai_npc* npc) {
    if (!combat_task) combat_task = new (std::nothrow) harpy_mental_task();
    monster_brain_unit::attach(npc);
    current_index = previous_index = 0;
}

// Adds to the next set what holds in the current one and clears nothing, so conditions the
// monster's part carried over survive.
void harpy_brain_unit::carry_more_conditions(const uint32_t* current, uint32_t* next) {
    monster_brain_unit::carry_more_conditions(current, next);
    for (uint32_t c : {uint32_t(ai_precond_ids::precond_cannot_attack),
                       uint32_t(ai_precond_ids::precond_in_idle_angry_range),
                       uint32_t(ai_precond_ids::precond_in_idle_angry_cone)})
        if (condition_set::test(current, c)) condition_set::raise(next, c);
}

// Raised first and lifted after, so the condition is decided afresh on each call: no enemy, a dead
// one or an unreachable one leaves it standing.
void harpy_brain_unit::apply_conditions(uint32_t elapsed) {
    monster_brain_unit::apply_conditions(elapsed);
    namespace cs = condition_set;
    using namespace ai_precond_ids;
    // She attacks only what she can reach.
    cs::raise(preconds, precond_cannot_attack);
    if (enemy.is_alive() && !cs::test(preconds, precond_enemy_unreachable))
        cs::clear(preconds, precond_cannot_attack);
}

// While the lock part runs, nothing here happens, the monster's handling included; part_run ends
// that part when the motion finishes. The old cover is noted before it is cleared so that the log
// reports real changes only.
void harpy_brain_unit::on_path_end() {
    if (running_set_lock_cover()) return;
    cover_record* before = current_cover();
    // The flight is over: the perch she left is no longer hers; the one she is at is found where
    // she landed, else she is taken to be at the one she holds.
    set_current_cover(nullptr);
    if (!refind_current_cover())
        if (cover_record* held = held_cover_record()) set_current_cover(held);
    cover_record* landed = current_cover();
    if (const ai_npc* o = owner(); landed && landed != before && o && g_log_harpy_perches)
        log_printf("* [ai] harpy %s: lands on perch \"%s\"", o->ai_npc_name(),
                   harpy_detail::perch_name(*level_covers(), *landed));
    monster_brain_unit::on_path_end();
}

bool harpy_brain_unit::play_link_action(const cover_link_record& link, bool force, uint8_t jump_state,
                                        bool set_pose) {
    if (running_set_lock_cover()) return false;
    // The link is const, so a copy of its far end is resolved.
    ucover_link to = link.to;
    to.resolve();
    cover_record* target = to.link.get<cover_record>();
    if (target) {
        // Binding comes before the motion is played, so the pose parameter already suits the cover
        // ahead. The indexes shift along: current 4 and previous 2, flying to 7, become current 7
        // and previous 4.
        set_current_cover(target);
        previous_index = current_index;
        current_index = target->id;
    }
    // The crit test stands last in the condition below because asking uses the crit up; a forced
    // move, another jump state or a link without added motion must not spend it.
    const bool has_add = !link.move_action_add.is_null() && !link.move_action_add.empty();
    // The crit is the link's added motion, played once per window out of a point cover.
    if (target && !force && jump_state == 1 && has_add && take_cover_crit(target->radius_m(), false))
        return monster_brain_unit::play_link_action(link, true, 2, set_pose);
    return monster_brain_unit::play_link_action(link, force, jump_state, set_pose);
}

// Ends the part once a path is set, not on arrival. With no current cover even after a refind, the
// monster's own handling takes over.
bool harpy_brain_unit::path_to_held_cover(ai_task& t, const ai_part& p) {
    if (!current_cover()) refind_current_cover();
    cover_record* held = held_cover_record();
    if (!held) {
        t.part_failed(&t, "empty cover");
        return true;
    }
    cover_record* from = current_cover();
    if (!from) return monster_brain_unit::part_start(t, p);
    if (from->id == held->id) {
        t.part_done(&t, false);
        return true;
    }
    // First the cover goal from where she is; after a refind, a plain cover-to-cover path.
    auto request = [&](cover_record* start, uint32_t type) {
        move_request r;
        r.type = type;
        r.position = vec4f{held->position.x, held->position.y, held->position.z, 0.0f};
        r.node = harpy_detail::perch_node(*held);
        r.tolerance = -1.0f;
        r.target0 = harpy_detail::perch_ref(start);
        r.target1 = harpy_detail::perch_ref(held);
        r.target0_kind = r.target1_kind = vs_value::type_entity_other;
        return movement.set_goal(r, ai_animation::search_bit4);
    };
    if (!request(from, move_request::via_covers)) {
        // The cover that gave no path is excluded, so the second try starts elsewhere. A true
        // result guarantees a current cover for the request that follows.
        if (!refind_current_cover(from->id)) {
            t.part_failed(&t, "cannot refind cur_cover");
            return true;
        }
        if (!request(current_cover(), move_request::cover_to_cover)) {
            t.part_failed(&t, "cannot build path after 2nd try");
            return true;
        }
    }
    // An integer 0 as the part's first value asks her to end up facing as the cover does; a cover
    // whose direction is 0xFFFF leaves the final direction alone.
    const vs_value& d0 = p.data[0];
    if ((d0.type == vs_value::type_u32 || d0.type == vs_value::type_s32) && d0.as_u32() == 0 &&
        held->direction != 0xFFFF) {
        const vec3f n = held->facing();
        movement.goal.final_direction = vec4f{n.x, n.y, n.z, 0.0f};
    }
    t.part_done(&t, false);
    return true;
}

// The start is the current cover, else the held one, else whatever a refind yields. Every outcome
// ends the part, so it returns true throughout.
bool harpy_brain_unit::find_lock_cover(ai_task& t, const ai_part& p) {
    ai_npc* o = owner();
    cover_record* start = current_cover();
    if (!start) start = held_cover_record();
    if (!start && refind_current_cover()) start = current_cover();
    if (!start || !o) {
        t.part_failed(&t, "cover not found");
        return true;
    }
    // Her own position stands in as the target when there is no enemy, and the graph search is
    // then used whatever the part's value.
    vec3f target = o->ai_npc_position();
    const bool has_enemy = true_enemy_position(target);
    // The chase takes the best perch round her enemy she can fly to; the hide walks the graph.
    cover_record* found =
        !p.data[0].as_bool() && has_enemy ? perch_near(start, target) : graph_perch(start, target);
    if (!found) {
        t.part_failed(&t, "cover not found");
        return true;
    }
    // Her own perch found again is relocked at once; another one left rests a second.
    release_cover(found == held_cover_record() ? 0 : 1000);
    set_cover(found, 0.0f, 1);
    if (lock_held_cover(0)) {
        if (g_log_harpy_perches)
            log_printf("* [ai] harpy %s: perch \"%s\"", o->ai_npc_name(),
                       harpy_detail::perch_name(*level_covers(), *found));
        t.part_done(&t, false);
        return true;
    }
    // The former cover was given up before this attempt, so a failed lock leaves her holding
    // neither.
    release_cover(0);
    t.part_failed(&t, "cover node is already locked by someone else");
    return true;
}

// Takes the cover named by the part instead of searching for one. It returns false only while she
// is still flying, which leaves the end of the part to part_run.
bool harpy_brain_unit::set_lock_cover(ai_task& t, const ai_part& p) {
    cover_record* c = harpy_detail::perch_of(p.data[0]);
    if (!c) {
        t.part_failed(&t, "cannot find cover_node");
        return true;
    }
    ai_npc* o = owner();
    // The map check applies when she has no current cover; with one, the named cover is accepted
    // without it.
    if (!current_cover()) {
        ai_map_object* m = o ? o->ai_map() : nullptr;
        if (!m || !m->graph() || !m->graph()->is_valid_position(harpy_detail::perch_node(*c))) {
            t.part_failed(&t, "cover is not on AI map");
            return true;
        }
    }
    if (cover_record* held = held_cover_record()) release_cover(held == c ? 0 : 1000);
    set_cover(c, -FLT_MAX, p.data[1].type == vs_value::type_bool && p.data[1].as_bool());
    if (!lock_held_cover(0)) {
        release_cover(0);
        t.part_failed(&t, "cover node is already locked by someone else");
        return true;
    }
    // Still in flight to a perch: the landing ends the part.
    if (current_cover() && !movement.goal.waypoints.empty() && o && !o->ai_motion_finished()) return false;
    t.part_done(&t, false);
    return true;
}

bool harpy_brain_unit::part_start(ai_task& t, const ai_part& p) {
    using namespace ai_part_ids;
    switch (p.part) {
    case part_get_chase_path_to_enemy:
        // Without a live enemy the part fails here, and the friend type changes nothing but the
        // message.
        if (enemy.is_alive()) return monster_brain_unit::part_start(t, p);
        if (const ai_npc* o = owner(); o && o->ai_friend_type() > 0)
            t.part_failed(&t, "part_get_chase_path_to_enemy: no enemy - no route");
        else
            t.part_failed(&t, "part_get_path_to_enemy: enemy is unreachable or not exist");
        return true;
    case part_get_path_to_cover:
    case part_get_cover_by_cover_path:
        return path_to_held_cover(t, p);
    case part_find_lock_cover:
        // The type of the value picks the search: a bool, true or false, means her perch search,
        // anything else the monster's.
        if (p.data[0].type != vs_value::type_bool) return monster_brain_unit::part_start(t, p);
        return find_lock_cover(t, p);
    case part_set_lock_cover:
        return set_lock_cover(t, p);
    case part_stop_moving:
        // Movement is halted and the path cleared before the refind, so the cover is looked up
        // with no flight under way; the monster's handling of the part comes last.
        movement.stop(false);
        movement.clear_path(false, false);
        refind_current_cover();
        return monster_brain_unit::part_start(t, p);
    default:
        return monster_brain_unit::part_start(t, p);
    }
}

// Waits for the motion alone, not for the path. Without an owner the part ends at once.
bool harpy_brain_unit::part_run(ai_task& t, const ai_part& p) {
    if (p.part != ai_part_ids::part_set_lock_cover) return monster_brain_unit::part_run(t, p);
    const ai_npc* o = owner();
    if (o && !o->ai_motion_finished()) return false;
    t.part_done(&t, false);
    return true;
}
