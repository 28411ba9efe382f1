// The offset at which an entity is attached to a bone or locator of another so that it keeps its
// place in the world.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"

class skeleton_instance;
class entity_manager;

// out = A' x (L x T)^-1 (row vectors): the attached world transform A expressed in the frame of the
// local transform L on the target's world transform T. normalise: A's axes are made unit length
// first when any is not (within 0.01 in square). Axes of the result that are not unit length are
// rebuilt orthonormal around its third axis; the translation stays.
matrix& relative_xform(matrix& out, const matrix& target_world, const matrix& local,
                       const matrix& attached_world, bool normalise);

// The attach offset from the transforms and the skeleton: an explicit pose wins; an empty bone name, a
// missing target skeleton or a name it has as no bone, locator or aux bone (searched in that
// order) give the identity.
matrix_43T& attach_offset(matrix_43T& out, const matrix& attached_world, const matrix* target_world,
                          const skeleton_instance* target_skeleton, const str_shared& bone,
                          const matrix_43T* explicit_pose);

// The same for entities by id: the attached one through its link (looked up by id when the link
// reads empty; only this copy is changed), the target by id (0xFFFF: none).
matrix_43T& locator_world_pose(matrix_43T& out, entity_manager& m, weak_ref attached, uint16_t attached_id,
                               uint16_t target_id, const str_shared& bone, const matrix_43T* explicit_pose);
