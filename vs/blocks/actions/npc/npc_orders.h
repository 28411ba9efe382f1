// What the blocks that give characters orders share: the characters an order went to, the calls a
// block hands over with an order, and the character side of a target.
//
// A character keeps the calls it was handed until the order ends; a block that goes first (or is
// unlinked) withdraws them from every character it served, so that no call names a dead block.
// Game thread only.
#pragma once

#include <cstddef>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"
#include "vs/u_vs_core/vs_npc_target.h"

class base_action;
class pin_output;

// The character side of a live target with a brain; null for anything else.
vs_npc_target* npc_of(const weak_ref& entity);
// The character side of a live target, with or without a brain, alive or dead; null for anything
// else.
vs_npc_target* character_of(const weak_ref& entity);

namespace npc_orders {

// The target's name for a log line; empty for none.
str_shared name_of(const weak_ref& entity);

// The character side of a live target with a brain, for a setting of its brain; otherwise null
// and a line naming the target: dead_line for a dead character (null: no_brain_line for it too),
// no_brain_line for anything else. Each line holds one %s, the name.
vs_npc_target* brain_for_setting(const weak_ref& entity, const char* dead_line, const char* no_brain_line);

// The call that signals the pin, and the one that ends the block's activation ("finish" once).
delegate pin_call(pin_output& pin);
delegate finish_call(base_action& block);

// The table id of the first cover a cover block linked to the pin names ("covers/ref",
// "covers/covers name", "covers/best_cover_ref"); link_no_id when none does.
uint16_t first_cover(const pin_output& pin);

// The evaluator (its rule and the block's keys) of the first cover chooser block linked to the pin;
// null when no chooser is.
const cover_evaluator* first_chooser(const pin_output& pin);

// The characters holding calls of one block.
class served_list {
  public:
    served_list() = default;
    served_list(const served_list&) = delete;
    served_list& operator=(const served_list&) = delete;
    void remember(const weak_ref& e);
    // False when the entity was not served.
    bool drop(const weak_ref& e);
    // Every character still alive gives back the calls into [block, block + size); the list
    // empties.
    void withdraw_all(const void* block, size_t size);
    uint32_t size() const { return list_.size(); }
    // f(vs_npc_target&) for every character still alive; the list empties.
    template <class F> void for_each(F f) {
        for (const weak_ref& e : list_)
            if (vs_npc_target* npc = npc_of(e)) f(*npc);
        list_.clear();
    }

  private:
    u_vector<weak_ref> list_;
};

} // namespace npc_orders
