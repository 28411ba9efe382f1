// The game's answer to the renderer's frame constants: the environment snapshot the renderer reads
// (fog, sky, clouds, fog distances, the sun), while the game object exists; and its part of the
// frame's final merge: the ambient colour of the same snapshot and the camera entity's pulse.
#pragma once

#include <cstdint>

#include "urender/scene/combine_pass.h"
#include "urender/scene/frame_constants.h"
#include "urender/textures/texture_environment.h"

class environment_manager;
class igame_level;
struct view_state;

class game_frame_environment final : public frame_environment_source {
  public:
    // Reads the manager the slot holds at each frame (none yet: neutral values).
    explicit game_frame_environment(environment_manager* const* slot) : slot_(slot) {}
    // The sun's least height (the downward part of its unit direction, about ten degrees above
    // the horizon) at which the clouds' shadow still falls along it.
    static constexpr float cloud_sun_min_height = 0.17f;
    bool frame_environment(frame_environment_values& out, vec3f& sun) override;

  private:
    environment_manager* const* slot_;
};

class game_combine_inputs final : public combine_input_source {
  public:
    explicit game_combine_inputs(environment_manager* const* slot) : slot_(slot) {}
    // Black without an environment manager.
    vec3f ambient_colour() override;
    // Only an entity answers: its pulse rate and pulse colour.
    bool camera_values(spatial_proxy& camera, combine_camera_entity& out) override;

  private:
    environment_manager* const* slot_;
};

// The game's answer to the texture manager's sky light and colour grade: the snapshot's sky
// rotation, the sky blend, the ambient colour and intensity, the colour-cube factor and the
// published view. The change counter moves only when one of them differs from the last answer,
// so the sky terms and the grade are made again only then.
class game_texture_environment final : public texture_environment {
  public:
    // Null view and level: the engine's published view and the current level.
    explicit game_texture_environment(environment_manager* const* slot, const view_state* view = nullptr,
                                      igame_level* const* level = nullptr);
    // False without an environment manager or a level.
    bool environment_values(texture_environment_values* out) override;
    // The campaign's start level brings its own sky.
    bool sky_stream_skipped() override;

  private:
    environment_manager* const* slot_;
    const view_state* view_;
    igame_level* const* level_;
    texture_environment_values last_{};
    bool answered_ = false;
};
