// The effects part of explosions and of the weapon, device and NPC records, apart from the entity
// classes so that parameter records can hold it without the entity base.
#pragma once

#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

// Released in this order: the render resource, the two names, then the two render resources.
struct effect_holder_part {
    ref_ptr<ref_counted> trail_visuals[2];
    str_shared names[2];
    ref_ptr<ref_counted> visual;
};
