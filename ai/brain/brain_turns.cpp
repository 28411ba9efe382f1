/*
 * Builds both yaw matrices during static initialisation, so static initialisers in other files
 * must not read them.
 */
#include "ai/brain/brain_turns.h"

#include <cmath>

namespace {
matrix turn(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return matrix{
        {{c, 0.0f, -s, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {s, 0.0f, c, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};
}
} // namespace

const matrix brain_turn_left_35 = turn(-0.61086524f);
const matrix brain_turn_right_35 = turn(0.61086524f);
