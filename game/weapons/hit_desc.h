// hit_desc: what a hit tells the object it strikes: who dealt it, where, how hard, on which bone and
// material, and of which kind. The bullet manager, area hits, thrown weapons and physics impacts
// fill it; the entity manager keeps copies of it in its deferred queues.
#pragma once

#include <cstdint>
#include <limits>

#include "core/refs/weak_link.h"

struct hit_desc {
    // Who caused the hit; the entity manager replaces it by the initiator's owner (a carried
    // weapon's holder) before the hit is delivered.
    weak_ref initiator;
    // Not a number while the hit has no point.
    float point[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::quiet_NaN()};
    float power = 0.0f;
    uint16_t bone = 0xFFFF;
    uint16_t material = 0;
    uint16_t kind = 0;
    uint16_t fraction = 65535; // value x 65535 + 0.5: a fresh hit counts whole
    uint32_t flags = 0;
};
