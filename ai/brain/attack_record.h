// attack_record: what a thinking brain keeps of one of its kind's melee attacks: whether this NPC
// may use it and how likely, whether the last classification chose it and whether it runs, the
// precondition its last test gave, and what the reach query last found along its direction.
//
// Threads: the classification (the senses' job) and the reach query (a job of its own) run on the
// pool while the game thread starts and stops attacks; the reach fields (query_time, mt_time,
// mt_object, mt_range) are read and written only under the record's lock.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>

#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

struct attack_record {
    enum : uint32_t {
        enabled = 1u << 0,
        selected = 1u << 1,
        running = 1u << 2,
        script_started = 1u << 3,
        locked = 1u << 4,
        excluded = 1u << 5,
    };
    std::atomic<int32_t> lock{0};
    uint32_t index = 0;
    str_shared script;
    float probability = 1.0f;
    uint32_t flags = enabled;
    float weight = 0.0f;
    uint32_t result_set = 0, result_clear = 0;
    uint32_t query_time = 0xFFFFFFFFu, mt_time = 0xFFFFFFFFu;
    weak_ref mt_object;
    float mt_range = FLT_MAX;

    bool has(uint32_t f) const { return (flags & f) != 0; }
};

// What a reach ray found: the nearest entity it met and how far along the ray.
struct reach_hit {
    weak_ref object;
    float distance = FLT_MAX;
};
