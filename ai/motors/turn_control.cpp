/*
 * Turns one angle toward another the shorter way round: the difference is first brought within
 * half a turn, then clamped to a limit, and the sum is quantised by wrap16.
 */
#include "ai/motors/turn_control.h"

#include <cmath>

float wrap_fraction(float a) {
    float f = a / turn_two_pi;
    f -= float(int32_t(f));
    // Truncation leaves -0.25 for a quarter turn back; this makes it 0.75, which ends as -pi/2.
    if (f < 0.0f) f += 1.0f;
    float r = f * turn_two_pi;
    if (r >= turn_pi) r -= turn_two_pi;
    return r;
}

float yaw_of(float x, float z) {
    if (x == 0.0f && z == 0.0f) return 0.0f;
    return std::atan2(x, z);
}

float turn_step(float rate, float current, float target, float dt) {
    if (current == target) return target;
    const float limit = rate * dt;
    float diff = target - current;
    if (target > current) {
        // From -3 to 3 the difference is 6, so the turn goes by -0.283 instead.
        if (diff >= turn_pi) diff -= turn_two_pi;
    } else if (!(diff > -turn_pi)) {
        diff += turn_two_pi;
    }
    if (diff > limit)
        diff = limit;
    else if (diff < -limit)
        diff = -limit;
    return wrap16(current + diff);
}

float turn_limit(float from, float to, float limit) {
    float d = wrap_diff(to - from);
    if (d > limit) d = limit;
    if (d < -limit) d = -limit;
    return wrap16(from + d);
}

bool within_15_degrees(float a, float b) {
    return std::fabs(wrap_diff(a - b)) <= 0.2617994f;
}
