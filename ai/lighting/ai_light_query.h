// ai_light_query: the light an actor stands in, as the AI samples it: the level's lights around
// the probe (the light server's records through the spatial database), the sun when the collision
// world lets it through, and the environment's ambient light (white without a level), through
// light_level_at. The level installs the environment's values each frame.
#pragma once

#include "ai/lighting/light_level_at.h"
#include "physics/shells/light_level.h"

// The level's part: its lights, its collision and its portals (the game installs it).
class light_level_sources {
  public:
    virtual void lights_near(const vec3f& centre, float half, u_vector<light_record>& out) const = 0;
    virtual bool ray_blocked(const vec3f& from, const vec3f& dir, float length, const void* ignore) const = 0;
    virtual float path_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                float upper, float lower) const = 0;

  protected:
    ~light_level_sources() = default;
};

class ai_light_query final : public light_query, public light_level_world {
  public:
    // The frame's seconds come with each frame; ambient is the level's (white without one).
    explicit ai_light_query(const vec3f& ambient = {1, 1, 1}) { env_.ambient = ambient; }
    void set_ambient(const vec3f& ambient) { env_.ambient = ambient; }
    void set_environment(const light_environment& e) { env_ = e; }
    void set_frame_seconds(float s) { frame_seconds_ = s; }
    // Without sources no light of the level counts, nothing blocks and ways are straight.
    void set_sources(const light_level_sources* s) { sources_ = s; }
    float query(const light_probe& probe, int32_t& seed, vec3f& colour, vec3f& direction) override;

    // The point's level for a caller without a probe (sight, scripts): no smoothing, factor 1.
    float level_at(const vec3f& point, float radius, uint16_t sector, const void* ignore, int32_t& seed);

    void lights_near(const vec3f& centre, float half, u_vector<light_record>& out) const override;
    bool ray_blocked(const vec3f& from, const vec3f& dir, float length, const void* ignore) const override;
    float path_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b, float upper,
                        float lower) const override;
    light_environment environment() const override { return env_; }
    float frame_seconds() const override { return frame_seconds_; }

  private:
    light_environment env_;
    float frame_seconds_ = 0.0f;
    const light_level_sources* sources_ = nullptr;
};
