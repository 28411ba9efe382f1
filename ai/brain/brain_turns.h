// The brain unit's fixed look-around turns: rotations about the vertical axis by -35 and +35
// degrees (0.61086524 radians), rows (cos a, 0, -sin a, 0), (0, 1, 0, 0), (sin a, 0, cos a, 0),
// (0, 0, 0, 1).
#pragma once

#include "core/math/vec_types.h"

extern const matrix brain_turn_left_35;  // -35 degrees
extern const matrix brain_turn_right_35; // +35 degrees
