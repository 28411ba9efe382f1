// The script parts every brain knows: what a part does when it becomes current and what ends it
// while it stays current. The tasks hand their parts here through the brain's task link; parts of
// the tasks themselves (callbacks, locks) never come this way. With "ai_log_scripts 1" each part
// a brain starts, and how it ends, is logged "* [ai] script: <npc> <part> starts|completes|fails".
#include <cfloat>
#include <cmath>
#include <memory>

#include "ai/brain/ai_brain_unit.h"
#include "ai/covers/cover_manager.h"
#include "ai/covers/cover_strategy.h"
#include "ai/covers/cover_table.h"
#include "ai/navigation/ai_map_object.h"
#include "ai/navigation/ai_npc.h"
#include "ai/scripts/ai_ids.h"
#include "ai/scripts/ai_names.h"
#include "ai/scripts/part_data_pack.h"
#include "ai/tasks/scripted_task.h"
#include "core/compression/half.h"
#include "core/console/cmd_base.h"
#include "core/log/log.h"
#include "core/math/angles.h"
#include "core/math/engine_random.h"
#include "core/strings/name_tables.h"

// Named so the unity batches that join this file with others keep its helpers apart.
namespace part_exec {

// The byte the console variable writes. part_start and part_run test it after an executor has done
// its work, so turning it on adds log lines without changing which branch a part takes.
uint8_t g_log_scripts = 0;
cmd_on_off log_scripts_var("ai_log_scripts", &g_log_scripts);

namespace P = ai_part_ids;

// Several data slots of a part mean different things by the type of the value in them, so the
// executors test the type before reading. A wait takes its second slot as an upper bound only when
// this holds, and a cover search reads its fourth slot as a packed direction.
bool is_int(const vs_value& v) {
    return v.type == vs_value::type_u32 || v.type == vs_value::type_s32;
}
// A value of another type reads as 0, so an absent argument and an explicit 0 act alike in the
// executors. A signed value keeps its bits: -1 comes out as 0xFFFFFFFF, which is what the parts
// that set and clear flag masks need.
uint32_t int_of(const vs_value& v) {
    if (v.type == vs_value::type_u32) return v.as_u32();
    if (v.type == vs_value::type_s32) return uint32_t(v.as_s32());
    return 0;
}
bool is_float(const vs_value& v) {
    return v.type == vs_value::type_fp32;
}
// A live entity named by an entity value; null otherwise.
const weak_ref* live_entity(const vs_value& v) {
    // The type is tested before the reference is read, and a reference to a dead entity is turned
    // into null as well. A caller therefore needs one null test to cover a wrong type, an empty
    // value and an entity that has gone.
    const weak_ref* r = v.type == vs_value::type_entity ? v.entity() : nullptr;
    return r && r->is_alive() ? r : nullptr;
}
// The cover a cover value names, null when none or gone.
cover_record* cover_of(const vs_value& v) {
    // Covers travel under a type of their own, distinct from the one live_entity accepts. A value
    // can thus match one of the two lookups at most, and part_set_p2p_move_ideal relies on that
    // when it tries the entity first and the cover second.
    const weak_ref* r = v.type == vs_value::type_entity_other ? v.entity() : nullptr;
    return r ? r->get<cover_record>() : nullptr;
}
// The option word a move's attach value packs (kinds 10, 12, 13); 0 for any other value.
uint16_t move_flags(const vs_value& v) {
    switch (v.type) {
    case vs_value::type_small:
        return v.small();
    case vs_value::type_packed:
        return v.packed_v16();
    case vs_value::type_named_id:
        return v.named_id();
    default:
        return 0;
    }
}
// Null means the value is of neither naming type. The string behind a non-null result may itself
// be null or empty, so callers that need real text, such as part_play_sound and part_set_action,
// test is_null and empty as well.
const str_shared* name_of(const vs_value& v) {
    if (v.type == vs_value::type_string) return v.string();
    if (v.type == vs_value::type_named_id) return v.name();
    return nullptr;
}

// The id indexes the name table, so the bound is tested first; an id past its end logs as a
// question mark instead of reading beyond the table.
const char* part_text(uint8_t id) {
    return id < ai_part_names_count ? ai_part_names()[id].name : "?";
}

// The result stays squared to spare the root, so a limit must be squared before it is compared:
// five metres is tested as 25. Height is ignored, and callers to whom it matters add it
// themselves.
float horizontal_distance_sq(const vec3f& a, const vec3f& b) {
    const float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}

// Brings an angle into the range from -pi to pi by whole turns, so that the difference of two yaws
// gives the short way round: 3.5 becomes about -2.78. It steps one turn at a time and expects a
// finite angle of few turns.
float wrap(float a) {
    constexpr float pi = 3.14159265358979f;
    while (a > pi)
        a -= 2.0f * pi;
    while (a < -pi)
        a += 2.0f * pi;
    return a;
}

// Where a cover lies on the AI map: millimetres and its ground cell.
map_position cover_node(const cover_record& c) {
    // The casts cut toward zero, so 1.2345 m becomes 1234 mm. Height is not part of the result;
    // the ground cell goes along with the two plane coordinates instead.
    return map_position{int32_t(c.position.x * 1000.0f), int32_t(c.position.z * 1000.0f), c.ground_cell};
}

// Where a cover puts an NPC: at its position, facing its direction (none: the world's forward).
matrix cover_xform(const cover_record& c) {
    // This default stays in two cases: the cover has no direction (0xFFFF), or its direction
    // points so nearly straight up or down that its level part has no usable length. The second
    // case would otherwise divide by almost zero.
    vec3f f{0.0f, 0.0f, 1.0f};
    if (c.direction != 0xFFFF) {
        const normal16_vec n = normal16_unpack(c.direction);
        const float l = std::sqrt(n.x * n.x + n.z * n.z);
        // Upright: a cover's lean does not tilt the body standing at it.
        if (l > 1e-6f) f = vec3f{n.x / l, 0.0f, n.z / l};
    }
    // Row 0 is the right axis, row 2 the forward axis and row 3 the position; row 1 keeps the
    // identity's up. The right axis is the forward one turned a quarter: forward (1, 0, 0) gives
    // right (0, 0, -1), so the rows stay perpendicular and of unit length.
    matrix m = matrix::identity();
    m.m[0][0] = f.z, m.m[0][1] = 0.0f, m.m[0][2] = -f.x;
    m.m[2][0] = f.x, m.m[2][1] = 0.0f, m.m[2][2] = f.z;
    m.m[3][0] = c.position.x, m.m[3][1] = c.position.y, m.m[3][2] = c.position.z;
    return m;
}

// A null cover gives an empty reference, so the executors can pass on the result of a lookup
// without testing it first.
weak_ref cover_ref(cover_record* c) {
    weak_ref r;
    if (c) r.assign(c->get_weak_link());
    return r;
}

// One part built on the stack and started or run on the same task: its outcome is the outer part's.
bool start_subpart(ai_task& t, uint8_t id, uint32_t d0) {
    // Just the first data slot is filled, which limits this helper to sub-parts that need one
    // number or none. Because the sub-part runs on the same task, its part_done or part_failed
    // settles the outer part, and the caller must not report a second time.
    ai_part p;
    p.part = id;
    p.data[0].set_u32(d0);
    return t.start_part(p);
}

} // namespace part_exec

using namespace part_exec;

// ---- timers, actions ---------------------------------------------------------------------------------

void ai_brain_unit::set_part_timer(uint32_t a, uint32_t b) {
    // An empty or inverted range keeps a: the step is taken modulo a positive width only.
    if (b > a) a += engine_random_step(part_timer_seed) % (b - a);
    // By now the step has been drawn from the half-open range: a of 500 and b of 800 wait 500 to
    // 799 ms. A brain without an owner counts from a clock of 0.
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    // The sum is made in 64 bits so that a late clock or a huge wait cannot wrap round to a time
    // already past. A clock of 4294967000 plus 1000 exceeds 32 bits, and the timer is then held at
    // 0xFFFFFFFF.
    const uint64_t at = uint64_t(now) + a;
    // The next heavy update is pulled forward to the moment the timer ends, and left alone when it
    // is due earlier. The cast loses nothing here, since a sum below a 32-bit time fits in 32
    // bits.
    if (at < heavy_update_time) heavy_update_time = uint32_t(at);
    part_timer = at > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(at);
}

// The goal's action is set to "move" together with the type, so the two cannot disagree after a
// part changed one of them. The path parts pass 1 for the slow walk, 2 for the walk and 4 for the
// run.
void ai_brain_unit::set_movement_type(uint8_t type) {
    movement.goal.action = str_shared("move");
    movement_type = type;
}

// Asking for the name that is already the target would look like no change. Writing "reset" over
// it first makes set_target_action meet a different name, which lets part_special_attack ask for
// the same action again and again.
void ai_brain_unit::request_target_action(const str_shared& name) {
    if (target_action == name) target_action = str_shared("reset");
    set_target_action(name);
}

// A query with a side effect: while the current action is "do_not_disturb", the attack action is
// set to that name too. The answer itself rests on the body's request alone.
bool ai_brain_unit::attack_action_done() {
    if (cur_action == str_shared("do_not_disturb")) action_attack = str_shared("do_not_disturb");
    // The attack's motion has played once the body's sequence is idle again: asking for the
    // action makes it current at once, so the action names alone cannot tell.
    return movement.is_idle_request();
}

// Null when no task is current, when the current one is not an ai_task, or when it is not a
// scripted one. part_set_scr and part_clear_fail_scr then change nothing instead of failing.
scripted_task* ai_brain_unit::current_scripted_task() const {
    brain_task* t = tasks.current();
    ai_task* a = t ? t->as_ai_task() : nullptr;
    return a ? a->as_scripted_task() : nullptr;
}

// Takes the first item, in list order, whose target is alive and whose time has not run out. The
// position and the index mean something only when the result is true; the index is the one item_at
// and extend take.
bool ai_brain_unit::look_target_held(vec3f& at, uint32_t& index) const {
    const ai_npc* npc = owner();
    if (!npc) return false;
    const uint32_t now = npc->ai_clock_ms();
    look_item item;
    for (uint32_t i = 0; look.synthetic.item_at(i, item); ++i) {
        if (!item.target.is_alive() || !item.is_alive(now)) continue;
        vec3f forward;
        // A target that cannot be placed ends the search here; later items are not tried in its
        // stead.
        if (!npc->ai_object_place(item.target, at, forward)) return false;
        index = i;
        return true;
    }
    return false;
}

// Called from the start and again on each run of part_face_look_target, so the yaw is worked out
// afresh and follows a moving target. True means the turn is over and has been ended. Without an
// owner there is nothing to turn, which counts as done.
bool ai_brain_unit::turn_to_look_target(const vec3f& at, uint32_t step_ms) {
    ai_npc* npc = owner();
    if (!npc) return true;
    const vec3f me = npc->ai_npc_position();
    // With x before z the yaw is 0 along +z and grows toward +x: a target one metre off along +x
    // gives pi/2. The other facing parts use the same convention, and is_turn_done compares the
    // result with the owner's yaw directly.
    face_yaw = std::atan2(at.x - me.x, at.z - me.z);
    if (ai_motor* m = movement.current_motor())
        m->set_turn(face_yaw, "ai::part_face_look_target", float(step_ms > 16 ? step_ms : 16) * 0.001f,
                    -1.0f);
    if (!is_turn_done()) return false;
    end_turn();
    return true;
}

bool ai_brain_unit::is_turn_done() const {
    if (!owner()) return true;
    return std::fabs(wrap(face_yaw - owner()->ai_yaw())) < 0.001f;
}

// ---- the short object memory ---------------------------------------------------------------------------

void ai_brain_unit::remember(const weak_ref& o) {
    // Seeing an object again refreshes its entry instead of adding a second one, so a live object
    // holds one place in the list. Both the time limit of three seconds and the position it is
    // measured from start anew.
    if (!o.is_alive()) return;
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    const vec3f at = memory.world().object_position(o);
    for (remembered_object& r : remembered_objects)
        if (r.object.cell() == o.cell()) {
            r.until = now + 3000;
            r.position = at;
            return;
        }
    // emplace_back can return null, and then the object is simply not remembered: is_remembered
    // will answer false for it, as for an object never seen.
    if (remembered_object* r = remembered_objects.emplace_back()) {
        r->position = at;
        r->object = o;
        r->until = now + 3000;
    }
}

// The search also tidies the list: dead entries met on the way are removed, though those after a
// match stay until a later call. The object asked for is forgotten, and the answer is false, once
// its time is over or it has moved too far.
bool ai_brain_unit::is_remembered(const weak_ref& o) {
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    for (uint32_t i = 0; i < remembered_objects.size();) {
        remembered_object& r = remembered_objects[i];
        const bool gone = !r.object.is_alive();
        const bool mine = !gone && r.object.cell() == o.cell();
        bool forget = gone;
        if (mine) {
            const vec3f at = memory.world().object_position(o);
            const float dx = at.x - r.position.x, dy = at.y - r.position.y, dz = at.z - r.position.z;
            // The time test uses the signed difference, so it holds across a wrap of the clock; at
            // the exact end time the entry still counts. The distance limit is 7.5 m squared: a
            // move of 6 m along x and 5 m along z gives 61 and is forgotten.
            forget = int32_t(now - r.until) > 0 || dx * dx + dy * dy + dz * dz > 56.25f;
            if (!forget) return true;
        }
        if (forget) {
            // The last entry moves into the freed place.
            remembered_objects[i] = remembered_objects[remembered_objects.size() - 1];
            remembered_objects.pop_back();
            if (mine) return false;
            // The index is not advanced, because this place now holds the entry that was last and
            // has not been looked at yet. Stepping on would skip it.
            continue;
        }
        ++i;
    }
    return false;
}

// ---- the held cover ------------------------------------------------------------------------------------

cover_record* ai_brain_unit::held_cover_record() const {
    return cover.link.get<cover_record>();
}

// A cover set this way has no known combat-cover source. nearest_cover_candidate passes over a
// candidate without one, so such a cover is not offered there.
void ai_brain_unit::set_cover(cover_record* c, float weight, uint32_t mode) {
    set_cover_with_source(c, nullptr, weight, mode);
}

// Replaces the held cover without locking the new one: callers that need the lock call
// lock_held_cover afterwards. A null cover is allowed and leaves the brain holding none.
void ai_brain_unit::set_cover_with_source(cover_record* c, const combat_cover* source, float weight,
                                          uint32_t mode) {
    cover_source = source;
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    // The lock on the previous cover goes before the link is bound anew, and it goes with no reuse
    // delay. A caller that wants the old cover to rest for a while must call release_cover first,
    // as take_cover and switch_cover do.
    held_cover.unlock(0, now);
    cover_link_bind(cover, c);
    cover_weight = weight;
    held_cover_mode = mode;
    cover_held = c != nullptr;
    // The mark of an invalid cover belonged to the previous one, so it must not outlive the
    // change. Conditions are stored 32 to a word: id 37 would be word 1 (37 >> 5), bit 5 (37 &
    // 31).
    constexpr uint32_t bit = ai_precond_ids::precond_cover_is_invalid;
    preconds[bit >> 5] &= ~(1u << (bit & 31));
}

// With no cover held it returns false and touches nothing, so it may be called without asking
// first. Otherwise the lock, the link and the fields that describe the cover are cleared together,
// which keeps a later weight or mode from being read against a cover that is gone.
bool ai_brain_unit::release_cover(uint32_t reuse_delay) {
    if (!held_cover_record()) return false;
    const uint32_t now = owner() ? owner()->ai_clock_ms() : 0;
    // The lock keeps its delay in 16 bits, so a longer one is held at the maximum: 70000 becomes
    // 65535. A plain cast would have cut it to 4464.
    held_cover.unlock(uint16_t(reuse_delay > 0xFFFF ? 0xFFFF : reuse_delay), now);
    cover.reset();
    cover_source = nullptr;
    cover_weight = -FLT_MAX;
    held_cover_mode = 0;
    cover_held = false;
    constexpr uint32_t bit = ai_precond_ids::precond_cover_is_invalid;
    preconds[bit >> 5] &= ~(1u << (bit & 31));
    return true;
}

// An existing lock answers true at once and keeps the terms it was taken with; the delay passed in
// is then not used. False means there is no cover, no owner, or that someone else has a claim on
// the cover.
bool ai_brain_unit::lock_held_cover(uint32_t reuse_delay) {
    if (held_cover.holds()) return true;
    cover_record* c = held_cover_record();
    if (!c || !owner()) return false;
    const weak_ref self = owner()->ai_self();
    const uint32_t now = owner()->ai_clock_ms();
    const bool mine = c->owner.is_alive() && c->owner.cell() == self.cell();
    // A cover recorded as this NPC's own may be locked again whatever its rest time says.
    // Otherwise it must have no living owner and its rest must be over; a dead owner does not
    // block it, and the moment next_lock itself already counts as free.
    if (!mine && (c->owner.is_alive() || int32_t(now - c->next_lock) < 0)) return false;
    return held_cover.lock(c, self, uint16_t(reuse_delay > 0xFFFF ? 0xFFFF : reuse_delay), true, now);
}

// True means the brain holds a cover afterwards, not that the cover is locked, as the outcome of
// the lock attempt is not passed on. A null argument keeps the cover already held. The failure
// callback is queued only when the brain ends up with none.
bool ai_brain_unit::take_cover(cover_record* c, float weight, const delegate* on_fail, uint32_t reuse_delay,
                               uint32_t mode, bool lock) {
    cover_record* held = held_cover_record();
    // Asking for the cover already held in the same mode changes nothing: the weight stays as it
    // was and no lock is attempted, even when one was asked for.
    if (c && c == held && mode == held_cover_mode) return true;
    if (c) {
        // The held cover can be the wanted one here if the mode differs. It is then let go without
        // a delay, since a rest time would stop this same NPC from locking it again a moment
        // later.
        if (held) release_cover(held == c ? 0u : reuse_delay);
        set_cover(c, weight, mode);
    }
    if (!held_cover_record()) {
        if (on_fail && !on_fail->empty()) callbacks.push_back(*on_fail);
        return false;
    }
    if (lock) lock_held_cover(0);
    return true;
}

// Unlike take_cover it accepts null as a real choice: the old cover is released with its delay and
// nothing takes its place. The new cover comes in unlocked and with the lowest possible weight.
void ai_brain_unit::switch_cover(cover_record* c, uint32_t reuse_delay, uint32_t mode) {
    if (held_cover_record()) release_cover(reuse_delay);
    set_cover(c, -FLT_MAX, mode);
}

// Unpacks a part's slots into a search: slot 0 holds radius, parameter and kind, slot 1 the name
// of a strategy, slot 2 a link kind or a callback for failure, slot 3 a packed direction or the
// switch for the NPC test. by_other is true only when a cover was found but its lock was lost.
bool ai_brain_unit::find_cover_for_part(const ai_part& p, bool& by_other) {
    by_other = false;
    ai_npc* npc = owner();
    if (!npc) return false;
    int32_t radius = 0, parameter = 0;
    uint8_t kind = 0xFF;
    part_data_unpack3(int_of(p.data[0]), radius, parameter, kind);
    // A strategy of the part's own, by name (scripts in files cannot hold a live one), else the brain's.
    std::unique_ptr<cover_strategy> own;
    // The raw pointer may refer to the strategy in own, so own has to live until the search is
    // over. A name for which no strategy can be made falls through to the brain's, as a missing
    // name does.
    const cover_strategy* strategy = nullptr;
    if (const str_shared* n = name_of(p.data[1])) {
        own = make_cover_strategy(n->c_str());
        strategy = own.get();
    }
    if (!strategy) strategy = script_cover_strategy();
    delegate on_none;
    uint8_t link_kind = 0xFF;
    if (is_int(p.data[2]))
        link_kind = uint8_t(int_of(p.data[2]));
    else if (p.data[2].type == vs_value::type_words)
        on_none = p.data[2].as_delegate();
    bool cover_test = true, has_direction = false;
    float dir[3] = {0.0f, 0.0f, 0.0f};
    if (is_int(p.data[3])) {
        has_direction = true;
        part_data_unpack_floats(int_of(p.data[3]), dir[0], dir[1], dir[2]);
    } else if (p.data[3].type == vs_value::type_bool) {
        cover_test = p.data[3].as_bool();
    }
    if (ai_map_object* m = npc->ai_map()) m->update_position(npc->ai_npc_position(), 0.0f, 1.0f, true, false);
    if (!strategy) return false;
    // The two locking parts search for free covers and must lock what they find; part_find_cover
    // takes its cover without either. The variant for the return also skips the test for
    // reachability.
    const bool must_lock = p.part == P::part_find_lock_cover || p.part == P::part_find_lock_cover_return;
    cover_find_args a;
    a.radius = float(radius);
    a.parameter = uint32_t(parameter);
    a.kind = kind;
    a.link_kind = link_kind;
    a.cover_test = cover_test;
    a.must_be_free = must_lock;
    a.skip_reachability = p.part == P::part_find_lock_cover_return;
    a.shape_check = true;
    a.strategy = strategy;
    a.direction = has_direction ? dir : nullptr;
    // The callback lives on this stack, which is enough: find_and_lock_cover copies it into the
    // queue before it returns.
    a.on_fail = on_none.empty() ? nullptr : &on_none;
    cover_lock found;
    bool ok = find_and_lock_cover(found, a);
    // The search's own lock is gone by now, so taking the lasting one can still fail. The cover is
    // then given back without a delay, and by_other lets the part report that someone has it
    // instead of that none was found.
    if (ok && must_lock && !lock_held_cover(0)) {
        release_cover(0);
        by_other = true;
        ok = false;
    }
    found.unlock(found.reuse_delay(), npc->ai_clock_ms());
    return ok;
}

bool ai_brain_unit::find_and_lock_cover(cover_lock& found, const cover_find_args& a) {
    ai_npc* npc = owner();
    ai_map_object* map = npc ? npc->ai_map() : nullptr;
    cover_manager* covers =
        map && map->graph() ? const_cast<cover_manager*>(map->graph()->covers()) : nullptr;
    if (!covers || !a.strategy) return false;
    // Brains search on several workers: each search scores with a copy of its own.
    std::unique_ptr<cover_strategy> search = a.strategy->clone();
    // The context goes into the clone, not into the strategy passed in, so searches on other
    // workers do not overwrite each other's NPC, enemy and radius. The direction follows it, and
    // is left out when the part gave none.
    search->set_context_from(npc, npc->ai_enemy(), 0.0f, a.radius, a.parameter);
    if (a.direction) search->set_parameters(a.direction[0], a.direction[1], a.direction[2]);
    cover_search_filter f;
    f.kind = a.kind;
    f.link_kind = a.link_kind;
    f.flags = uint8_t((a.shape_check ? cover_search_filter::need_shape : 0) |
                      (a.must_be_free ? cover_search_filter::need_free : 0) |
                      (a.cover_test ? cover_search_filter::npc_test : 0) |
                      (a.skip_reachability ? cover_search_filter::skip_reachability : 0));
    covers->lock_best_cover(found, npc->ai_self(), npc, npc->ai_npc_position(), search->callback(), f);
    if (cover_record* c = found.cover()) {
        // The old cover is released only after the search has found another, so an unsuccessful
        // search costs the brain nothing. The new cover is bound without a lasting lock; callers
        // take that themselves.
        if (held_cover_record()) release_cover(a.reuse_delay);
        // The search's own hold goes first: let go after the held lock took the cover, it would
        // free the cover for others under that lock.
        found.unlock(0, npc->ai_clock_ms());
        set_cover(c, -FLT_MAX, a.mode);
    }
    // The question is whether a cover is held now, not whether this search found one. A brain that
    // came in with a cover and found nothing better still gets true, and its failure callback is
    // not queued.
    if (held_cover_record()) return true;
    if (a.on_fail && !a.on_fail->empty()) {
        if (delegate* slot = callbacks.emplace_back()) *slot = *a.on_fail;
    }
    return false;
}

// Keeps the nearest candidate seen so far. A dead link or one without a source is passed over, and
// at equal distance the earlier candidate stays, so the order of the calls settles ties.
void ai_brain_unit::cover_candidate::consider(const weak_ref& link, const combat_cover* from,
                                              const vec3f& point) {
    const cover_record* c = link.get<cover_record>();
    if (!c || !link.is_alive() || !from) return;
    const vec3f d = c->position - point;
    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
    if (d2 >= best) return;
    best = d2;
    cover = link;
    source = from;
}

// Goes from the cheap candidates to the dear one: the link passed in, the brain's held cover, the
// cover of its task and one of its own; the cover manager is asked only if none of these lies
// within the radius. Link and source are changed as a pair.
void ai_brain_unit::nearest_cover_candidate(ai_brain_unit* brain, const cover_manager& covers,
                                            const vec3f& point, weak_ref& link, const combat_cover*& source,
                                            float radius, vec3f& last_search_point) {
    cover_candidate best;
    best.consider(link, source, point);
    ai_npc* npc = brain ? brain->owner() : nullptr;
    // The brain's cover fields belong to whoever updates its owner, so they are read under the
    // owner's lock when there is one. The flag filled by the attempt goes back to the release
    // call, and a failed attempt leaves the block without releasing anything.
    std::atomic<uint32_t>* word = npc ? npc->ai_owner_lock_of(npc->ai_self()) : nullptr;
    bool taken = false;
    // A brain its owner's thread is updating now is skipped rather than waited for.
    if (brain && (!word || owner_lock_try(*word, taken))) {
        best.consider(brain->cover.link, brain->cover_source, point);
        weak_ref c;
        const combat_cover* s = nullptr;
        if (brain->task_cover_candidate(c, s)) best.consider(c, s, point);
        c = weak_ref();
        s = nullptr;
        if (brain->own_cover_candidate(c, s)) best.consider(c, s, point);
        if (word) owner_lock_release(*word, taken);
    }
    if (best.source) {
        link = best.cover;
        source = best.source;
    }
    // A candidate within the radius is good enough and the search is spared. The distance is
    // squared, so the radius is squared too: for 5 m it must be below 25.
    if (best.best < radius * radius) return;
    // A new search is made only after the point has moved at least 2 m since the last one: 1.5 m
    // gives 2.25, below 4, and the best candidate so far stands. This keeps repeated calls near
    // one spot from searching each time.
    const vec3f moved = point - last_search_point;
    // Not finite (no search yet) compares false and searches.
    if (moved.x * moved.x + moved.y * moved.y + moved.z * moved.z < 4.0f) return;
    last_search_point = point;
    covers.find_combat_cover_near(point, radius, radius, link, source);
}

// ---- the start executor ----------------------------------------------------------------------------------

bool ai_brain_unit::path_target_position(vec3f& out) const {
    // A path needs two points to have a course at all. A goal tied to a living enemy or target is
    // read from its present place, as the path may have been built for an earlier one; a dead one
    // falls back to the path's end.
    const waypoint_path& w = movement.goal.waypoints;
    if (w.size() < 2) return false;
    if (movement.goal.type == move_request::enemy && enemy.is_alive()) {
        // This is the brain's own record of where the enemy is, while a target below is read from
        // the world. The turn before a path thus faces the place the brain believes in.
        out = enemy_pos;
        return true;
    }
    if (movement.goal.type == move_request::target) {
        const weak_ref* t = movement.goal.target[0].entity();
        if (t && t->is_alive()) {
            out = memory.world().object_position(*t);
            return true;
        }
    }
    // Element 0 is the path's final point.
    out = vec3f{w[0].pos.x, w[0].pos.y, w[0].pos.z};
    return true;
}

bool ai_brain_unit::log_scripts() {
    return g_log_scripts != 0;
}

// Two answers are kept apart: known says whether this executor handles the part at all, settled
// whether the part ended within this call. An unknown part goes to the base brain; for a known one
// the caller gets settled.
bool ai_brain_unit::part_start(ai_task& t, const ai_part& p) {
    bool settled = false;
    const bool known = start_known_part(t, p, settled);
    if (!known) return base_brain_unit::part_start(t, p);
    if (g_log_scripts && owner()) {
        log_printf("* [ai] script: %s %s starts", owner()->ai_npc_name(), part_text(p.part));
        // The outcome is read from the task after the start, not from settled, so a part that
        // ended through a sub-part is logged with its real result and failure text.
        if (t.status() == ai_task::done)
            log_printf("* [ai] script: %s %s completes", owner()->ai_npc_name(), part_text(p.part));
        else if (t.status() == ai_task::failed)
            log_printf("* [ai] script: %s %s fails: %s", owner()->ai_npc_name(), part_text(p.part),
                       t.last_failure());
    }
    return settled;
}

// Works as part_start does but for a part that is already current, so it logs an end and no start.
// A part without a case in run_known_part is left to the base brain, even if start_known_part knew
// it.
bool ai_brain_unit::part_run(ai_task& t, const ai_part& p) {
    bool settled = false;
    const bool known = run_known_part(t, p, settled);
    if (!known) return base_brain_unit::part_run(t, p);
    if (g_log_scripts && owner()) {
        if (t.status() == ai_task::done)
            log_printf("* [ai] script: %s %s completes", owner()->ai_npc_name(), part_text(p.part));
        else if (t.status() == ai_task::failed)
            log_printf("* [ai] script: %s %s fails: %s", owner()->ai_npc_name(), part_text(p.part),
                       t.last_failure());
    }
    return settled;
}

// The result tells whether the part is known here; how it went is in settled. The three small
// helpers below return true so that a case can end in one statement: complete and fail report to
// the task and settle the part, running leaves it current for run_known_part.
bool ai_brain_unit::start_known_part(ai_task& t, const ai_part& p, bool& settled) {
    ai_npc* npc = owner();
    const uint32_t now = npc ? npc->ai_clock_ms() : 0;
    auto complete = [&] {
        t.part_done(&t, false);
        settled = true;
        return true;
    };
    auto fail = [&](const char* why) {
        t.part_failed(&t, why);
        settled = true;
        return true;
    };
    auto running = [&] { return true; };
    const vs_value* d = p.data;
    // Two whole distances packed as 1000 A + B.
    const float dist_a = std::trunc(float(int_of(d[0])) * 0.001f);
    // With 5010 in the slot, A is 5 and B is 10. B is what remains after the thousands, so it
    // stays below 1000; the wander, hold-aloof and fallback parts read their two distances from
    // here.
    const float dist_b = std::trunc(float(int_of(d[0])) - 1000.0f * dist_a);
    switch (p.part) {
    // ---- the common brain's own ------------------------------------------------------------------
    case P::part_announce_attack:
        // Heard or not (a set without the call), the attack goes on.
        say("attack");
        return complete();
    case P::part_play_sound:
        if (const str_shared* n = name_of(d[0]); n && !n->is_null() && !n->empty()) say(n->c_str());
        return complete();
    case P::part_face_reasonable:
        return complete();
    case P::part_get_path_to_enemy_lkp_los:
    case P::part_get_path_to_enemy_los:
        return fail("part_get_path_to_enemy(_los, _lkp_los) failed: cannot find shoot position");
    case P::part_aim_state:
        if (const uint32_t id = int_of(d[0]))
            set_aim_state(id & 0xFFu);
        else
            clear_aim_state();
        return complete();
    case P::part_face_enemy: {
        // Without an enemy the part completes instead of failing, so a script that faces the enemy
        // between two other parts goes on when that enemy is lost.
        if (!enemy.is_alive() || !npc) return complete();
        const vec3f at = enemy_position();
        if (in_attack_cone(at)) {
            end_turn();
            return complete();
        }
        const vec3f me = npc->ai_npc_position();
        // The start merely notes the yaw. The motor is told to turn in run_known_part, which works
        // the yaw out again from the enemy's place at that time.
        face_yaw = std::atan2(at.x - me.x, at.z - me.z);
        return running();
    }
    case P::part_store_enemy_position_in_saveposition:
        if (!enemy.is_alive()) return fail("no enemy!");
        save_position = enemy_pos;
        // A cell of -1 marks that the place has no known cell on the map.
        // part_get_path_to_saveposition hands both fields on together, so they must be stored
        // together.
        save_node = enemy_node_valid ? enemy_node : map_position{0, 0, -1};
        return complete();
    case P::part_get_path_to_saveposition: {
        move_request r;
        r.type = move_request::point;
        r.position = vec4f{save_position.x, save_position.y, save_position.z, 0.0f};
        r.node = save_node;
        return movement.set_goal(r, 0) ? complete() : running();
    }
    case P::part_weapon_fire:
    case P::part_weapon_idle:
        fire_weapon(p.part == P::part_weapon_fire, 0, 0, 0, 0, 0);
        return complete();
    case P::part_weapon_reload: {
        if (!recharge_weapon()) return fail("active item is empty OR object does not support force recharge");
        // Once the reload has been accepted both ammo conditions are cleared by hand, so a script
        // that watches them does not react to a shortage that is already being dealt with.
        preconds[ai_precond_ids::precond_low_ammo >> 5] &= ~(1u << (ai_precond_ids::precond_low_ammo & 31));
        preconds[ai_precond_ids::precond_no_ammo >> 5] &= ~(1u << (ai_precond_ids::precond_no_ammo & 31));
        return complete();
    }
    case P::part_sound_wake:
        say(wake_event());
        return complete();
    case P::part_face_none:
        // 0 holds the look still; anything else gives it back to its own choice.
        look.flags = uint8_t(int_of(d[0]) == 0 ? look.flags | 1u : look.flags & ~1u);
        look.reason = "ai::part_face_none";
        return complete();
    case P::part_face_look_target: {
        vec3f at;
        uint32_t index = 0;
        if (!look_target_held(at, index)) return complete();
        look_item item;
        look.synthetic.item_at(index, item);
        // No test for a null owner is needed: look_target_held has already answered false for a
        // brain without one.
        const vec3f me = npc->ai_npc_position();
        const float off = std::fabs(wrap(std::atan2(at.x - me.x, at.z - me.z) - npc->ai_yaw()));
        // Facing it within an eighth of a turn while the interest lasts: nothing to do.
        if (off < 0.785398f && int32_t(now - item.end_time) < 0) return complete();
        look.synthetic.extend(index, now);
        return turn_to_look_target(at, 16) ? complete() : running();
    }
    case P::part_get_path_to_random_node: {
        if (!npc) return fail("part_get_path_to_random_node failed - no reachable node");
        const vec3f me = npc->ai_npc_position(), f = npc->ai_facing();
        map_position mine{0, 0, -1};
        if (ai_map_object* m = npc->ai_map()) mine = m->current_map_position();
        // Any way round the NPC, from half the radius out to it: nearer places end within the
        // arrival tolerance, a walk not worth the part. Each sector search draws twice only, and by
        // a wall many draws end short: a few more keep the part from failing there.
        const float radius = float(int_of(d[0])) * 0.001f;
        // A value of 8000 means a radius of 8 m, so the place is sought between 4 and 8 m away.
        // The angle passed is a full circle, which makes the facing irrelevant to the choice. The
        // first draw that succeeds ends the loop.
        bool ok = false;
        for (int i = 0; i < 4 && !ok; ++i)
            ok = movement.move_in_sector(vec4f{me.x, me.y, me.z, 0.0f}, mine, 0.5f * radius, radius,
                                         vec4f{f.x, f.y, f.z, 0.0f}, 6.2831853f, weak_ref(), false);
        if (ok && g_log_scripts) {
            const vec4f& to = movement.goal.position;
            log_printf("* [ai] script: %s heads for a random place %.1f m off", npc->ai_npc_name(),
                       double(std::sqrt(horizontal_distance_sq(vec3f{to.x, to.y, to.z}, me))));
        }
        return ok ? complete() : fail("part_get_path_to_random_node failed - no reachable node");
    }
    case P::part_set_tolerance_distance:
        movement.goal.tolerance = float(int_of(d[0])) * 0.001f;
        return complete();
    case P::part_set_route_search_time:
        movement.rebuild_max = int_of(d[0]);
        return complete();
    case P::part_wander: {
        weak_ref near;
        // The enemy matters to the walk only when it is near enough: with B at 10 m its remembered
        // place must be closer than 40 m. From B of 50 m upward the margin is gone and the enemy
        // is not named at all.
        if (enemy.is_alive() && 50.0f - dist_b > 0.0f && npc) {
            const vec3f me = npc->ai_npc_position();
            const float dx = me.x - enemy_pos.x, dy = me.y - enemy_pos.y, dz = me.z - enemy_pos.z;
            if (dx * dx + dy * dy + dz * dz < (50.0f - dist_b) * (50.0f - dist_b)) near = enemy;
        }
        return movement.move_within(near, dist_a, dist_b) ? complete() : fail("cannot set wander goal");
    }
    case P::part_move_away_path: {
        // Out of the player's way: A to B metres off it, the body keeping its facing.
        const weak_ref player = memory.world().level_player();
        if (!npc || !player.is_alive() || !memory.world().object_alive(player))
            return fail("cannot set move away goal");
        const vec3f at = memory.world().object_position(player);
        const vec4f from{at.x, at.y, at.z, 0.0f};
        const map_position node = object_map_position(player, at);
        // The angle is a sixth of pi, 30 degrees. The player's place serves both as the point to
        // get away from and as the last argument, and the player goes along as the object
        // concerned.
        if (!movement.move_away(from, node, dist_a, dist_b, 0.523599f, player, from))
            return fail("cannot set move away goal");
        const vec3f f = npc->ai_facing();
        movement.goal.final_direction = vec4f{f.x, f.y, f.z, 0.0f};
        return complete();
    }
    case P::part_hold_aloof:
    case P::part_fallback: {
        float lo = dist_a, hi = dist_b;
        // A second distance of zero means that none was given. Holding aloof then uses the brain's
        // own limits, while falling back has no such default and fails.
        if (std::fabs(hi) < 1e-7f) {
            if (p.part == P::part_fallback) return fail("max dist is 0");
            lo = min_aloof_dist();
            hi = max_aloof_dist();
        }
        if (!enemy.is_alive() || !npc) return fail("cannot set hold aloof goal");
        const vec4f from{enemy_pos.x, enemy_pos.y, enemy_pos.z, 0.0f};
        const map_position node = enemy_node_valid ? enemy_node : map_position{0, 0, -1};
        bool ok = false;
        // The two parts measure from different places: holding aloof keeps A to B metres from the
        // enemy, falling back goes A to B metres from where the NPC stands. The fallback sector is
        // a half circle whose middle points straight away from the enemy.
        if (p.part == P::part_hold_aloof) {
            ok = movement.move_away(from, node, lo, hi, 0.523599f, enemy, from);
        } else {
            const vec3f me = npc->ai_npc_position();
            const vec4f here{me.x, me.y, me.z, 0.0f};
            const vec4f away{me.x - enemy_pos.x, me.y - enemy_pos.y, me.z - enemy_pos.z, 0.0f};
            map_position mine{0, 0, -1};
            if (ai_map_object* m = npc->ai_map()) mine = m->current_map_position();
            ok = movement.move_in_sector(here, mine, lo, hi, away, 3.14159265f, enemy, false);
        }
        return ok ? complete() : fail("cannot set hold aloof goal");
    }
    case P::part_melee_attack: {
        if (!enemy.is_alive() || !memory.world().object_alive(enemy)) return complete();
        constexpr uint32_t can = ai_precond_ids::precond_can_melee_attack;
        // The strike needs its condition bit and a body that is not in a jump. When it is refused
        // here or by the lock test below, the part completes, so the script goes on without a blow
        // instead of failing.
        bool allowed = ((preconds[can >> 5] >> (can & 31)) & 1u) && !is_busy_jumping();
        // Another NPC already strikes this enemy in melee.
        const weak_ref holder = memory.world().melee_lock_holder(enemy);
        // The melee lock belongs to the enemy, not to the striker, so one NPC at a time strikes
        // it. A lock this NPC holds itself is told apart by its cell and does not stop the next
        // blow.
        if (holder.is_alive() && npc && holder.cell() != npc->ai_self().cell()) allowed = false;
        if (!allowed) return complete();
        // What is left of an earlier melee attack is stopped before the new one starts, so the
        // record that running_attack returns during the run is that of this blow.
        stop_melee_attacks(true);
        start_melee_attacks();
        set_attack_action(str_shared("melee_attack"));
        return running();
    }

    // ---- waiting -------------------------------------------------------------------------------
    case P::part_wait:
    case P::part_wait_face_enemy: {
        const uint32_t a = int_of(d[0]);
        // The second number counts only as an upper bound above the first: 500 and 800 pass on as
        // a range, while 500 and 300 become a plain wait of 500 with 0 for the bound.
        set_wait_timer(a, is_int(d[1]) && int_of(d[1]) > a ? int_of(d[1]) : 0);
        return running();
    }
    case P::part_wait_face_enemy_random:
    case P::part_wait_random:
        set_wait_timer(int_of(d[0]) ? engine_random_range(0, int_of(d[0])) : 0, 0);
        return running();
    // These parts have nothing to set up. What ends them is tested in run_known_part, and for
    // part_wait_indefinite nothing there does: another decision has to take the script off it.
    case P::part_wait_pvs:
    case P::part_wait_for_action_start:
    case P::part_wait_for_action_finish:
    case P::part_wait_indefinite:
    case P::part_wait_for_turning:
        return running();
    case P::part_store_threat_reactorigin_in_saveposition:
    case P::part_face_ideal:
    case P::part_face_path:
    case P::part_face_cover:
    case P::part_face_saveposition:
    case P::part_scary_end:
    case P::part_scary_lookup_end:
    case P::part_scary_danger_end:
    case P::part_set_cover_route_mode:
        return complete();

    // ---- targets and paths ------------------------------------------------------------------------
    case P::part_set_target: {
        const weak_ref* e = live_entity(d[0]);
        if (!e) return fail("param is not entity or empty");
        if (target.cell() != e->cell()) set_target(*e);
        return complete();
    }
    case P::part_move_to_target_range:
    case P::part_move_to_goal_range: {
        // Both parts share one body and differ in whom they follow: the goal variant prefers the
        // object named in the current goal while it lives, and otherwise uses the brain's target
        // like the other. move_to_range_run makes the same choice on each run, so the two must
        // stay alike.
        movement.goal.action = str_shared("move");
        const weak_ref* goal_object = movement.goal.target[0].entity();
        weak_ref object = p.part == P::part_move_to_goal_range && goal_object && goal_object->is_alive()
                              ? *goal_object
                              : target;
        if (!object.is_alive() || !npc) return fail("ai::part_move_to_*_range: no target");
        const vec3f at = memory.world().object_position(object), me = npc->ai_npc_position();
        const float dx = at.x - me.x, dy = at.y - me.y, dz = at.z - me.z;
        // The limit is half a metre squared, height included: at 0.4 m the sum is 0.16 and the
        // part is over before a path is looked at.
        if (dx * dx + dy * dy + dz * dz < 0.25f) return complete();
        // A goal must already exist for the part to wait on; an earlier part of the script sets
        // it. With no goal the leftover path is cleared and the part completes. The range is given
        // in thousandths of a metre.
        if (movement.goal.type != 0) {
            movement.goal.neighborhood = float(int_of(d[0])) / 1000.0f;
            return running();
        }
        movement.clear_path(false, false);
        return complete();
    }
    case P::part_get_path_to_enemy:
    case P::part_get_path_to_enemy_lkp: {
        const bool lkp = p.part == P::part_get_path_to_enemy_lkp;
        if (!enemy.is_alive())
            return fail(lkp ? "part_get_path_to_enemy_lkp: no enemy - no route"
                            : "part_get_path_to_enemy: no enemy");
        constexpr uint32_t bit = ai_precond_ids::precond_enemy_unreachable;
        // An enemy already marked unreachable is refused before a path is built, which spares a
        // search whose answer is known.
        if ((preconds[bit >> 5] >> (bit & 31)) & 1u)
            return fail(lkp ? "part_get_path_to_enemy_lkp: enemy is unreachable"
                            : "part_get_path_to_enemy: enemy is unreachable");
        move_request r;
        bool ok = false;
        // The two parts make different goals. The last known place is a fixed point that does not
        // move with the enemy, while the plain one names the enemy itself with a neighborhood of
        // one metre.
        if (lkp) {
            r.type = move_request::point;
            r.position = vec4f{enemy_pos.x, enemy_pos.y, enemy_pos.z, 0.0f};
            r.node = enemy_node_valid ? enemy_node : map_position{0, 0, -1};
            ok = movement.set_goal(r, ai_animation::forget_targets);
        } else {
            // The goal follows the enemy as it moves: the request names it.
            r.type = move_request::enemy;
            r.target0 = enemy;
            r.neighborhood = 1.0f;
            ok = movement.set_goal(r, ai_animation::compute_enemy_node);
        }
        if (ok) return complete();
        if (!lkp) log_printf("~create path to enemy failed!!");
        return fail(lkp ? "part_get_path_to_enemy_lkp: unreachable"
                        : "part_get_path_to_enemy: no route to enemy");
    }
    case P::part_get_chase_path_to_enemy: {
        if (!enemy.is_alive()) return fail("part_get_chase_path_to_enemy: no enemy - no route");
        const vec3f at = memory.world().object_position(enemy);
        // Compares where the enemy really is with where the brain remembers it. With 2000 in the
        // slot the limit is 2 m: an enemy 3 m from its remembered place gives 9 against 4, so the
        // path leads to the remembered place. Below the limit it follows the enemy.
        const float dx = at.x - enemy_pos.x, dy = at.y - enemy_pos.y, dz = at.z - enemy_pos.z;
        const float r = float(int_of(d[0])) / 1000.0f;
        const uint8_t sub =
            dx * dx + dy * dy + dz * dz >= r * r ? P::part_get_path_to_enemy_lkp : P::part_get_path_to_enemy;
        if (start_subpart(t, sub, 0)) {
            settled = true;
            return running();
        }
        return fail("part_get_chase_path_to_enemy: no route");
    }
    case P::part_get_path_to_target: {
        if (!target.is_alive()) return fail("target is empty");
        move_request r;
        r.type = move_request::target;
        r.target0 = target;
        if (!movement.set_goal(r, ai_animation::search_bit3)) return running();
        return complete();
    }
    case P::part_store_lastposition:
        // The path parts that run for a number of metres measure from this place. A script must
        // therefore store it before one of them starts, or the distance counts from an older spot.
        if (npc) {
            last_position = npc->ai_npc_position();
            if (ai_map_object* m = npc->ai_map()) last_node = m->current_map_position();
        }
        return complete();
    case P::part_clear_lastposition:
        last_position = vec3f{0.0f, 0.0f, 0.0f};
        // The cell is marked unknown along with the cleared position, so a later path does not
        // pair the new position with the old cell.
        last_node.cell = -1;
        return complete();
    case P::part_get_path_to_lastposition: {
        move_request r;
        r.type = move_request::point;
        r.position = vec4f{last_position.x, last_position.y, last_position.z, 0.0f};
        r.node = last_node;
        r.tolerance = 3.0f;
        return movement.set_goal(r, 0) ? complete() : fail("cannot build path to last_position");
    }
    case P::part_get_path_to_threat: {
        if (!threat_valid || !threat.level_time) return fail("no threat");
        move_request r;
        r.type = move_request::point;
        r.position = vec4f{threat.real.x, threat.real.y, threat.real.z, 0.0f};
        r.tolerance = is_float(d[0]) ? d[0].as_fp32() : -1.0f;
        movement.set_goal(r, 0);
        // The part stays current until the next run, where run_known_part completes it.
        // part_move_to_threat_checked depends on this: it starts this part as a sub-part to move
        // the goal and keeps on waiting itself, since nothing has been settled.
        return running();
    }
    case P::part_run_path:
    case P::part_walk_path:
    case P::part_move_path: {
        const uint8_t type = p.part == P::part_run_path    ? 4
                             : p.part == P::part_walk_path ? 2
                                                           : uint8_t(int_of(d[0]));
        // The flag is cleared first because a turn started by an earlier path part may have left
        // it set. It is raised again below only if the body turns now.
        movement.turn_motion = false;
        if (turn_before_path() && !is_busy_jumping()) {
            const size_t points = movement.goal.waypoints.size();
            if (points == 0) return fail("no route");
            if (points == 1) return fail("too short route");
            vec3f at;
            if (!path_target_position(at)) return fail("no valid target");
            const vec3f me = npc ? npc->ai_npc_position() : at;
            const float vx = at.x - me.x, vy = at.y - me.y, vz = at.z - me.z;
            // Closer than about 3 cm the direction to the target has no meaning, so the turn is
            // left out. Without an owner the two points are equal and the same test would skip it.
            if (npc && vx * vx + vy * vy + vz * vz >= 0.001f) {
                start_turn(wrap_angle(std::atan2(vx, vz) - npc->ai_yaw()));
                // start_turn shows through this flag whether the body is turning. If it is, the
                // part waits and run_known_part sets off afterwards; if not, control falls through
                // and the walk starts at once.
                if (mem_flags & mem_turning) {
                    movement.turn_motion = true;
                    set_movement_type(type);
                    return running();
                }
            }
        }
        set_movement_type(type);
        return complete();
    }
    // The parts measured in metres begin moving here and end in run_known_part, which reads the
    // distance from the second slot. The first slot gives the movement type for the variant that
    // has a free choice.
    case P::part_run_path_for_meters:
        set_movement_type(4);
        return running();
    case P::part_walk_path_for_meters:
        set_movement_type(2);
        return running();
    case P::part_walk_path_slowly:
        set_movement_type(1);
        return complete();
    case P::part_move_path_for_meters:
        set_movement_type(uint8_t(int_of(d[0])));
        return running();
    case P::part_walk_path_within_dist:
    case P::part_run_path_within_dist:
    case P::part_move_path_within_dist:
        // The neighborhood lets the movement end before the goal itself. The run of these parts
        // holds no distance test of its own and just waits for the movement to finish.
        movement.goal.neighborhood = is_float(d[1]) ? d[1].as_fp32() : 0.0f;
        set_movement_type(p.part == P::part_walk_path_within_dist  ? 2
                          : p.part == P::part_run_path_within_dist ? 4
                                                                   : uint8_t(int_of(d[0])));
        return running();
    case P::part_wait_for_movement:
    case P::part_move_to_threat_checked:
        if (movement.goal.type != 0) {
            // A goal without waypoints has no path to follow yet, so the body is asked to idle
            // meanwhile instead of playing on with its last action.
            if (movement.goal.waypoints.empty()) set_target_action(str_shared("idle"));
            return running();
        }
        movement.clear_path(false, false);
        return complete();
    case P::part_stop_moving: {
        // Mode 1 brings the body to a stop, mode 2 skips the waiting and clears the path at once,
        // and other values clear a path that still has a goal and then wait. In mode 2 on leaving
        // a script, both tests below fail, the waypoints are cleared, the turn ends and the part
        // completes.
        const uint32_t mode = int_of(d[0]);
        // Parts that run on entering or leaving a script skip this gentle stop and are dealt with
        // by the mode tests that follow.
        if (follows_path() && !p.on_enter && !p.on_exit) {
            movement.stop(false);
            return running();
        }
        if (mode != 2 && movement.goal.type != 0 && !movement.goal.waypoints.empty()) {
            if (mode == 1)
                movement.stop(false);
            else
                movement.clear_path(false, false);
            return running();
        }
        if (mode == 1 && movement.stopping_path()) return running();
        if (!movement.goal.waypoints.empty()) {
            movement.clear_path(false, false);
            end_turn();
        }
        return complete();
    }
    case P::part_face_target:
    case P::part_face_lastposition: {
        vec3f at = last_position;
        if (p.part == P::part_face_target) {
            if (!target.is_alive()) return fail("ai::part_face_target: no target");
            at = memory.world().object_position(target);
        }
        if (npc) {
            const vec3f me = npc->ai_npc_position();
            // The yaw is stored although the motor gets the point itself: the run of these parts
            // asks is_turn_done, which compares the owner's yaw with this field.
            face_yaw = std::atan2(at.x - me.x, at.z - me.z);
        }
        if (ai_motor* m = movement.current_motor())
            m->face_point(
                vec4f{at.x, at.y, at.z, 1.0f},
                p.part == P::part_face_target ? "ai::part_face_target" : "ai::part_face_lastposition", 0.0f);
        return running();
    }

    // ---- covers ----------------------------------------------------------------------------------------
    case P::part_get_path_to_cover: {
        cover_record* c = held_cover_record();
        if (!c) return fail("empty cover");
        move_request r;
        r.type = move_request::point;
        r.position = vec4f{c->position.x, c->position.y, c->position.z, 0.0f};
        r.node = cover_node(*c);
        r.target0 = cover.link;
        // A cover, not an entity: nothing asks it for an entity's place or velocity.
        r.target0_kind = vs_value::type_entity_other;
        if (!movement.set_goal(r, ai_animation::search_bit4)) return fail("cannot build path");
        // A zero in the slot lets the NPC end its path facing the way the cover faces; another
        // value leaves the final direction as the goal has it. A cover without a direction
        // (0xFFFF) has nothing to give.
        if (int_of(d[0]) == 0 && c->direction != 0xFFFF) {
            const normal16_vec n = normal16_unpack(c->direction);
            movement.goal.final_direction = vec4f{n.x, n.y, n.z, 0.0f};
        }
        return complete();
    }
    case P::part_get_cover_path:
    case P::part_get_cover_path_ex: {
        cover_record* from = cover_of(d[0]);
        cover_record* to = cover_of(d[1]);
        // Both ends must be living cover values, as the path is described by the pair. The goal's
        // place comes from the second cover and the first is named only as the start.
        if (!from || !to) return fail("cover nodes are not specified");
        move_request r;
        r.type = p.part == P::part_get_cover_path ? move_request::via_covers : move_request::cover_to_cover;
        r.position = vec4f{to->position.x, to->position.y, to->position.z, 0.0f};
        r.node = cover_node(*to);
        r.target0 = cover_ref(from);
        r.target1 = cover_ref(to);
        r.target0_kind = r.target1_kind = vs_value::type_entity_other;
        return movement.set_goal(r, 0) ? complete() : fail("cannot build path");
    }
    case P::part_get_cover_path_follow_links:
        settled = cover_path_follow_links(t);
        return true;
    case P::part_find_cover:
    case P::part_find_lock_cover:
    case P::part_find_lock_cover_return: {
        bool by_other = false;
        if (find_cover_for_part(p, by_other)) return complete();
        return fail(by_other ? "cover node is already locked by someone else" : "cannot find cover_node");
    }
    case P::part_get_walkaround_path:
        settled = walkaround_path(t, p);
        return true;
    case P::part_set_lock_cover: {
        cover_record* c = cover_of(d[0]);
        if (!c) return fail("cannot find cover_node");
        ai_map_object* m = npc ? npc->ai_map() : nullptr;
        // The cover is checked against the map before the held one is given up, so a cover that is
        // off the map costs the brain nothing.
        if (!m || !m->graph() || !m->graph()->is_valid_position(cover_node(*c)))
            return fail("cover is not on AI map");
        // A different cover rests for 1000 after being released, while the same one gets no rest,
        // since the lock a few lines further on would be refused by it.
        if (cover_record* held = held_cover_record()) release_cover(held == c ? 0 : 1000);
        set_cover(c, -FLT_MAX, d[1].type == vs_value::type_bool && d[1].as_bool());
        if (lock_held_cover(0)) return complete();
        // A cover that cannot be locked is given up again, so the brain does not go on with one
        // another NPC owns. The cover held before is gone by then and is not restored.
        release_cover(0);
        return fail("cover node is already locked by someone else");
    }
    case P::part_clear_cover:
        release_cover(int_of(d[0]));
        return complete();
    case P::part_get_cover_by_cover_path: {
        cover_record* c = held_cover_record();
        if (!c) return fail("empty cover");
        // While the brain does not allow a path to the cover the part stays current instead of
        // failing.
        if (!cover_path_allowed()) return running();
        move_request r;
        r.type = move_request::point;
        r.position = vec4f{c->position.x, c->position.y, c->position.z, 0.0f};
        r.node = cover_node(*c);
        r.target1 = cover.link;
        r.target1_kind = vs_value::type_entity_other;
        if (!movement.set_goal(r, ai_animation::search_bit4)) return fail("cannot build path");
        if (int_of(d[0]) == 0 && c->direction != 0xFFFF) {
            const normal16_vec n = normal16_unpack(c->direction);
            movement.goal.final_direction = vec4f{n.x, n.y, n.z, 0.0f};
        }
        return complete();
    }
    case P::part_teleport_to_cover: {
        cover_record* c = held_cover_record();
        if (!c) return fail("empty cover");
        // The move must stay ahead of the log flag in this condition. With the flag first, a game
        // without script logging would not evaluate the call and the NPC would not be placed.
        if (npc && npc->ai_place(cover_xform(*c)) && g_log_scripts) {
            const vec3f at = npc->ai_npc_position();
            log_printf("* [ai] script: %s placed at its cover, %.2f %.2f %.2f", npc->ai_npc_name(),
                       double(at.x), double(at.y), double(at.z));
        }
        return complete();
    }
    case P::part_set_move_ideal_cover: {
        cover_record* c = held_cover_record();
        if (!c) return fail("empty cover");
        // With the switch set, the pose is taken not from the held cover but from the one a free
        // move link leads to. The held cover itself is not changed by this.
        if (d[1].type == vs_value::type_bool && d[1].as_bool()) {
            ai_map_object* map = npc ? npc->ai_map() : nullptr;
            cover_manager* covers =
                map && map->graph() ? const_cast<cover_manager*>(map->graph()->covers()) : nullptr;
            const cover_link_record* l = covers ? covers->free_move_link(c, npc, 1) : nullptr;
            c = l ? l->to.link.get<cover_record>() : nullptr;
            if (!c) return fail("cannot find link or link cannot be locked");
        }
        ai_part sub;
        sub.part = P::part_set_move_ideal;
        sub.data[0].assign_link(cover_ref(c), vs_value::type_entity_other);
        sub.data[1] = d[0];
        sub.data[2].set_bool(false);
        t.start_part(sub);
        return running();
    }

    // ---- attacks and actions ---------------------------------------------------------------------------
    case P::part_range_attack: {
        const str_shared a("range_attack");
        set_attack_action(a);
        request_target_action(a);
        return running();
    }
    case P::part_special_attack: {
        const str_shared a("special_attack");
        request_target_action(a);
        set_attack_action(a);
        // Sets how long the attack may be repeated, drawn from 0 to the given number; a zero or
        // missing number ends it after one motion. run_known_part looks at this timer only once a
        // motion is over.
        set_part_timer(int_of(d[0]) ? engine_random_range(0, int_of(d[0])) : 0);
        return running();
    }
    case P::part_target_action:
    case P::part_set_face_alert_action: {
        const str_shared* n = name_of(d[0]);
        const str_shared a = n ? *n : str_shared();
        // "reset" is written straight into the field, as it clears the target instead of naming an
        // action to play. A slot without a name passes an empty one to set_target_action.
        if (a == str_shared("reset"))
            target_action = a;
        else
            set_target_action(a);
        return running();
    }
    case P::part_set_target_action:
        if (const str_shared* n = name_of(d[0])) set_target_action(*n);
        return complete();
    case P::part_set_action: {
        const str_shared* n = name_of(d[0]);
        if (!n || n->is_null() || n->empty() || !request_anim_state(*n, true, true))
            return fail("cannot find transition/motion");
        // Without a time of its own the part ends when the body is free, yet never later than the
        // graph's own wait for a state it cannot reach yet.
        set_part_timer(int_of(d[1]) ? int_of(d[1]) : 10000u);
        return running();
    }

    // ---- brain state and scripts -----------------------------------------------------------------------
    case P::part_set_scr: {
        const uint32_t id = int_of(d[0]);
        // Script ids run from 1 to 250. The range is tested on the full number, before the cast to
        // a byte could turn 257 into 1.
        if (id < 1 || id > 250) return fail("ai::part_set_scr : script not found");
        // Complete first: the switch gives the task a new script whose first part starts afresh.
        complete();
        if (scripted_task* s = current_scripted_task()) s->switch_script(uint8_t(id));
        return true;
    }
    case P::part_precond_set:
    case P::part_precond_clear: {
        const uint32_t id = int_of(d[0]);
        // The id comes from script data, so it is checked against the size of the mask before a
        // word is picked. An id beyond the mask changes nothing, yet the part completes.
        if (id < precond_mask::words * 32) {
            if (p.part == P::part_precond_set)
                preconds[id >> 5] |= 1u << (id & 31);
            else
                preconds[id >> 5] &= ~(1u << (id & 31));
        }
        return complete();
    }
    case P::part_mem_set:
        mem_flags |= int_of(d[0]);
        return complete();
    case P::part_mem_clear:
        mem_flags &= ~int_of(d[0]);
        return complete();
    case P::part_clear_fail_scr:
        if (scripted_task* s = current_scripted_task()) s->fail_scr_id = 0;
        return complete();
    case P::part_call_callback:
        // A delegate with both words zero is empty and is not queued. One that is valid is copied
        // into a new slot if the queue has one to give.
        if (d[0].type == vs_value::type_words && (d[0].word(0) || d[0].word(1)))
            if (delegate* slot = callbacks.emplace_back()) *slot = d[0].as_delegate();
        return complete();
    case P::part_script_action: {
        if (!npc) return fail("object is not NPC");
        const bool looped = int_of(d[1]) != 0;
        const uint8_t mode = looped ? 1 : 2;
        const float blend = is_float(d[3]) ? d[3].as_fp32() : -1.0f;
        const str_shared part = (*delta_body_part_names())[0];
        // A name is tried before a number, so a value that carries both a name and an option word
        // plays by its name. The index path is for slots without a name, where the third slot has
        // a meaning of its own.
        if (const str_shared* n = name_of(d[0])) {
            if (!movement.play_motion(*n, part, false, 0, mode, true, false, blend)) {
                log_printf("!G cannot play motion [%s] for [%s]", n->is_null() ? "" : n->c_str(),
                           npc->ai_npc_name());
                return fail("invalid parameter");
            }
        } else {
            // A motion index: the motion set's own (type 10) or an integer.
            const uint32_t index = d[0].type == vs_value::type_small ? d[0].small() : int_of(d[0]);
            if (!movement.play_motion_id(uint16_t(index), int_of(d[2]) != 0, part, false, 0, mode, true,
                                         false, blend)) {
                log_printf("!G cannot play motion [%d] for [%s]", int(index), npc->ai_npc_name());
                return fail("invalid parameter");
            }
        }
        // A looped motion plays until the script moves on; a single one until the graph took it.
        if (looped)
            part_timer = 0xFFFFFFFFu;
        else
            set_part_timer(0);
        schedule_heavy_update(0);
        return running();
    }
    case P::part_set_move_ideal:
        movement.set_default_pose(d[0], d[1]);
        return complete();
    case P::part_set_p2p_move_ideal: {
        matrix to = matrix::identity();
        bool found = false;
        // The locator is an addition, not a demand: if the entity has none by that name, the
        // entity's own transform stands. A dead entity cannot pass for a cover, as its value has
        // the wrong type, so it ends in the failure below.
        if (const weak_ref* e = live_entity(d[0]); e && npc) {
            found = npc->ai_object_transform(*e, to);
            const str_shared* locator = name_of(d[1]);
            matrix at;
            if (found && locator && npc->ai_object_locator(*e, *locator, at)) to = at;
        } else if (const cover_record* c = cover_of(d[0])) {
            c->get_transform(to);
            found = true;
        }
        if (!found) {
            // The flags are cleared before failing so that an ideal pose set by an earlier part
            // does not stay in force when this one could not set its own.
            movement.ideal.flags = 0;
            return fail("target is not entity/cover");
        }
        const uint16_t f = move_flags(d[1]);
        // Negating rows 0 and 2 turns the pose half round about its up axis, so the NPC ends
        // facing the other way. The up axis and the position are untouched, and the matrix remains
        // a rotation.
        if (f & 0x8)
            for (int r = 0; r < 3; r += 2)
                for (int k = 0; k < 3; ++k)
                    to.m[r][k] = -to.m[r][k];
        vec3f point{to.m[3][0], to.m[3][1], to.m[3][2]};
        bool align = (f & 0x4) != 0;
        // Short of the target by the distance, on the line from where the NPC stands.
        if (const float g = is_float(d[3]) ? d[3].as_fp32() : 0.0f; std::fabs(g) >= 1e-7f) {
            const vec3f me = npc ? npc->ai_npc_position() : point;
            const float dx = point.x - me.x, dy = point.y - me.y, dz = point.z - me.z;
            const float l = std::sqrt(dx * dx + dy * dy + dz * dz);
            // With the target 10 m away and a distance of 2 the point lies 8 m from the NPC. An
            // NPC already within the distance keeps its own place, which also keeps a positive
            // distance from dividing by a zero length.
            point = l <= g ? me : vec3f{point.x - dx / l * g, point.y - dy / l * g, point.z - dz / l * g};
            align = true;
        }
        // The packed phase: the start and the end in milliseconds, the end 1 to 1000.
        const uint32_t r = int_of(d[2]) - 1u;
        movement.set_p2p_move_ideal(to, point, (f & 0x1) != 0, (f & 0x2) != 0, align,
                                    float(r / 1000u) * 0.001f, float(r % 1000u + 1u) * 0.001f);
        return complete();
    }
    case P::part_clear_move_ideal:
        movement.clear_default_pose();
        return complete();
    case P::part_finish_move_ideal:
        movement.finish_move_ideal(d[0], d[0], d[1]);
        return complete();
    case P::part_finish_p2p_move_ideal:
        movement.finish_p2p_move_ideal(d[0], d[0], d[1]);
        return complete();
    case P::part_enable_turn_on_place:
        movement.set_anim_param_by_name("turn_on_place", int_of(d[0]) ? 1.1f : 0.0f);
        return complete();
    case P::part_monster_turn_to_target: {
        if (follows_path()) return fail("need_complete_movement");
        // The turn is already playing, so asking again would only start it over; the part
        // completes and leaves the motion alone.
        if (target_action == str_shared("turn") && !movement.is_idle_request()) return complete();
        vec3f at;
        // The enemy comes first, then the target, then the held cover. The part fails only when
        // all three are missing.
        if (enemy.is_alive())
            at = enemy_pos;
        else if (target.is_alive())
            at = memory.world().object_position(target);
        else if (cover_record* c = held_cover_record())
            at = c->position;
        else
            return fail("has not target (enemy, entity or cover)");
        if (npc) {
            const vec3f me = npc->ai_npc_position();
            start_turn(wrap(std::atan2(at.x - me.x, at.z - me.z) - npc->ai_yaw()));
        }
        return mem_flags & mem_turning ? running() : complete();
    }
    case P::part_melee_jump_back:
        settled = melee_jump_back(t, int_of(d[0]));
        return true;
    case P::part_danger_activity:
        if (npc) npc->ai_activity(uint8_t(int_of(d[0]) & 0xFFu));
        return complete();
    case P::part_set_inner_state:
        inner_state |= uint8_t(int_of(d[0]));
        return complete();
    case P::part_clear_inner_state:
        inner_state &= uint8_t(~int_of(d[0]));
        return complete();
    // An unknown part is not an error here: false sends it from part_start to the base brain.
    default:
        (void)now;
        return false;
    }
}

// Follows free move links from cover to cover and returns the last one reached. If the first cover
// has no free link, that cover itself comes back, which is how the caller learns that there is
// nowhere to go.
cover_record* ai_brain_unit::last_free_linked_cover(cover_manager& covers, cover_record* from,
                                                    const ai_npc* npc) {
    cover_record* last = from;
    // Free links may run in a circle: the walk ends at a cover it already passed.
    u_vector<const cover_record*> seen;
    seen.push_back(from);
    for (;;) {
        const cover_link_record* l = covers.free_move_link(last, npc, 1);
        cover_record* next = l ? l->to.link.get<cover_record>() : nullptr;
        if (!next) break;
        bool again = false;
        // With links A to B, B to C and C back to A, the list holds A, B and C when A turns up
        // again; the walk stops and C is returned. Without this test such a circle would keep the
        // loop going for ever.
        for (const cover_record* s : seen)
            again = again || s == next;
        if (again) break;
        seen.push_back(next);
        last = next;
    }
    return last;
}

// Returns the value the caller stores as settled. True means no jump and a completed part; false
// is returned once the task has been switched to the jump-back script.
bool ai_brain_unit::melee_jump_back(ai_task& t, uint32_t mode) {
    ai_npc* npc = owner();
    auto complete = [&] {
        t.part_done(&t, false);
        return true;
    };
    // Mode 0 asks for a chain of at least two strikes before it considers a jump; mode 1 does
    // without that but later demands a pending dodge. The body must also be able to play the jump
    // now, or the switch would lead to a script it cannot carry out.
    if (!npc || !enemy.is_alive() || (mode == 0 && melee_chain <= 1) || !npc->ai_can_play_state("jumpback"))
        return complete();
    const vec3f me = npc->ai_npc_position(), at = memory.world().object_position(enemy);
    const float dx = at.x - me.x, dz = at.z - me.z, d = std::sqrt(dx * dx + dz * dz);
    if (d > 3.0f) return complete();
    const vec3f f = npc->ai_facing();
    // The facing is measured on the ground plane, like the direction to the enemy. The test
    // compares the cosine of the angle between them with 0.7, so an enemy more than about 45
    // degrees to either side is not jumped back from.
    const float fl = std::sqrt(f.x * f.x + f.z * f.z);
    // Only an enemy well ahead is jumped back from; one standing on the NPC counts as ahead.
    if (d > 1e-6f && fl > 1e-6f && (f.x * dx + f.z * dz) / (fl * d) < 0.7f) return complete();
    const uint32_t now = npc->ai_clock_ms();
    // A dodge time still in the future makes the jump certain and skips the whole block. When it
    // is zero or past, mode 1 gives up and mode 0 leaves it to chance.
    if (melee_need_dodge == 0 || int32_t(now - melee_need_dodge) >= 0) {
        if (mode == 1) return complete();
        // The longer the chain of strikes, the likelier the jump.
        float p = 0.8f;
        // The chance is 0.2 at two strikes, 0.5 at three and 0.8 from four on. The random number
        // next to it is cut to 15 bits and scaled to run from 0 to 1.
        if (melee_chain >= 2) p = std::fmin(std::fmax(float(melee_chain - 2) * 0.3f + 0.2f, 0.2f), 0.8f);
        if (float(engine_random_step() & 0x7FFFu) / 32767.0f > p) return complete();
    }
    start_subpart(t, P::part_set_scr, ai_script_ids::scr_melee_jump_back);
    return false;
}

// Makes sure of a suitable cover, plans a walk round it, then moves the brain's hold to the cover
// met first on that walk. The result is true on each way out, as the part is settled in this one
// call.
bool ai_brain_unit::walkaround_path(ai_task& t, const ai_part& p) {
    ai_npc* npc = owner();
    ai_map_object* map = npc ? npc->ai_map() : nullptr;
    const cover_manager* covers = map && map->graph() ? map->graph()->covers() : nullptr;
    int32_t radius = 0, parameter = 0;
    uint8_t kind = 0xFF;
    part_data_unpack3(int_of(p.data[0]), radius, parameter, kind);
    // The held cover serves when it is of the wanted kind, free for this NPC and within 10 m.
    bool keep = false;
    if (cover_record* c = held_cover_record(); c && npc) {
        const cover_type* type = covers ? covers->type_of(*c) : nullptr;
        const weak_ref self = npc->ai_self();
        const bool mine = c->owner.is_alive() && c->owner.cell() == self.cell();
        // The same rule as in lock_held_cover: the NPC's own cover is free to it, another needs to
        // have no living owner and its rest behind it. Here it is just asked, and no lock is
        // taken.
        const bool free = mine || (!c->owner.is_alive() && int32_t(npc->ai_clock_ms() - c->next_lock) >= 0);
        const vec3f d = c->position - npc->ai_npc_position();
        keep = type && type->kind == kind && free && d.x * d.x + d.y * d.y + d.z * d.z <= 100.0f;
    }
    // A held cover that fails the test is replaced through the same search as the cover parts use,
    // from the same slots. Failure there ends the part with the same two texts.
    if (!keep) {
        bool by_other = false;
        if (!find_cover_for_part(p, by_other)) {
            t.part_failed(&t, by_other ? "cover node is already locked by someone else"
                                       : "cannot find cover_node");
            return true;
        }
    }
    cover_record* held = held_cover_record();
    // The walk's number packs the radius times 100 plus the count of covers: 50 m and 4 covers
    // make 5004.
    move_request r;
    r.type = move_request::walkaround;
    r.target0 = cover_ref(held);
    r.target0_kind = vs_value::type_entity_other;
    // Up to four covers within 50 m.
    r.number = 50.0f * 100.0f + 4.0f;
    if (!held || !movement.set_goal(r, 0)) {
        t.part_failed(&t, "walkaround : pathfind failed");
        return true;
    }
    // The brain holds the cover the walk reaches first (the path's points run goal end first).
    cover_record* next = nullptr;
    // The loop counts down from the last index because the first point to be reached is stored
    // last. At each point the second lock is asked before the first, and the search ends at the
    // first cover found.
    for (size_t i = movement.goal.waypoints.size(); i-- > 0 && !next;) {
        const waypoint& w = movement.goal.waypoints[i];
        next = w.lock2.cover() ? w.lock2.cover() : w.lock.cover();
    }
    if (next) {
        // The cover from the search only served to plan the walk. It is released without a delay,
        // so that it is free again at once, before the brain binds and locks the one it will reach
        // first.
        release_cover(0);
        set_cover(next, 0.0f, 0);
        lock_held_cover(0);
    }
    t.part_done(&t, false);
    return true;
}

bool ai_brain_unit::cover_path_follow_links(ai_task& t) {
    cover_record* held = held_cover_record();
    if (!held) {
        t.part_failed(&t, "empty cover from");
        return true;
    }
    ai_npc* npc = owner();
    ai_map_object* map = npc ? npc->ai_map() : nullptr;
    cover_manager* covers =
        map && map->graph() ? const_cast<cover_manager*>(map->graph()->covers()) : nullptr;
    cover_record* last = covers ? last_free_linked_cover(*covers, held, npc) : held;
    // Nothing further along the links is no failure: the NPC is already where the links end, so
    // the part completes without a path. A brain without a cover manager comes this way too.
    if (last == held) {
        t.part_done(&t, false);
        return true;
    }
    // The path itself is left to part_get_cover_path, started on the same task with the held cover
    // and the last one as its ends. Its success or failure settles this part, so nothing is
    // reported here.
    ai_part sub;
    sub.part = P::part_get_cover_path;
    sub.data[0].assign_link(cover_ref(held), vs_value::type_entity_other);
    sub.data[1].assign_link(cover_ref(last), vs_value::type_entity_other);
    t.start_part(sub);
    return true;
}

// ---- the run executor -------------------------------------------------------------------------------------

bool ai_brain_unit::move_to_range_run(ai_task& t, const ai_part& p) {
    // A goal that has gone means the movement is over, by arrival or otherwise; the leftover path
    // is cleared and the part completes. The return value is what run_known_part stores as
    // settled.
    if (movement.goal.type == 0) {
        movement.clear_path(false, false);
        t.part_done(&t, false);
        return true;
    }
    const weak_ref* goal_object = movement.goal.target[0].entity();
    weak_ref object = p.part == P::part_move_to_goal_range && goal_object && goal_object->is_alive()
                          ? *goal_object
                          : target;
    ai_npc* npc = owner();
    if (!object.is_alive() || !npc) {
        t.part_failed(&t, "ai::part_move_to_*_range: no target");
        return true;
    }
    const float r = float(int_of(p.data[0])) / 1000.0f;
    const vec3f me = npc->ai_npc_position(), at = memory.world().object_position(object);
    const vec3f goal{movement.goal.position.x, movement.goal.position.y, movement.goal.position.z};
    const float to_goal_v = std::fabs(goal.y - me.y), to_goal_h = std::sqrt(horizontal_distance_sq(goal, me));
    // The gap to the goal is judged by height and on the plane separately, and either one alone
    // can make it far. A goal right below on another floor thus does not count as reached.
    const bool far_from_goal = to_goal_v >= r || to_goal_h >= r;
    const float goal_to_object =
        std::sqrt(horizontal_distance_sq(goal, at) + (goal.y - at.y) * (goal.y - at.y));
    float w = 0.0f;
    bool regoal = false;
    // The old goal stands while the object is still within half the range of it. With a range of 2
    // m, a goal 10 m away and the object 0.5 m from that goal, the NPC keeps going and w is 10.
    // Had the object moved 3 m from it, the distance to the object itself would count.
    if (far_from_goal && goal_to_object <= r * 0.5f) {
        w = to_goal_v >= r ? to_goal_v : to_goal_h;
    } else {
        w = std::sqrt(horizontal_distance_sq(me, at));
        // A new goal is asked for only when no path is being followed, so the route is not torn up
        // on each run while the NPC is on its way.
        regoal = !follows_path();
    }
    // Despite its name this is true when the height gap to the goal is at least the range. It
    // makes the NPC run below.
    const bool near = to_goal_v >= r;
    if (regoal) {
        map_position node{0, 0, -1};
        if (!movement.move_goal_to(vec4f{at.x, at.y, at.z, 0.0f}, node)) {
            t.part_failed(&t, "ai::part_move_to_*_range run: no route");
            return true;
        }
    }
    if (w >= r) {
        // Runs in the animation state 2, from 10 m upward or across a height gap, and walks
        // otherwise. The choice is made anew on each run, so a run may turn into a walk as the NPC
        // closes in.
        set_movement_type(anim_state == 2 || w >= 10.0f || near ? 4 : 2);
        vec3f pos, fwd;
        // The NPC is to end up facing the way the object faces. The direction is brought to unit
        // length first, and one of no length is ignored, leaving the final direction as it was.
        if (npc->ai_object_place(object, pos, fwd)) {
            const float l = std::sqrt(fwd.x * fwd.x + fwd.y * fwd.y + fwd.z * fwd.z);
            if (l > 1e-6f) movement.goal.final_direction = vec4f{fwd.x / l, fwd.y / l, fwd.z / l, 0.0f};
        }
        return false;
    }
    bool stop_flag = false;
    ai_motor* m = movement.current_motor();
    const vec3f p3 = npc->ai_npc_position();
    // Within range the part ends either way. The movement is stopped only if the motor does not
    // already find the NPC arrived at the goal, or if there is no motor to ask.
    if (!m || !m->arrival_test(vec4f{p3.x, p3.y, p3.z, 0.0f}, movement.goal.position, 0.0f, stop_flag))
        movement.stop(true);
    t.part_done(&t, false);
    return true;
}

// The counterpart of start_known_part, called while a part stays current. It relies on what the
// start left behind: the timers, face_yaw, the goal and the turn flag. The result and settled mean
// the same as there.
bool ai_brain_unit::run_known_part(ai_task& t, const ai_part& p, bool& settled) {
    ai_npc* npc = owner();
    const uint32_t now = npc ? npc->ai_clock_ms() : 0;
    auto complete = [&] {
        t.part_done(&t, false);
        settled = true;
        return true;
    };
    auto running = [&] { return true; };
    // The run of "part_wait_for_movement" as a sub-part: true when it completed the part.
    auto wait_for_movement = [&](uint32_t d0) {
        // A limit of 0 means no time limit, and the part then lasts until the goal is gone. A
        // caller that gets true must not complete the part again, as it has been reported here
        // already.
        if ((d0 && now - t.part_started() > d0) || movement.goal.type == 0) {
            movement.stop(true);
            t.part_done(&t, false);
            settled = true;
            return true;
        }
        if (movement.goal.waypoints.empty()) set_target_action(str_shared("idle"));
        return false;
    };
    const vs_value* d = p.data;
    switch (p.part) {
    case P::part_wait:
    case P::part_wait_random:
        return int32_t(now - wait_timer) >= 0 ? complete() : running();
    case P::part_set_action:
    case P::part_script_action:
        // With a time of its own the part ends by the timer alone. The times are compared
        // directly, not by signed difference: a looped motion has its timer at 0xFFFFFFFF, and the
        // signed difference to that would look long past and end it on the first run.
        if (int_of(d[1]) != 0) return now >= part_timer ? complete() : running();
        // A state the graph has taken but not reached (a body finishing its stop first) holds
        // the part: the next script's request would take its place before it plays.
        if (p.part == P::part_set_action && movement.request_on_way() && int32_t(now - part_timer) < 0)
            return running();
        return movement.is_idle_request() ? complete() : running();
    case P::part_wait_pvs: {
        constexpr uint32_t bit = ai_precond_ids::precond_in_pvs;
        if ((preconds[bit >> 5] >> (bit & 31)) & 1u) return complete();
        if (enemy.is_alive()) {
            // An enemy on record counts in place of the condition bit if the record is less than
            // 15 seconds old. A level time of zero marks an empty record and is not taken for an
            // age.
            const memory_record r = memory.object_info_by_link(enemy, false, false);
            if (r.level_time && now - r.level_time < 15000) return complete();
        }
        return running();
    }
    case P::part_move_to_target_range:
    case P::part_move_to_goal_range:
        settled = move_to_range_run(t, p);
        return true;
    case P::part_get_path_to_threat:
        return complete();
    case P::part_run_path:
    case P::part_walk_path:
    case P::part_move_path: {
        // Only a part whose start turned the body is still running: it sets off once the turn
        // is over.
        if (!movement.is_turn_request()) return running();
        movement.turn_motion = false;
        end_turn();
        set_movement_type(p.part == P::part_run_path    ? 4
                          : p.part == P::part_walk_path ? 2
                                                        : uint8_t(int_of(d[0])));
        return complete();
    }
    case P::part_walk_path_for_meters:
    case P::part_run_path_for_meters:
    case P::part_move_path_for_meters: {
        // The movement may end before the distance is covered; the helper has then completed the
        // part, and the return keeps the test below from completing it twice.
        if (wait_for_movement(0)) return running();
        if (!npc) return running();
        const vec3f me = npc->ai_npc_position();
        const float meters = float(int_of(d[1]));
        // Only the way on the ground counts, from the place part_store_lastposition kept: 5 in the
        // slot ends the part once the square exceeds 25. The height enters only the logged length.
        if (horizontal_distance_sq(me, last_position) > meters * meters) {
            const float dy = me.y - last_position.y;
            const float all = std::sqrt(horizontal_distance_sq(me, last_position) + dy * dy);
            log_printf("[%u][%s]ai::part_*_path_for_meters [%f]", npc->ai_frame(), npc->ai_npc_name(),
                       double(all));
            return complete();
        }
        return running();
    }
    case P::part_walk_path_within_dist:
    case P::part_run_path_within_dist:
    case P::part_move_path_within_dist:
        wait_for_movement(0);
        return running();
    case P::part_face_enemy: {
        if (!enemy.is_alive() || !npc) return complete();
        const vec3f at = enemy_position();
        // Being able to attack is enough; the body need not face the enemy exactly. The exact test
        // further down is for the case where the cone is not reached before the turn is done.
        if (in_attack_cone(at)) {
            end_turn();
            return complete();
        }
        const vec3f me = npc->ai_npc_position();
        face_yaw = std::atan2(at.x - me.x, at.z - me.z);
        if (ai_motor* m = movement.current_motor()) {
            // The motor gets the time since the last update as its step, at least 16 ms, so two
            // updates close together do not hand it a step of almost nothing.
            const uint32_t since = now - last_update;
            const float step = float(since > 16 ? since : 16) * 0.001f;
            m->set_turn(face_yaw, "ai::part_face_enemy run, on enemy center", step, -1.0f);
        }
        if (!is_turn_done()) return running();
        end_turn();
        return complete();
    }
    // These parts share one run because the direction is already in face_yaw. It is not worked out
    // again, so the body turns to where the point was when the yaw was last set.
    case P::part_face_ideal:
    case P::part_face_reasonable:
    case P::part_face_path:
    case P::part_face_cover:
    case P::part_face_target:
    case P::part_face_lastposition:
    case P::part_face_saveposition: {
        if (ai_motor* m = movement.current_motor()) {
            const uint32_t since = now - last_update;
            const float step = float(since > 16 ? since : 16) * 0.001f;
            m->set_turn(face_yaw, "ai::part_face", step, -1.0f);
        }
        return is_turn_done() ? complete() : running();
    }
    case P::part_range_attack:
        return attack_action_done() ? complete() : running();
    case P::part_melee_attack: {
        // The blow's action has played: the attack ends with the part, unless someone holds it.
        attack_record* r = running_attack();
        // With no running attack left there is nothing to wait for, for instance when it was
        // stopped from elsewhere while the part was current.
        if (!r) return complete();
        // Both the body's request and the attack's own state must be finished. Testing one alone
        // could end the attack while the other is still at work.
        if (!attack_action_done() || attack_state_playing(*r)) return running();
        // A task that wants to keep the attack gets it: the part completes without stopping it. A
        // locked attack is left running as well, with a debug message, and the rest are stopped
        // here.
        if (melee_task.keep_attack()) return complete();
        if (r->has(attack_record::locked))
            debug_msg("~locked melee_attack processing [%s]", npc ? npc->ai_npc_name() : "?");
        else
            stop_melee_attacks(false);
        return complete();
    }
    case P::part_special_attack:
        if (!attack_action_done()) return running();
        // The timer is looked at only between motions, so a blow is not cut short. With 3200 ms
        // drawn and a motion of 2000 ms, the first end asks for another and the second, at 4000,
        // completes the part.
        if (int32_t(now - part_timer) >= 0) return complete();
        request_target_action(str_shared("special_attack"));
        return running();
    case P::part_target_action:
    case P::part_set_face_alert_action:
    case P::part_wait_for_action_start: {
        // The body's sequence says when the action is reached (or started); a body without one
        // (a graph takes its states at once or refuses them) holds no script on an action.
        bool reached = false, started = false;
        if (!npc || !npc->ai_sequence_flags(reached, started)) return complete();
        return (p.part == P::part_wait_for_action_start ? started : reached) ? complete() : running();
    }
    case P::part_wait_for_action_finish:
        if (!attack_action_done()) return running();
        // The awaited action is over, so the brain is made to think again now instead of at its
        // next planned heavy update.
        force_heavy_update();
        return complete();
    case P::part_wait_indefinite:
        return running();
    case P::part_stop_moving:
        // While there is still movement the part waits for it to end. In mode 1 it goes this way
        // even with the goal gone, and the helper then stops the movement and completes the part
        // at once.
        if (follows_path() || movement.goal.type != 0 || int_of(d[0]) == 1) {
            wait_for_movement(0);
            return running();
        }
        if (movement.goal.waypoints.empty()) {
            end_turn();
            return complete();
        }
        return running();
    case P::part_wait_for_movement:
        wait_for_movement(int_of(d[0]));
        return running();
    case P::part_move_to_threat_checked:
        if (threat_valid && !movement.goal.waypoints.empty()) {
            const vec3f goal{movement.goal.position.x, movement.goal.position.y, movement.goal.position.z};
            // A threat that moves takes the goal with it: once it is a metre or more from the goal
            // on the plane, a new path is asked for. The sub-part started here leaves this part
            // current, so the wait below goes on with the new goal.
            if (horizontal_distance_sq(goal, threat.real) >= 1.0f)
                start_subpart(t, P::part_get_path_to_threat, 0);
        }
        wait_for_movement(int_of(d[0]));
        return running();
    case P::part_wait_for_turning:
        return mem_flags & mem_turning ? running() : complete();
    case P::part_face_look_target: {
        vec3f at;
        uint32_t index = 0;
        // The part ends when the turn is done or when no look target is left, whichever comes
        // first. The step is the real time since the last update, while the start had to use the
        // minimum.
        if (look_target_held(at, index) && !turn_to_look_target(at, now - last_update)) return running();
        end_turn();
        return complete();
    }
    case P::part_monster_turn_to_target:
        if (!movement.is_idle_request()) return running();
        end_turn();
        return complete();
    // The parts the start completes at once need no case here. An unlisted part that is still
    // current is handed to the base brain by part_run.
    default:
        return false;
    }
}
