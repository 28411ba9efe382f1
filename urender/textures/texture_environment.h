// What the environment textures read of the game above the renderer: the sky and ambient values of
// the level's environment, the camera's view and whether the sky cube is streamed at all. The game
// session installs it (textures::set_environment); without it the sky terms stay as they are.
#pragma once

#include <cstdint>

struct texture_environment_values {
    uint32_t change_counter = 0; // moves whenever any of the values below changed
    float sky_rotation = 0.0f;   // radians about the vertical axis
    float sky_blend = 0.0f;      // 0 the previous sky, 1 the current one
    float ambient_a[3] = {0, 0, 0};
    float ambient_b[3] = {0, 0, 0};
    bool use_ambient_a = false;
    float ambient = 0.0f;
    float grade_blend = 1.0f; // 0 the previous colour grade, 1 the current one
    float view[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // The camera's colour effect on the graded picture; neutral without one.
    float additive_colour[3] = {0, 0, 0};
    float luminance_weights[3] = {1.0f / 3, 1.0f / 3, 1.0f / 3};
    float desaturation = 0.0f;
    float colour_scale[3] = {1, 1, 1};
};

class texture_environment {
  public:
    // False while no environment exists (no game, no level).
    virtual bool environment_values(texture_environment_values* out) = 0;
    // True on the installed campaign's start level, whose sky comes with the level's own content
    // and is never streamed.
    virtual bool sky_stream_skipped() = 0;

  protected:
    ~texture_environment() = default;
};
