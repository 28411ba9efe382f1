/*
 * Turns entities and pin links into what an order needs: a character to address, a cover, a cover
 * rule, or a delegate that reports back. The served list ties these to a block's life: a character
 * is remembered when it takes an order, dropped when its order ends alone, and the rest are
 * withdrawn together before the block goes. The class id tables are built on first use and kept in
 * function statics.
 */
#include "vs/blocks/actions/npc/npc_orders.h"

#include <cstdio>

#include "core/crc/crc32.h"
#include "core/log/log.h"
#include "vs/blocks/cover_choice_blocks.h"
#include "vs/blocks/script_start_enemy_blocks.h"
#include "vs/u_vs_core/base_action.h"
#include "vs/u_vs_core/pin_list.h"
#include "vs/u_vs_core/vs_block.h"
#include "vs/u_vs_core/vs_npc_target.h"
#include "vs/u_vs_core/vs_script_target.h"

vs_npc_target* character_of(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    return t ? t->as_character() : nullptr;
}

namespace npc_orders {

// A null string is swapped for "", so the result can go straight to a %s.
str_shared name_of(const weak_ref& entity) {
    vs_entities* ents = vs_get_entities();
    str_shared n = ents && entity.is_alive() ? ents->name_of(entity) : str_shared();
    return n.c_str() ? n : str_shared("");
}

vs_npc_target* brain_for_setting(const weak_ref& entity, const char* dead_line, const char* no_brain_line) {
    if (vs_npc_target* npc = npc_of(entity)) return npc;
    vs_entities* ents = vs_get_entities();
    vs_script_target* t = ents && entity.is_alive() ? ents->script_target(entity) : nullptr;
    // The dead line needs a dead_line, a target that resolves and a dead character; an entity that
    // is gone gets no_brain_line.
    const char* line = dead_line && t && t->vs_is_dead_character() ? dead_line : no_brain_line;
    log_printf(line, name_of(entity).c_str());
    return nullptr;
}

delegate pin_call(pin_output& pin) {
    // The delegate holds the pin's own address. For a pin that is a member of the block, that
    // address lies inside the range given to withdraw_all, which is how the call is found again.
    return delegate(&pin, function_address(&pin_output::signal_of));
}

delegate finish_call(base_action& block) {
    return make_member_delegate<&base_action::finish_once>(&block);
}

uint16_t first_cover(const pin_output& pin) {
    static const int32_t cover_ref = int32_t(make_clsid("covers/ref")),
                         cover_name = int32_t(make_clsid("covers/covers name")),
                         cover_best = int32_t(make_clsid("covers/best_cover_ref"));
    for (uint32_t i = 0; i < pin.size(); ++i) {
        vs_block* b = vs_block::linked_block(pin.entry(i));
        // Reset for each entry, so a cover block that names no cover is passed over: with entry 0
        // naming none and entry 1 naming 12, the result is 12.
        uint16_t id = link_no_id;
        // The class id is compared before each cast, because the three block types share no
        // cover_id() through vs_block here.
        if (b && b->class_id() == cover_ref) id = static_cast<cover_ref_block*>(b)->cover_id();
        if (b && b->class_id() == cover_name) id = static_cast<covers_name_block*>(b)->cover_id();
        if (b && b->class_id() == cover_best) id = static_cast<best_cover_ref_block*>(b)->cover_id();
        if (id != link_no_id) return id;
    }
    return link_no_id;
}

const cover_evaluator* first_chooser(const pin_output& pin) {
    static const char* const kinds[] = {"nearest", "dirrandom", "near enemy",    "near player",
                                        "hide",    "escape",    "random",        "mp/near",
                                        "mp/far",  "mp/dm",     "mp/equidistant"};
    static int32_t ids[sizeof(kinds) / sizeof(kinds[0])] = {};
    static bool made = false;
    if (!made) {
        char name[64];
        for (uint32_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]); ++i) {
            std::snprintf(name, sizeof(name), "logic/ai/cover/%s", kinds[i]);
            ids[i] = int32_t(make_clsid(name));
        }
        made = true;
    }
    // Link order decides, not the order of the kinds table. The caller gets a pointer it does not
    // own.
    for (uint32_t i = 0; i < pin.size(); ++i) {
        vs_block* b = vs_block::linked_block(pin.entry(i));
        if (!b) continue;
        for (int32_t id : ids)
            if (b->class_id() == id) return &static_cast<cover_choice_block*>(b)->evaluator();
    }
    return nullptr;
}

void served_list::remember(const weak_ref& e) {
    // One entry per character, compared by cell; drop relies on this, as it erases a single match.
    for (const weak_ref& w : list_)
        if (w.cell() == e.cell()) return;
    list_.push_back(e);
}

bool served_list::drop(const weak_ref& e) {
    for (uint32_t i = 0; i < list_.size(); ++i)
        if (list_[i].cell() == e.cell()) {
            list_.erase(i);
            return true;
        }
    return false;
}

void served_list::withdraw_all(const void* block, size_t size) {
    // Also from a character that died meanwhile: its brain still holds the calls.
    vs_entities* ents = vs_get_entities();
    for (const weak_ref& e : list_) {
        vs_script_target* t = ents && e.is_alive() ? ents->script_target(e) : nullptr;
        if (vs_npc_target* npc = t ? t->as_character() : nullptr) npc->vs_withdraw_calls(block, size);
    }
    // Entities already gone are forgotten too, so a stop followed by the destructor withdraws
    // nothing twice.
    list_.clear();
}

} // namespace npc_orders
