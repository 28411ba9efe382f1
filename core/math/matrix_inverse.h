// The general 4x4 inverse (cofactors over the determinant), for matrices that are not rigid:
// projections, scaled bind poses. A singular matrix, or one whose determinant is not finite,
// gives zeros and false.
#pragma once

#include "core/math/vec_types.h"

bool matrix_inverse(matrix& out, const matrix& m);
