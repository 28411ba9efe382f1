// Small readers the player's parts share: the shotgun family of a weapon class and a random point
// inside a box.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

// 1 to 10 for the double-barrelled and repeating shotguns (each has its own shell rules), 0 for any
// other class id.
uint32_t shotgun_code(uint32_t class_id);

// A point in the box of half-size `extent` around the origin, drawn on the caller's own random
// sequence (z first, then y, then x); w is the extent's.
vec4f random_box_offset(const vec4f& extent, uint32_t& seed);
