/*
 * Turns a camera record for the turn-around view, rebuilding the axes first and then the matrices
 * and frustum that are derived from them.
 */
#include <cmath>

#include "core/math/matrix.h"
#include "urender/front/view_state.h"

void view_state::turn_around(uint32_t a, uint32_t n) {
    // The test on n also keeps n - 2 from being a zero or wrapped divisor below.
    if (a == 1 || a == 2 || n <= 2) {
        direction = {0.0f, 1.0f, 0.0f};
        normal = {1.0f, 0.0f, 0.0f};
    } else {
        // With n = 62 and a = 17 this is 15 / 60, a quarter turn, so the view looks along +x.
        const float angle = float(a - 2) / float(n - 2) * 2.0f * 3.14159265f;
        const vec3f d{std::sin(angle), 0.0f, std::cos(angle)};
        direction = d * (1.0f / length(d));
        normal = {0.0f, 1.0f, 0.0f};
    }
    right = cross(normal, direction);
    matrix::build_view(view_matrix, position, direction, normal);
    view_projection = matrix_mul(view_matrix, projection);
    frustum::from_matrix(planes, view_projection, 0x3F);
    frustum::select_test(planes);
}
