#include "animation/playback/ik_ground.h"

#include <cmath>

#include <gtest/gtest.h>

// The limit normalises first, then raises y to at least 0.707 and rescales the horizontal part to
// keep unit length. {0.9, 0.3, 0} has y near 0.316 once normalised, so y becomes 0.707 and x
// sqrt(1 - 0.707 * 0.707), about 0.7072. A wall, with y at 0, is refused rather than tilted up to
// the limit.
TEST(ik_ground, aSlopeIsLimitedToFortyFiveDegreesAndBadNormalsAreRefused) {
    struct row {
        const char* what;
        vec3f in;
        bool ok;
        vec3f out;
    } rows[] = {
        {"upright", {0, 1, 0}, true, {0, 1, 0}},
        {"unnormalised", {0, 2, 0}, true, {0, 1, 0}},
        {"too steep: y raised, horizontal kept", {0.9f, 0.3f, 0}, true, {0.70721f, 0.707f, 0}},
        {"a gentle ramp passes", {0, 0.8f, 0.6f}, true, {0, 0.8f, 0.6f}},
        {"pointing down", {0, -1, 0}, false, {}},
        {"a wall", {1, 0, 0}, false, {}},
        {"zero", {0, 0, 0}, false, {}},
        {"not a number", {NAN, 1, 0}, false, {}},
        {"infinite", {0, INFINITY, 0}, false, {}},
    };
    for (const row& r : rows) {
        vec3f n = r.in;
        ASSERT_EQ(ik_limit_ground_normal(n), r.ok) << r.what;
        if (!r.ok) continue;
        EXPECT_NEAR(n.x, r.out.x, 1e-4f) << r.what;
        EXPECT_NEAR(n.y, r.out.y, 1e-4f) << r.what;
        EXPECT_NEAR(n.z, r.out.z, 1e-4f) << r.what;
        EXPECT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0f, 1e-4f) << r.what;
    }
}

// The share kept falls evenly with the step's size, whatever its sign: 0.9 up to 0.05, 0.8 from
// 0.2 on, and halfway at 0.125 gives 0.85. Kind 8 keeps 0.5 at both steps tried, and a step that
// is not a number falls back to 0.9.
TEST(ik_ground, theHeightKeptDependsOnTheStepAndTheKind) {
    struct row {
        float step;
        uint8_t kind;
        float keep;
    } rows[] = {
        {0.0f, 3, 0.9f},  {0.05f, 3, 0.9f}, {-0.05f, 3, 0.9f}, {0.125f, 3, 0.85f}, {0.2f, 3, 0.8f},
        {-0.2f, 3, 0.8f}, {1.5f, 7, 0.8f},  {0.2f, 8, 0.5f},   {0.01f, 8, 0.5f},   {NAN, 3, 0.9f},
    };
    for (const row& r : rows)
        EXPECT_NEAR(ik_ground_height_keep(r.step, r.kind), r.keep, 1e-5f)
            << r.step << " kind " << int(r.kind);
}

TEST(ik_ground, smoothingStartsOutrightBlendsAfterAndLeavesAttachTargetsAlone) {
    ik_ground_history h;
    EXPECT_EQ(ik_smooth_ground_height(h, 0.0f, 3), 0.0f) << "no history: outright";
    EXPECT_NEAR(ik_smooth_ground_height(h, 0.2f, 3), 0.04f, 1e-6f) << "a 0.2 step keeps 80 percent";
    // A fresh history, first set to 0, makes the step exactly the new height: 0 * 0.9 + 0.05 * 0.1
    // = 0.005.
    ik_ground_history small;
    ik_smooth_ground_height(small, 0.0f, 3);
    EXPECT_NEAR(ik_smooth_ground_height(small, 0.05f, 3), 0.005f, 1e-6f) << "0.05 keeps 90";
    ik_ground_history eight;
    ik_smooth_ground_height(eight, 0.0f, 8);
    EXPECT_NEAR(ik_smooth_ground_height(eight, 0.2f, 8), 0.1f, 1e-6f) << "kind 8 keeps half";
    const ik_ground_history before = h;
    EXPECT_EQ(ik_smooth_ground_height(h, 3.0f, 5), 3.0f) << "kind 5 is never smoothed";
    EXPECT_EQ(h.height, before.height) << "and leaves the history alone";
}

namespace {

// A flat floor at y 0.4 beyond x 0 and at 0.2 before it, its answers replaceable.
struct fake_floor {
    vec3f from{}, dir{};
    float range = 0.0f;
    bool answer = true;
    vec3f hit_override{NAN, NAN, NAN};
    vec3f normal{0, 1, 0};
    static bool ray(void* u, const vec3f& from, const vec3f& dir, float range, vec3f& hit, vec3f& normal) {
        fake_floor& f = *static_cast<fake_floor*>(u);
        // Recorded before the answer is chosen, so a miss leaves its ray readable too.
        f.from = from, f.dir = dir, f.range = range;
        if (!f.answer) return false;
        // Only NAN in both x and y means no override. {0, NAN, 0} is therefore handed back as a
        // hit, which is how a bad hit reaches the probe.
        hit = std::isnan(f.hit_override.x) && std::isnan(f.hit_override.y)
                  ? vec3f{from.x, from.x < 0 ? 0.2f : 0.4f, from.z}
                  : f.hit_override;
        normal = f.normal;
        return true;
    }
};

} // namespace

TEST(ik_ground, aProbeRunsDownFromAboveTheOwnerAndRefusesWhatIsNotANumber) {
    fake_floor f;
    const ik_ground_world w{&f, &fake_floor::ray};
    vec3f ground{}, n{};
    // The ray starts at 0.3 + 1.125 = 1.425 and runs twice the probe height, 2.25, so it ends as
    // far below the owner as it began above. With x negative it meets the lower floor, at 0.2.
    ASSERT_TRUE(ik_probe_ground(w, {-0.1f, 0.3f, 2.0f}, 0.3f, 1.125f, ground, n));
    EXPECT_FLOAT_EQ(f.from.y, 1.425f) << "probe height above the owner, not the foot";
    EXPECT_FLOAT_EQ(f.from.x, -0.1f);
    EXPECT_FLOAT_EQ(f.from.z, 2.0f);
    EXPECT_FLOAT_EQ(f.dir.y, -1.0f);
    EXPECT_FLOAT_EQ(f.range, 2.25f);
    EXPECT_FLOAT_EQ(ground.y, 0.2f);
    EXPECT_FLOAT_EQ(n.y, 1.0f);
    struct row {
        const char* what;
        bool answer;
        vec3f hit, normal;
        float probe_height;
    } misses[] = {
        {"nothing found", false, {NAN, NAN, NAN}, {0, 1, 0}, 1.125f},
        {"a hit that is not a number", true, {0, NAN, 0}, {0, 1, 0}, 1.125f},
        {"a normal that is not a number", true, {NAN, NAN, NAN}, {0, NAN, 0}, 1.125f},
        {"a ceiling's normal", true, {NAN, NAN, NAN}, {0, -1, 0}, 1.125f},
        {"no probe height", true, {NAN, NAN, NAN}, {0, 1, 0}, 0.0f},
    };
    // Each row sets all three replaceable answers, so nothing carries over from the row before.
    for (const row& r : misses) {
        f.answer = r.answer;
        f.hit_override = r.hit;
        f.normal = r.normal;
        EXPECT_FALSE(ik_probe_ground(w, {0.1f, 0, 0}, 0, r.probe_height, ground, n)) << r.what;
    }
}

TEST(ik_ground, theReportTakesThePlantedFeetOnly) {
    ik_ground_report one;
    one.add({0, 0.2f, 0}, {0, 0.8f, 0.6f}, 0.0f);
    EXPECT_EQ(one.low, 0.2f);
    EXPECT_EQ(one.high, 0.2f);
    EXPECT_EQ(one.normal().y, 1.0f) << "one foot: front and back one point, upright";
    ik_ground_report two = one;
    two.add({0, 0.4f, 0}, {0, 0.8f, 0.6f}, 0.05f);
    two.add({0, 0.9f, 0}, {0, 1, 0}, 0.1f); // in its swing
    EXPECT_EQ(two.feet, 2u);
    EXPECT_EQ(two.low, 0.2f);
    EXPECT_EQ(two.high, 0.4f);
    EXPECT_NEAR(two.normal().y, 0.8f, 1e-5f);
    EXPECT_NEAR(two.normal().z, 0.6f, 1e-5f);
}
