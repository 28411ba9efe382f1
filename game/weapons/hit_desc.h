// hit_desc: what a hit tells the object it strikes. The bullet manager, area hits, thrown weapons
// and physics impacts fill it; the entity manager keeps copies of it in its deferred queues.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"

struct hit_desc {
    // Who caused the hit; the entity manager replaces it by the initiator's owner (a carried
    // weapon's holder) before the hit is delivered.
    weak_ref initiator;
    float power = 0.0f;
    uint16_t bone = 0xFFFF;
    uint16_t material = 0xFFFF;
    uint8_t type = 0;
    uint32_t flags = 0;
};
