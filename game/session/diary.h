// The diary list: level by level of the campaign's diary table, a header item and one item per
// note, the notes the player has not collected shown by a placeholder. The list stops at the first
// level the player cannot reach yet.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class igame;
class net_prop_store;
class ui_item_list;
struct diary_level;

// Item flags the list box draws by: a note item, and a dimmed one (a missing note, a block's end).
constexpr uint32_t diary_item_note = 0x20;
constexpr uint32_t diary_item_dim = 0x2;

struct diary_fill_context {
    const u_vector<diary_level>* levels = nullptr;
    // The first campaign lists every note, the missing ones by this text; null: the second.
    const str_shared* placeholder = nullptr;
    // The player's slot values; null: no slot (nothing counts as collected).
    const net_prop_store* slot = nullptr;
    const char* current_level = "";
    // Which levels the player may reach.
    const igame* game = nullptr;
    // Select the item of this note (by id) rather than the current level's header.
    bool select_by_id = false;
    int32_t note_id = -1;
};

// Empties the list and fills it; answers the item to select (0 when none matched).
uint32_t fill_diary_items(ui_item_list& list, const diary_fill_context& c);
