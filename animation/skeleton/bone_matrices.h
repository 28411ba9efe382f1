// bone_matrices: model matrices of bones from their local poses, parent first. One small function
// per case (with or without a parent, with or without a per-bone callback) so that a pass over a
// skeleton picks the case by table, not by branches inside the per-bone work; rotations are
// normalised by the reciprocal square root estimate with one Newton step.
#pragma once

#include <cstdint>

#include "core/math/quaternion.h"
#include "core/math/vec_types.h"

struct bone_local_pose {
    quatf q{0.0f, 0.0f, 0.0f, 1.0f}; // need not be unit
    vec4f t{0.0f, 0.0f, 0.0f, 0.0f};
};

// Sees, and may change, a bone's local matrix before it is composed with its parent's; rank is the
// bone's place among the bones the callback covers.
class bone_matrix_callback {
  public:
    virtual ~bone_matrix_callback() = default;
    virtual void adjust(matrix& local, uint16_t bone, uint32_t rank) = 0;
};

// One bone: out = local (after the callback) times parent (row vectors), or local for a root.
using bone_matrix_fn = void (*)(matrix& out, const bone_local_pose& local, const matrix* parent,
                                bone_matrix_callback* callback, uint16_t bone, uint32_t rank);
// The case of a bone: with a parent or a root, with the callback or without.
bone_matrix_fn bone_matrix_member(bool has_parent, bool with_callback);

// Every bone in order (parents before children: a parent index not below the bone's own counts as
// none). The callback covers the bones whose bit is set in callback_set (128 bits; null: all).
void bone_matrices_from_locals(const uint16_t* parents, const bone_local_pose* locals, uint32_t count,
                               matrix* out, bone_matrix_callback* callback = nullptr,
                               const uint32_t* callback_set = nullptr);

// The heading of a rotation matrix: atan2(m20, m22), or atan2(-m02, m00) where the first is
// undefined (m01 and m11 both all but 0).
float matrix_yaw(const matrix& m);
