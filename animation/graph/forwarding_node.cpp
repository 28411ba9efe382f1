/*
 * Passes the operations of a node on to one other node, so that a derived class only has to choose
 * whom to play. With an instance the target is the source held in its record, together with that
 * source's own record; without one it is the process child. advance and update work through the
 * slot and hand down the address of the child's record, and update also refreshes this node's pose
 * record, which extract_root_motion later reports in place of the child's. One routine both writes
 * and reads the saved state, so the two orders cannot drift apart.
 */
#include "animation/graph/forwarding_node.h"

#include "animation/graph/move_ideal.h"
#include "animation/graph/state_node.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

void forwarding_node::enum_input_pins(anim_pin_visitor& v) {
    // The link is handed over by address, so a visitor can set it as well as read it.
    v.pin(&process_, "process");
}

// A record without a source fails here even when there is a process child: an instance never falls
// back to the entry node. Success promises only the node; rec may still be null, when there is no
// instance or the source has no record.
bool forwarding_node::target(void* instance, anim_node*& n, void*& rec) const {
    if (instance) {
        const forward_instance* fi = static_cast<const forward_instance*>(instance);
        n = fi->source;
        rec = fi->source_instance;
    } else {
        n = process_;
        rec = nullptr;
    }
    return n != nullptr;
}

void forwarding_node::collect_inputs(u_vector<anim_node*>& list) const {
    if (process_) list.push_back(process_);
}

// Each instance operation goes to (source, its record), or to "process" without a record.
#define FORWARD(call)                                                                                        \
    anim_node* n = nullptr;                                                                                  \
    void* rec = nullptr;                                                                                     \
    if (!target(instance, n, rec)) return false;                                                             \
    return n->call

bool forwarding_node::handle_request(void* instance, const anim_context& ctx, const str_shared& name,
                                     float value, const delegate& begin0, const delegate& begin1,
                                     const delegate& end, uint8_t looped, uint8_t direct) {
    // The macro declares n and rec and returns, so it has to be the whole body, and the method's
    // parameter must be called instance. Without a target the result is false and output arguments
    // keep the caller's values.
    FORWARD(handle_request(rec, ctx, name, value, begin0, begin1, end, looped, direct));
}
bool forwarding_node::query_request(void* instance, const anim_context& ctx, const str_shared& name) {
    FORWARD(query_request(rec, ctx, name));
}
bool forwarding_node::evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                                    pose_program& program) {
    FORWARD(evaluate_pose(rec, mask, ctx, program));
}
bool forwarding_node::collect_pose_entries(void* instance, const anim_context& ctx,
                                           const anim_bone_mask& mask, void* base_lists, void* add_lists) {
    FORWARD(collect_pose_entries(rec, ctx, mask, base_lists, add_lists));
}
bool forwarding_node::get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) {
    FORWARD(get_cycle_duration(rec, ctx, seconds));
}
bool forwarding_node::set_cycle_duration(void* instance, const anim_context& ctx, float seconds) {
    FORWARD(set_cycle_duration(rec, ctx, seconds));
}
bool forwarding_node::seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                                          const str_shared& b) {
    FORWARD(seek_between_events(rec, ctx, a, b));
}
bool forwarding_node::events_around(void* instance, const anim_context& ctx,
                                    const u_vector<str_shared>& names, float& before, str_shared& before_name,
                                    float& after, str_shared& after_name) {
    FORWARD(events_around(rec, ctx, names, before, before_name, after, after_name));
}
bool forwarding_node::seek_to_event(void* instance, const anim_context& ctx, float time,
                                    const str_shared& event) {
    FORWARD(seek_to_event(rec, ctx, time, event));
}
bool forwarding_node::find_synch_event(void* instance, const anim_context& ctx,
                                       const u_vector<str_shared>& names, float& time, str_shared& name) {
    FORWARD(find_synch_event(rec, ctx, names, time, name));
}
bool forwarding_node::get_duration(void* instance, const anim_context& ctx, float& seconds) {
    FORWARD(get_duration(rec, ctx, seconds));
}
bool forwarding_node::root_transform(void* instance, const anim_context& ctx, pose_triple& out,
                                     float amount) {
    FORWARD(root_transform(rec, ctx, out, amount));
}
bool forwarding_node::root_path_points(void* instance, const anim_context& ctx, vec4f* points) {
    FORWARD(root_path_points(rec, ctx, points));
}
bool forwarding_node::marker_range(void* instance, const anim_context& ctx, float& start, float& end) {
    FORWARD(marker_range(rec, ctx, start, end));
}
bool forwarding_node::phase(void* instance, const anim_context& ctx, float& fraction) {
    FORWARD(phase(rec, ctx, fraction));
}
bool forwarding_node::time_to_phase(void* instance, float phase, uint32_t now, uint32_t& due) {
    FORWARD(time_to_phase(rec, phase, now, due));
}
bool forwarding_node::current_time(void* instance, const anim_context& ctx, float& seconds) {
    FORWARD(current_time(rec, ctx, seconds));
}
bool forwarding_node::seek(void* instance, const anim_context& ctx, float time) {
    FORWARD(seek(rec, ctx, time));
}
bool forwarding_node::time_to_position(void* instance, float time, uint32_t now, uint32_t& due) {
    FORWARD(time_to_position(rec, time, now, due));
}
bool forwarding_node::is_looped(void* instance, const anim_context& ctx, bool& looped) {
    FORWARD(is_looped(rec, ctx, looped));
}
#undef FORWARD

// Operations without an instance always ask the entry node.
bool forwarding_node::find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names,
                                              float& time, str_shared& name) {
    // Without a process child the answer is false and the outputs are left alone. The source
    // chosen by a running instance plays no part here, so this can differ from the answer given
    // for that instance.
    return process_ && process_->find_synch_event_static(ctx, names, time, name);
}
bool forwarding_node::get_duration_static(const anim_context& ctx, float& seconds) {
    return process_ && process_->get_duration_static(ctx, seconds);
}
bool forwarding_node::root_transform_static(const anim_context& ctx, pose_triple& out, float amount) {
    return process_ && process_->root_transform_static(ctx, out, amount);
}
bool forwarding_node::root_path_points_static(const anim_context& ctx, vec4f* points) {
    return process_ && process_->root_path_points_static(ctx, points);
}
bool forwarding_node::marker_range_static(const anim_context& ctx, float& start, float& end) {
    return process_ && process_->marker_range_static(ctx, start, end);
}
bool forwarding_node::is_delta_static(const anim_context& ctx, bool& delta) {
    return process_ && process_->is_delta_static(ctx, delta);
}
bool forwarding_node::collect_locomotion(const str_shared& group, const anim_context& ctx, void* motions,
                                         void* blends, int32_t& link_index) {
    return process_ && process_->collect_locomotion(group, ctx, motions, blends, link_index);
}

bool forwarding_node::is_delta(void* instance, const anim_context& ctx, bool& delta) {
    const forward_instance* fi = static_cast<const forward_instance*>(instance);
    // Stricter than target: both the source and its record are required, and there is no fallback
    // to the process child. On false the caller's delta keeps its value.
    if (!fi || !fi->source || !fi->source_instance) return false;
    return fi->source->is_delta(fi->source_instance, ctx, delta);
}

bool forwarding_node::can_restart(void* instance) {
    anim_node* n = nullptr;
    void* rec = nullptr;
    // With no target there is nothing to hold a restart back, so the answer is true where the
    // other forwarded calls say false.
    if (!target(instance, n, rec)) return true;
    return n->can_restart(rec);
}

bool forwarding_node::weight(void* instance, const anim_context& ctx, float& fraction) {
    anim_node* n = nullptr;
    void* rec = nullptr;
    if (!target(instance, n, rec)) return false;
    // A target that is not running counts as a known weight of 0, not as a failure, and the source
    // is not asked without its record.
    if (!instance || !rec) {
        fraction = 0.0f;
        return true;
    }
    return n->weight(rec, ctx, fraction);
}

bool forwarding_node::owns_instance(void* instance, const anim_node* other, const void* other_instance) {
    // Ownership is matched on the node and the record together, since one node can have several
    // records. If this pair differs, the question goes down the chain of sources until one matches
    // or the chain ends.
    if (this == other && instance == other_instance) return true;
    anim_node* n = nullptr;
    void* rec = nullptr;
    // Without an instance there is no chain of records to follow, so the search does not enter the
    // process child.
    if (!instance || !target(instance, n, rec)) return false;
    return n->owns_instance(rec, other, other_instance);
}

bool forwarding_node::extract_root_motion(void* instance, const anim_context& ctx, bool& valid,
                                          pose_triple& out, move_ideal* record, bool& absolute,
                                          pose_triple& accumulated, float& cycle_length) {
    anim_node* n = nullptr;
    void* rec = nullptr;
    if (!target(instance, n, rec)) return false;
    // When the child refuses, its answer stands and the record is not touched below.
    if (!n->extract_root_motion(rec, ctx, valid, out, record, absolute, accumulated, cycle_length))
        return false;
    // Whatever the child put into the record is replaced: by this node's own pose record if that
    // is marked valid, otherwise by cleared flags, so the caller does not take the child's move
    // data for this node's. A call without an instance keeps the child's data.
    if (record && instance) {
        const forward_instance* fi = static_cast<const forward_instance*>(instance);
        if (fi->pose_record && (fi->pose_record->flags & move_flag_valid))
            *record = *fi->pose_record;
        else
            record->flags = 0;
    }
    return true;
}

bool forwarding_node::advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                              const anim_context& ctx) {
    if (!slot || !*slot) return false;
    // Must come before the record pointer is taken, as the slot may point elsewhere afterwards.
    relocate(slot, ctx);
    forward_instance* fi = static_cast<forward_instance*>(*slot);
    if (!fi->source) return false;
    // The child gets the address of its record pointer, so it can relocate its own record the same
    // way, and a change it makes to the end time reaches the caller through to.
    return fi->source->advance(&fi->source_instance, from, to, mode, finished, ctx);
}

bool forwarding_node::update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                             uint32_t* finished) {
    if (!slot || !*slot) return false;
    forward_instance* fi = static_cast<forward_instance*>(*slot);
    if (!fi->source) return false;
    const bool r = fi->source->update(&fi->source_instance, from, to, ctx, finished);
    // Runs after the source has been updated so that it sees the new state, and also when the
    // source returned false; the source's result is kept aside and returned unchanged.
    if (fi->pose_record) refresh_pose_record(fi, ctx);
    return r;
}

bool forwarding_node::io_forward_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                       const anim_context& ctx) {
    if (!io_instance_common(slot, ar, ctx)) return false;
    const bool writing = ar.is_writer();
    forward_instance* fi = static_cast<forward_instance*>(*slot);
    // The source is stored as its index among the owner's nodes, as a pointer means nothing in a
    // saved state. 0xFFFFFFFF stands for no source and is also written when there is no owner to
    // give an index. When reading, the stored value replaces this one.
    uint32_t index = fi && fi->source && owner ? owner->nodes().index_of(fi->source) : 0xFFFFFFFFu;
    io(ar, "process", index);
    if (ar.failed()) return false;
    // Cleared before any of the returns below, so a load that ends early leaves no source or child
    // record from before.
    if (!writing) {
        fi->source = nullptr;
        fi->source_instance = nullptr;
    }
    // No source is a valid state and ends the record here; neither has_data nor a child state
    // follows.
    if (index == 0xFFFFFFFFu) return true;
    // Reading needs the owner to turn the index back into a node; without one the load fails for
    // any stored source.
    anim_node* src = writing ? fi->source : owner ? owner->nodes().at(index) : nullptr;
    // A saved index this graph does not have: the state does not match it.
    if (!src) return false;
    if (!writing) fi->source = src;
    // A source that has no record is stored with has_data false and comes back as a source with a
    // null record, for which weight answers 0. For a running source that is node 4, the order is
    // process 4, has_data true, then the child's state.
    bool has = writing && fi->source_instance != nullptr;
    io(ar, "has_data", has);
    if (ar.failed()) return false;
    if (!has) return true;
    // The child's load may allocate; the record itself stays where it is until the next arena.
    void* child = writing ? fi->source_instance : nullptr;
    const bool ok = io_child_state(src, &child, owner, ar, tag, ctx);
    // Stored even if the child's load failed, so a record it did allocate stays reachable from
    // this one and deinit can still stop it.
    if (!writing) fi->source_instance = child;
    return ok && !ar.failed();
}

bool forwarding_node::load_forward_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                                         const anim_context& ctx) {
    return io_forward_state(slot, owner, ar, tag, ctx);
}

void forwarding_node::save_forward_state(void* instance, state_node* owner, archive_stream& ar,
                                         const anim_context& ctx) {
    // The slot is the address of the local parameter, so the shared routine can take the same form
    // for both directions; the tag is 0 when saving.
    io_forward_state(&instance, owner, ar, 0, ctx);
}
