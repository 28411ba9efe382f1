// light_level_at: how brightly a point is lit, for sight and scripts. The level's lights around
// the point (each by its kind: omni, half omni, spot, quad, ellipse, box), the sun when nothing
// stands between, and the environment's ambient light add up to a colour; the answer is its mean,
// with the dominant light direction beside it. A caller that smooths (rate c) moves its colour and
// direction toward this call's values by the frame time.
//
// Threads: any thread; the world answers its queries from any thread.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"

// A light as the sampling reads it. Flags: bits 0-3 the type (1 omni_normal ... 15
// halfomni_ambient), bit 27 disabled, bit 28 the simple distance test, bit 29 scaled by the
// entity's own light factor.
enum : uint32_t {
    light_record_type_mask = 0x0f,
    light_record_disabled = 1u << 27,
    light_record_simple = 1u << 28,
    light_record_entity_scaled = 1u << 29,
};

struct light_record {
    uint32_t flags = 1;
    vec3f position{0.0f, 0.0f, 0.0f};
    vec3f axis{0.0f, -1.0f, 0.0f}; // unit
    vec3f up{1.0f, 0.0f, 0.0f};    // unit, across the axis
    float range = 1.0f;
    float cone_angle = 1.0471976f; // the full opening
    float near_radius = 0.0f;
    vec4f colour{1.0f, 1.0f, 1.0f, 1.0f};
    vec3f ellipse_scales{1.0f, 1.0f, 1.0f}; // along the axis, the up vector and their cross
    vec2f box_size{1.0f, 1.0f};             // box lights: width and height; the range is the depth
    uint16_t sector = 0xFFFF;               // 0xFFFF: none

    uint32_t type() const { return flags & light_record_type_mask; }
};

// The environment's share: the sun (a direction the light travels) and the ambient light.
struct light_environment {
    vec3f sun_direction{0.0f, -1.0f, 0.0f};
    vec3f sun_colour{0.0f, 0.0f, 0.0f};
    vec3f ambient{1.0f, 1.0f, 1.0f};
    float ambient_light_factor = 1.0f; // on the ambient types of light
    float ambient_scale = 1.0f;        // on the ambient term
};

// What the sampling asks of the level.
class light_level_world {
  public:
    // The lights whose bounds touch the box of half extent `half` around `centre`, appended.
    virtual void lights_near(const vec3f& centre, float half, u_vector<light_record>& out) const = 0;
    // Whether the static or dynamic collision stops the segment (the ignored entity never does).
    virtual bool ray_blocked(const vec3f& from, const vec3f& dir, float length, const void* ignore) const = 0;
    // The way through the level's portals between two points; the straight distance by default.
    virtual float path_distance(uint16_t sector_a, uint16_t sector_b, const vec3f& a, const vec3f& b,
                                float upper, float lower) const;
    virtual light_environment environment() const = 0;
    virtual float frame_seconds() const = 0;

  protected:
    ~light_level_world() = default;
};

// The mean of the colour written to `colour`. `seed` jitters the probe point and moves on;
// `direction` is the smoothed dominant direction; f the entity's light factor; c the smoothing
// rate (0: this call's raw values).
float light_level_at(const light_level_world& w, const vec3f& entity_position, const vec3f& probe,
                     float radius, uint16_t sector, int32_t& seed, vec3f& colour, vec3f& direction, float f,
                     float c, const void* ignore);

// The weight of one light at the point before reachability and shadows (0: it does not count);
// `test_range` is the distance the reachability test allows, `from` where a shadow ray starts.
float light_record_weight(const light_record& l, const vec3f& point, float& distance, float& test_range,
                          vec3f& from);
