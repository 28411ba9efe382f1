// The size of the area being rendered and the small view utilities the frame phases and the
// lighting passes share: viewport and pixel-size constant, clip planes as command words, the
// mirror matrix of a plane, a rotation about an axis and the smooth fade.
//
// Recording runs on the recording thread (render_cmd_list's).
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class render_cmd_list;

// The render size of the device and of the command list; records the viewport (0, 0, w, h, depth
// 0..1) and shared constant 14 = (1/w, 1/h, p/w, p/h) with the device's pixel-centre offset p (0).
void set_render_size(render_cmd_list& list, uint32_t w, uint32_t h);
uint32_t render_width();
uint32_t render_height();
// n planes (a, b, c, d); n 0 or no planes records the clear word.
void record_clip_planes(render_cmd_list& list, uint32_t n, const vec4f* planes);
// Normalises the plane in place (fast reciprocal square root and one Newton step) and returns the
// matrix that mirrors points across it.
matrix reflection_matrix(vec4f& plane);
// Row vectors; the axis is taken as given (unit length expected).
matrix rotation_about_axis(const vec3f& axis, float angle);
// Mode 0: 1; mode 1: 1 at the lower bound falling to 0 at the upper; else rising. Equal bounds give
// 1 (mode 1) or 0 (rising) at and past them.
float smooth_fade(float a, float b, float x, uint32_t mode);
