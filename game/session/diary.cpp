/*
 * Builds one flat list by walking the levels in table order, each giving a header followed by its
 * notes. The list's count before an add is the index of the item about to be added, which is how
 * the item to select is remembered. The list is refreshed once, at the end, with that index.
 */
#include "game/session/diary.h"

#include <cstdio>
#include <cstring>

#include "game/game_ui.h"
#include "game/session/cgame.h"
#include "game/session/tables/game_table_records.h"

uint32_t fill_diary_items(ui_item_list& list, const diary_fill_context& c) {
    list.clear();
    uint32_t selected = 0;
    if (!c.levels) return selected;
    // Notes without an id carry -1, so a request for -1 falls back to the current level's header.
    const bool by_id = c.select_by_id && c.note_id != -1;
    const str_shared missing("diary_not_collected");
    const u_vector<diary_level>& levels = *c.levels;
    for (uint32_t li = 0; li < levels.size(); ++li) {
        const diary_level& level = levels[li];
        const char* name = level.name.empty() ? "" : level.name.c_str();
        if (!c.game || !c.game->is_level_available(name)) break;
        const uint32_t header = list.count();
        list.add(level.title, level.text, level.chapter_title, 0);
        u_vector<str_shared> texts;
        u_vector<int32_t> ids;
        uint32_t collected = 0, total = 0;
        level.collect_notes(c.slot, texts, ids, &collected, &total, c.placeholder);
        for (uint32_t i = 0; i < texts.size(); ++i) {
            char caption[32];
            std::snprintf(caption, sizeof caption, "diary_note_%u", i + 1);
            const bool placeholder = c.placeholder && ids[i] == -1;
            if (by_id && ids[i] == c.note_id) selected = list.count();
            list.add(str_shared(caption), texts[i], level.title,
                     diary_item_note | (placeholder ? diary_item_dim : 0u));
        }
        if (!by_id && c.current_level && std::strcmp(name, c.current_level) == 0) selected = header;
        // Without placeholder text, collect_notes is followed by one dimmed item per missing note:
        // 2 collected of 5 adds three.
        if (!c.placeholder)
            for (uint32_t i = collected; i < total; ++i)
                list.add(missing, missing, missing, diary_item_note | diary_item_dim);
        // Dims the item that closes this level's block while keeping its other flags; the table's
        // last level gets no such mark.
        if (li + 1 < levels.size() && list.count() != 0)
            list.set_flags(list.count() - 1, list.flags(list.count() - 1) | diary_item_dim);
    }
    list.refresh(selected);
    return selected;
}
