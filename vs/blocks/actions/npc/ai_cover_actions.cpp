/*
 * Carries scripted orders to NPCs and covers, and routes their answers back to output pins. Most
 * blocks resolve each target through npc_of and quietly skip one that is dead or no NPC. The
 * escape block hands the NPC a whole routine of named parts that later calls back into the block;
 * lead and follow hand over their parameters and themselves, and the NPC then asks for pins by
 * name. Blocks whose effect outlives the activation remember whom they serve, so that stop or the
 * destructor can take it back before the pins go. The cover blocks work on cover numbers through
 * vs_cover_ops instead.
 */
#include "vs/blocks/actions/npc/ai_cover_actions.h"

#include <string_view>

#include "core/callbacks/member_callback_registry.h"
#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "core/math/engine_random.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/u_vs_core/vs_block.h"
#include "vs/u_vs_core/vs_cover_ops.h"
#include "vs/u_vs_core/vs_script_target.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace ai_cover_actions_detail {

// A float read into a copy: only a finite number replaces what the record holds.
struct finite_io {
    // A reference into the record, so the wrapper may live no longer than the record it reads
    // into.
    float& v;
    bool read(archive_stream& ar, uint64_t key, const char* name) {
        float r = v;
        const bool ok = io(ar, key, name, r);
        if (ok && std::isfinite(r)) v = r;
        // Tells whether the read worked and not whether the number was kept: a NaN that was read
        // gives true while the old value stays.
        return ok;
    }
    void write(archive_stream& ar, uint64_t key, const char* name) const {
        float w = v;
        io(ar, key, name, w);
    }
};
finite_io finite(float& v) {
    return {v};
}

// A maximum that must lie at least by above its minimum; reads that leave it lower raise it.
void keep_above(float& max, float min, float by) {
    // The negated test also catches a NaN maximum, which a plain "less than" would let through.
    // With min 5, max 3 and by 0 the maximum becomes 5.
    if (!(max >= min + by)) max = min + by;
}
// The sum is 32-bit, so the caller must pass a minimum that leaves room for by.
void keep_above(uint32_t& max, uint32_t min, uint32_t by) {
    if (max < min + by) max = min + by;
}

void io_link(archive_stream& ar, const char* name, uobject_link& l) {
    // The leading :: names the global wrapper and not this function of the same name.
    io(ar, name, ::io_link(l));
}

// Collects the first entity of a target walk. Here even an empty reference counts as seen, so the
// caller can tell a pin that reached nothing from one that reached an empty entity.
struct first_entity {
    weak_ref found;
    bool seen = false;
    void take(const weak_ref& e) {
        if (!seen) found = e;
        seen = true;
    }
};

// Gives null without an entity service, for a dead entity and for one that has no script target;
// callers need just the one null test.
vs_script_target* script_target_of(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    return ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
}

// The entity's name for a line; empty for none.
struct name_of {
    // Holds the shared string itself, so the text from c_str stays valid while this object lives.
    // As a temporary in a log call it lasts until that call returns.
    explicit name_of(const weak_ref& entity) {
        vs_entities* ents = vs_get_entities();
        if (ents) n = ents->name_of(entity);
    }
    const char* c_str() const {
        const char* s = n.c_str();
        return s ? s : "";
    }
    str_shared n;
};

// Adds the entity once, comparing reference cells, so the same entity activated twice has one
// entry and drop_from can stop at its first match.
void remember(u_vector<weak_ref>& list, const weak_ref& e) {
    for (const weak_ref& w : list)
        if (w.cell() == e.cell()) return;
    list.push_back(e);
}

void drop_from(u_vector<weak_ref>& list, const weak_ref& e) {
    for (uint32_t i = 0; i < list.size(); ++i)
        if (list[i].cell() == e.cell()) {
            list.erase(i);
            return;
        }
}

} // namespace ai_cover_actions_detail

namespace acd = ai_cover_actions_detail;

// ---- lead and follow ----------------------------------------------------------------------------

lead_params::~lead_params() {
    wait_point.reset();
    next_point.reset();
    goal_point.reset();
    follower.reset();
}

// Copies the three parts of each link and the plain values. No range check is needed, as the
// source's values are taken as they are.
void lead_params::copy_from(const lead_params& o) {
    if (&o == this) return;
    o.follower.get(&follower.link, &follower.id, &follower.valid);
    o.goal_point.get(&goal_point.link, &goal_point.id, &goal_point.valid);
    o.next_point.get(&next_point.link, &next_point.id, &next_point.valid);
    o.wait_point.get(&wait_point.link, &wait_point.id, &wait_point.valid);
    flags = o.flags;
    wait_distance_min = o.wait_distance_min;
    wait_distance_max = o.wait_distance_max;
    lead_distance_min = o.lead_distance_min;
    lead_distance_max = o.lead_distance_max;
    retrieve_distance_min = o.retrieve_distance_min;
    retrieve_distance_max = o.retrieve_distance_max;
    success_distance = o.success_distance;
    max_distance = o.max_distance;
}

// One list serves reading and writing, so the keys cannot drift apart. Distances pass through
// finite, which keeps the present value when the stored one is NaN or infinite.
void lead_params::io_props(archive_stream& ar) {
    acd::io_link(ar, "follower", follower);
    acd::io_link(ar, "goal_point", goal_point);
    acd::io_link(ar, "next_point", next_point);
    acd::io_link(ar, "wait_point", wait_point);
    io(ar, "flags", io_flags(flags));
    io(ar, "wait_distance_min", acd::finite(wait_distance_min));
    io(ar, "wait_distance_max", acd::finite(wait_distance_max));
    io(ar, "lead_distance_min", acd::finite(lead_distance_min));
    io(ar, "lead_distance_max", acd::finite(lead_distance_max));
    io(ar, "retrieve_distance_min", acd::finite(retrieve_distance_min));
    io(ar, "retrieve_distance_max", acd::finite(retrieve_distance_max));
    io(ar, "success_distance", acd::finite(success_distance));
    io(ar, "max_distance", acd::finite(max_distance));
    // Writing ends here: ranges are put right only after a read, and saving leaves the record
    // unchanged.
    if (ar.is_writer()) return;
    // A margin of zero allows equal bounds: 10 and 10 stay, while a minimum of 10 with a maximum
    // of 4 becomes 10 and 10.
    acd::keep_above(wait_distance_max, wait_distance_min, 0.0f);
    acd::keep_above(lead_distance_max, lead_distance_min, 0.0f);
    acd::keep_above(retrieve_distance_max, retrieve_distance_min, 0.0f);
}

follow_params::~follow_params() {
    wait_point.reset();
    leader.reset();
}

void follow_params::copy_from(const follow_params& o) {
    if (&o == this) return;
    o.leader.get(&leader.link, &leader.id, &leader.valid);
    o.wait_point.get(&wait_point.link, &wait_point.id, &wait_point.valid);
    flags = o.flags;
    follow_distance_min = o.follow_distance_min;
    follow_distance_max = o.follow_distance_max;
    near_distance_min = o.near_distance_min;
    near_distance_max = o.near_distance_max;
    near_delay_min = o.near_delay_min;
    near_delay_max = o.near_delay_max;
    far_distance_min = o.far_distance_min;
    far_distance_max = o.far_distance_max;
    max_distance = o.max_distance;
}

// Reads or writes the record by the same scheme as lead_params, but its follow, near and delay
// ranges must keep a real width and not just the right order.
void follow_params::io_props(archive_stream& ar) {
    acd::io_link(ar, "leader", leader);
    acd::io_link(ar, "wait_point", wait_point);
    io(ar, "flags", io_flags(flags));
    io(ar, "far_distance_min", acd::finite(far_distance_min));
    io(ar, "far_distance_max", acd::finite(far_distance_max));
    io(ar, "follow_distance_min", acd::finite(follow_distance_min));
    io(ar, "follow_distance_max", acd::finite(follow_distance_max));
    io(ar, "near_distance_min", acd::finite(near_distance_min));
    io(ar, "near_distance_max", acd::finite(near_distance_max));
    io(ar, "near_delay_min", near_delay_min);
    io(ar, "near_delay_max", near_delay_max);
    io(ar, "max_distance", acd::finite(max_distance));
    if (ar.is_writer()) return;
    acd::keep_above(follow_distance_max, follow_distance_min, min_range);
    acd::keep_above(near_distance_max, near_distance_min, min_range);
    // A minimum at the top of the range leaves no room above it: the maximum stays the top.
    if (near_delay_min < 0xFFFFFFFFu) acd::keep_above(near_delay_max, near_delay_min, min_delay_range);
}

// True when the entity stands farther from the point than the radius. A radius of exactly -1 turns
// the test off, and an entity that cannot be resolved or placed counts as not passed.
bool lead_marker_passed(const vec4f& point, float radius, uobject_link& entity) {
    if (radius == -1.0f || !entity.resolve()) return false;
    vs_entities* e = vs_get_entities();
    float at[3];
    if (!e || !e->position_of(entity.link, at)) return false;
    const double dx = double(at[0]) - point.x, dy = double(at[1]) - point.y, dz = double(at[2]) - point.z;
    // Squares are compared, which saves a root. At offset (3, 4, 0) and radius 5 both sides are
    // 25, so an entity on the edge has not passed yet.
    return dx * dx + dy * dy + dz * dz > double(radius) * double(radius);
}

// The common gate of the NPC blocks: null covers a dead entity, a missing service and a target
// that is no NPC.
vs_npc_target* npc_of(const weak_ref& entity) {
    vs_script_target* t = acd::script_target_of(entity);
    return t ? t->as_npc() : nullptr;
}

// ---- the blocks ---------------------------------------------------------------------------------

namespace {
// The routine's calls stay in the NPC's saved script parts: saved games name them.
member_callback_registration escape_failed_reg("action_cover_escape:on_failed",
                                               member_function<&action_cover_escape::on_failed>(),
                                               callback_kind::block);
// These registrations match the methods that build_routine passes to escape_call. A further
// callback of that kind in the routine needs its own entry here.
member_callback_registration escape_cover_reg("action_cover_escape:on_escape_cover",
                                              member_function<&action_cover_escape::on_escape_cover>(),
                                              callback_kind::block);
member_callback_registration escape_reached_reg("action_cover_escape:on_reached_cover",
                                                member_function<&action_cover_escape::on_reached_cover>(),
                                                callback_kind::block);
member_callback_registration escape_return_reg("action_cover_escape:on_return_cover",
                                               member_function<&action_cover_escape::on_return_cover>(),
                                               callback_kind::block);
} // namespace

action_cover_escape::action_cover_escape()
    : action(false), force_out_input(this, member_function<&action_cover_escape::on_force_out>()) {}

action_cover_escape::~action_cover_escape() {
    // A routine still running keeps its parts, but none of them calls this block any more.
    served.withdraw_all(this, sizeof(*this));
    to_return.reset();
    to_escape.reset();
    failed.reset();
    reached.reset();
    ret_sel.reset();
    esc_sel.reset();
}

// Lists the inputs itself without the base's listing, so the block offers these two alone.
void action_cover_escape::enumerate_inputs(pin_visitor visit, void* user) {
    visit(user, &activate_input, "activate");
    visit(user, &force_out_input, "force_out");
}

void action_cover_escape::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &esc_sel, "esc_sel");
    visit(user, &ret_sel, "ret_sel");
    visit(user, &reached, "reached");
    visit(user, &failed, "failed");
    visit(user, &to_escape, "->escape");
    visit(user, &to_return, "->return");
}

// The one list of stored members, used for loading, saving and copying. The strings are the keys
// in the archive, so renaming one cuts it off from data already stored.
template <class F> void action_cover_escape::fields(F& f) {
    f.pin(esc_sel);
    f.pin(ret_sel);
    f.pin(reached);
    f.pin(failed);
    f.pin(to_escape);
    f.pin(to_return);
    f.prop("escape_min_dist", escape_min_dist);
    f.prop("escape_max_dist", escape_max_dist);
    f.prop("escape_cover_type", escape_cover_type);
    f.prop("escape_cover_wait_min", escape_cover_wait_min);
    f.prop("escape_cover_wait_max", escape_cover_wait_max);
    f.prop("escape_play_cover_path", escape_play_cover_path);
    f.prop("return_min_dist", return_min_dist);
    f.prop("return_max_dist", return_max_dist);
    f.prop("return_cover_type", return_cover_type);
    f.prop("return_lock_min", return_lock_min);
    f.prop("return_lock_max", return_lock_max);
    f.prop("angry_on_return_min", angry_on_return_min);
    f.prop("angry_on_return_max", angry_on_return_max);
    f.prop("return_play_cover_path", return_play_cover_path);
    f.prop("movement_type", movement_type);
    f.prop("arrival_type", arrival_type);
}

void action_cover_escape::load_props(archive_stream& ar, uint16_t version) {
    fields_io_pos_and_props(ar, version, *this);
    // A maximum not above its minimum would leave the escape no range to roll in.
    if (!(escape_max_dist > escape_min_dist)) escape_max_dist = escape_min_dist + min_range;
    // The negated test is also true for a NaN maximum, and equal bounds are widened too, since the
    // range must have some width.
    if (!(return_max_dist > return_min_dist)) return_max_dist = return_min_dist + min_range;
    auto raise = [](uint32_t& max, uint32_t min) {
        // Equal bounds are raised as well: 3000 and 3000 become 3000 and 3001. A minimum at the
        // very top is left alone, because adding one would wrap to 0.
        if (max <= min && min < 0xFFFFFFFFu) max = min + 1;
    };
    raise(escape_cover_wait_max, escape_cover_wait_min);
    raise(return_lock_max, return_lock_min);
    raise(angry_on_return_max, angry_on_return_min);
}
// Packs the search into one decimal number: minimum in the millions, maximum in the thousands,
// cover type in the units. Distances 5.7 and 30.2 with type 2 give 5030002. Fractions are dropped,
// and the largest result, 999999999, fits 32 bits.
uint32_t action_cover_escape::packed_query(float min, float max, uint32_t type) {
    const auto group = [](float v) -> uint32_t {
        // A band below zero or past the group's width keeps to the group (no number wraps).
        if (!(v > 0.0f)) return 0;
        // The test above has already turned NaN and negatives into 0, and the cap comes before the
        // cast, so the conversion to an integer is defined for any float.
        return v >= 999.0f ? 999u : uint32_t(v);
    };
    return group(min) * 1000000u + group(max) * 1000u + (type < 999u ? type : 999u);
}

str_shared action_cover_escape::chooser_of(const pin_output& pin) {
    // The AI's parts carry the rule by name: a saved routine cannot hold a live block.
    const cover_evaluator* e = npc_orders::first_chooser(pin);
    // Without a linked chooser the name is empty, and build_routine then leaves that value of the
    // part unset.
    return e ? str_shared(e->name()) : str_shared();
}

namespace {

// The part, with its values put in by the caller.
vs_routine_part& part_of(vs_routine_part* parts, uint32_t& n, const char* name, bool on_exit = false) {
    // Takes the next place in the array and moves n on. There is no bounds test here, so the
    // caller must not ask for more parts than the array holds.
    vs_routine_part& p = parts[n++];
    p.part = name;
    p.on_exit = on_exit;
    // Each value is cleared first, so whatever the caller does not set is empty and not left from
    // earlier use.
    for (vs_value& v : p.data)
        v.reset();
    return p;
}

// Binds a method of the block and marks the delegate as a block call, in line with the
// callback_kind::block of the registrations.
template <void (action_cover_escape::*F)()> delegate escape_call(action_cover_escape* b) {
    return delegate(b, member_function<F>()).tagged(delegate::tag_block);
}

// min + r mod (max - min), r a fresh draw; min when the range is empty.
uint32_t drawn(uint32_t min, uint32_t max) {
    // The draw is made even for an empty range, so the random sequence advances by one step either
    // way. With min 1000, max 4000 and a draw of 7500 the result is 2500; max itself is never
    // returned.
    const uint32_t r = engine_random_step();
    return max > min ? min + r % (max - min) : min;
}

} // namespace

// Fills the array in running order: find a cover, go there, wait, find a return cover, teleport
// and finish. Each two-way choice adds exactly one part on either side, so there are always 25.
// The caller hands over all routine_parts entries, so adding or removing a part means changing
// that constant too.
void action_cover_escape::build_routine(vs_routine_part (&out)[routine_parts], float arrival) {
    uint32_t n = 0;
    // The names are looked up once, before any part is built, and are fixed for this run of the
    // routine.
    const str_shared escape_chooser = chooser_of(esc_sel), return_chooser = chooser_of(ret_sel);
    const auto set_chooser = [](vs_value& v, const str_shared& name) {
        if (name.c_str()) v.set_string(name);
    };
    // The failure callback goes in first, so it is in place before the cover search, the first
    // step that depends on the surroundings.
    part_of(out, n, "part_set_scr_failed_callback")
        .data[0]
        .assign_delegate(escape_call<&action_cover_escape::on_failed>(this));
    {
        vs_routine_part& p = part_of(out, n, "part_find_lock_cover");
        p.data[0].set_u32(packed_query(escape_min_dist, escape_max_dist, escape_cover_type));
        set_chooser(p.data[1], escape_chooser);
    }
    // Pairs with the unlock near the end; the steps between them run under the lock.
    part_of(out, n, "part_lock_task").data[0].set_u32(0);
    part_of(out, n, "part_stop_moving").data[0].set_u32(1);
    {
        vs_routine_part& p = part_of(out, n, "part_get_path_to_cover");
        p.data[0].set_u32(0);
        p.data[1].set_fp32(arrival);
    }
    // 255 selects the run part; any other value is passed on as the movement type of the move
    // part.
    if (movement_type == 255)
        part_of(out, n, "part_run_path").data[0].set_u32(255);
    else
        part_of(out, n, "part_move_path").data[0].set_u32(movement_type);
    part_of(out, n, "part_wait_for_movement").data[0].set_u32(0);
    part_of(out, n, "part_call_callback")
        .data[0]
        .assign_delegate(escape_call<&action_cover_escape::on_escape_cover>(this));
    // Both arrivals, at the escape cover and at the return cover, use this same part with the same
    // values, so a change here affects both.
    const auto ideal_cover = [&] {
        vs_routine_part& p = part_of(out, n, "part_set_move_ideal_cover");
        p.data[0].set_named_id(uint16_t(-13), 0, str_shared(""));
        p.data[1].set_bool(true);
    };
    ideal_cover();
    part_of(out, n, escape_play_cover_path ? "part_get_cover_path_follow_links" : "part_play_cover_action");
    part_of(out, n, "part_clear_move_ideal");
    part_of(out, n, "part_call_callback")
        .data[0]
        .assign_delegate(escape_call<&action_cover_escape::on_reached_cover>(this));
    // The wait is drawn while the routine is built, not when the part is reached, so it is settled
    // from the start. on_force_out can still shorten it.
    part_of(out, n, "part_wait").data[0].set_u32(drawn(escape_cover_wait_min, escape_cover_wait_max));
    // The escape cover is given up before the return cover is sought by the next part.
    part_of(out, n, "part_clear_cover").data[0].set_u32(1000);
    {
        vs_routine_part& p = part_of(out, n, "part_find_lock_cover_return");
        p.data[0].set_u32(packed_query(return_min_dist, return_max_dist, return_cover_type));
        set_chooser(p.data[1], return_chooser);
        p.data[2].set_bool(false);
        p.data[3].set_bool(true);
    }
    // The way back is a jump: unlike the escape, there is no path or movement wait before the
    // cover action.
    part_of(out, n, "part_teleport_to_cover").data[0].set_u32(0);
    part_of(out, n, "part_call_callback")
        .data[0]
        .assign_delegate(escape_call<&action_cover_escape::on_return_cover>(this));
    ideal_cover();
    part_of(out, n, return_play_cover_path ? "part_get_cover_path_follow_links" : "part_play_cover_action");
    part_of(out, n, "part_clear_move_ideal");
    // Marked for the exit, with a lock time drawn now from the return lock range.
    part_of(out, n, "part_clear_cover", true).data[0].set_u32(drawn(return_lock_min, return_lock_max));
    part_of(out, n, "part_monster_add_angry")
        .data[0]
        .set_u32(drawn(angry_on_return_min, angry_on_return_max));
    // The block's finish is reported after the return and the anger are done, just before the task
    // is unlocked.
    part_of(out, n, "part_call_callback").data[0].assign_delegate(npc_orders::finish_call(*this));
    part_of(out, n, "part_unlock_task").data[0].set_u32(0);
    // The same part as at the start, but with no delegate in its data and marked for the exit, so
    // the callback does not outlast the routine.
    part_of(out, n, "part_set_scr_failed_callback", true);
}

void action_cover_escape::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) {
        log_printf("[GP] action_cover_escape can be applied to live base_npc only (trying to [%s])",
                   acd::name_of(entity).c_str());
        return;
    }
    // The routine runs as the brain's scripted task: a brain without one takes no routine.
    if (!npc->vs_has_scripted_task()) return;
    // A second activation leaves a running routine alone: its covers and waits stay as drawn.
    if (npc->vs_routine_running()) return;
    // Types 0 to 5 ask the NPC for its own distance; a larger type passes -1 in place of a
    // distance.
    const float arrival = arrival_type <= 5 ? npc->vs_arrival_distance(arrival_type) : -1.0f;
    vs_routine_part parts[routine_parts];
    build_routine(parts, arrival);
    // Only an NPC that accepted the routine is remembered, since only that one holds calls to be
    // withdrawn later.
    if (npc->vs_run_routine("action_cover_escape::execute", parts, routine_parts)) served.remember(entity);
}

namespace {
// Stops the routine of each NPC it is shown. One that is dead or runs none is passed over.
struct routine_canceller {
    void take(const weak_ref& e) {
        vs_npc_target* npc = npc_of(e);
        if (npc && npc->vs_routine_running()) npc->vs_stop_routine();
    }
};
struct wait_cutter {
    void take(const weak_ref& e) {
        vs_npc_target* npc = npc_of(e);
        if (npc && npc->vs_routine_running()) npc->vs_cut_routine_wait(1000);
    }
};
} // namespace

void action_cover_escape::stop() {
    // The calls are withdrawn before the base stops, so a routine still under way can no longer
    // reach a stopped block.
    served.withdraw_all(this, sizeof(*this));
    action::stop();
}

// Stops the routines before firing the pin. A script that answers "failed" by activating the block
// again then does not meet the running-routine test in activate_target.
void action_cover_escape::on_failed() {
    routine_canceller c;
    // The delegate points at a local object, so it may be used only during this walk and must not
    // be kept.
    for_each_target(target, delegate(&c, member_function<&routine_canceller::take>()), false);
    failed.signal();
}

// Passes 1000 to the wait cut of each target with a running routine; the other targets are not
// touched.
void action_cover_escape::on_force_out() {
    wait_cutter c;
    for_each_target(target, delegate(&c, member_function<&wait_cutter::take>()), false);
}

void action_cover_escape::save_props(archive_stream& ar) {
    fields_io_pos_and_props(ar, 0, *this);
}
void action_cover_escape::copy_from(const action_cover_escape& o) {
    // Base members and the listed fields are copied. The list of served NPCs stays out, as a copy
    // has started no routine of its own.
    base_action::copy_from(o);
    fields_copy(*this, o);
}

action_ai_lead::action_ai_lead()
    : action(true), soft_deactivate_input(this, member_function<&action_ai_lead::on_soft_deactivate>()),
      wait_for_input(this, member_function<&action_ai_lead::on_wait_for>()),
      resume_input(this, member_function<&action_ai_lead::on_resume>()),
      ignore_combat_on_input(this, member_function<&action_ai_lead::on_combat_on>()),
      ignore_combat_off_input(this, member_function<&action_ai_lead::on_combat_off>()) {}

action_ai_lead::~action_ai_lead() {
    // The NPCs are told to stop while the pins still exist, because escort_output gave them
    // delegates that point straight at those pins. The cast gives the same vs_escort_block address
    // that vs_lead received, and that address tells the NPC whose order to end.
    for (const weak_ref& e : served)
        if (vs_npc_target* npc = npc_of(e)) npc->vs_stop_lead(static_cast<const vs_escort_block*>(this));
    served.clear();
    follower_found.reset();
    follower_lost.reset();
    succeed.reset();
    wait.reset();
    follower.reset();
}

void action_ai_lead::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &soft_deactivate_input, "soft deactivate");
    visit(user, &wait_for_input, "wait for");
    visit(user, &resume_input, "resume leading");
    visit(user, &ignore_combat_on_input, "ignore combat on");
    visit(user, &ignore_combat_off_input, "ignore combat off");
}

void action_ai_lead::enumerate_outputs(pin_visitor visit, void* user) {
    action::enumerate_outputs(visit, user);
    visit(user, &wait, "wait");
    visit(user, &succeed, "succeed");
    visit(user, &follower_lost, "follower lost");
    visit(user, &follower_found, "follower found");
    visit(user, &follower, "follower");
}

void action_ai_lead::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    // The parameters are read by their own io_props and not by a field list, and save_props must
    // keep the same order.
    params.io_props(ar);
}
void action_ai_lead::save_props(archive_stream& ar) {
    io_pos(ar);
    params.io_props(ar);
}
void action_ai_lead::copy_from(const action_ai_lead& o) {
    base_action::copy_from(o);
    if (&o == this) return;
    params.copy_from(o.params);
    // The pins are in no field list, so they are copied by hand, and a new pin must be added here.
    // Pointers are paired so that no pin is itself copied while the list is built.
    for (auto [to, from] :
         {std::pair{&follower, &o.follower}, std::pair{&wait, &o.wait}, std::pair{&succeed, &o.succeed},
          std::pair{&follower_lost, &o.follower_lost}, std::pair{&follower_found, &o.follower_found}})
        to->assign(from->begin(), from->end());
}

action_ai_follow::action_ai_follow()
    : action(true), soft_deactivate_input(this, member_function<&action_ai_follow::on_soft_deactivate>()),
      wait_for_input(this, member_function<&action_ai_follow::on_wait_for>()),
      resume_input(this, member_function<&action_ai_follow::on_resume>()),
      ignore_combat_on_input(this, member_function<&action_ai_follow::on_combat_on>()),
      ignore_combat_off_input(this, member_function<&action_ai_follow::on_combat_off>()),
      face_on_input(this, member_function<&action_ai_follow::on_face_on>()),
      face_off_input(this, member_function<&action_ai_follow::on_face_off>()) {}

action_ai_follow::~action_ai_follow() {
    // As in the lead block, the orders end before the pins they signal are reset.
    for (const weak_ref& e : served)
        if (vs_npc_target* npc = npc_of(e)) npc->vs_stop_follow(static_cast<const vs_escort_block*>(this));
    served.clear();
    leader_far.reset();
    leader_ok.reset();
    leader_near.reset();
    wait.reset();
    leader.reset();
}

void action_ai_follow::enumerate_inputs(pin_visitor visit, void* user) {
    base_action::enumerate_inputs(visit, user);
    visit(user, &soft_deactivate_input, "soft deactivate");
    visit(user, &wait_for_input, "wait for");
    visit(user, &resume_input, "resume following");
    visit(user, &ignore_combat_on_input, "ignore combat on");
    visit(user, &ignore_combat_off_input, "ignore combat off");
    visit(user, &face_on_input, "follow face on");
    visit(user, &face_off_input, "follow face off");
}

void action_ai_follow::enumerate_outputs(pin_visitor visit, void* user) {
    // The base's own pins come first; the names of the four event pins must match the texts tested
    // in escort_output.
    action::enumerate_outputs(visit, user);
    visit(user, &wait, "wait");
    visit(user, &leader_near, "leader near");
    visit(user, &leader_far, "leader far");
    visit(user, &leader_ok, "leader OK");
    visit(user, &leader, "leader");
}

void action_ai_follow::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    params.io_props(ar);
}
void action_ai_follow::save_props(archive_stream& ar) {
    io_pos(ar);
    params.io_props(ar);
}
void action_ai_follow::copy_from(const action_ai_follow& o) {
    base_action::copy_from(o);
    if (&o == this) return;
    params.copy_from(o.params);
    // Like the lead block's copy, this replaces each pin's links with those of the source;
    // self-copy has already returned, so no pin is assigned from itself.
    for (auto [to, from] :
         {std::pair{&leader, &o.leader}, std::pair{&wait, &o.wait}, std::pair{&leader_near, &o.leader_near},
          std::pair{&leader_ok, &o.leader_ok}, std::pair{&leader_far, &o.leader_far}})
        to->assign(from->begin(), from->end());
}

void action_ai_lead::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    acd::first_entity first;
    for_each_target(follower, delegate(&first, member_function<&acd::first_entity::take>()), false);
    // An entity on the "follower" pin takes the place of the stored link. With nothing on the pin
    // the stored link stays and is resolved by the next step.
    if (first.seen) params.follower.link = first.found;
    (void)params.follower.resolve();
    // The block goes along with the parameters so that the NPC can ask it for pins and finish.
    // Only an accepted order is remembered.
    if (npc->vs_lead(params, this)) acd::remember(served, entity);
}

namespace {
// Binds the pin itself, so the delegate is valid only as long as the block that holds the pin.
delegate pin_call(pin_output& pin) {
    return delegate(&pin, function_address(&pin_output::signal_of));
}
} // namespace

// Maps an event name to its pin. The match is exact, and a null or unknown name gives an empty
// delegate. "follower" is left out because it is a link to read and not an event to fire.
delegate action_ai_lead::escort_output(const char* name) {
    const std::string_view n(name ? name : "");
    if (n == "wait") return pin_call(wait);
    if (n == "succeed") return pin_call(succeed);
    if (n == "follower lost") return pin_call(follower_lost);
    if (n == "follower found") return pin_call(follower_found);
    return delegate();
}

delegate action_ai_lead::escort_finish() {
    return make_member_delegate<&base_action::finish_once>(static_cast<base_action*>(this));
}

void action_ai_lead::tell(vs_npc_target::escort_input what) {
    for (const weak_ref& e : served)
        if (vs_npc_target* npc = npc_of(e))
            npc->vs_escort_input(true, static_cast<const vs_escort_block*>(this), what);
}

delegate action_ai_follow::escort_output(const char* name) {
    const std::string_view n(name ? name : "");
    if (n == "wait") return pin_call(wait);
    if (n == "leader near") return pin_call(leader_near);
    if (n == "leader far") return pin_call(leader_far);
    // Case counts here: the pin is listed as "leader OK", and any other spelling ends in the empty
    // delegate.
    if (n == "leader OK") return pin_call(leader_ok);
    return delegate();
}

delegate action_ai_follow::escort_finish() {
    return make_member_delegate<&base_action::finish_once>(static_cast<base_action*>(this));
}

void action_ai_follow::tell(vs_npc_target::escort_input what) {
    for (const weak_ref& e : served)
        if (vs_npc_target* npc = npc_of(e))
            npc->vs_escort_input(false, static_cast<const vs_escort_block*>(this), what);
}

void action_ai_lead::stop() {
    u_vector<weak_ref> went;
    // The list is emptied before the NPCs are told, so a call that comes back into the block while
    // an order ends cannot change the list being walked.
    went.swap(served);
    for (const weak_ref& e : went)
        if (vs_npc_target* npc = npc_of(e)) npc->vs_stop_lead(static_cast<const vs_escort_block*>(this));
    action::stop();
}

void action_ai_follow::stop() {
    u_vector<weak_ref> went;
    // The swap serves the same end as in the lead block: the walk runs over a local list.
    went.swap(served);
    for (const weak_ref& e : went)
        if (vs_npc_target* npc = npc_of(e)) npc->vs_stop_follow(static_cast<const vs_escort_block*>(this));
    action::stop();
}

void action_ai_lead::deactivate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity)) npc->vs_stop_lead(static_cast<const vs_escort_block*>(this));
    // Dropped even when the entity is no longer a live NPC, so dead entries do not pile up in the
    // list.
    acd::drop_from(served, entity);
}

void action_ai_follow::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    acd::first_entity first;
    for_each_target(leader, delegate(&first, member_function<&acd::first_entity::take>()), false);
    // A leader on the pin wins over the stored link, as the follower does in the lead block.
    if (first.seen) params.leader.link = first.found;
    (void)params.leader.resolve();
    if (npc->vs_follow(params, this)) acd::remember(served, entity);
}

void action_ai_follow::deactivate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity)) npc->vs_stop_follow(static_cast<const vs_escort_block*>(this));
    acd::drop_from(served, entity);
}

void action_ai_state::load_props(archive_stream& ar, uint16_t) {
    io_pos(ar);
    request.load(ar);
}
void action_ai_state::save_props(archive_stream& ar) {
    io_pos(ar);
    request.save(ar);
}
void action_ai_state::copy_from(const action_ai_state& o) {
    base_action::copy_from(o);
    if (&o != this) request.copy_from(o.request);
}

action_lock_melee_attack::~action_lock_melee_attack() {
    fail.reset();
    unlock_finished.reset();
}

void action_lock_melee_attack::enumerate_outputs(pin_visitor visit, void* user) {
    visit(user, &target, "target");
    // The base's finish pin appears under another name here, so the finish_once of a successful
    // lock comes out as "lock finished".
    visit(user, &finish, "lock finished");
    visit(user, &unlock_finished, "unlock finished");
    visit(user, &fail, "fail");
}

void action_lock_melee_attack::copy_from(const action_lock_melee_attack& o) {
    base_action::copy_from(o);
    if (&o == this) return;
    // These two pins are the block's own and have to be copied here; the base copy does not know
    // of them.
    unlock_finished.assign(o.unlock_finished.begin(), o.unlock_finished.end());
    fail.assign(o.fail.begin(), o.fail.end());
}

void action_ai_state::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    vs_npc_state s;
    s.body = request.body_state_code();
    s.mental = request.mental_state_code();
    s.movement = request.movement_type_code();
    s.action = request.action;
    // The target is set only when the link resolves; otherwise the state goes out with the default
    // target of a fresh vs_npc_state.
    if (request.target.resolve()) s.target = request.target.link;
    s.approach_speed = request.anim_state_approach_speed;
    npc->vs_set_state(s);
    finish_once();
}

void action_lock_melee_attack::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    // The NPC's answer picks the pin: a refused lock fires "fail" and no finish. Unlocking shares
    // that "fail" pin, so a script cannot tell from it which of the two was refused.
    if (npc->vs_lock_melee(true))
        finish_once();
    else
        fail.signal();
}

void action_lock_melee_attack::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    if (npc->vs_lock_melee(false))
        unlock_finished.signal();
    else
        fail.signal();
}

void action_stop_melee_attack::activate_target(const weak_ref& entity) {
    if (vs_npc_target* npc = npc_of(entity)) npc->vs_stop_melee();
}

NPC_ACTION_FIELDS_IO(action_ai_slowdown)

void action_ai_slowdown::activate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    npc->vs_slowdown(target_speed, slowdown_interval, 0);
    finish_once();
}

void action_ai_slowdown::deactivate_target(const weak_ref& entity) {
    vs_npc_target* npc = npc_of(entity);
    if (!npc) return;
    // Deactivation uses the same call with zero speed and zero interval, and it reports finish
    // just as activation does.
    npc->vs_slowdown(0.0f, 0, 0);
    finish_once();
}

void action_cover_lock::enumerate_outputs(pin_visitor visit, void* user) {
    // The cover pin is listed ahead of the base's pins.
    visit(user, &cover, "cover");
    action::enumerate_outputs(visit, user);
}
NPC_ACTION_FIELDS_IO(action_cover_lock)

namespace {
// A character to hold a cover: any live creature (a player too), not a bare prop.
bool creature(const weak_ref& entity) {
    vs_script_target* t = acd::script_target_of(entity);
    return t && t->as_character();
}

struct entity_counter {
    uint32_t n = 0;
    void take(const weak_ref&) { ++n; }
};
} // namespace

void action_cover_lock::activate_target(const weak_ref& entity) {
    vs_cover_ops* ops = vs_get_cover_ops();
    // The cover is looked up on each call and not stored, so the block acts on whatever the pin
    // links at that moment.
    const uint16_t id = npc_orders::first_cover(cover);
    if (!ops || id == link_no_id || !creature(entity)) return;
    if (!ops->lock_cover(id, entity)) return;
    // Reached only after the lock was granted, so stop releases holders and not those that were
    // refused.
    acd::remember(holders, entity);
    finish_once();
}

void action_cover_lock::deactivate_target(const weak_ref& entity) {
    vs_cover_ops* ops = vs_get_cover_ops();
    const uint16_t id = npc_orders::first_cover(cover);
    if (ops && id != link_no_id && creature(entity)) ops->release_cover(id, entity, reuse_delay);
    // The entry goes even when nothing could be released, for example because the character has
    // died or the cover link is empty.
    acd::drop_from(holders, entity);
}

void action_cover_lock::stop() {
    // An unlinked block holds no cover: a lock nobody would release keeps the cover from everyone.
    u_vector<weak_ref> held;
    // deactivate_target removes entries from holders; walking that list directly would shift it
    // underfoot and skip entities.
    held.swap(holders);
    for (const weak_ref& e : held)
        deactivate_target(e);
    action::stop();
}

NPC_ACTION_FIELDS_IO(action_static_obstacle)

void action_static_obstacle::activate_target(const weak_ref& entity) {
    vs_script_target* t = acd::script_target_of(entity);
    if (!t) return;
    using answer = vs_script_target::obstacle_answer;
    // Only "done" leads to finish. An obstacle already there is logged, and any other answer
    // passes in silence.
    switch (t->vs_static_obstacle(true, radius, height)) {
    case answer::done:
        finish_once();
        return;
    case answer::already_present:
        log_printf("! action_static_obstacle : [%s] static_obstacle already present",
                   acd::name_of(entity).c_str());
        return;
    default:
        return;
    }
}

void action_static_obstacle::deactivate_target(const weak_ref& entity) {
    vs_script_target* t = acd::script_target_of(entity);
    // Radius and height are passed for removal too. Only a missing obstacle is worth a line; a
    // successful removal fires no pin.
    if (t && t->vs_static_obstacle(false, radius, height) == vs_script_target::obstacle_answer::absent)
        log_printf("! action_static_obstacle : [%s] static_obstacle absent", acd::name_of(entity).c_str());
}
NPC_ACTION_FIELDS_IO(action_cover_type)
NPC_ACTION_FIELDS_IO(action_cover_flags)

namespace {
// The cover a cover edit changes: the first through "target" while it reaches fewer than two
// entities; link_no_id otherwise.
uint16_t edited_cover(action& b) {
    entity_counter c;
    b.for_each_target(b.target, delegate(&c, member_function<&entity_counter::take>()), false);
    // With 0 or 1 entities counted the first cover is used; from 2 on the target is ambiguous and
    // the callers, given link_no_id, change nothing.
    return c.n < 2 ? npc_orders::first_cover(b.target) : link_no_id;
}
} // namespace

void action_cover_type::on_activate() {
    // Goes past action's activation, because the target pin is read here as a cover and not as a
    // row of entities to act on.
    base_action::on_activate();
    vs_cover_ops* ops = vs_get_cover_ops();
    const uint16_t id = edited_cover(*this);
    // Finish tells the script that the change was made: no service, no single cover or a refused
    // change all leave it silent.
    if (ops && id != link_no_id && ops->set_cover_type(id, cover_type)) finish_once();
}

void action_cover_flags::on_activate() {
    base_action::on_activate();
    vs_cover_ops* ops = vs_get_cover_ops();
    // The same choice of cover as for the type edit, so both blocks refuse the same ambiguous
    // targets.
    const uint16_t id = edited_cover(*this);
    if (ops && id != link_no_id && ops->set_cover_flags(id, cover_flags)) finish_once();
}

action_cover_link::~action_cover_link() {
    dest.reset();
    source.reset();
}

void action_cover_link::enumerate_outputs(pin_visitor visit, void* user) {
    // The base listing is not used, so this block shows no "target" pin; its two covers take that
    // place.
    visit(user, &source, "source");
    visit(user, &dest, "dest");
    visit(user, &finish, "finish");
}
NPC_ACTION_FIELDS_IO(action_cover_link)

void action_cover_link::on_activate() {
    base_action::on_activate();
    vs_cover_ops* ops = vs_get_cover_ops();
    const uint16_t from = npc_orders::first_cover(source), to = npc_orders::first_cover(dest);
    // Both ends must be real covers. The order matters, as the cost is set from source to dest,
    // and it passes through stored_cost first.
    if (ops && from != link_no_id && to != link_no_id) ops->set_link_cost(from, to, stored_cost(cost));
}

action_laser_control::action_laser_control()
    : action(true), reset_input(this, member_function<&action_laser_control::on_reset>()) {}

void action_laser_control::enumerate_inputs(pin_visitor visit, void* user) {
    // The base's inputs keep their places and "reset" is added after them.
    base_action::enumerate_inputs(visit, user);
    visit(user, &reset_input, "reset");
}
