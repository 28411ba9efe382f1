// The game object's one-shot call lists as the script runtime uses them. Blocks never run an
// activation inside the signalling call: they queue it on list 1, which runs at the start of the
// next game frame; graphs queue their linking on list 2, which runs right after list 1.
//
// The game object lives above this module; it installs itself through this interface at start-up.
// Without it nothing can be queued (a push reports false) and removals do nothing.
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"

class vs_call_lists {
  public:
    enum : uint32_t { frame_list = 1, link_list = 2 };
    // False when the call could not be queued.
    virtual bool push(uint32_t list, const delegate& d) = 0;
    // Drops every queued entry equal to d, also one of the list's current run not made yet.
    virtual void remove(uint32_t list, const delegate& d) = 0;

  protected:
    ~vs_call_lists() = default;
};

void vs_set_call_lists(vs_call_lists* lists);
vs_call_lists* vs_get_call_lists();

inline bool vs_queue_call(uint32_t list, const delegate& d) {
    vs_call_lists* l = vs_get_call_lists();
    return l && l->push(list, d);
}
inline void vs_cancel_call(uint32_t list, const delegate& d) {
    if (vs_call_lists* l = vs_get_call_lists()) l->remove(list, d);
}
