// The matrix arithmetic of the device's camera block (row vectors: p x M).
#pragma once

#include "core/math/vec_types.h"

// The general 4 x 4 inverse by cofactors; the determinant's reciprocal is the processor's estimate
// refined by one Newton step. A singular matrix gives non-finite values (nothing checks).
void matrix_inverse(matrix& out, const matrix& m);
// The plane (a, b, c, d) moved into the space of view: its unit normal through the rotation part,
// a point of it through the whole matrix.
vec4f plane_to_view(const vec4f& plane, const matrix& view);
