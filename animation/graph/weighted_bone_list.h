// weighted_bone_list: bones (by name, bound to ids) whose transforms a constrained bone blends by
// weight. Stored as the section's "bone_names" (the names joined by ","), the "bone_strs_size" count
// and then "bone<i>" and "weight<i>" per entry. The name list decides which entries there are (a
// name without a stored entry weighs 0), and weights summing past 1.001 are scaled to sum to one.
// Binding resolves the names against a skeleton and, when the weights fall short of 0.999, gives
// the rest to the owning bone itself, so the blend always sums to one; the entries are then kept
// heaviest first.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

class archive_stream;
class skeleton;

struct weighted_bone {
    str_shared name;
    uint16_t id = 0xFFFF;
    float weight = 0.0f;
};

struct weighted_bone_list {
    u_vector<weighted_bone> bones;

    // Names to ids (0xFFFF for unknown names); owner takes the weight the entries leave.
    void bind(const skeleton& s, uint16_t owner);
};

// Reads or writes the list (the archive's direction) in a section named name.
bool io(archive_stream& ar, const char* name, weighted_bone_list& list);
