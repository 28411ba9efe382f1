// Angle helpers. Angles are radians; the wrapped range is [-pi, pi).
#pragma once

constexpr float k_pi = 3.14159265358979f;
constexpr float k_two_pi = 6.28318530717959f;

// The angle wrapped to [-pi, pi): pi itself becomes -pi. NaN and infinities give NaN.
float wrap_angle(float a);

// a - b with both angles first quantised to 1/65536 of a turn and wrapped to [-pi, pi); the
// difference wrapped to [-pi, pi) as well. Angles too large for the 32-bit quantisation count as 0.
float angle_diff_q16(float a, float b);
