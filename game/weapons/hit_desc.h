// hit_desc: one hit as the entity that takes it sees it: who dealt it, where, how hard, on which
// bone and material, and of which kind. The filling arrives with the bullets and hits.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"

struct hit_desc {
    weak_ref initiator;
    float point[3] = {0.0f, 0.0f, 0.0f};
    float power = 0.0f;
    uint16_t bone = 0xFFFF;
    uint16_t material = 0;
    uint16_t kind = 0;
    uint16_t fraction = 0; // value x 65535 + 0.5
};
