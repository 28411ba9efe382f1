// light_level: how brightly an actor is lit, as others see it. The sampling asks the AI's light
// query at a probe point near the actor and keeps the colour and direction it answers; a smoothed
// value follows a target its owner sets, at a rate of three times the frame time.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

// What the light sampling reads of an actor (the game's actors answer it).
class light_subject {
  public:
    virtual ~light_subject() = default;
    // Without a model nothing is sampled.
    virtual bool has_model() const = 0;
    virtual vec3f light_position() const = 0;
    // The model's probe offset, turned by the actor's rotation.
    virtual vec3f light_probe_offset() const = 0;
    virtual float light_radius() const = 0;
    virtual uint8_t light_byte() const = 0;
    // The word whose bits 8-23 become the query's actor value.
    virtual uint32_t light_word() const = 0;
};

// One light query, as the AI answers it.
struct light_probe {
    vec3f position{0, 0, 0}; // where the actor is sampled
    vec3f probe{0, 0, 0};    // position plus the turned model offset
    float radius = 0.0f;
    uint8_t actor_byte = 0;
    float actor_value = 0.0f; // in [0, 1]
    float rate = 0.0f;
    const light_subject* actor = nullptr;
};

// The light service (the AI installs it). It moves colour toward the light it samples, updates
// direction, advances seed and answers the mean of colour.
class light_query {
  public:
    virtual ~light_query() = default;
    virtual float query(const light_probe& probe, int32_t& seed, vec3f& colour, vec3f& direction) = 0;
};

// A point whose x is at least this stands for the actor itself.
constexpr float light_point_self = 1.7014117e38f;

struct light_level {
    vec3f colour{0, 0, 0};
    vec3f direction{0, 0, 0};
    float target = 0.0f;
    float smoothed = 0.0f;
    int32_t seed = 1;
    float luminance = 0.0f;

    // Samples at point (or at the actor, see light_point_self) and smooths toward the target.
    void update(const light_subject* actor, const vec3f& point, light_query& q, float frame_seconds);
    // 1 without an actor or a model; else the query's answer.
    static float sample(const light_subject* actor, const vec3f& point, int32_t& seed, vec3f& colour,
                        vec3f& direction, float rate, light_query& q);
};
