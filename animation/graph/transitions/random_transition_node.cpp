/*
 * Picks a target by weighted choice whenever the transition is taken, then starts the blend
 * towards it. take_over stores the pick in the instance before calling the base class, and
 * afterwards gives the new target's instance the placement that came with the choice, if any. The
 * choice's settings are loaded and saved right after the base configuration.
 */
#include "animation/graph/transitions/random_transition_node.h"

#include <new>

#include "animation/graph/blenders/lock_movement_node.h"
#include "animation/graph/sources/multi_source.h"
#include "animation/graph/node_container.h"
#include "animation/graph/state_node.h"
#include "core/archive/archive_stream.h"

namespace {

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

void random_transition_node::create_instance(void** out, const anim_context& ctx) {
    if (!out) return;
    void* p = alloc_instance(instance_size(), ctx);
    *out = p ? new (p) random_transition_instance() : nullptr;
}

bool random_transition_node::take_over(void** slot, anim_node* from, void* from_instance, uint32_t time,
                                       const anim_context& ctx) {
    if (!slot) return false;
    if (!*slot) create_instance(slot, ctx);
    if (!*slot) return false;
    random_transition_instance* t = pick_of(*slot);
    // Drops the pick of an earlier run, so a choice that yields nothing leaves no target instead
    // of the old one.
    t->outer_to = nullptr;
    anim_node* pick = nullptr;
    pose_triple placement;
    bool placed = false;
    if (choice_.choose_and_place(t->mask, pick, placement, placed, time, ctx)) t->outer_to = pick;
    // Runs after outer_to is set, because to_node reads the target from there.
    const bool ok = transition_node::take_over(slot, from, from_instance, time, ctx);
    // The base call received the slot's address, so the instance is fetched again before use.
    t = pick_of(*slot);
    // The placement can only be applied now: it goes into the pose record of the target's own
    // instance, which has to exist first.
    if (placed && t->outer_to && t->second) {
        auto* rec = static_cast<anim_instance*>(t->second);
        t->outer_to->take_pose_record(t->second, &rec->pose_record, placement, true, true, false, time, ctx);
    }
    return ok;
}
