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

// A tri-colour light's three colours as its shader reads them: the record's second, first and third
// colour, each multiplied by `scale` (what the first is multiplied by this frame: animation, game
// light scale, ambient), desaturated, its alpha then its specular factor at the quality level (times
// the adjusted alpha when the light takes its specular from it). The record keeps no alpha for the
// second and third: theirs is 1 before the scale.
struct light_tri_colours {
    vec4f rows[3];
};
light_tri_colours light_tri_colour_rows(const light_params& p, const vec4f& scale, float desaturate,
                                        uint32_t quality);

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
// its back faces. The near plane's corners reach sqrt(dx^2 + dy^2) from the eye, dx and dy its
// half extents' slant distances for the vertical field of view (degrees) and aspect (width over
// height).
bool light_volume_touches_near_plane(const vec3f& centre, float radius, const vec3f& eye, float near_plane,
                                     float vertical_fov, float aspect);

// The techniques one light's volume is drawn with, in order: the stencil masks (the second only
// with the near plane inside the volume), then the lighting pass (the overdraw view's instead).
struct light_pass_list {
    const char* names[3];
    uint32_t count;
};
light_pass_list light_draw_passes(bool near, bool overdraw);

// The shape a light's volume slices are cut to, in world space: a quad light's pyramid (four side
// planes through its apex; points: the apex and the four far corners) or a directional light's box
// (six planes, eight corners). Planes face outwards: n . p + w > 0 lies outside. False for a record
// no shape can be made of.
struct light_slice_shape {
    vec4f planes[6];
    vec3f points[8];
    uint32_t plane_count = 0, point_count = 0;
};
bool light_slice_shape_of(const light_params& p, light_slice_shape& out);

// The view-space box of the shape and its slices, 0.1 apart from depth z0 (the box's nearest
// depth, or just past the near plane when that lies nearer), count 0 when none lies before the
// box's far side. Counts are bounded by the quads one draw can index.
struct light_slice_span {
    vec3f lo{0.0f, 0.0f, 0.0f}, hi{0.0f, 0.0f, 0.0f};
    float z0 = 0.0f;
    uint32_t count = 0;
};
constexpr float light_slice_step = 0.1f;
constexpr uint32_t light_slice_max = 2048;
light_slice_span light_slices_of(const light_slice_shape& s, const matrix& view, float near_plane);
