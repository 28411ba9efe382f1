// anim_transition: what a state asks of its transition nodes while it routes requests and walks
// their paths. The transition classes implement it (as_transition answers it); a state holds its
// transitions as nodes and reaches this view through the node.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class anim_node;
struct anim_context;

class anim_transition {
  public:
    // The node this view belongs to.
    virtual anim_node* own_node() = 0;
    // The request name ("request_cond"); empty for none.
    virtual const str_shared& request_name() const = 0;
    // Whether the transition arrives at n (its target, or the node its target plays in its place).
    virtual bool leads_to(anim_node* n) = 0;
    // Whether it may leave from n: no "from" end, n itself, or a forwarding n with it as an input.
    virtual bool leaves_from(anim_node* n) = 0;
    // The target: with an instance the one it started, without the described one.
    virtual anim_node* to_node(void* instance) = 0;
    virtual void* to_instance(void* instance) = 0;
    // The target's record handed over to the caller: the blend no longer stops it when it ends.
    virtual void* take_to_instance(void* instance) = 0;
    // Whether the record has started either end (a transition waiting on a path has not).
    virtual bool holds_ends(void* instance) { return to_instance(instance) != nullptr; }
    // The "from" end; null: it may leave from any node.
    virtual anim_node* from_node() const = 0;
    virtual bool force_transition() const = 0;
    virtual int8_t weight() const = 0;
    virtual float blend_speed() const = 0;
    // Whether it fires within the step (planning: the first pass, the step's end as deadline) or
    // now (checking: the second pass), and when; ended: the state left reached its end this step.
    virtual bool check_conditions(void** slot, bool planning, uint32_t now, uint32_t deadline,
                                  uint32_t& out_time, const uint32_t* ended, anim_node* from,
                                  void* from_instance, anim_node* to, const anim_context& ctx) = 0;
    // Starts the blend from the running node and its record, which the from end keeps playing; only
    // the to end starts. The record is created in an empty slot.
    virtual bool take_over(void** slot, anim_node* from, void* from_instance, uint32_t time,
                           const anim_context& ctx) = 0;
    // The timed event queued at the planned moment (empty: none).
    virtual const str_shared& on_eval() const = 0;

  protected:
    ~anim_transition() = default;
};
