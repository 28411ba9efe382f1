// The shared constants every frame sets before any draw asks: the camera, the clocks, the render
// size, the depth mapping, fog, sky, clouds, the environment map and the sun. They travel as
// shared-constant commands of the command list, so the constant buffers see them in command order
// on the executing thread.
//
// The writer keeps the accumulated effect time between frames; the game's values come in a record
// its caller fills (none: no game object exists, and nothing is recorded). Main thread.
#pragma once

#include <cstdint>

#include "core/math/matrix.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class render_cmd_list;

// Shared constant numbers of the per-frame values.
enum frame_constant_number : uint32_t {
    fc_fade_params = 0,
    fc_fog_color = 1,
    fc_fog_height = 2,
    fc_envmap_color = 3,
    fc_sph_r = 4,
    fc_sph_g = 5,
    fc_sph_b = 6,
    fc_sky_color = 7,
    fc_clouds_dir = 8,
    fc_ambient = 9,
    fc_timers = 10,
    fc_eye_position = 11,
    fc_depth_xform = 12,
    fc_rtdim = 14,
    fc_pp_dof = 19,
    fc_pp_gasmask = 21,
    fc_pp_gasmask_c = 22,
    fc_sun_position = 26,
    fc_sun_direction = 27,
    fc_sun_color = 28,
};

// What the game session's environment gives the frame.
struct frame_environment_values {
    vec3f fog_color{0, 0, 0};
    vec3f fog_height{0, 0, 0};
    vec3f sky_color{0, 0, 0};
    float sky_value = 0.0f;
    vec3f clouds_dir{0, 0, 0};
    float clouds_value = 0.0f;
    float fade_start = 0.0f;
    float fade_end = 1.0f;
    // The envmap weight: the w of `envmap_color` and the speed of the accumulated time.
    float envmap_weight = 0.0f;
    // With the override flag the alternative colours replace fog and sky, and the alternative fog
    // colour stands in for the clouds direction too.
    bool override_colors = false;
    vec3f alt_fog_color{0, 0, 0};
    vec3f alt_sky_color{0, 0, 0};
    // The game's ambient factor: the fourth ambient value of water surfaces the environment does
    // not light.
    float ambient_factor = 1.0f;
    // The sky cube the environment shows (a texture name; empty: none).
    str_shared sky_texture;
    // The sun's colour (its intensity folded in).
    vec3f sun_color{0, 0, 0};
    // The sky a blend goes to (empty: none), the sky's turn about the vertical (radians), and the
    // clouds texture with its colour (an intensity in w).
    str_shared second_sky_texture;
    float sky_rotation = 0.0f;
    str_shared clouds_texture;
    vec4f clouds_color{0, 0, 0, 0};
    // The sun's shafts: their colour and intensity.
    vec4f lshafts_color{0, 0, 0, 0};
    float lshafts_intensity = 0.0f;
    // The clouds' shadow on the ground: how far the clouds texture reaches each way (units), how
    // long it takes to drift across once (seconds), its turn about the way it is thrown (radians),
    // and the two ways it may be thrown, the flag choosing the second.
    float cloud_extent = 500.0f;
    float cloud_period = 600.0f;
    float cloud_angle = 0.0f;
    vec4f cloud_directions[2] = {{0, -1, 0, 0}, {0, -1, 0, 0}};
    bool cloud_second_direction = false;
};

// The game's side of the frame constants, installed by the game at its start-up.
class frame_environment_source {
  public:
    // False while no game object exists (nothing is recorded then). sun: the sun's direction.
    virtual bool frame_environment(frame_environment_values& out, vec3f& sun) = 0;

  protected:
    ~frame_environment_source() = default;
};

struct frame_constant_inputs {
    uint32_t engine_ms = 0;
    float frame_seconds = 0.0f;
    uint32_t width = 1, height = 1;
    float texel_offset = 0.0f;
    vec3f eye{0, 0, 0};
    float near_distance = 0.1f;
    float far_distance = 300.0f;
    matrix view = matrix::identity();
    matrix projection = matrix::identity();
    frame_environment_values env;
    float fade_scale = 1.0f; // the global fade scale g of fade_params.z
    float fog_value = 0.0f;  // the level environment's global fog value
    vec3f envmap_color{0, 0, 0};
    float envmap_intensity = 1.0f;
    vec4f sh[3][3] = {}; // red, green and blue sets, three rows each
    vec3f sun_direction{0, 0, 1};
};

class frame_constants_writer {
  public:
    // Records the frame's constants, or nothing without inputs (no game object).
    void write(render_cmd_list& list, const frame_constant_inputs* in);
    double accumulated_time() const { return accumulated_; }

  private:
    double accumulated_ = 0.0;
};

// One shared constant (four values) or several rows from that number on, for the writers that set
// shared constants directly.
void record_shared_constant(render_cmd_list& list, uint32_t number, const vec4f& v);
void record_shared_rows(render_cmd_list& list, uint32_t number, const vec4f* rows, uint32_t count);
