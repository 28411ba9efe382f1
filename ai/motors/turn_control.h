// Angle arithmetic of the motors' turning. Every angle written to an NPC or to an animation
// parameter goes through wrap16, so repeated small steps stay on the 1/65536-turn grid and never
// drift; yaws are atan2(x, z), and exactly 0 for a zero direction.
#pragma once

#include <cstdint>

constexpr float turn_pi = 3.1415927f;
constexpr float turn_two_pi = 6.2831855f;

// The AI's one quantiser of angles (the ground graph's tasks define it).
float angle_quantise(float a);

// The angle on the 1/65536-turn grid, in [-pi, pi).
inline float wrap16(float a) {
    return angle_quantise(a);
}

// A difference brought into [-pi, pi) by one turn either way, not quantised.
inline float wrap_diff(float a) {
    if (a - turn_pi >= 0.0f) a -= turn_two_pi;
    if (a + turn_pi < 0.0f) a += turn_two_pi;
    return a;
}

// Any angle into [-pi, pi) by its fraction of a turn (for the NPC's stored body yaw).
float wrap_fraction(float a);

// The heading of a horizontal direction; 0 when both parts are exactly 0.
float yaw_of(float x, float z);

// One frame of turning from current toward target at rate rad/s over dt: the short way round,
// at most rate x dt, quantised; the target itself when the two are equal.
float turn_step(float rate, float current, float target, float dt);

// From toward to by at most limit the short way, quantised.
float turn_limit(float from, float to, float limit);

// |wrap(a - b)| within 15 degrees.
bool within_15_degrees(float a, float b);
