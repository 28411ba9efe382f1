// target_pose: the world frame of a destination that game or AI code hands a root mover as three
// script values: a position target, a rotation target (entity or cover links) and an attach point
// whose packed word carries the options (bit 2: ignore the rotation, bit 3: turn it half about up,
// bits 4-15: how far from the rotation target the position may lie, 10 m at most).
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

struct vs_value;

// Where the linked things stand: an entity's world transform, a cover's frame. False when the
// value's link has nothing to answer with.
class target_frames {
  public:
    virtual ~target_frames() = default;
    virtual bool frame(const vs_value& v, matrix& out) = 0;
};

// A link (types 8 and 9) whose target lives.
bool target_value_live(const vs_value* v);
// The packed word of an attach point (types 10, 12, 13); false for the other types.
bool target_attach_word(const vs_value* v, uint16_t& word);

// Builds the destination frame into m from the three values (null: none). False when neither
// target is usable (m as it was). With freeze the flags are found but m keeps its value. A
// target whose frame cannot be had counts as absent.
bool target_pose_from_params(const vs_value* position, const vs_value* rotation, const vs_value* attach,
                             matrix& m, bool& has_position, bool& has_rotation, bool freeze,
                             target_frames& frames);
