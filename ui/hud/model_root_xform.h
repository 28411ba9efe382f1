// The transform at which the HUD draws an item's model: its skeleton's root bone as posed (R),
// taken back through the skeleton's own matrix of that bone (S), then into the world (W):
// out = S^-1 x R x W, row vectors. Without a model or a skeleton, or with an S that cannot be
// inverted, out is W.
#pragma once

#include "core/math/vec_types.h"

class skeleton_instance;
class spatial_object;

matrix& model_root_xform(matrix& out, const spatial_object& entity);
matrix& model_root_xform(matrix& out, const skeleton_instance* pose, const matrix& world);
