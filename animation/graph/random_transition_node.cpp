/*
 * A transition whose target is drawn from a table of sources when it is taken. take_over stores
 * the pick in the instance, to_node_of reads it back from there, and the instance state carries it
 * through a save as a node index. Calls that have no instance, such as leads_to and the static
 * event search, go through the whole table instead.
 */
#include "animation/graph/random_transition_node.h"

#include <new>

#include "animation/graph/lock_movement_node.h"
#include "animation/graph/multi_source.h"
#include "animation/graph/node_container.h"
#include "animation/graph/state_node.h"
#include "core/archive/archive_stream.h"

namespace {

// The cast is unchecked: p must be an instance made by this class's create_instance.
random_transition_instance* pick_of(void* p) {
    return static_cast<random_transition_instance*>(p);
}

} // namespace

bool random_transition_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!transition_node::load_config(owner, ar, ctx)) return false;
    if (!choice_.load(ar)) return anim_load_fail(ctx, "a random transition's record is damaged");
    return true;
}

void random_transition_node::save_config(state_node* owner, archive_stream& ar) const {
    transition_node::save_config(owner, ar);
    choice_.save(ar);
}

void random_transition_node::enum_input_pins(anim_pin_visitor& v) {
    v.pin(&first_, "from");
    for (uint32_t i = 0; i < choice_.sources.size(); ++i)
        v.pin(&choice_.sources[i], multi_source_part::pin_name(i));
}

// Clears the links but keeps the table's length, so the loops over the sources have to skip null
// entries.
void random_transition_node::release_links() {
    transition_node::release_links();
    for (anim_node*& s : choice_.sources)
        s = nullptr;
}

// A failed allocation stores null in the slot, which is what take_over and load_instance_state
// test for after calling this.
void random_transition_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) random_transition_instance() : nullptr;
}

anim_node* random_transition_node::to_node_of(void* instance) const {
    return instance ? pick_of(instance)->outer_to : nullptr;
}

// A source counts if it is n itself or a forwarding node that has n as an input.
bool random_transition_node::leads_to(anim_node* n) {
    if (!n) return false;
    for (anim_node* s : choice_.sources) {
        if (!s) continue;
        if (s == n) return true;
        if (anim_node* f = s->as_forwarding(); f && f->has_input(n)) return true;
    }
    return false;
}

bool random_transition_node::take_over(void** slot, anim_node* from, void* from_instance, uint32_t time,
                                       const anim_context& ctx) {
    if (!slot) return false;
    if (!*slot) create_instance(slot, ctx);
    if (!*slot) return false;
    random_transition_instance* t = pick_of(*slot);
    // Cleared first, so that a choice that fails leaves no target from the previous take-over.
    t->outer_to = nullptr;
    anim_node* pick = nullptr;
    pose_triple placement;
    bool placed = false;
    // Chosen before the base class takes over, so that to_node_of already answers with the new
    // pick during that call.
    if (choice_.choose_and_place(t->mask, pick, placement, placed, time, ctx)) t->outer_to = pick;
    const bool ok = transition_node::take_over(slot, from, from_instance, time, ctx);
    // Read again because the base class was given the slot's address and may have changed what it
    // holds.
    t = pick_of(*slot);
    // The placement goes into the pose record of the target's own instance, so it has to wait
    // until the base class has run and that instance exists.
    if (placed && t->outer_to && t->second) {
        auto* rec = static_cast<anim_instance*>(t->second);
        t->outer_to->take_pose_record(t->second, &rec->pose_record, placement, true, true, false, time, ctx);
    }
    return ok;
}

// If the base search finds nothing, the sources are asked in table order and the first hit wins,
// whether or not that source is the current pick.
bool random_transition_node::find_synch_event(void* instance, const anim_context& ctx,
                                              const u_vector<str_shared>& names, float& time,
                                              str_shared& name) {
    if (transition_node::find_synch_event(instance, ctx, names, time, name)) return true;
    for (anim_node* s : choice_.sources)
        if (s && s->find_synch_event_static(ctx, names, time, name)) return true;
    return false;
}

bool random_transition_node::find_synch_event_static(const anim_context& ctx,
                                                     const u_vector<str_shared>& names, float& time,
                                                     str_shared& name) {
    for (anim_node* s : choice_.sources)
        if (s && s->find_synch_event_static(ctx, names, time, name)) return true;
    return false;
}

bool random_transition_node::load_instance_state(void** slot, state_node* owner, archive_stream& ar,
                                                 uint16_t tag, const anim_context& ctx) {
    if (!slot) return false;
    if (!*slot) create_instance(slot, ctx);
    if (!*slot) return false;
    // Stays at this value if the record names no target; save_instance_state writes the same value
    // for "none".
    uint32_t index = 0xFFFFFFFFu;
    ar.read_u32(0, "outer_to", index);
    if (ar.failed()) return false;
    // Past the table, or a node that is none of this transition's targets, is no target.
    anim_node* to = owner && index != 0xFFFFFFFFu ? owner->nodes().at(index) : nullptr;
    // The test on "to" keeps a null source from matching a null target. A stored index 5 is
    // accepted only if node 5 is still among the sources.
    bool known = false;
    for (anim_node* s : choice_.sources)
        known = known || (to && s == to);
    pick_of(*slot)->outer_to = known ? to : nullptr;
    return transition_node::load_instance_state(slot, owner, ar, tag, ctx);
}

// Writes the target ahead of the base class's state, the order in which load_instance_state reads
// them.
void random_transition_node::save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                                                 const anim_context& ctx) {
    anim_node* to = instance ? pick_of(instance)->outer_to : nullptr;
    ar.write_u32(0, "outer_to", to && owner ? owner->nodes().index_of(to) : 0xFFFFFFFFu);
    transition_node::save_instance_state(instance, owner, ar, ctx);
}
