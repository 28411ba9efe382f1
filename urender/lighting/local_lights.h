// The local lights' drawing values: the projections a light's shape and shadow are looked up
// through, its shadow map's size and place in the atlas, its colour as drawn, and whether the
// camera stands inside its volume. Pure functions of their arguments, any thread.
#pragma once

#include <cstdint>

#include "core/math/matrix.h"
#include "core/math/vec_types.h"

struct light_params;

// The widening of a cube face's shadow projection past a right angle, so that the filter taps at
// a face's rim still read the face's own map.
constexpr float light_cube_face_margin = 0.05759587f;

// "r_ldesaturate": 0 keeps the colour, 1 makes it grey (0.3 r + 0.48 g + 0.22 b), above 1 goes past
// grey; alpha is kept.
vec4f adjust_light_color(const vec4f& colour, float desaturate);

// The light's clip space (x, y in [-1, 1], depth 0 to 1 from its near size to its range): a
// perspective of the cone for spot, quad and cube-face lights (widened by `widen` radians), the box
// for directional lights, a cube of the range about an omni light. False for a degenerate record.
bool light_projection(const light_params& p, float widen, matrix& out);

// View space to the atlas: texture coordinates of the square (size texels at x, y of an atlas of
// `atlas` texels, its one-texel rim left out) and the light's depth, from the light's clip space.
matrix light_atlas_lookup(const matrix& inverse_view, const matrix& light_clip, uint32_t x, uint32_t y,
                          uint32_t size, uint32_t atlas);

// A shadow map's edge: even, from 32 up to the quality's largest (512 at quality 0 and 1, 1024 above),
// and never past a third of the atlas; by the light's importance and how much of the view it may
// fill (its range over the distance to the camera).
uint16_t light_shadow_map_size(uint32_t quality, float importance, float range, float distance,
                               int32_t atlas);

// Whether the camera's near plane may cut the light's bounding sphere: its volume is then drawn by
// its back faces.
bool light_volume_touches_near_plane(const vec3f& centre, float radius, const vec3f& eye, float near_plane);
