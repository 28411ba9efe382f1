/*
 * Splits pose and locator requests along a stored set of ids and answers each part from one input
 * or from both. Loading resolves the stored names into two bit sets, which the pose pass and the
 * locator pass intersect with the caller's mask: a request wholly inside or outside the set takes
 * a short path, a mixed one is answered in parts that are put together. Both passes work on the
 * two-input record that advance steps. Calls handed a null instance answer false; timing and event
 * calls otherwise go straight to the first input.
 */
#include "animation/graph/process/bone_filter_node.h"

#include "animation/graph/move_ideal.h"
#include "animation/pose/pose_entry.h"
#include "animation/pose/pose_program.h"
#include "animation/skeleton/skeleton.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/log/log.h"

namespace {

// No range check here: the caller keeps i inside the array. Id 70 lands in word 2 (70 >> 5), bit 6
// (70 & 31).
void set_bit(uint32_t* words, uint32_t i) {
    words[i >> 5] |= 1u << (i & 31);
}

anim_bone_mask and_not(const anim_bone_mask& a, const anim_bone_mask& b) {
    anim_bone_mask m;
    m.bits[0] = a.bits[0] & ~b.bits[0];
    m.bits[1] = a.bits[1] & ~b.bits[1];
    return m;
}

two_input_instance* filter_record(void* p) {
    return static_cast<two_input_instance*>(p);
}

} // namespace

// ---- description --------------------------------------------------------------------------------

void bone_filter_node::rebuild_sets(const skeleton& s) {
    for (uint32_t& w : bones_)
        w = 0;
    for (uint32_t& w : locs_)
        w = 0;
    const uint32_t first_locator = s.bone_count();
    // No increment in the loop head: erasing a name brings the next one to index i, so i moves on
    // only past a name that is kept.
    for (uint32_t i = 0; i < names_.size();) {
        const str_shared& name = names_[i];
        uint32_t id = s.find_bone(name);
        bool locator = false;
        // 0xFFFF is the "not found" answer of both lookups. Bones are tried first, so a name that
        // is both a bone and a locator counts as the bone.
        if (id == 0xFFFF) {
            id = s.find_locator(name);
            locator = id != 0xFFFF;
        }
        if (id == 0xFFFF) {
            // Neither bone nor locator of this skeleton: the name that moves up is looked at next.
            names_.erase(i);
            continue;
        }
        // Locator ids follow the bone ids. With 90 bones, a locator of id 95 has number 5: it sets
        // bit 95 in bones_ and bit 5 in locs_.
        const uint32_t number = locator ? id - first_locator : 0u;
        // The limits are the array sizes: 8 words of 32 bits hold ids up to 255, 4 words hold
        // locator numbers up to 127. A name past them sets no bit in either set but stays in
        // names_, so it is still written on saving.
        if (id >= 256 || (locator && number >= 128)) {
            log_printf("!A bone filter: \"%s\" is id %u, past what the filter holds; skipped",
                       name.c_str() ? name.c_str() : "", id);
        } else {
            set_bit(bones_, id);
            if (locator) set_bit(locs_, number);
        }
        ++i;
    }
}

// The double node's keys come first, as in save_config; the two orders have to stay the same. A
// null skeleton is accepted and leaves both sets empty.
bool bone_filter_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!double_node::load_config(owner, ar, ctx)) return false;
    return io_own_config(ar, ctx.skeleton_desc);
}

// One key sequence serves both directions, so reader and writer can't drift apart. A new key
// belongs before the writer's return, at the same place for both.
bool bone_filter_node::io_own_config(archive_stream& ar, const skeleton* s) {
    const bool writing = ar.is_writer();
    io(ar, "filtered_matters", filtered_matters_);
    io(ar, "loc_add_mode", loc_add_mode_);
    io(ar, "bones", io_str_array16(names_));
    // The stored sets are read past: they are built again from the names on the skeleton.
    u_vector<uint32_t> words;
    // The writer fills the scratch vector just before each io call. The reader lets the stored
    // words land in it and drops them, which keeps the following keys in step.
    if (writing) words.assign(bones_, bones_ + 8);
    io(ar, "bones_ids", words);
    if (writing) words.assign(locs_, locs_ + 4);
    io(ar, "locs_ids", words);
    if (writing) return true;
    // Cleared here as well as in rebuild_sets, because that call is skipped without a skeleton and
    // a node loaded a second time would keep its old bits.
    for (uint32_t& w : bones_)
        w = 0;
    for (uint32_t& w : locs_)
        w = 0;
    if (s) rebuild_sets(*s);
    return !ar.failed();
}

// The cast is there because the shared routine takes the members as non-const for the reader's
// sake. The writer returns before the sets are cleared or rebuilt, so the null skeleton is not
// used.
void bone_filter_node::save_config(state_node* owner, archive_stream& ar) const {
    double_node::save_config(owner, ar);
    const_cast<bone_filter_node*>(this)->io_own_config(ar, nullptr);
}

// Copies the resolved sets along with the names, so no skeleton is needed; the copy's bits hold
// for the skeleton the source was loaded with.
void bone_filter_node::copy_from(const bone_filter_node& o) {
    double_node::copy_from(o);
    for (int k = 0; k < 8; ++k)
        bones_[k] = o.bones_[k];
    for (int k = 0; k < 4; ++k)
        locs_[k] = o.locs_[k];
    names_.assign(o.names_.begin(), o.names_.end());
    filtered_matters_ = o.filtered_matters_;
    loc_add_mode_ = o.loc_add_mode_;
}

anim_bone_mask bone_filter_node::filtered_bones() const {
    return anim_bone_mask::from_words(bones_);
}

anim_bone_mask bone_filter_node::filtered_locators() const {
    return anim_bone_mask::from_words(locs_);
}

// ---- requests and passes ------------------------------------------------------------------------

bool bone_filter_node::handle_request(void* instance, const anim_context& ctx, const str_shared& name,
                                      float value, const delegate& begin0, const delegate& begin1,
                                      const delegate& end, uint8_t looped, uint8_t direct) {
    if (!instance) return false;
    two_input_instance* t = filter_record(instance);
    anim_node* other = first_node(t);
    anim_node* filtered = second_node(t);
    // Both inputs may take the same request.
    const bool a =
        other && other->handle_request(t->first, ctx, name, value, begin0, begin1, end, looped, direct);
    // Held in its own local, so an "other" that accepts does not keep "filtered" from being asked.
    // With filtered_matters_ off, "filtered" never sees the request.
    const bool b = filtered_matters_ && filtered &&
                   filtered->handle_request(t->second, ctx, name, value, begin0, begin1, end, looped, direct);
    return a || b;
}

// Uses the same gate as handle_request, so it asks just the inputs that would be offered the
// request. Change the two together.
bool bone_filter_node::query_request(void* instance, const anim_context& ctx, const str_shared& name) {
    if (!instance) return false;
    two_input_instance* t = filter_record(instance);
    anim_node* other = first_node(t);
    anim_node* filtered = second_node(t);
    const bool a = other && other->query_request(t->first, ctx, name);
    const bool b = filtered_matters_ && filtered && filtered->query_request(t->second, ctx, name);
    return a || b;
}

bool bone_filter_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                               const anim_context& ctx) {
    // The record is taken from *slot after the base step has succeeded, and the mask is set last
    // so that this value stands for the rest of the step.
    if (!double_node::advance(slot, from, to, mode, finished, ctx)) return false;
    // "other" answers every later question of the step.
    filter_record(*slot)->first_mask = ~0u;
    return true;
}

// Three cases by how the mask meets the set. With bones 0 to 9 asked for and 6 to 20 in the set,
// inside is 6 to 9 and outside 0 to 5, which is the split case; if either part is empty, one
// evaluation answers the whole mask and no merge is recorded.
bool bone_filter_node::evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                                     pose_program& program) {
    if (!instance) return false;
    two_input_instance* t = filter_record(instance);
    anim_node* other = first_node(t);
    const anim_bone_mask inside = mask & filtered_bones();
    if (inside.empty()) return other && other->evaluate_pose(t->first, mask, ctx, program);
    const anim_bone_mask outside = and_not(mask, filtered_bones());
    if (outside.empty()) {
        const two_input_results r = evaluate_inputs(*t, mask, mask, ctx, program);
        if (!r.produced1 && !r.produced2) return false;
        return combine(*t, r, program) != 0;
    }
    // Split: the blend over the set's bones, "other" alone over the rest, the two merged.
    const uint32_t mark = program.size();
    program.record_set_mask(inside);
    const two_input_results r = evaluate_inputs(*t, inside, inside, ctx, program);
    if ((r.produced1 || r.produced2) && combine(*t, r, program) != 0) {
        // The order matters: the blended part is recorded first, then the mask is switched and
        // "other" is asked again for the remaining bones, and the merge over the full mask comes
        // once both are there.
        program.record_set_mask(outside);
        if (other && other->evaluate_pose(t->first, outside, ctx, program)) {
            program.record_merge(mask);
            return true;
        }
    }
    // Without the rest of the body the node adds nothing (the IK targets stay).
    program.cut_back(mark);
    return false;
}

bool bone_filter_node::extract_root_motion(void* instance, const anim_context& ctx, bool& valid,
                                           pose_triple& out, move_ideal* record, bool& absolute,
                                           pose_triple& accumulated, float& cycle_length) {
    if (!instance) return false;
    two_input_instance* t = filter_record(instance);
    anim_node* other = first_node(t);
    const bool ok = other && other->extract_root_motion(t->first, ctx, valid, out, record, absolute,
                                                        accumulated, cycle_length);
    // Runs after "other" has had the same record, so the pose record kept in the instance wins
    // over what "other" wrote. A kept record without the valid flag clears the flags, so "other"'s
    // ideal is not passed on either. The return value remains "other"'s answer in both cases.
    if (t->pose_record && record) {
        if (t->pose_record->flags & move_flag_valid)
            *record = *t->pose_record;
        else
            record->flags = 0;
    }
    return ok;
}

// base_lists and add_lists are arrays with one list per set bit of the mask, in ascending bit
// order.
bool bone_filter_node::collect_pose_entries(void* instance, const anim_context& ctx,
                                            const anim_bone_mask& mask, void* base_lists, void* add_lists) {
    if (!instance || !base_lists || !add_lists) return false;
    two_input_instance* t = filter_record(instance);
    anim_node* other = first_node(t);
    anim_node* filtered = second_node(t);
    auto* mains = static_cast<pose_entry_list*>(base_lists);
    auto* adds = static_cast<pose_entry_list*>(add_lists);
    const anim_bone_mask set = filtered_locators();
    const anim_bone_mask inside = mask & set;
    const anim_bone_mask outside = and_not(mask, set);
    // One input's entries become this node's as they are.
    auto claim = [&](const anim_bone_mask& m, pose_entry_list* base, pose_entry_list* add,
                     const void* owner) {
        const uint32_t n = m.count();
        for (uint32_t c = 0; c < n; ++c) {
            // The factor 1 leaves the weights alone; the call is made to move the entries from the
            // input's record to this node's.
            rescale_entry_run(base[c], base[c].size(), owner, t, 1.0f);
            rescale_entry_run(add[c], add[c].size(), owner, t, 1.0f);
        }
    };
    if (inside.empty()) {
        const bool got = other && other->collect_pose_entries(t->first, ctx, mask, base_lists, add_lists);
        if (got) claim(mask, mains, adds, t->first);
        return got;
    }
    if (outside.empty()) {
        // For a request wholly inside the set, the add mode takes entries from both inputs;
        // without it "filtered" alone answers.
        if (loc_add_mode_)
            return two_input_node::collect_pose_entries(instance, ctx, mask, base_lists, add_lists);
        const bool got =
            filtered && filtered->collect_pose_entries(t->second, ctx, mask, base_lists, add_lists);
        if (got) claim(mask, mains, adds, t->second);
        return got;
    }
    // Mixed: each requested locator by itself, its lists at its place among the requested ones; the
    // set's take both inputs, the others "other" alone.
    bool any = false;
    // c is the place among the requested locators, not the locator number. For a mask of 3, 7 and
    // 9, locator 7 uses list 1. It advances even when a locator yields nothing, or the later lists
    // would shift.
    uint32_t c = 0;
    for (uint32_t b = 0; b < 128; ++b) {
        if (!mask.test(b)) continue;
        anim_bone_mask one;
        one.set(b);
        if (set.test(b)) {
            // The call stands left of the "or" so that it still runs once any is true.
            any = two_input_node::collect_pose_entries(instance, ctx, one, &mains[c], &adds[c]) || any;
        } else if (other && other->collect_pose_entries(t->first, ctx, one, &mains[c], &adds[c])) {
            claim(one, &mains[c], &adds[c], t->first);
            any = true;
        }
        ++c;
    }
    return any;
}

// ---- timing and events: "other"'s ----------------------------------------------------------------

#define OTHER(call)                                                                                          \
    if (!instance) return false;                                                                             \
    two_input_instance* t = filter_record(instance);                                                         \
    anim_node* other = first_node(t);                                                                        \
    return other && other->call

// OTHER expands to the whole body: the null check, the locals t and other, and the return. The t
// in its argument is that local, and a statement placed after it would not run.
bool bone_filter_node::get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) {
    OTHER(get_cycle_duration(t->first, ctx, seconds));
}
bool bone_filter_node::set_cycle_duration(void* instance, const anim_context& ctx, float seconds) {
    OTHER(set_cycle_duration(t->first, ctx, seconds));
}
bool bone_filter_node::seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                                           const str_shared& b) {
    OTHER(seek_between_events(t->first, ctx, a, b));
}
bool bone_filter_node::events_around(void* instance, const anim_context& ctx,
                                     const u_vector<str_shared>& names, float& before,
                                     str_shared& before_name, float& after, str_shared& after_name) {
    OTHER(events_around(t->first, ctx, names, before, before_name, after, after_name));
}
bool bone_filter_node::seek_to_event(void* instance, const anim_context& ctx, float time,
                                     const str_shared& event) {
    // Spelled out instead of using OTHER because "filtered" may have to move too. Its answer is
    // ignored; the result is "other"'s.
    if (!instance) return false;
    two_input_instance* t = filter_record(instance);
    // Synchronised by events, the filtered input follows the same event first.
    if (synch_type_ == 2)
        if (anim_node* filtered = second_node(t)) filtered->seek_to_event(t->second, ctx, time, event);
    anim_node* other = first_node(t);
    return other && other->seek_to_event(t->first, ctx, time, event);
}
bool bone_filter_node::find_synch_event(void* instance, const anim_context& ctx,
                                        const u_vector<str_shared>& names, float& time, str_shared& name) {
    OTHER(find_synch_event(t->first, ctx, names, time, name));
}
// The static forms have no instance to go through, so they ask the description's first_ directly
// and answer false when that input is not linked.
bool bone_filter_node::find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names,
                                               float& time, str_shared& name) {
    return first_ && first_->find_synch_event_static(ctx, names, time, name);
}
bool bone_filter_node::get_duration(void* instance, const anim_context& ctx, float& seconds) {
    OTHER(get_duration(t->first, ctx, seconds));
}
bool bone_filter_node::get_duration_static(const anim_context& ctx, float& seconds) {
    return first_ && first_->get_duration_static(ctx, seconds);
}
bool bone_filter_node::root_transform(void* instance, const anim_context& ctx, pose_triple& out,
                                      float amount) {
    OTHER(root_transform(t->first, ctx, out, amount));
}
bool bone_filter_node::root_transform_static(const anim_context& ctx, pose_triple& out, float amount) {
    return first_ && first_->root_transform_static(ctx, out, amount);
}
bool bone_filter_node::root_path_points(void* instance, const anim_context& ctx, vec4f* points) {
    OTHER(root_path_points(t->first, ctx, points));
}
bool bone_filter_node::root_path_points_static(const anim_context& ctx, vec4f* points) {
    return first_ && first_->root_path_points_static(ctx, points);
}
// Without an instance or a first input the answer is false and start and end keep the caller's
// values; the other forwarded getters do the same with their outputs.
bool bone_filter_node::marker_range(void* instance, const anim_context& ctx, float& start, float& end) {
    OTHER(marker_range(t->first, ctx, start, end));
}
bool bone_filter_node::marker_range_static(const anim_context& ctx, float& start, float& end) {
    return first_ && first_->marker_range_static(ctx, start, end);
}
bool bone_filter_node::phase(void* instance, const anim_context& ctx, float& fraction) {
    OTHER(phase(t->first, ctx, fraction));
}
bool bone_filter_node::time_to_phase(void* instance, float p, uint32_t now, uint32_t& due) {
    OTHER(time_to_phase(t->first, p, now, due));
}
bool bone_filter_node::current_time(void* instance, const anim_context& ctx, float& seconds) {
    OTHER(current_time(t->first, ctx, seconds));
}
// Passes the time to "other" alone; unlike seek_to_event, it does not look at the synch type or
// move "filtered".
bool bone_filter_node::seek(void* instance, const anim_context& ctx, float time) {
    OTHER(seek(t->first, ctx, time));
}
bool bone_filter_node::time_to_position(void* instance, float time, uint32_t now, uint32_t& due) {
    OTHER(time_to_position(t->first, time, now, due));
}
bool bone_filter_node::is_looped(void* instance, const anim_context& ctx, bool& looped) {
    OTHER(is_looped(t->first, ctx, looped));
}
// "filtered" has no say here: a delta clip on that input does not make the node report delta.
bool bone_filter_node::is_delta(void* instance, const anim_context& ctx, bool& delta) {
    OTHER(is_delta(t->first, ctx, delta));
}
bool bone_filter_node::is_delta_static(const anim_context& ctx, bool& delta) {
    return first_ && first_->is_delta_static(ctx, delta);
}
