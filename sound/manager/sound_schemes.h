// Sound schemes: named entries of a scheme set, each naming a sound with its priority, mask, start
// delay and pause. The sets come with the sound library ("sounds.bin"); until it is read, sets are
// added by name.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

struct sound_scheme_entry : ref_object {
    str_shared name;
    str_shared sound;
    uint32_t priority = 0;
    uint32_t mask = 0;
    uint32_t game_type = 0;
    float min_start_time = 0.0f, max_start_time = 0.0f;
    float min_stop_time = 0.0f, max_stop_time = 0.0f;
    uint8_t force_out = 0;
    bool enabled = true;
};

struct sound_scheme_set : ref_object {
    str_shared name;
    u_vector<ref_ptr<sound_scheme_entry>> entries;
};
