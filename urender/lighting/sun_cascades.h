// sun_cascades: the arithmetic of the sun's three shadow cascades, apart from the device.
//
// The sun's shadows come from three orthographic maps that share one depth atlas of S x S texels
// (S by the quality level), each in an S/2 quadrant: cascade 0 covers the first metres before the
// camera, cascade 1 the middle distance, cascade 2 the rest of the view up to the view distance.
// A cascade's matrix maps world positions to its clip space (row vectors, depth 0 to 1). Cascades 0
// and 1 move only in whole texels, so a moving camera does not make their shadows crawl; cascade 2
// covers the slice of the view from the mid range on, cropped to what receivers and the near part
// of the slice need. The look-up matrices take a view-space position to the atlas' texture
// coordinates and depth, which the sun's accumulation compares with the stored depth.
#pragma once

#include <cstdint>

#include "core/math/frustum.h"
#include "core/math/vec_types.h"
#include "urender/scene/render_context.h"

struct sun_cascade_camera {
    vec3f position{0.0f, 0.0f, 0.0f};
    vec3f forward{0.0f, 0.0f, 1.0f};
    matrix view = matrix::identity(); // world to view (row vectors)
    float fov_degrees = 50.625f;      // vertical
    float aspect = 1.0f;
    float view_distance = 300.0f;
};

struct sun_cascade_source {
    vec3f position{0.0f, 500.0f, 0.0f};
    vec3f direction{0.0f, -1.0f, 0.0f}; // the way the light travels
};

// The console variables the set-up reads, with their defaults.
struct sun_cascade_ranges {
    float near_range = 6.0f;           // r_sun_near_range
    float mid_range = 16.0f;           // r_sun_mid_range
    float ortho_offcenter = 2.0f;      // r_sun_ortho_offcenter
    float cop_initial_offs = 1000.0f;  // r_sun_cop_initial_offs
    float ortho_initial_offs = 750.0f; // r_sun_ortho_initial_offs
    float base_fov = 50.625f;          // r_base_fov
    uint32_t atlas_size = 1536;
};

// 1536, 2048, 2560, 3072 for quality levels 0 to 3 (higher levels take 3072).
uint32_t sun_atlas_size(uint32_t quality);
// The corner of cascade i's quadrant: (0, 0), (S/2, 0), (S/2, S/2).
void sun_cascade_quadrant(uint32_t i, uint32_t atlas_size, uint32_t& x, uint32_t& y);

// The left-handed off-centre orthographic projection of the box (depth 0 at zmin, 1 at zmax).
matrix sun_ortho(float xmin, float xmax, float ymin, float ymax, float zmin, float zmax);
// The camera's perspective projection for [near, far] (depth 0 to 1).
matrix sun_slice_projection(float fov_degrees, float aspect, float near_distance, float far_distance);
// The light's look-at basis from its position along its direction: (0, 1, 0) as reference up, or
// (0, 0, 1) for a sun within a hair of vertical, where the first leaves no basis at all.
matrix sun_light_view(const vec3f& position, const vec3f& direction);

// Cascade 0 (near range) or 1 (mid range), snapped to whole texels of its quadrant.
matrix sun_near_cascade(uint32_t i, const sun_cascade_camera& cam, const sun_cascade_source& sun,
                        const sun_cascade_ranges& r);
// Cascade 2 over the view slice from the mid range to the view distance (at least one unit deep);
// when casters is given, it receives the slice's volume swept towards the sun (at most 12 planes),
// which selects what may throw a shadow into the slice.
matrix sun_far_cascade(const sun_cascade_camera& cam, const sun_cascade_source& sun,
                       const sun_cascade_ranges& r, frustum* casters);
// The crop of cascade 2 to the receivers beyond the mid range (their clip-space box; min above max
// in any axis: none) and the first 20 units of the slice; x and y stay within [-1, 1], so the crop
// never widens the map. A degenerate extent keeps the matrix.
matrix sun_focus_far_cascade(const matrix& cascade, const sun_cascade_camera& cam,
                             const sun_cascade_ranges& r, const aabb4& receivers);
// The smallest and largest depth of the boxes' corners through camera view x basis, as
// (min, max, 0, 1); no boxes give (1e32, -1e32, 0, 1).
vec4f caster_depth_range(const aabb4* boxes, uint32_t count, const matrix& camera_view, const matrix& basis);

// The trapezoidal warp of cascade 2 (casters: the boxes of its render list, world space): the map
// is warped so that the slice's near end gets more of its texels, the near face's centre landing
// at x = -1 and the far face's at x = +1 with every slice corner inside [-1, 1] in x and y. False,
// out untouched, when the camera looks within a hair of along or against the sun or the slice
// leaves no trapezoid (a degenerate extent, a focus fraction that leaves no centre of projection).
bool sun_trapezoid_far_cascade(const sun_cascade_camera& cam, const vec3f& sun_direction,
                               const sun_cascade_ranges& r, float focus_fraction, const aabb4* casters,
                               uint32_t count, matrix& out);

// A list entry's world box: its visual's local box through its transform, the rotation's axes
// taken as unit vectors.
aabb4 sun_item_box(const render_item& it);
// Marks removed the far cascade's entries whose box lies wholly inside the middle cascade's volume
// (that cascade draws them already); returns how many.
uint32_t sun_intracull(render_item* items, uint32_t count, const frustum& middle);

// The receivers' box in cascade 2's clip space: the boxes of the main view's entries that reach
// past the mid range (their farthest corner deeper than it along the camera's view), through the
// cascade's matrix. None: min above max.
aabb4 sun_receiver_box(const render_item* items, uint32_t count, const matrix& camera_view,
                       const matrix& cascade, float mid_range);

// The strength of the sun's shafts, at least 0: strongest with the sun straight ahead, fading
// towards the screen's edges, 0 with the sun behind the camera or off the screen.
float sun_light_shafts_factor(const vec3f& eye, const vec3f& forward, const matrix& view_projection,
                              const vec3f& sun_direction, float shafts, float intensity);

// The clouds' shadow: a view-space position to the clouds texture's coordinates as seen along the
// clouds' direction, over [-extent, extent], moved along x by the fraction of the running phase.
matrix sun_cloud_shadow(const matrix& inverse_view, const vec3f& cloud_direction, float cloud_angle,
                        float extent, double phase);

// A cascade's look-up: inverse camera view x cascade x the map to texture coordinates (v down) and
// depth scaled by ds and offset by db. The far cascade's look-up is moved along the view-space sun
// direction by tsm_bias (its texels are large: the shift keeps a surface off its own shadow).
matrix sun_cascade_lookup(const matrix& inverse_view, const matrix& cascade, float ds, float db);
matrix sun_far_lookup(const matrix& inverse_view, const matrix& cascade, float ds, float db,
                      const vec3f& view_sun_direction, float tsm_bias);

// What the sun's frame constants are made of: the camera, the sun, the settings and the
// environment's shafts and clouds.
struct sun_constant_inputs {
    matrix view = matrix::identity();       // the camera's
    matrix projection = matrix::identity(); // the camera's
    vec3f eye{0, 0, 0}, forward{0, 0, 1};
    float far_plane = 1.0f;
    uint32_t width = 1, height = 1; // the render size
    vec3f direction{0, -1, 0};      // the way the sunlight travels, world space
    vec3f colour{0, 0, 0};
    uint32_t quality = 0;
    float specular = 1.0f, sun_specular = 1.0f; // "r_specular", "r_sun_specular"
    matrix cascades[3] = {matrix::identity(), matrix::identity(), matrix::identity()};
    float near_scale = 1.0f, near_bias = 0.0f, far_scale = 1.0f, far_bias = 0.0f, tsm_bias = 0.0f;
    float shafts = 1.0f; // "r_sun_shafts"
    float shafts_intensity = 0.0f;
    vec4f shafts_colour{0, 0, 0, 0};
    vec3f cloud_direction{0, -1, 0}; // no length: straight down
    float cloud_angle = 0.0f, cloud_extent = 1.0f;
    double cloud_phase = 0.0;
};
// The rows the sun writes, by constant number.
struct sun_constant_rows {
    vec4f position{0, 0, 0, 0};  // 26: the sun's place on the screen in texture coordinates, depth
    vec4f direction{0, 0, 0, 0}; // 27: towards the sun, view space
    vec4f colour{0, 0, 0, 0};    // 28: w the specular factor
    matrix near = matrix::identity(), mid = matrix::identity(), far = matrix::identity(); // 29-31
    vec4f params{0, 0, 0, 0};           // 35: 1 / view distance, 24, 24, shaft intensity
    matrix clouds = matrix::identity(); // 37: the clouds' shadow
    vec4f shafts{0, 0, 0, 0};           // 50: the shafts' colour by their strength
};
sun_constant_rows sun_frame_constants(const sun_constant_inputs& in);
