// The actor's part of network play: the sample of its position and view angles that peers
// exchange (three half floats of the position relative to an origin, then the yaw and the pitch as
// one byte each), blending two samples, and the estimate of speed, direction and turn rate from
// the actor's last eight transforms.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class archive_stream;
class base_npc;
struct matrix;

struct actor_sample {
    vec3f position{0, 0, 0};
    float yaw = 0.0f;   // within +-(pi - 0.001)
    float pitch = 0.0f; // within +-(pi/2 - 0.001)

    // False (the archive failed) when the stream holds less than a whole sample.
    static bool read(archive_stream& s, const vec3f& origin, actor_sample& out);
    static void write(const base_npc& actor, archive_stream& s, const vec3f& origin);
    // The position linearly; each angle the shorter way from a to b, quantised to 1/65536 of a turn.
    static bool interpolate(actor_sample& out, const actor_sample& a, const actor_sample& b, float t);
    // The position carried on along a to b; the angles are b's.
    static bool extrapolate(actor_sample& out, const actor_sample& a, const actor_sample& b, float t);
};

// The last eight horizontal positions, yaws and game times of an actor (made on first use).
struct actor_motion_history {
    static constexpr uint32_t capacity = 8;
    float x[capacity] = {}, z[capacity] = {}, yaw[capacity] = {};
    uint32_t time[capacity] = {};
    uint32_t count = 0;

    // Drops the oldest entry of a full history, then appends.
    void push(float px, float pz, float pyaw, uint32_t ms);
};

// The yaw of a transform: atan2 of the forward axis's x and z, or of the right axis when the
// forward axis is vertical.
float actor_yaw_of(const matrix& m);
