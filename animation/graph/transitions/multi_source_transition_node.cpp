/*
 * Gives a transition with several possible targets the parts that do not depend on how one is
 * picked: pins, searches for targets and synch events, and the saved state. A running instance
 * answers through its outer_to, which derived kinds set, while questions asked without an instance
 * go through the whole targets() list. Loading and saving share io_instance_state, so the key
 * order is written down once.
 */
#include "animation/graph/transitions/multi_source_transition_node.h"

#include "animation/graph/sources/multi_source.h"
#include "animation/graph/node_container.h"
#include "animation/graph/state_node.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"

// Stops at the smaller of the list's size and max_named, since pin_name supplies the pin names.
// Targets past that limit get no pin here, though the searches below still reach them.
void multi_source_transition_node::enum_input_pins(anim_pin_visitor& v) {
    v.pin(&first_, "from");
    u_vector<anim_node*>& list = targets();
    for (uint32_t i = 0; i < list.size() && i < multi_source_part::max_named; ++i)
        v.pin(&list[i], multi_source_part::pin_name(i));
}

void multi_source_transition_node::release_links() {
    transition_node::release_links();
    for (anim_node*& s : targets())
        s = nullptr;
}

anim_node* multi_source_transition_node::to_node_of(void* instance) const {
    return instance ? multi_of(instance)->outer_to : nullptr;
}

uint32_t multi_source_transition_node::target_index(const anim_node* n) const {
    const u_vector<anim_node*>& list = targets();
    for (uint32_t i = 0; n && i < list.size(); ++i)
        if (list[i] == n) return i;
    return 0xFFFFFFFFu;
}

// Looks through one forwarding step: a target counts if it is n itself or if it forwards and has n
// among its inputs.
bool multi_source_transition_node::leads_to(anim_node* n) {
    if (!n) return false;
    for (anim_node* s : targets()) {
        if (!s) continue;
        if (s == n) return true;
        if (anim_node* f = s->as_forwarding(); f && f->has_input(n)) return true;
    }
    return false;
}

void multi_source_transition_node::collect_all_targets(u_vector<anim_node*>& list) const {
    for (anim_node* s : targets()) {
        if (!s) continue;
        list.push_back(s);
        if (anim_node* f = s->as_forwarding()) f->collect_inputs(list);
    }
}

bool multi_source_transition_node::find_synch_event(void* instance, const anim_context& ctx,
                                                    const u_vector<str_shared>& names, float& time,
                                                    str_shared& name) {
    // The base search, which gets the instance, goes first. If it finds nothing, the targets are
    // asked statically, and the first in pin order with a match answers, even if a later one has
    // an earlier event.
    if (transition_node::find_synch_event(instance, ctx, names, time, name)) return true;
    return find_synch_event_static(ctx, names, time, name);
}

bool multi_source_transition_node::find_synch_event_static(const anim_context& ctx,
                                                           const u_vector<str_shared>& names, float& time,
                                                           str_shared& name) {
    for (anim_node* s : targets())
        if (s && s->find_synch_event_static(ctx, names, time, name)) return true;
    return false;
}

bool multi_source_transition_node::io_instance_state(void** slot, state_node* owner, archive_stream& ar,
                                                     uint16_t tag, const anim_context& ctx) {
    if (!slot) return false;
    const bool writing = ar.is_writer();
    if (!writing && !*slot) create_instance(slot, ctx);
    if (!writing && !*slot) return false;
    anim_node* to = *slot ? multi_of(*slot)->outer_to : nullptr;
    // The target is stored as its index in the owner's node table, because a pointer means nothing
    // after a reload. No instance, no target or no owner is written as 0xFFFFFFFF.
    uint32_t index = to && owner ? owner->nodes().index_of(to) : 0xFFFFFFFFu;
    io(ar, "outer_to", index);
    if (ar.failed()) return false;
    if (!writing) {
        // Past the table, or a node that is none of this transition's targets, is no target.
        to = owner && index != 0xFFFFFFFFu ? owner->nodes().at(index) : nullptr;
        // Set before the base load, so a to_node call made during that load already sees the
        // restored target.
        multi_of(*slot)->outer_to = target_index(to) != 0xFFFFFFFFu ? to : nullptr;
        return transition_node::load_instance_state(slot, owner, ar, tag, ctx);
    }
    transition_node::save_instance_state(*slot, owner, ar, ctx);
    return !ar.failed();
}

bool multi_source_transition_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar,
                                                       uint16_t tag, const anim_context& ctx) {
    return io_instance_state(slot, owner, ar, tag, ctx);
}

void multi_source_transition_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                                       const anim_context& ctx) {
    // The address of the local parameter serves as the slot. The tag is used on the reading path
    // alone, so 0 will do here.
    io_instance_state(&instance, owner, ar, 0, ctx);
}
