// Dialog schemes: named tables of lines, each naming a sound with its priority, mask, game type,
// start and stop windows and whether it forces the speaker out. The schemes come with the sound
// library ("sounds.bin"), which keeps them sorted by name for find_scheme; the game's level sound
// schemes and the speech side read their items.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class archive_stream;

// One entry of a scheme (the speech manager resolves phrases to it). A new entry is enabled, has
// every mask bit and no force mode.
struct dialog_scheme_item : ref_object {
    str_shared name;
    str_shared sound;
    uint32_t priority = 0;
    uint32_t mask = 0xFFFFFFFF;
    uint32_t game_type = 0;
    float min_start_time = 0.0f, max_start_time = 0.0f;
    float min_stop_time = 0.0f, max_stop_time = 0.0f;
    uint8_t force_out = 0;
    bool enabled = true;

    // Reads "name", "enabled", "force_out", "sound", "priority", "mask", "game_type" and the four
    // times; each maximum is cut to 100 s, then raised to its minimum. False for a damaged record.
    bool load(archive_stream& ar);
    // Writes what load reads. Inside a dialog entry the editor captions differ and the values
    // carry the editor hint; the sounds' schemes write plain values.
    bool save(archive_stream& ar, bool in_dialog = false) const;
};
// The scheme sets' name for their entries.
using sound_scheme_entry = dialog_scheme_item;

struct dialog_scheme : ref_object {
    str_shared name;
    u_vector<ref_ptr<dialog_scheme_item>> items;

    // "name", then the items as an array without a key; false for a damaged record (the items
    // read so far stay).
    bool load(archive_stream& ar);
    bool save(archive_stream& ar) const;
};
using sound_scheme_set = dialog_scheme;
