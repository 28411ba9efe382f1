// Sound schemes: named entries of a scheme set, each naming a sound with its priority, mask, start
// delay and pause. The sets come with the sound library ("sounds.bin"); until it is read, sets are
// added by name.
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
    // times (each maximum raised to its minimum); false for a damaged record.
    bool load(archive_stream& ar);
    // Writes what load reads.
    bool save(archive_stream& ar) const;
};
// The scheme sets' name for their entries.
using sound_scheme_entry = dialog_scheme_item;

struct sound_scheme_set : ref_object {
    str_shared name;
    u_vector<ref_ptr<sound_scheme_entry>> entries;
};
