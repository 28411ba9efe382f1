// The go-to action scripts give an NPC: the script of parts its scripted task runs to walk to an
// object or a cover, or, when the NPC already stands there, the success call at once.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ai/brain/condition_set.h"
#include "ai/brain/memory_manager.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/brain_group.h"
#include "ai/covers/cover_graph.h"
#include "engine/shell/cengine.h"
#include "ai/covers/cover_link_record.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_table.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_names.h"
#include "ai/tasks/brain_task.h"
#include "ai/scripts/ai_script.h"
#include "core/values/vs_value.h"
#include "ai/tasks/patrol_path_task.h"
#include "ai/tasks/human/flinch_task.h"
#include "core/console/console_var.h"
#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/threading/spin_lock.h"
#include "engine/shell/cengine.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "game/session/game_ai_groups.h"

// Turns orders from level scripts into work for an NPC's brain. An order that moves the NPC or
// takes over its body checks that it can be obeyed, drops the running script, refills the slot
// kept for that kind of order with parts, then installs the slot and wakes the brain. The stop
// calls compare the running script with the address of their own slot, so one kind of order can't
// cancel another. The remaining calls set switches, ranges and thresholds on the brain, its
// senses, its group or the level, and do nothing when there is no brain to take them.
CONSOLE_VAR(int32_t, g_log_npc_switches, 0, 0, 1, cmd_var,
            "NPC: log the switches, locks and sense settings scripts give a character (1) or not (0)");

namespace {

// Gives the log calls an empty string for a name that holds none, since a null pointer must not
// reach a %s.
const char* action_text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "";
}

namespace part = ai_part_ids;

// Hands back whatever add_part returned, null included, so a caller can go on to mark the part, as
// the cover path orders do with their enter helper.
ai_part* add_delegate_part(ai_script& s, uint8_t id, const delegate& d) {
    ai_part* p = s.add_part(id);
    if (p) p->data[0].assign_delegate(d);
    return p;
}

} // namespace

// A tolerance under 0.001 always asks for a walk. Otherwise the NPC counts as arrived only when it
// is within the tolerance and has a clear map line to the point. With a tolerance of 0.5 and an
// offset of (0.3, 0, 0.3), 0.18 is not above 0.25, so the map line decides: a point just behind a
// wall still needs a walk.
bool base_npc::needs_goto(const vec3f& point, float tolerance) const {
    if (tolerance < 0.001f) return true;
    const vec3f at = ai_npc_position();
    const float dx = point.x - at.x, dy = point.y - at.y, dz = point.z - at.z;
    if (dx * dx + dy * dy + dz * dz > tolerance * tolerance) return true;
    return !map_line_to(point);
}

// Builds the walk in the order the brain runs it: failure call, target or cover, optional turn,
// path, movement, success call. A live target object wins over a cover when the order names both.
// The refusals before the script is dropped leave the NPC's present script running, and of these
// only the jumping case calls on_fail.
void base_npc::vs_goto_target(const npc_goto_order& o, const delegate& on_done, const delegate& on_fail) {
    owner_lock_scope lock(owner_thread);
    // While a block holds the NPC, only its own orders count.
    if (lock_vs_ && static_cast<const void*>(lock_vs_) != o.block) return;
    if (health <= 0.0f && dying_mask != 0) {
        log_printf("!G dead or dying NPC can't goto target [%s]", action_text(name));
        return;
    }
    if (brain && brain->is_busy_jumping()) {
        log_printf("!G jumping or climbing NPC can't goto target [%s]", action_text(name));
        // The failure call runs at once, inside this function and with the owner lock held, unlike
        // the success calls below, which are queued on the brain.
        if (!on_fail.empty()) on_fail.invoke();
        return;
    }
    const cover_record* cover = nullptr;
    if (o.cover != link_no_id && g_level) cover = g_level->covers.record(o.cover);
    if (!o.target.is_alive() && !cover && !o.has_evaluator) {
        debug_msg("~can't goto target - point is empty [%s]", action_text(name));
        return;
    }
    if (!o.target.is_alive() && !cover) {
        // The evaluators' parameters come with the cover strategies.
        debug_msg("~can't find cover - can't get cover_eval params [%s]", action_text(name));
        return;
    }
    // The running script may be the very slot that is about to be refilled, so it is taken off the
    // brain before reset touches its parts.
    brain_set_script(nullptr);
    // Movement types 0 to 5 get their speed from the brain. Type 6 and up, or an NPC without a
    // brain, passes -1 on to the path part.
    const float speed = o.movement_type > 5 || !brain ? -1.0f : brain->speed_for(o.movement_type, false);
    ai_script& s = script_slots[goto_script_slot];
    s.reset(ai_script::own_id, "vs_goto_target");
    // Set as the first part, so that the failure call is already in place when the parts that look
    // for a path run.
    add_delegate_part(s, part::part_set_scr_failed_callback, on_fail);
    // The NPC turns when the order says so, and also when it is to stop short of the goal and its
    // body is allowed to turn.
    const bool turn = o.turn_to_target || (o.distance > 0.001f && brain && brain->can_turn_body);
    if (o.target.is_alive()) {
        const uobject* t = o.target.get<uobject>();
        const vec3f at{t->world.m[3][0], t->world.m[3][1], t->world.m[3][2]};
        // Already there: the success call goes into the brain's queue and no new script is
        // installed. The previous script has been dropped by now, so the order still ends whatever
        // the NPC was doing.
        if (!needs_goto(at, o.tolerance)) {
            if (brain && !on_done.empty()) brain->task_side.task_queue_callback(on_done);
            return;
        }
        if (ai_part* p = s.add_part(part::part_set_target)) p->data[0].set_entity(o.target);
        if (turn) s.add_part(part::part_monster_turn_to_target);
        if (ai_part* p = s.add_part(part::part_get_path_to_target)) p->data[0].set_fp32(speed);
    } else {
        // The cover is known to be non-null here: without a live target, the check above has
        // returned for an order with no cover record.
        if (!needs_goto(cover->position, o.tolerance)) {
            if (brain && !on_done.empty()) brain->task_side.task_queue_callback(on_done);
            return;
        }
        if (ai_part* p = s.add_part(part::part_set_lock_cover)) {
            p->data[0].set_u32(o.cover);
            p->data[1].set_bool(o.lock_cover);
        }
        if (turn) s.add_part(part::part_monster_turn_to_target);
        // Standing at a cover, the way goes along the cover paths.
        bool at_cover = false;
        // Looks for any cover within half a unit of the NPC, not just the one ordered. The
        // comparison is on squares: an offset of (0.3, 0, 0.4) gives exactly 0.25 and still
        // counts. The walk over the level's covers ends at the first hit.
        if (g_level) {
            const vec3f here = ai_npc_position();
            for (uint32_t i = 0; i < g_level->covers.count() && !at_cover; ++i)
                if (const cover_record* c = g_level->covers.record(uint16_t(i))) {
                    const float dx = c->position.x - here.x, dy = c->position.y - here.y,
                                dz = c->position.z - here.z;
                    at_cover = dx * dx + dy * dy + dz * dz <= 0.25f;
                }
        }
        // Route mode 1 is set before the path part, so that the path is looked for with the mode
        // in force. The exit part further down puts the mode back to -1 for either branch.
        if (at_cover) {
            s.add_part_int(part::part_set_cover_route_mode, 1);
            if (ai_part* p = s.add_part_int(part::part_get_cover_by_cover_path, 0))
                p->data[1].set_fp32(speed);
        } else if (ai_part* p = s.add_part_int(part::part_get_path_to_cover, 0)) {
            p->data[1].set_fp32(speed);
        }
    }
    // 255 stands for no mode given and becomes 4; other values pass through unchanged.
    const uint32_t mode = o.movement_mode == 255 ? 4u : o.movement_mode;
    // A distance above 0.001 ends the walk that far from the goal and needs an explicit stop
    // afterwards. A smaller one follows the path to its end and waits for the movement to finish.
    if (o.distance > 0.001f) {
        if (ai_part* p = s.add_part_int(part::part_move_path_within_dist, mode))
            p->data[1].set_fp32(o.distance);
        s.add_part_int(part::part_stop_moving, 0);
    } else {
        if (ai_part* p = s.add_part_int(part::part_move_path, mode)) p->data[1].set_fp32(o.distance);
        s.add_part_int(part::part_wait_for_movement, 0);
    }
    // Placed after the movement parts, so the success call is made only once the walk before it is
    // over.
    add_delegate_part(s, part::part_call_callback, on_done);
    // Exit parts undo what the script set up, so that neither the route mode nor the two callbacks
    // outlast it and act on the next order.
    s.add_part_int_exit(part::part_set_cover_route_mode, uint32_t(-1));
    s.add_part_exit(part::part_set_path_completed_callback);
    s.add_part_exit(part::part_set_scr_failed_callback);
    brain_set_script(&s);
    wake_brain("base_npc::vs_goto_target");
}

namespace {
// The part's id by its name; false for a name the AI has no part of.
bool part_id_of(const char* name, uint8_t& id) {
    // The search ends at the table's count or at the first entry without a name, whichever comes
    // first. On a miss id is left unwritten, so callers must look at the result before using it.
    if (!name) return false;
    const ai_name_entry* names = ai_part_names();
    for (uint32_t i = 0; i < ai_part_names_count && names[i].name; ++i)
        if (std::strcmp(names[i].name, name) == 0) {
            id = uint8_t(names[i].value);
            return true;
        }
    return false;
}
} // namespace

// Asks the running task which script it holds, and falls back on task_script while there is no
// such task yet. The slot's address is compared, so the routine's label plays no part in the
// answer.
bool base_npc::vs_routine_running() const {
    const ai_script* own = &script_slots[routine_script_slot];
    if (!brain_has_scripted_task()) return false;
    if (const ai_task* t = brain_script_task()) return t->script() == own;
    return task_script == own;
}

// Replaces the script of an already scripted NPC with a list of parts given by name. False means
// that nothing changed: names and count are checked before the old script is dropped. Null parts
// are accepted only with a count of zero, which installs a script without parts.
bool base_npc::vs_run_routine(const char* label, const vs_routine_part* parts, uint32_t count) {
    owner_lock_scope lock(owner_thread);
    if (!brain || !brain_has_scripted_task() || (!parts && count)) return false;
    // Sized by the number of part ids, which makes that number the longest routine accepted; the
    // check on the next line must come before the loop writes here.
    uint8_t ids[ai_part::id_count];
    if (count > ai_part::id_count) return false;
    for (uint32_t i = 0; i < count; ++i)
        if (!part_id_of(parts[i].part, ids[i])) {
            log_printf("!G routine [%s] names no AI part [%s] [%s]", label ? label : "",
                       parts[i].part ? parts[i].part : "", action_text(name));
            return false;
        }
    brain_set_script(nullptr);
    ai_script& s = script_slots[routine_script_slot];
    s.reset(ai_script::own_id, label);
    // The ids found above are used by index, so ids and parts must be walked in the same order. A
    // part that could not be added is skipped, along with its exit mark.
    for (uint32_t i = 0; i < count; ++i)
        if (ai_part* p = s.add_part_values(ids[i], parts[i].data)) p->on_exit = parts[i].on_exit;
    brain_set_script(&s);
    wake_brain(label ? label : "base_npc::vs_run_routine");
    return true;
}

void base_npc::vs_stop_routine() {
    owner_lock_scope lock(owner_thread);
    // Drops the script only when it is the routine, so a late stop can't end a walk or a fallback
    // ordered since.
    if (vs_routine_running()) brain_set_script(nullptr);
}

// Shortens the wait that the routine is in by ms, but never to a moment already past. False means
// that the routine isn't running or that its current part is not one of the two waits.
bool base_npc::vs_cut_routine_wait(uint32_t ms) {
    owner_lock_scope lock(owner_thread);
    const ai_task* t = brain_script_task();
    // The order of the tests matters: once vs_routine_running holds for a non-null task, that
    // task's script is the routine slot, so reading its parts is sound. The index test keeps
    // current_part from being asked for after the last part.
    if (!brain || !vs_routine_running() || !t || t->part_index() >= t->script()->parts.size()) return false;
    const uint8_t part = t->current_part().part;
    if (part != part::part_wait && part != part::part_wait_random) return false;
    const uint32_t now = ai_clock_ms();
    // The unsigned difference read as signed stays right when the millisecond clock wraps. With
    // the timer at 5000 and the clock at 3000, 2000 is left: a cut of 500 moves the timer to 4500,
    // while a cut of 2500 ends the wait at 3000.
    const int32_t left = int32_t(brain->wait_timer - now);
    brain->wait_timer = left > int32_t(ms) ? brain->wait_timer - ms : now;
    return true;
}

// Gives the caller the same number that vs_goto_target hands to its path parts for this movement
// type, including -1 for types above 5 or without a brain.
float base_npc::vs_arrival_distance(uint8_t kind) {
    return kind > 5 || !brain ? -1.0f : brain->speed_for(kind, false);
}

// Obeys the same block lock as the order it stops: while a block holds the NPC, a stop from
// another block is refused. No callback is made from here.
bool base_npc::vs_goto_target_stop(const npc_goto_order& o) {
    owner_lock_scope lock(owner_thread);
    if (lock_vs_ && static_cast<const void*>(lock_vs_) != o.block) return false;
    if (health <= 0.0f) return false;
    if (!brain_has_scripted_task()) {
        debug_msg("~can't stop goto target - npc is not scripted [%s]", action_text(name));
        return false;
    }
    // Another script may have replaced the walk since it was ordered; only the go-to slot may be
    // dropped here.
    if (task_script != &script_slots[goto_script_slot]) {
        debug_msg("~can't stop goto target - npc is not going to target now [%s]", action_text(name));
        return false;
    }
    brain_set_script(nullptr);
    return true;
}

// Clears each delegate held here whose target lies inside the object's memory, in the brain's
// queue, the patrol walk and the script slots, so that none of them can call into the object
// afterwards. The scripts themselves keep running with an empty call in its place.
void base_npc::vs_withdraw_calls(const void* object, size_t size) {
    const auto in_range = [&](const delegate& d) {
        const uintptr_t t = reinterpret_cast<uintptr_t>(d.target()), b = reinterpret_cast<uintptr_t>(object);
        // The range is half open. For an object at 0x1000 of size 0x40, a target at 0x103f is
        // inside and one at 0x1040 belongs to whatever follows. Testing a range also catches
        // delegates bound to a member of the object.
        return !d.empty() && t >= b && t < b + size;
    };
    owner_lock_scope lock(owner_thread);
    if (brain)
        for (uint32_t i = brain->pending_callbacks.size(); i-- > 0;)
            if (in_range(brain->pending_callbacks[i])) brain->pending_callbacks.erase(i);
    // A path's walk holds its block's two calls until it ends.
    if (patrol_path_task* t = brain_patrol_path_task()) {
        if (in_range(t->request.on_completed)) t->request.on_completed.clear();
        if (in_range(t->request.on_failed)) t->request.on_failed.clear();
    }
    // The scripts' parts hold the failure and success calls of the orders that built them.
    for (ai_script& sc : script_slots)
        for (ai_part& p : sc.parts)
            for (vs_value& v : p.data)
                if (in_range(v.as_delegate())) v.assign_delegate(delegate());
}

void base_npc::vs_set_anim_state_range(uint8_t min, uint8_t max) {
    if (brain) brain->set_anim_state_range(min, max);
}

// True tells only that there was a brain to ask, not that a cover was held.
bool base_npc::vs_unlock_cover(uint32_t reuse_delay) {
    if (!brain) return false;
    owner_lock_scope lock(owner_thread);
    brain->release_cover(reuse_delay);
    return true;
}

bool base_npc::vs_has_precondition(uint32_t id) const {
    return brain && condition_set::test(brain->preconds, id);
}

// The three values are written under one lock, so that a reader holding it never sees a new
// minimum beside an old maximum. They are stored as given, without a check of their order.
void base_npc::vs_set_movement_range(uint8_t min, uint8_t max, float step_acceleration) {
    if (!brain) return;
    owner_lock_scope lock(owner_thread);
    brain->min_movement_type = min;
    brain->max_movement_type = max;
    brain->step_acceleration = step_acceleration;
}

void base_npc::vs_set_body_state(uint8_t state) {
    // A state past body_crouch is ignored, and the body keeps the state it had.
    if (!brain || state > ai_brain_unit::body_crouch) return;
    owner_lock_scope lock(owner_thread);
    brain->body_state = state;
}

void base_npc::vs_set_vision_range(uint8_t set, float range) {
    vision_sensor* v = brain ? brain->memory.vision() : nullptr;
    if (!v) return;
    v->set_range(set, range);
    if (g_log_npc_switches.get())
        log_printf("* [npc] %s: sees %.1f m in mental set %u", name.c_str() ? name.c_str() : "?",
                   double(range), unsigned(set));
}

void base_npc::vs_set_senses(bool vision, bool hearing) {
    // Does nothing until the memory has all its components. The update asked for at the end lets
    // the brain take up the change without waiting for its usual turn.
    if (!brain || !brain->memory.all_components_set()) return;
    owner_lock_scope lock(owner_thread);
    brain->set_senses_enabled(vision, hearing);
    brain->schedule_heavy_update(0);
}

void base_npc::vs_set_sound_thresholds(uint8_t set, float disturb, float light_alert, float alert,
                                       float danger) {
    sound_sensor* s = brain ? brain->memory.sound() : nullptr;
    if (!s) return;
    s->set_thresholds(set, disturb, light_alert, alert, danger);
    // What the set holds after the change: a negative value asked keeps the old threshold.
    if (g_log_npc_switches.get() && set <= 2) {
        const float* t = s->thresholds[set];
        log_printf("* [npc] %s: hears in mental set %u from %.2f, light alert %.2f, alert %.2f, danger %.2f",
                   name.c_str() ? name.c_str() : "?", unsigned(set), double(t[0]), double(t[1]), double(t[2]),
                   double(t[3]));
    }
}

void base_npc::vs_set_turn_options(bool can_turn_body, float max_heading, float max_pitch) {
    if (!brain) return;
    brain->can_turn_body = can_turn_body;
    // The limits only bound a body that turns: without it the head keeps the ones it had.
    if (!can_turn_body) return;
    brain->max_heading = max_heading;
    brain->max_pitch = max_pitch;
}

CONSOLE_VAR(int32_t, g_log_npc_light, 0, 0, 1, cmd_var,
            "NPC: log the luminosity a script measures for a character (1) or not (0)");

bool base_npc::vs_set_no_combat(bool on) {
    if (!brain) return false;
    owner_lock_scope lock(owner_thread);
    brain->set_no_combat(on);
    brain->schedule_heavy_update(0);
    return true;
}

// Needs a level that knows the group's name and an NPC that belongs to a squad; otherwise the
// request is dropped without a word.
void base_npc::vs_set_cover_group(const str_shared& name, uint8_t allow, uint8_t forbid) {
    if (!brain || is_fully_dead() || !g_level) return;
    const uint8_t id = g_level->covers.group_index(name);
    ai_group* g = brain->membership() ? brain->membership()->group() : nullptr;
    if (id == cover_manager::no_group || !g) return;
    // The whole squad's sets: applied at the groups' frame step, not under this NPC's lock.
    g->request_cover_group(id, allow, forbid, name);
}

// Samples the light at the centre of the model's box, moved into the world, rather than at the
// NPC's origin. A box from 0 to 1.8 in height is sampled at 0.9. Without a model the origin is
// used, and without a level the answer is 1.
float base_npc::measure_luminosity() {
    if (!g_level) return 1.0f;
    vec3f c{world.m[3][0], world.m[3][1], world.m[3][2]};
    if (model)
        c = transform_point({(model->box_min.x + model->box_max.x) * 0.5f,
                             (model->box_min.y + model->box_max.y) * 0.5f,
                             (model->box_min.z + model->box_max.z) * 0.5f},
                            world);
    // Starts from 1 on each call, so that level_at is handed the same seed whenever it is asked.
    int32_t seed = 1;
    return g_level->lighting.level_at(c, 0.0f, 0xFFFF, this, seed);
}

bool base_npc::vs_measure_luminosity(float scale, float lower, float upper) {
    const float v = measure_luminosity() * scale;
    // The scale is applied before the limits. A measure of 0.8 with a scale of 2 gives 1.6, which
    // an upper limit of 1 brings down to 1.
    luminosity = v < lower ? lower : (v > upper ? upper : v);
    if (g_log_npc_light.get())
        log_printf("* [npc] %s: luminosity %.3f", action_text(name), double(luminosity));
    return true;
}

// There is no failure call to give: when the NPC is in a jump or climb, the order is dropped and
// on_done isn't called.
void base_npc::vs_check_threat(const delegate& on_done) {
    owner_lock_scope lock(owner_thread);
    if (brain && brain->is_busy_jumping()) {
        log_printf("!G jumping or climbing NPC can't check threat [%s]", action_text(name));
        return;
    }
    brain_set_script(nullptr);
    ai_script& s = script_slots[check_threat_script_slot];
    // Named after what the brain remembers as the threat, while it lives.
    const uobject* threat = brain && brain->threat_valid ? brain->threat.obj.get<uobject>() : nullptr;
    s.reset(ai_script::own_id, threat && threat->name.c_str() ? threat->name.c_str() : "threat");
    // Each of these parts takes 0 as its argument. The stop comes twice: before the path is looked
    // for, and again once the move to the threat is over.
    for (const uint8_t id : {part::part_stop_moving, part::part_get_path_to_threat, part::part_face_ideal,
                             part::part_run_path, part::part_move_to_threat_checked, part::part_stop_moving})
        s.add_part_int(id, 0);
    add_delegate_part(s, part::part_call_callback, on_done);
    brain_set_script(&s);
    // The brain is tested again because this function, unlike most orders here, goes on without
    // one.
    if (brain) brain->force_heavy_update();
    mark_for_update("base_npc::vs_check_threat");
}

// Picks the place to fall back to before it touches the running script, so an NPC that finds none
// goes on with what it was doing. The dead and jumping refusals make no call, while a failed
// search calls on_fail.
void base_npc::vs_fallback(uint32_t min, uint32_t max, const delegate& on_done, const delegate& on_fail) {
    owner_lock_scope lock(owner_thread);
    if (health <= 0.0f) {
        log_printf("!G dead NPC can't fallback [%s]", action_text(name));
        return;
    }
    if (brain && brain->is_busy_jumping()) {
        log_printf("!G jumping or climbing NPC can't fallback [%s]", action_text(name));
        return;
    }
    // Away from the enemy: a point of the AI map in the half turned from it, between min and max.
    vec3f enemy_at{}, forward{};
    bool found = false;
    if (brain && brain->enemy.is_alive() && ai_object_place(brain->enemy, enemy_at, forward)) {
        const vec3f me = ai_npc_position();
        // The direction is kept flat so that a difference in height doesn't shorten it. With the
        // NPC at (10, 0, 0) and the enemy at (4, 0, 8), the difference (6, 0, -8) has length 10
        // and becomes (0.6, 0, -0.8).
        vec4f away{me.x - enemy_at.x, 0.0f, me.z - enemy_at.z, 0.0f};
        const float len = std::sqrt(away.x * away.x + away.z * away.z);
        if (len > 1e-4f) {
            away.x /= len;
            away.z /= len;
        } else {
            // NPC and enemy stand on the same spot, so there is no direction to divide out; a
            // fixed one keeps the search from getting a vector of no length.
            away = vec4f{0.0f, 0.0f, 1.0f, 0.0f};
        }
        vec4f point{};
        map_position node;
        found = brain->movement.random_point_in_sector(vec4f{me.x, me.y, me.z, 0.0f}, point, node, float(min),
                                                       float(max), away, 3.1415927f);
        if (found) {
            // The path part below takes no argument, so the point and its map node are left in the
            // brain for it. They must be stored together and before the script is installed.
            brain->last_position = vec3f{point.x, point.y, point.z};
            brain->last_node = node;
        }
    }
    // Covers three cases at once: no brain, no live enemy with a known place, and no point found
    // between min and max.
    if (!found) {
        if (!on_fail.empty()) on_fail.invoke();
        log_printf("!G no enemy or cannot find fallback path [%s]", action_text(name));
        return;
    }
    brain_set_script(nullptr);
    ai_script& s = script_slots[fallback_script_slot];
    s.reset(ai_script::own_id, "fallback");
    add_delegate_part(s, part::part_set_scr_failed_callback, on_fail);
    s.add_part_int(part::part_stop_moving, 1);
    s.add_part(part::part_get_path_to_lastposition);
    s.add_part_int(part::part_walk_path, 0);
    s.add_part_int(part::part_wait_for_movement, 0);
    add_delegate_part(s, part::part_call_callback, on_done);
    s.add_part_exit(part::part_set_path_completed_callback);
    s.add_part_exit(part::part_set_scr_failed_callback);
    brain_set_script(&s);
    wake_brain("base_npc::vs_fallback");
}

bool base_npc::vs_fallback_stop() {
    owner_lock_scope lock(owner_thread);
    if (health <= 0.0f) return false;
    if (!brain_has_scripted_task()) {
        log_printf("~can't stop fallback - npc is not scripted [%s]", action_text(name));
        return false;
    }
    // A newer order may have put another script in place of the fallback; that one is left alone.
    if (task_script != &script_slots[fallback_script_slot]) {
        log_printf("~can't stop fallback - npc is not fall back now [%s]", action_text(name));
        return false;
    }
    brain_set_script(nullptr);
    return true;
}

void base_npc::enable_action_motion(const void* action, const delegate& on_finish) {
    owner_lock_scope lock(owner_thread);
    if (!brain) return;
    brain->action_motion.enable(true);
    brain->action_motion.action = action;
    brain->action_motion.on_finish = on_finish;
}

// Drops the action and its finish call but leaves the enable switch that enable_action_motion
// turned on.
void base_npc::clear_action_motion() {
    owner_lock_scope lock(owner_thread);
    if (!brain) return;
    brain->action_motion.action = nullptr;
    brain->action_motion.on_finish.clear();
}

void base_npc::vs_set_interest(const set_interest_params& p, const delegate& on_reached,
                               const delegate& on_end) {
    if (!brain) {
        log_printf("~G cannot set interest mode [absent brains :] [%s]", action_text(name));
        return;
    }
    // The look always gets the interest, whatever is decided below. The rest only adds a script
    // that turns the whole body, so an early return from here on still leaves the interest set.
    brain->look.vs_set_interest(p, on_reached, on_end);
    // The body is made to turn only for an NPC with a restricted brain, and only for an interest
    // in an object with the full body aimed at it.
    if (!brain_restricted || p.mode != interest_object || p.aim != aim_full_body) return;
    const uobject* target = p.object.get<uobject>();
    if (!target) return;
    owner_lock_scope lock(owner_thread);
    const char* target_name =
        target->name.c_str() && *target->name.c_str() ? target->name.c_str() : "EMPTY LOOK TARGET";
    if (brain->is_busy_jumping()) {
        log_printf("!G jumping or climbing NPC can't look at the interest [%s][%s]", action_text(name),
                   target_name);
        return;
    }
    // A scripted task, or a patrol walk just below, is worth more than the turn: taking its place
    // would cut that order short.
    const brain_task* current = brain->tasks.current();
    if (current == &brain->script_task) {
        log_printf("~G NPC is doing something scripted, interest won't be enforced [%s][%s]",
                   action_text(name), target_name);
        return;
    }
    if (const patrol_path_task* walk = brain_patrol_path_task(); walk && current == walk) {
        log_printf("~G NPC is walking by patrol path, interest won't be enforced [%s][%s]", action_text(name),
                   target_name);
        return;
    }
    brain_set_script(nullptr);
    ai_script& s = script_slots[interest_script_slot];
    s.reset(ai_script::own_id, target_name);
    // The NPC is brought to rest and into its idle action before turning on the spot is allowed,
    // so that the turn to the target starts from a standing body.
    s.add_part_int(part::part_stop_moving, 0);
    s.add_part_int(part::part_wait_for_turning, 0);
    s.add_part_str(part::part_target_action, str_shared("idle"));
    s.add_part_int2(part::part_wait, 300, 500);
    s.add_part_int(part::part_enable_turn_on_place, 1);
    s.add_part_int(part::part_wait_for_turning, 0);
    s.add_part_int(part::part_face_look_target, 0);
    // The same on_reached has also gone to the look above; here it fires when the script has got
    // past the facing part.
    if (!on_reached.empty()) add_delegate_part(s, part::part_call_callback, on_reached);
    // Takes back the permission to turn on the spot however the script ends, so that it doesn't
    // carry over into the next one.
    s.add_part_int_exit(part::part_enable_turn_on_place, 0);
    brain_set_script(&s);
    brain->force_heavy_update();
    mark_for_update("base_npc::vs_set_interest");
}

// Copies the request field by field, so a field added to the request must be added here too. True
// means only that a brain was there: the look has the interest, but the body script may still have
// been turned down.
bool base_npc::vs_take_interest(const interest_request& r, const delegate& on_reached,
                                const delegate& on_end) {
    if (!brain) return false;
    set_interest_params p;
    p.mode = r.mode;
    p.aim = r.aim;
    p.eyes = r.eyes;
    p.object = r.object;
    p.duration = r.duration;
    p.ignore_angle_timeout = r.ignore_angle_timeout;
    p.speed_coef = r.speed_coef;
    p.max_angle_deg = r.max_angle_deg;
    p.clamp_angle_deg = r.clamp_angle_deg;
    p.look_probability = r.look_probability;
    vs_set_interest(p, on_reached, on_end);
    return true;
}

void base_npc::vs_set_interest_stop() {
    // Clears the look alone. A turning script that vs_set_interest installed is not dropped here.
    if (brain) brain->look.clear_all();
}

bool base_npc::vs_check_threat_stop() {
    owner_lock_scope lock(owner_thread);
    if (!brain_has_scripted_task()) {
        debug_msg("~can't stop check threat - npc is not scripted [%s]", action_text(name));
        return false;
    }
    if (task_script != &script_slots[check_threat_script_slot]) {
        debug_msg("~can't stop check threat - npc is not checking threat now [%s]", action_text(name));
        return false;
    }
    brain_set_script(nullptr);
    return true;
}

// Takes on_fail before on_done, the reverse of vs_goto_target; both have the same type, so a swap
// would compile. The NPC must already be scripted, and each false leaves its script as it was.
bool base_npc::vs_play_cover_path(const npc_cover_path_order& o, const delegate& on_fail,
                                  const delegate& on_done, uint16_t from, uint16_t to) {
    owner_lock_scope lock(owner_thread);
    if (lock_vs_ && static_cast<const void*>(lock_vs_) != o.block) return false;
    if (is_fully_dead()) {
        log_printf("!G dead NPC can't play cover path [%s]", action_text(name));
        return false;
    }
    // Both covers must be made for this body.
    const cover_record* ends[2] = {g_level ? g_level->covers.record(from) : nullptr,
                                   g_level ? g_level->covers.record(to) : nullptr};
    const char* const which[2] = {"<from>", "<to>"};
    for (int i = 0; i < 2; ++i) {
        const cover_type* t = ends[i] ? g_level->covers.type_of(*ends[i]) : nullptr;
        if (!t || t->shape != ai_cover_shape()) {
            debug_msg("~can't play cover path - %s[%s] shape is invalid [%s]", which[i], "",
                      action_text(name));
            return false;
        }
    }
    if (!brain_has_scripted_task()) return false;
    brain_set_script(nullptr);
    ai_script& s = script_slots[cover_path_script_slot];
    s.reset(ai_script::own_id, "vs_play_cover_path");
    const bool stop = o.stop_mode2;
    // With stop_mode2 the parts that prepare and start the run are marked on_enter. The wait, the
    // entering and the closing call are left unmarked. The test for null lets it take the result
    // of any add call directly.
    auto enter = [stop](ai_part* p) {
        if (p && stop) p->on_enter = true;
    };
    enter(add_delegate_part(s, part::part_set_scr_failed_callback, on_fail));
    enter(s.add_part_int(part::part_stop_moving, stop ? 2u : 1u));
    enter(s.add_part_int2(part::part_get_cover_path, from, to));
    enter(s.add_part_int(part::part_run_path, 0));
    // on_done is placed once, never twice: either as the path's completion call, which has to be
    // set before the wait, or as a part of its own at the end.
    if (o.completion_callback) {
        enter(add_delegate_part(s, part::part_set_path_completed_callback, on_done));
    }
    s.add_part_int(part::part_wait_for_movement, 0);
    // The entering part takes the cover itself, as a cover link.
    if (o.enter_end) {
        if (ai_part* p = s.add_part(part::part_enter_cover)) {
            // Stays an empty link if the record can't be had, and the part is still given a value
            // of the link type.
            weak_ref end;
            if (cover_record* c = g_level->covers.record(to)) end.assign(c->get_weak_link());
            p->data[0].assign_link(end, vs_value::type_entity_other);
        }
    }
    if (!o.completion_callback) add_delegate_part(s, part::part_call_callback, on_done);
    s.add_part_exit(part::part_set_path_completed_callback);
    s.add_part_exit(part::part_set_scr_failed_callback);
    brain_set_script(&s);
    wake_brain("base_npc::vs_play_cover_path");
    return true;
}

void base_npc::vs_play_cover_path_detach(const npc_cover_path_order& o, const delegate& on_done) {
    detach_cover_path(o, on_done, "base_npc::vs_play_cover_path_detach");
}

void base_npc::vs_play_cover_path_ex_detach(const npc_cover_path_order& o, const delegate& on_done) {
    detach_cover_path(o, on_done, "base_npc::vs_play_cover_path_ex_detach");
}

// Replaces a running cover path with a short script that stops the NPC and then calls on_done. If
// the cover path isn't what is running, nothing happens and on_done isn't called. The caller's
// name in who goes only into the update marks.
void base_npc::detach_cover_path(const npc_cover_path_order& o, const delegate& on_done, const char* who) {
    owner_lock_scope lock(owner_thread);
    if (lock_vs_ && static_cast<const void*>(lock_vs_) != o.block) return;
    if (!brain_has_scripted_task()) {
        debug_msg("~can't stop goto target - npc is not scripted [%s]", action_text(name));
        return;
    }
    ai_script& s = script_slots[cover_path_script_slot];
    if (task_script != &s) {
        debug_msg("~can't stop play cover path - npc is not playing cover path now [%s]", action_text(name));
        return;
    }
    char text[64];
    brain_set_script(nullptr);
    if (brain) brain->force_heavy_update();
    std::snprintf(text, sizeof text, "%s - 0", who);
    mark_for_update(text);
    // Holds on to the name across the reset, which clears the slot that the name is read from.
    const str_shared kept = s.name;
    s.reset(ai_script::own_id, kept.c_str());
    s.add_part_int(part::part_stop_moving, 1);
    add_delegate_part(s, part::part_call_callback, on_done);
    // The slot goes in only if no other script has taken the place since the old one was dropped;
    // then on_done is not called from here.
    if (!task_script) {
        brain_set_script(&s);
        if (brain) brain->force_heavy_update();
        std::snprintf(text, sizeof text, "%s - 1", who);
        mark_for_update(text);
    }
}

namespace {

// The nearest cover wins: the way onto the ground and out of a cover above it.
bool nearest_cover(void*, const cover_record&, const vec3f&, float distance, float& score, bool& stop) {
    // Never asks the search to end early, since a nearer cover may still come.
    stop = false;
    // Negated so that nearer means higher: a cover at 5 scores -5 and beats one at 12 with -12.
    score = -distance;
    return true;
}
bool on_ground(void*, const cover_record& c) {
    // A negative ground_cell marks a cover that isn't on the ground graph; 0 is a valid cell.
    return c.ground_cell >= 0;
}

// The best free cover of the NPC's shape on the ground graph within 120 of the point, or null.
cover_record* ground_cover_near(cover_manager& covers, const ai_npc* npc, const vec3f& at) {
    cover_search_filter f;
    f.flags = cover_search_filter::need_shape | cover_search_filter::need_free;
    f.accept = &on_ground;
    cover_score_callback score;
    score.evaluate = &nearest_cover;
    // Stays null when no cover passes the filter, and callers take that as their failure.
    cover_record* out = nullptr;
    covers.find_best_in_radius(out, npc, at, 120.0f, score, f);
    return out;
}

} // namespace

// Plays a path between covers that may be off the ground graph, and allows either end to be left
// out with link_no_id. Two ends on the ground are passed to the plain order. Otherwise the NPC
// either follows a direct link path or is first brought to a ground cover to start from.
bool base_npc::vs_play_cover_path_ex(const npc_cover_path_order& o, const delegate& on_fail,
                                     const delegate& on_done, uint16_t from, uint16_t to) {
    owner_lock_scope lock(owner_thread);
    if (lock_vs_ && static_cast<const void*>(lock_vs_) != o.block) return false;
    if (!g_level) return false;
    cover_manager& covers = g_level->covers;
    cover_record* ends[2] = {from != link_no_id ? covers.record(from) : nullptr,
                             to != link_no_id ? covers.record(to) : nullptr};
    const char* const which[2] = {"<from>", "<to>"};
    for (int i = 0; i < 2; ++i) {
        // An end left out is fine, but one that is named must have a record and fit the NPC's
        // shape.
        if ((i == 0 ? from : to) == link_no_id) continue;
        const cover_type* t = ends[i] ? covers.type_of(*ends[i]) : nullptr;
        if (!t || t->shape != ai_cover_shape()) {
            debug_msg("~can't play cover path - %s[%s] shape is invalid [%s]", which[i], "",
                      action_text(name));
            return false;
        }
    }
    cover_record *start = ends[0], *end = ends[1];
    if (start && end && start->ground_cell >= 0 && end->ground_cell >= 0) {
        // The qualified name keeps the call on this class's own version. The owner lock is taken a
        // second time inside, so it has to allow nesting on one thread.
        return base_npc::vs_play_cover_path(o, on_fail, on_done, from, to);
    }
    if (!brain_has_scripted_task()) return false;
    bool linked = false;
    if (start && end) {
        covers.ensure_sorted();
        cover_path_query q;
        q.point = ai_npc_position();
        q.from = start->id;
        q.to = end->id;
        const weak_ref self = get_self_ref();
        // The query keeps a pointer to this local, which therefore has to live until find_path
        // returns.
        q.entity = &self;
        q.now = g_engine.timer.game_ms;
        u_vector<const cover_link_record*> links;
        // Only whether a path exists matters here; the links are discarded, and the script's path
        // part is given the two cover ids instead.
        linked = cover_graph::find_path(covers, q, links);
    }
    cover_record* ground = nullptr;
    cover_record* way_out = nullptr;
    if (!linked) {
        // Both searches for ground covers come before the old script is dropped, so a failure
        // leaves the NPC's present order running.
        ground = ground_cover_near(covers, this, ai_npc_position());
        if (!ground) {
            log_printf("!cover_path_ex[on ground] : cannot find ground cover");
            return false;
        }
        if (start && start->ground_cell < 0) {
            // The way out is the ground cover nearest the start cover, which the walk leaves first.
            way_out = ground_cover_near(covers, this, start->position);
            if (!way_out) {
                log_printf("!cover_path_ex[not on ground] : cannot find ground cover to out");
                return false;
            }
        }
    }
    brain_set_script(nullptr);
    ai_script& s = script_slots[cover_path_script_slot];
    s.reset(ai_script::own_id, "vs_play_cover_path_ex");
    const bool stop = o.stop_mode2;
    auto enter = [stop](ai_part* p) {
        if (p && stop) p->on_enter = true;
    };
    enter(add_delegate_part(s, part::part_set_scr_failed_callback, on_fail));
    enter(s.add_part_int(part::part_stop_moving, stop ? 2u : 1u));
    // Up to three legs follow. With start 7 off the ground, way out 12, ground cover 3 and goal
    // 20, the NPC goes from 7 to 12 by covers, walks to 3, then goes from 3 to 20 by covers. With
    // a direct link only the last leg is built, from 7 to 20.
    if (way_out) {
        enter(s.add_part_int(part::part_set_cover_route_mode, 1));
        enter(s.add_part_int2(part::part_get_cover_path_ex, start->id, way_out->id));
        enter(s.add_part_int(part::part_run_path, 0));
        s.add_part_int(part::part_wait_for_movement, 0);
        // Leaves the cover route before the walk over the ground; the last leg turns it on again.
        enter(s.add_part_int(part::part_set_cover_route_mode, uint32_t(-1)));
    }
    if (ground) {
        if (ai_part* p = s.add_part(part::part_set_lock_cover)) {
            p->data[0].set_u32(ground->id);
            // The ground cover is only a stop on the way, so it is named without the lock flag
            // that vs_goto_target can set in this field.
            p->data[1].set_bool(false);
            enter(p);
        }
        enter(s.add_part_int(part::part_get_path_to_cover, 0));
        enter(s.add_part_int(part::part_run_path, 0));
        s.add_part_int(part::part_wait_for_movement, 0);
    }
    s.add_part_int(part::part_set_cover_route_mode, 1);
    // Starts from the ground cover if one was needed, otherwise from the start cover, which a
    // found link path guarantees to exist.
    enter(s.add_part_int2(part::part_get_cover_path_ex,
                          ground ? ground->id : (start ? start->id : link_no_id), to));
    enter(s.add_part_int(part::part_run_path, 0));
    if (o.completion_callback) enter(add_delegate_part(s, part::part_set_path_completed_callback, on_done));
    s.add_part_int(part::part_wait_for_movement, 0);
    s.add_part_int_exit(part::part_set_cover_route_mode, uint32_t(-1));
    if (!o.completion_callback) add_delegate_part(s, part::part_call_callback, on_done);
    s.add_part_exit(part::part_set_path_completed_callback);
    brain_set_script(&s);
    wake_brain("base_npc::vs_play_cover_path_ex");
    return true;
}

// ---- switches a script sets --------------------------------------------------------------------------

namespace {
const char* switch_text(const str_shared& s) {
    return s.c_str() ? s.c_str() : "?";
}
} // namespace

bool base_npc::vs_set_free_to_go(bool on) {
    brain_group* m = brain ? brain->membership() : nullptr;
    ai_group* g = m ? m->group() : nullptr;
    if (!g) return false;
    // The switch belongs to the group, so one NPC's script sets it for the whole squad.
    g->free_to_go = on;
    if (g_log_npc_switches.get())
        log_printf("* [npc] %s: group %s %s", switch_text(name), switch_text(m->group_name()),
                   on ? "free to go" : "no longer free to go");
    return true;
}

bool base_npc::vs_forbid_melee_kill(bool on) {
    // Only bit 0x10 changes: flags of 0x01 become 0x11 when forbidden and 0x01 again when allowed.
    // The cast brings the widened result back to the field's byte.
    base_npc_flags = uint8_t(on ? base_npc_flags | 0x10u : base_npc_flags & ~0x10u);
    if (g_log_npc_switches.get())
        log_printf("* [npc] %s: melee kills %s", switch_text(name), on ? "forbidden" : "allowed");
    return true;
}

bool base_npc::vs_clear_flinch() {
    flinch_task* f = brain ? brain->get_flinch_task() : nullptr;
    if (!f) return false;
    f->clear_pending();
    if (g_log_npc_switches.get()) log_printf("* [npc] %s: pending flinch dropped", switch_text(name));
    return true;
}

// Keeps bit 1 of the flags and the level's pool in step. Asking for the state that already holds
// returns true without touching the pool. The player's entity is refused.
bool base_npc::vs_count_in_level_mental(bool on) {
    if (!g_level || g_level->player_entity() == this) return false;
    const bool counted = (base_npc_flags & 1u) != 0;
    if (on) {
        if (!brain) return false;
        if (counted) return true;
        // The bit is set before the entry is made, the mirror of the removal below, so that the
        // pool never holds an entry whose bit is missing.
        base_npc_flags = uint8_t(base_npc_flags | 1u);
        g_level->mental_state_set(ai_self(), brain->mental_state, false);
    } else {
        if (!counted) return true;
        // The pool finds the entry by the bit, so the entry goes before the bit.
        g_level->mental_state_remove(ai_self());
        base_npc_flags = uint8_t(base_npc_flags & ~1u);
    }
    if (g_log_npc_switches.get())
        log_printf("* [npc] %s: %s the level's mental pool", switch_text(name), on ? "back in" : "out of");
    return true;
}

// Needs no brain, since the switch is kept on the human itself, and so it always succeeds.
bool human::vs_set_gasmask_voice(bool on) {
    gasmask_voice = on;
    if (g_log_npc_switches.get())
        log_printf("* [npc] %s: speaks %s", switch_text(name),
                   on ? "through a gas mask" : "without a gas mask");
    return true;
}
