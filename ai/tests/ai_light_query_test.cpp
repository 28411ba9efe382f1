/*
 * Checks the light level a query returns, the colour and seed it updates through references, and
 * the easing over frame time.
 */
#include <gtest/gtest.h>

#include "ai/lighting/ai_light_query.h"

namespace {

TEST(ai_light_query, withoutALevelEverythingIsWhite) {
    ai_light_query q;
    light_probe p;
    int32_t seed = 1;
    vec3f colour{0, 0, 0}, dir{0, 0, 0};
    EXPECT_FLOAT_EQ(q.query(p, seed, colour, dir), 1.0f);
    EXPECT_FLOAT_EQ(colour.y, 1.0f) << "rate 0 replaces the colour";
    // One generator step from seed 1: 1 * 214013 + 2531011 = 2745024.
    EXPECT_EQ(seed, int32_t(214013u + 2531011u));
    // Squared, so straight up and straight down both pass.
    EXPECT_NEAR(dir.y * dir.y, 1.0f, 1e-6f);
}

TEST(ai_light_query, theColourMovesTowardTheAmbientByRateTimesFrame) {
    ai_light_query q({0.5f, 0.5f, 0.5f});
    q.set_frame_seconds(0.1f);
    light_probe p;
    p.rate = 3.0f;
    int32_t seed = 1;
    vec3f colour{0, 0, 0}, dir;
    // 3 * 0.1 gives 0.3 of the way from 0 to 0.5, so 0.15.
    EXPECT_NEAR(q.query(p, seed, colour, dir), 0.15f, 1e-6f);
    q.set_frame_seconds(10.0f);
    // Rate times frame is now 30, so an unbounded step would overshoot 0.5.
    EXPECT_NEAR(q.query(p, seed, colour, dir), 0.5f, 1e-6f) << "never past the light";
}

} // namespace
