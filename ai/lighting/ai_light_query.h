// ai_light_query: the light an actor stands in, as the AI samples it. Until the level's light
// probes exist, every point is lit by the level's ambient colour (white without a level).
#pragma once

#include "physics/shells/light_level.h"

class ai_light_query final : public light_query {
  public:
    // The frame's seconds come with each frame; ambient is the level's (white without one).
    explicit ai_light_query(const vec3f& ambient = {1, 1, 1}) : ambient_(ambient) {}
    void set_ambient(const vec3f& ambient) { ambient_ = ambient; }
    void set_frame_seconds(float s) { frame_seconds_ = s; }
    float query(const light_probe& probe, int32_t& seed, vec3f& colour, vec3f& direction) override;

  private:
    vec3f ambient_;
    float frame_seconds_ = 0.0f;
};
