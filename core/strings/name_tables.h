// The fixed vocabularies code and content share: animation states, parameters and events,
// movement and brain events, cover positions, HUD sounds and tracks, delta body parts, the NPC
// request's body states, mental states and movement types, locators, UI text keys, melee kinds,
// motions, HUD fonts and loot attach points. Code names a member by its index; the indices are
// fixed, so each table's order never changes.
//
// Every table is N + 2 handles: an empty one, the N names interned with tag 0, another empty one,
// so index -1 and index N read empty. A name in several tables is one pool entry, and names
// interned elsewhere with tag 0 compare equal to the entries by handle.
//
// May be called from any thread: the first call of an accessor builds its table under the one lock
// the tables share (always taken before the string pool's own); later calls are one acquire load.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/strings/str_shared.h"

struct name_table {
    const str_shared* entries; // size + 2 handles, the first and the last empty
    uint32_t size;

    // Index -1 to size; the two ends read as the empty handle.
    const str_shared& operator[](int32_t i) const { return entries[i + 1]; }
    // The first index whose entry is the same pool entry as name, or -1. An empty name finds
    // nothing.
    int32_t find(const str_shared& name) const;
    // The first index whose entry's CRC-32 equals the name's (an empty handle counts as 0): finds
    // the entry also for a name interned with another tag. -1 when none matches.
    int32_t find_crc(const str_shared& name) const;
    // The scan by CRC-32 that leaves index as it was when nothing matches; true when found.
    bool match_crc(const str_shared& name, int32_t& index) const;
};

// 0 when free, -1 while a table is being built.
extern std::atomic<int32_t> name_table_lock;

constexpr uint32_t anim_state_names_count = 302;
const name_table* anim_state_names();

constexpr uint32_t anim_param_names_count = 125;
const name_table* anim_param_names();

constexpr uint32_t cover_position_names_count = 12;
const name_table* cover_position_names();

constexpr uint32_t anim_event_names_count = 37;
const name_table* anim_event_names();

constexpr uint32_t movement_event_names_count = 60;
const name_table* movement_event_names();

constexpr uint32_t brain_event_names_count = 42;
const name_table* brain_event_names();

constexpr uint32_t hud_sound_names_count = 16;
const name_table* hud_sound_names();

constexpr uint32_t hud_track_names_count = 8;
const name_table* hud_track_names();

constexpr uint32_t delta_body_part_names_count = 6;
const name_table* delta_body_part_names();

constexpr uint32_t body_state_names_count = 2;
const name_table* body_state_names();

constexpr uint32_t mental_state_names_count = 3;
const name_table* mental_state_names();

constexpr uint32_t movement_type_names_count = 5;
const name_table* movement_type_names();

constexpr uint32_t locator_names_count = 19;
const name_table* locator_names();

constexpr uint32_t ui_text_key_names_count = 23;
const name_table* ui_text_key_names();

constexpr uint32_t melee_kind_names_count = 4;
const name_table* melee_kind_names();

constexpr uint32_t motion_names_count = 90;
const name_table* motion_names();

constexpr uint32_t hud_font_names_count = 3;
const name_table* hud_font_names();

constexpr uint32_t loot_attach_names_count = 2;
const name_table* loot_attach_names();
