/*
 * Drives light_level with a scripted subject and a light query that gives a fixed answer and
 * records the probe it received. update() is checked for how the smoothed value moves over a
 * frame, and sample() for where the probe is placed and when the query is skipped. Each test
 * builds its own objects, so no seed or smoothed value carries over.
 */
#include <gtest/gtest.h>

#include "physics/shells/light_level.h"

namespace {

struct actor final : light_subject {
    bool has_model() const override { return model; }
    vec3f light_position() const override { return at; }
    vec3f light_probe_offset() const override { return {0, 1.5f, 0}; }
    float light_radius() const override { return 0.4f; }
    uint8_t light_byte() const override { return 3; }
    uint32_t light_word() const override { return word; }
    bool model = true;
    vec3f at{5, 0, 2};
    uint32_t word = 0;
};

// Lights everything with one colour and remembers what it was asked.
struct flat_light final : light_query {
    float query(const light_probe& p, int32_t& seed, vec3f& colour, vec3f& direction) override {
        asked = p;
        ++calls;
        colour = {0.2f, 0.4f, 0.6f};
        direction = {0, -1, 0};
        // The seed belongs to the caller and is advanced through the reference, so a seed that
        // goes from 1 to 2 shows exactly one query.
        ++seed;
        return 0.4f;
    }
    light_probe asked;
    int calls = 0;
};

TEST(light_level, startsDarkWithSeedOne) {
    light_level l;
    EXPECT_EQ(l.seed, 1);
    EXPECT_FLOAT_EQ(l.smoothed, 0.0f);
    EXPECT_FLOAT_EQ(l.colour.x, 0.0f);
}

TEST(light_level, theSmoothedValueFollowsTheTargetAtThreeTimesTheFrameTime) {
    struct row {
        float frame, expected;
    };
    for (const row r : {row{0.5f, 1.0f}, row{0.1f, 0.3f}, row{0.0f, 0.0f}, row{-1.0f, 0.0f}}) {
        SCOPED_TRACE(r.frame);
        actor a;
        flat_light q;
        light_level l;
        l.target = 1.0f;
        l.update(&a, {light_point_self, light_point_self, light_point_self}, q, r.frame);
        EXPECT_NEAR(l.smoothed, r.expected, 1e-6f);
        EXPECT_NEAR(l.luminance, 0.4f, 1e-6f);
        EXPECT_EQ(l.seed, 2);
    }
}

// A null subject is treated like one without a model: the answer is 1 and the query is not called
// at all.
TEST(light_level, anActorWithoutAModelIsFullyLit) {
    actor a;
    a.model = false;
    flat_light q;
    int32_t seed = 1;
    vec3f colour{0, 0, 0}, dir{0, 0, 0};
    EXPECT_FLOAT_EQ(light_level::sample(&a, {0, 0, 0}, seed, colour, dir, 3.0f, q), 1.0f);
    EXPECT_FLOAT_EQ(light_level::sample(nullptr, {0, 0, 0}, seed, colour, dir, 3.0f, q), 1.0f);
    EXPECT_EQ(q.calls, 0);
}

TEST(light_level, theProbeStandsAboveThePointOrTheActor) {
    actor a;
    a.word = 0x00FFFF00u;
    flat_light q;
    int32_t seed = 1;
    vec3f colour, dir;
    light_level::sample(&a, {1, 2, 3}, seed, colour, dir, 3.0f, q);
    EXPECT_FLOAT_EQ(q.asked.position.x, 1.0f);
    // The probe is the given point raised by the actor's offset, 2 + 1.5 = 3.5, while position
    // keeps the point itself.
    EXPECT_FLOAT_EQ(q.asked.probe.y, 3.5f);
    EXPECT_NEAR(q.asked.actor_value, 1.0f, 1e-4f);
    EXPECT_EQ(q.asked.actor_byte, 3);
    // Only x holds the marker here, so x alone decides that the actor's own position, with x = 5,
    // replaces the point.
    light_level::sample(&a, {light_point_self, 0, 0}, seed, colour, dir, 3.0f, q);
    EXPECT_FLOAT_EQ(q.asked.position.x, 5.0f) << "the largest x stands for the actor";
}

} // namespace
