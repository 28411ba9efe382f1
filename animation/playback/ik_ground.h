// Feet on the ground: a ground request's foot is probed straight down through the world below it,
// its height moved onto what the probe found (smoothed against the chain's history so a step does
// not snap the leg), and the planted feet report the floor heights and slope to their owner.
// Pure functions over caller data: any thread.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

// A ray from `from` along the unit `dir` within `range`: the nearest hit and its surface normal.
struct ik_ground_world {
    void* user = nullptr;
    bool (*ray)(void* user, const vec3f& from, const vec3f& dir, float range, vec3f& hit,
                vec3f& normal) = nullptr;
};

// A slope tilts the feet by at most 45 degrees: y at least 0.707, the horizontal part shortened to
// keep unit length. A normal that is not a number or points down is refused (false).
bool ik_limit_ground_normal(vec3f& n);

// The share of the previous smoothed height an update keeps: 0.9 for steps of 0.05 m or less, 0.8
// from 0.2 m, between the two in proportion; kind 8 keeps 0.5.
float ik_ground_height_keep(float step, uint8_t kind);

// The ground under a foot whose world position is `foot`, for an owner standing at height
// `owner_y`: the ray starts probe_height above the owner's height and runs twice that down. True
// with the ground point and its (limited) normal; a miss, or an answer that is not a number, is
// false.
bool ik_probe_ground(const ik_ground_world& world, const vec3f& foot, float owner_y, float probe_height,
                     vec3f& ground, vec3f& normal);

// One chain's smoothed height from the updates before.
struct ik_ground_history {
    float height = 0.0f;
    bool valid = false;
};

// The chain's target height this update: the new one outright the first time (and for kind 5,
// which leaves the history alone), else blended with the previous by the step's keep share.
float ik_smooth_ground_height(ik_ground_history& h, float target, uint8_t kind);

// What the planted feet of one update report: heights low and high of the grounds found and the
// slope between them. A single foot reports its ground twice and an upright normal.
struct ik_ground_report {
    float low = 0.0f, high = 0.0f;
    vec3f normal_sum{0.0f, 0.0f, 0.0f};
    uint32_t feet = 0;

    // Feet in their swing (phase 0.1 or more) are left out.
    void add(const vec3f& ground, const vec3f& normal, float phase);
    vec3f normal() const;
};
