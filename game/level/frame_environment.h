// The game's answer to the renderer's frame constants: the environment snapshot the renderer reads
// (fog, sky, clouds, fog distances, the sun), while the game object exists.
#pragma once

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
