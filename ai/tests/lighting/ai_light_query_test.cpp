/*
 * Checks how bright a point is and from where it is lit, first through ai_light_query and then
 * through light_level_at with a hand-made world. Each call takes a colour that the caller keeps
 * between calls: a rate of zero overwrites it, and a positive rate moves it toward the new light
 * by rate times frame time, at most all the way. The world supplies the lights, a flat blocking
 * plane, the way between sectors and the environment, so a test changes one of these and reads the
 * effect in the colour. The lamp's red is 1 and its green 0.5, which makes the red channel the
 * lamp's weight when the ambient is black.
 */
#include <gtest/gtest.h>

#include "ai/lighting/ai_light_query.h"

#include <vector>

namespace {

TEST(ai_light_query, withoutALevelEverythingIsWhite) {
    ai_light_query q;
    light_probe p;
    int32_t seed = 1;
    vec3f colour{0, 0, 0}, dir{0, 0, 0};
    EXPECT_FLOAT_EQ(q.query(p, seed, colour, dir), 1.0f);
    EXPECT_FLOAT_EQ(colour.y, 1.0f) << "rate 0 replaces the colour";
    // One step of the generator is seed * 214013 + 2531011, so a seed of 1 becomes 2745024. The
    // sum is kept unsigned because the second step overflows, which is defined for unsigned
    // numbers and not for signed ones.
    const uint32_t once = 214013u + 2531011u;
    EXPECT_EQ(seed, int32_t(once * 214013u + 2531011u)) << "two steps jitter the probe";
    EXPECT_EQ(length(dir), 0.0f) << "no light, no sun: no direction";
}

TEST(ai_light_query, theColourMovesTowardTheAmbientByRateTimesFrame) {
    ai_light_query q({0.5f, 0.5f, 0.5f});
    q.set_frame_seconds(0.1f);
    light_probe p;
    p.rate = 3.0f;
    int32_t seed = 1;
    vec3f colour{0, 0, 0}, dir;
    // The share is 3.0 * 0.1 = 0.3 of the way from 0 to 0.5, hence 0.15. With a frame of 10 s the
    // product is 30 and is cut to 1, so the second call ends exactly at 0.5.
    EXPECT_NEAR(q.query(p, seed, colour, dir), 0.15f, 1e-6f);
    q.set_frame_seconds(10.0f);
    EXPECT_NEAR(q.query(p, seed, colour, dir), 0.5f, 1e-6f) << "never past the light";
}

// ---- the light level at a point ------------------------------------------------------------------

// Lights by hand, a blocking plane at y = wall_y (none at +inf) and the environment.
struct lit_world final : light_level_world {
    std::vector<light_record> lights;
    float wall_y = 1e30f;
    light_environment env;
    float seconds = 0.1f;
    float way_factor = 1.0f;
    // The point and radius are ignored and every light is handed over, so light_level_at itself
    // has to drop a light that is out of range.
    void lights_near(const vec3f&, float, u_vector<light_record>& out) const override {
        for (const light_record& l : lights)
            out.push_back(l);
    }
    // The ray is blocked when its two ends lie on opposite sides of the plane, which makes the
    // product negative. With the default wall at 1e30 both factors are negative, the product is
    // positive, and nothing blocks.
    bool ray_blocked(const vec3f& from, const vec3f& dir, float length, const void*) const override {
        const float to = from.y + dir.y * length;
        return (from.y - wall_y) * (to - wall_y) < 0.0f;
    }
    // The way is the straight distance times way_factor; a test raises the factor to stand for a
    // long way round.
    float path_distance(uint16_t, uint16_t, const vec3f& a, const vec3f& b, float, float) const override {
        return length(b - a) * way_factor;
    }
    light_environment environment() const override { return env; }
    float frame_seconds() const override { return seconds; }
};

light_record spot_down(float range) {
    light_record l;
    l.flags = 4; // spot_normal
    l.position = {0.0f, 4.0f, 0.0f};
    l.axis = {0.0f, -1.0f, 0.0f};
    l.range = range;
    l.colour = {1.0f, 0.5f, 0.0f, 1.0f};
    l.sector = 1;
    return l;
}

// The seed starts at 1 on each call, so equal inputs give equal results. The default rate of 0
// makes colour this call's value, without a trace of the one before.
float level_of(const lit_world& w, const vec3f& at, vec3f& colour, vec3f& direction, float rate = 0.0f) {
    int32_t seed = 1;
    return light_level_at(w, at, at, 0.0f, 1, seed, colour, direction, 1.0f, rate, nullptr);
}

TEST(light_level_at, noLightAndTheSunBlockedLeaveTheAmbientAlone) {
    lit_world w;
    w.env.ambient = {0.3f, 0.3f, 0.6f};
    w.env.sun_colour = {2.0f, 2.0f, 2.0f};
    w.env.sun_direction = {0.0f, -1.0f, 0.0f};
    w.wall_y = 10.0f; // a roof between the point and the sun
    // Both start with values that cannot be the answer, so the checks show that the call
    // overwrites them even when no light reaches the point.
    vec3f colour{9.0f, 9.0f, 9.0f}, direction{1.0f, 0.0f, 0.0f};
    EXPECT_NEAR(level_of(w, {0.0f, 0.0f, 0.0f}, colour, direction), 0.4f, 1e-6f);
    EXPECT_FLOAT_EQ(colour.z, 0.6f) << "c = 0 gives this call's raw colour";
    EXPECT_EQ(length(direction), 0.0f);
    w.wall_y = 1e30f; // open sky
    // The ambient's mean is (0.3 + 0.3 + 0.6) / 3 = 0.4 and the sun adds 2.0 to each channel,
    // giving 2.4. The level is therefore not limited to 1.
    EXPECT_NEAR(level_of(w, {0.0f, 0.0f, 0.0f}, colour, direction), 2.4f, 1e-6f);
    EXPECT_FLOAT_EQ(direction.y, -1.0f) << "the sun's light comes from above";
}

TEST(light_level_at, eachKindOfLightWeighsByDistanceAndAngle) {
    struct kind_case {
        const char* what;
        uint32_t flags;
        vec3f at;
        // The lamp hangs at y = 4 with a range of 8, so a point 4 m away weighs 0.5. The point at
        // y = -4.5 is 8.5 m away, just out of range. The one at (4, 3.9) is about 4 m away, so
        // nothing but the cone can exclude it.
        float weight;
    };
    // The light hangs 4 m up, looking down, 8 m of range.
    const kind_case cases[] = {
        {"a spot on its axis at half its range", 4, {0.0f, 0.0f, 0.0f}, 0.5f},
        {"a spot beyond its range", 4, {0.0f, -4.5f, 0.0f}, 0.0f},
        {"a spot outside its cone", 4, {4.0f, 3.9f, 0.0f}, 0.0f},
        {"an omni at half its range, any side", 1, {0.0f, 8.0f, 0.0f}, 0.5f},
        {"a half omni behind its face", 14, {0.0f, 8.0f, 0.0f}, 0.0f},
        {"a disabled light", 4 | light_record_disabled, {0.0f, 0.0f, 0.0f}, 0.0f},
        {"an ambient spot scaled by the ambient light factor", 6, {0.0f, 0.0f, 0.0f}, 0.25f},
        {"an entity-scaled omni scaled by the entity's factor 1",
         1 | light_record_entity_scaled,
         {0.0f, 8.0f, 0.0f},
         0.5f},
    };
    for (const kind_case& c : cases) {
        lit_world w;
        w.env.ambient = {0.0f, 0.0f, 0.0f};
        // Halves the ambient spot from 0.5 to 0.25, and must leave the other kinds alone.
        w.env.ambient_light_factor = 0.5f;
        w.lights = {spot_down(8.0f)};
        w.lights[0].flags = c.flags;
        vec3f colour{0.0f, 0.0f, 0.0f}, direction{0.0f, 0.0f, 0.0f};
        level_of(w, c.at, colour, direction);
        EXPECT_NEAR(colour.x, c.weight, 1e-3f) << c.what;
        EXPECT_NEAR(colour.y, c.weight * 0.5f, 1e-3f) << c.what;
    }
}

TEST(light_level_at, shadowedLightsAskARayAndOthersTheWayThroughThePortals) {
    lit_world w;
    w.env.ambient = {0.0f, 0.0f, 0.0f};
    w.lights = {spot_down(8.0f)};
    vec3f colour, direction;
    // A floor at y = 2 between the lamp and the point: only the shadowed kind sees it.
    w.wall_y = 2.0f;
    level_of(w, {0.0f, 0.0f, 0.0f}, colour, direction);
    EXPECT_NEAR(colour.x, 0.5f, 1e-3f) << "an unshadowed light shines through";
    w.lights[0].flags = 5; // spot_shadowed
    level_of(w, {0.0f, 0.0f, 0.0f}, colour, direction);
    EXPECT_EQ(colour.x, 0.0f) << "the ray is blocked";
    w.lights[0].flags = 5 | light_record_simple;
    level_of(w, {0.0f, 0.0f, 0.0f}, colour, direction);
    EXPECT_NEAR(colour.x, 0.5f, 1e-3f) << "the simple test casts no ray";
    // An unshadowed light whose way round the walls is longer than its range, or without a sector.
    w.wall_y = 1e30f;
    w.lights[0].flags = 4;
    // The way becomes 4 m * 3 = 12 m, beyond the range of 8, although the straight distance is
    // still 4 m. The factor goes back to 1 below so that the missing sector is the sole reason for
    // the last zero.
    w.way_factor = 3.0f;
    level_of(w, {0.0f, 0.0f, 0.0f}, colour, direction);
    EXPECT_EQ(colour.x, 0.0f) << "too long a way";
    w.way_factor = 1.0f;
    w.lights[0].sector = 0xFFFF;
    level_of(w, {0.0f, 0.0f, 0.0f}, colour, direction);
    EXPECT_EQ(colour.x, 0.0f) << "a light in no sector";
}

TEST(light_level_at, aSmoothingRateMovesTheColourByRateTimesFrame) {
    lit_world w;
    w.env.ambient = {1.0f, 1.0f, 1.0f};
    w.seconds = 0.1f;
    vec3f colour{0.0f, 0.0f, 0.0f}, direction{0.0f, 0.0f, 0.0f};
    // From 0 toward 1 by 3.0 * 0.1 gives 0.3. The second call carries on from that 0.3, since
    // colour is both the start and the result.
    EXPECT_NEAR(level_of(w, {0.0f, 0.0f, 0.0f}, colour, direction, 3.0f), 0.3f, 1e-6f);
    w.seconds = 10.0f;
    EXPECT_NEAR(level_of(w, {0.0f, 0.0f, 0.0f}, colour, direction, 3.0f), 1.0f, 1e-6f) << "never past it";
}

} // namespace
