// The simple brains: the patrol walk a script asks for, and the dark child's interest task, its
// walk stage and its facing of the look target.
#include <cmath>
#include <cstring>

#include "ai/monsters/monster_brains.h"
#include "ai/motors/ai_motor.h"
#include "ai/motors/ai_step_planned_motor.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "core/archive/archive_io.h"
#include "core/log/log.h"
#include "ai/scripts/ai_names.h"

namespace {

// The first look item whose target lives and whose time has not run out wins, so list order
// decides between several. Either out pointer may be null, and both stay untouched when nothing
// holds. Without an owner the items are judged against time 0.
bool interest_held(const ai_brain_unit& b, weak_ref* target, uint32_t* end_time) {
    const ai_npc* npc = b.owner();
    const uint32_t now = npc ? npc->ai_clock_ms() : 0;
    const look_item_list& l = b.look.synthetic;
    look_item item;
    for (uint32_t i = 0; l.item_at(i, item); ++i) {
        if (!item.target.is_alive() || !item.is_alive(now)) continue;
        if (target) *target = item.target;
        if (end_time) *end_time = item.end_time;
        return true;
    }
    return false;
}

} // namespace

bool brain_patrol_link::patrol_point_at(const weak_ref& o, ai_patrol_point_info& out) const {
    const ai_npc* npc = brain.owner();
    return npc && npc->ai_patrol_point(o, out);
}

bool brain_patrol_link::patrol_object_position(const weak_ref& o, vec3f& out) const {
    const ai_npc* npc = brain.owner();
    vec3f forward;
    return npc && npc->ai_object_place(o, out, forward);
}

vec3f brain_patrol_link::patrol_npc_position() const {
    const ai_npc* npc = brain.owner();
    return npc ? npc->ai_npc_position() : vec3f{0.0f, 0.0f, 0.0f};
}

// The movement's answer goes back to the caller unchanged; everything after set_goal serves the
// log.
bool brain_patrol_link::patrol_set_goal(const weak_ref& target, float tolerance, bool follow) {
    move_request r;
    r.type = move_request::patrol;
    r.tolerance = tolerance;
    r.target0 = target;
    // A target that is no patrol point may walk away: the goal follows it.
    const bool ok = brain.movement.set_goal(r, follow ? 0x8u : 0u);
    ai_npc* npc = brain.owner();
    if (brain.log_scripts() && npc) {
        ai_patrol_point_info info;
        // A point's name is looked up only for a goal that does not follow, and a target the NPC
        // does not know as a patrol point is logged as an entity.
        const char* to = !follow && npc->ai_patrol_point(target, info) ? info.name : "an entity";
        log_printf("* [ai] script: %s part_get_patrol_path %s a patrol goal on %s", npc->ai_npc_name(),
                   ok ? "sets" : "cannot set", to);
    }
    return ok;
}

bool brain_patrol_link::patrol_walk_goes_on() const {
    const ai_npc* npc = brain.owner();
    return npc && npc->ai_patrol_walk_goes_on();
}

void brain_patrol_link::patrol_clear_path() {
    brain.movement.clear_path(false, false);
}

void brain_patrol_link::patrol_set_turn_on_place(float v) {
    if (ai_npc* npc = brain.owner()) npc->ai_set_anim_param(str_shared("turn_on_place"), v);
}

void brain_patrol_link::patrol_save_target(const weak_ref& o) {
    brain.set_target(o);
}

void brain_patrol_link::patrol_clear_face_target() {
    if (ai_motor* m = brain.movement.current_motor()) m->clear_face_target();
}

// An enemy counts only while it lives and the no-ammo condition is clear; otherwise the position
// passed in keeps its old value.
bool brain_patrol_link::patrol_enemy(vec3f& at) const {
    const uint32_t no_ammo = ai_precond_ids::precond_no_ammo;
    // Conditions are packed 32 to a word: the id shifted right by 5 picks the word and its low
    // five bits pick the bit, so an id of 70 would be bit 6 of word 2.
    if (!brain.enemy.is_alive() || ((brain.preconds[no_ammo >> 5] >> (no_ammo & 31)) & 1u)) return false;
    at = brain.enemy_pos;
    return true;
}

bool brain_patrol_link::patrol_face_enemy(move_step& r, float range, float dt, const char* tag) {
    return brain.face_enemy_within(r, range, range, dt, tag);
}

bool brain_patrol_link::patrol_turn_done() const {
    return brain.is_turn_done();
}

simple_brain_unit::simple_brain_unit(brain_kind k) : ai_brain_unit(k) {
    // A script first, then the walk, and idling whenever neither holds.
    tasks.remove(&do_nothing);
    tasks.add(&path_task);
    tasks.add(&do_nothing);
}

// The kid kind moves on a single step-planned motor and gets no secondary one; the other kinds
// take the motors of the base brain.
void simple_brain_unit::create_motors(ai_npc* npc, ai_motor*& primary, ai_motor*& secondary) {
    if (kind() != brain_kind::kid) {
        ai_brain_unit::create_motors(npc, primary, secondary);
        return;
    }
    primary = (new ai_step_planned_motor(this, &movement))->bind(npc);
    secondary = nullptr;
}

// The base state is read before the path task's, in the order save_state writes them. Both sides
// resolve scripts through the owner's own script set, or null without an owner.
bool simple_brain_unit::load_state(archive_stream& ar) {
    if (!ai_brain_unit::load_state(ar)) return false;
    return path_task.load_state(ar, owner() ? owner()->ai_own_scripts() : nullptr);
}

void simple_brain_unit::save_state(archive_stream& ar) {
    ai_brain_unit::save_state(ar);
    path_task.save_state(ar, owner() ? owner()->ai_own_scripts() : nullptr);
}

void simple_brain_unit::heavy_update(uint32_t elapsed) {
    ai_brain_unit::heavy_update(elapsed);
    const brain_task* now = tasks.current();
    // Tasks are compared after the base update, so a change made in it is seen at once. The new
    // task is remembered even with logging off; switching the log on later reports nothing until
    // the task changes again.
    if (now == logged_task_) return;
    logged_task_ = now;
    if (log_scripts() && owner() && now)
        log_printf("* [ai] %s: task %s", owner()->ai_npc_name(), now->name());
}

// Only the existence of a held interest matters here, so neither its target nor its end time is
// asked for.
bool fb_interest_task::can_activate(bool restricted, bool dead) {
    return !restricted && !dead && unit && interest_held(*unit, nullptr, nullptr);
}

darkchild_brain::darkchild_brain() : simple_brain_unit(brain_kind::darkchild) {
    interest_task.bind(this);
    // The interest goes ahead of the idle task, which holds whenever nothing before it does.
    tasks.remove(&do_nothing);
    tasks.add(&interest_task);
    tasks.add(&do_nothing);
}

// Each attach starts the walk again at stage 0, whatever stage the brain had reached before.
void darkchild_brain::attach(ai_npc* npc) {
    simple_brain_unit::attach(npc);
    move_stage = 0;
}

// The animation's own events drive the stage: idle2turn gives 0, turn2walk 1 and walk2turn 2.
// Other names leave it as it is, and a null name ends here because strcmp must not get one.
void darkchild_brain::on_movement_event(const str_shared& name) {
    simple_brain_unit::on_movement_event(name);
    const char* e = name.is_null() ? nullptr : name.c_str();
    if (!e) return;
    if (std::strcmp(e, "idle2turn") == 0)
        move_stage = 0;
    else if (std::strcmp(e, "turn2walk") == 0)
        move_stage = 1;
    else if (std::strcmp(e, "walk2turn") == 0)
        move_stage = 2;
}

bool darkchild_brain::load_state(archive_stream& ar) {
    if (!simple_brain_unit::load_state(ar)) return false;
    // The stage is read into a local first, so a failed read leaves move_stage unchanged.
    uint8_t stage = 0;
    io(ar, "_move_stage", stage);
    if (ar.failed()) return false;
    move_stage = stage;
    return true;
}

void darkchild_brain::save_state(archive_stream& ar) {
    simple_brain_unit::save_state(ar);
    io(ar, "_move_stage", move_stage);
}

bool darkchild_brain::part_start(ai_task& t, const ai_part& p) {
    using namespace ai_part_ids;
    ai_npc* npc = owner();
    // Ends the part at once and returns true, which marks it as handled here.
    auto done = [&] {
        t.part_done(&t, false);
        if (log_scripts() && npc)
            log_printf("* [ai] script: %s %s completes", npc->ai_npc_name(), ai_part_names()[p.part].name);
        return true;
    };
    // Enabling the turn on place needs no work from this brain, so the part completes in the call
    // that starts it; the other parts go on to the base.
    if (p.part == part_enable_turn_on_place) return done();
    return simple_brain_unit::part_start(t, p);
}
