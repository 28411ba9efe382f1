// The game's answer to the renderer's frame constants: the environment snapshot the renderer reads
// (fog, sky, clouds, fog distances, the sun), while the game object exists; and its part of the
// frame's final merge: the ambient colour of the same snapshot and the camera entity's pulse.
#pragma once

#include "urender/scene/combine_pass.h"
#include "urender/scene/frame_constants.h"

class environment_manager;

class game_frame_environment final : public frame_environment_source {
  public:
    // Reads the manager the slot holds at each frame (none yet: neutral values).
    explicit game_frame_environment(environment_manager* const* slot) : slot_(slot) {}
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
