// The matrix arithmetic of the device's camera block (row vectors: p x M).
#pragma once

#include "core/math/matrix_inverse.h"
#include "core/math/vec_types.h"

// The plane (a, b, c, d) moved into the space of view: its unit normal through the rotation part,
// a point of it through the whole matrix.
vec4f plane_to_view(const vec4f& plane, const matrix& view);
