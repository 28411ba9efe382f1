// pose_entry: one weighted contribution to the pose of a locator (a rotation and a translation in
// the space of a parent bone or locator, 0xFFFF for model space), and the two operations that
// collapse a locator's entries: merge_pose_entries joins the entries of each parent, parents
// ascending and heaviest first within a parent, and blend_pose_entries reduces a list to one
// rotation and translation by a normalised linear interpolation taken in heaviest first.
//
// Both order references to the entries, never the entries, and work on the callers' lists; the
// entries are scratch (rotations may be negated in place). Pure functions: any thread.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/math/quaternion.h"
#include "core/math/vec_types.h"

struct alignas(16) pose_entry {
    quatf rotation{0.0f, 0.0f, 0.0f, 1.0f}; // not required to be of unit length
    vec4f translation{0.0f, 0.0f, 0.0f, 0.0f};
    float weight = 0.0f;
    uint16_t parent_id = 0xFFFF;
    const void* source = nullptr; // the producer's record; carried along
};

using pose_entry_list = u_small_vector<pose_entry, 32>;

// At most this many entries of a long list take part in a blend.
constexpr uint32_t pose_blend_limit = 32;

// One entry is copied as stored; two blend directly (the second alone when their weights sum below
// 0.001); longer lists are taken in heaviest first, equal weights in the order each length's
// ordering leaves them. No entry: the identity.
void blend_pose_entries(pose_entry* entries, uint32_t count, quatf& rotation, vec4f& translation);

// Appends to out one entry per run of equal parents (the heaviest entry of the run with the run's
// weight, rotation and translation blended in); for lists of two to eight entries an entry whose
// weight has fallen below 1e-7 takes no more entries in.
void merge_pose_entries(pose_entry_list& in, pose_entry_list& out);
