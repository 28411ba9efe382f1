// The senses' parameter sets: sight's configured sets with their bounds, the switch and the blend
// as the mental state changes, the scripts' range and survival setters and the saved sets; the
// hearing's threshold sets and the scripts' thresholds.
#include <gtest/gtest.h>

#include <vector>

#include "ai/brain/memory_manager.h"
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "testing/archive_bytes.h"

namespace {

// Every one of the 19 keys of a set: range, backward range, field of view, scan interval, the
// rest plain, the transition time last.
void write_set(archive_stream& w, const char* prefix, float range, float bwd, float fov, uint32_t scan,
               uint32_t transition) {
    // The longest key is danger_vision_ (14 characters) with surv_light_alert_threshold (26), so
    // 40 and the terminator fit; snprintf would silently cut a key longer than the buffer.
    char key[64];
    const char* plain[14] = {"luminocity_fac",     "luminocity_factor",     "velocity_fac",
                             "decrease_value",     "min_lum_threshold",     "min_threshold",
                             "threat_threshold",   "light_alert_threshold", "vis_threshold",
                             "lum_min_distance",   "surv_threat_threshold", "surv_light_alert_threshold",
                             "surv_vis_threshold", "surv_lum_min_distance"};
    std::snprintf(key, sizeof key, "%srange", prefix);
    io(w, key, range);
    std::snprintf(key, sizeof key, "%sbwd_range", prefix);
    io(w, key, bwd);
    std::snprintf(key, sizeof key, "%sfov", prefix);
    // Angles are radians on both sides of the archive: a 2 given here is a 2 in the loaded set.
    io(w, key, io_angle(fov));
    std::snprintf(key, sizeof key, "%smin_update_time", prefix);
    io(w, key, scan);
    for (uint32_t i = 0; i < 14; ++i) {
        // The value follows the position in the list: luminocity_fac gets 0.5, threat_threshold
        // 6.5, surv_lum_min_distance 13.5. Being distinct, they let a comparison tell two mixed-up
        // fields apart.
        float v = 0.5f + float(i);
        std::snprintf(key, sizeof key, "%s%s", prefix, plain[i]);
        io(w, key, v);
    }
    std::snprintf(key, sizeof key, "%stransition_time", prefix);
    io(w, key, transition);
}

// The numbers a case chooses for one set, in the order the tables' braces use: metres, metres,
// radians, then two times in milliseconds. write_set fills in the other keys.
struct set_values {
    float range, bwd, fov;
    uint32_t scan, transition;
};

// Configures the sensor through its own loader, so that the bounds and the starting set are
// applied as in use. The result is false if no reader can be made, if the reader failed, or if
// bytes are left over, so a loader that skips a key does not pass unnoticed.
bool load_sets(vision_sensor& s, const set_values (&v)[3]) {
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) {
            bool on = true;
            io(w, "vision_enabled", on);
            const char* prefix[3] = {"free_vision_", "alert_vision_", "danger_vision_"};
            for (uint32_t i = 0; i < 3; ++i)
                write_set(w, prefix[i], v[i].range, v[i].bwd, v[i].fov, v[i].scan, v[i].transition);
        });
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    if (!r) return false;
    s.load_config(*r);
    return !r->failed() && r->bytes_left(0) == 0;
}

// Index 0 is the free set, 1 alert, 2 danger. The values lie within the bounds and load unchanged,
// and the ranges differ, so 30, 40 or 50 tells a test which set is in force.
const set_values plain_sets[3] = {
    {30.0f, 3.0f, 2.0f, 400, 1000}, {40.0f, 4.0f, 2.2f, 300, 1000}, {50.0f, 6.0f, 2.4f, 200, 2000}};

} // namespace

TEST(vision_sets, configuredValuesAreBoundedBySet) {
    // The lower bounds depend on the set: a free range of 0 becomes 0.001, an alert range of 2
    // becomes 5, and a danger backward range of 2 becomes 5. Fields of view are held to 10..179
    // degrees, so 3.2 loads as 3.1241395 and 0.1 as 0.17453294. A danger scan of 900 ms is cut to
    // 500.
    struct bound_case {
        const char* what;
        set_values v[3];
        float free_range, alert_range, danger_bwd, free_fov, alert_fov;
        uint32_t danger_scan;
    };
    const bound_case cases[] = {
        {"in bounds",
         {{30, 3, 2, 400, 0}, {40, 4, 2.2f, 300, 0}, {50, 6, 2.4f, 200, 0}},
         30,
         40,
         6,
         2,
         2.2f,
         200},
        {"free range 0, alert range 2, danger backward 2",
         {{0, 3, 2, 400, 0}, {2, 4, 2, 300, 0}, {50, 2, 2, 200, 0}},
         0.001f,
         5,
         5,
         2,
         2,
         200},
        {"fields of view 3.2 and 0.1, a long danger scan",
         {{30, 3, 3.2f, 400, 0}, {40, 4, 0.1f, 300, 0}, {50, 6, 2, 900, 0}},
         30,
         40,
         6,
         3.1241395f,
         0.17453294f,
         500},
    };
    for (const bound_case& c : cases) {
        vision_sensor s;
        ASSERT_TRUE(load_sets(s, c.v)) << c.what;
        EXPECT_FLOAT_EQ(s.sets[0].range, c.free_range) << c.what;
        EXPECT_FLOAT_EQ(s.sets[1].range, c.alert_range) << c.what;
        EXPECT_FLOAT_EQ(s.sets[2].bwd_range, c.danger_bwd) << c.what;
        EXPECT_NEAR(s.sets[0].fov, c.free_fov, 1e-6f) << c.what;
        EXPECT_NEAR(s.sets[1].fov, c.alert_fov, 1e-6f) << c.what;
        EXPECT_EQ(s.sets[2].min_update, c.danger_scan) << c.what;
        EXPECT_FLOAT_EQ(s.parameters.range, s.sets[0].range) << c.what << ": the current set starts free";
    }
}

TEST(vision_sets, theConfigurationRoundTripsInItsOrder) {
    vision_sensor a;
    ASSERT_TRUE(load_sets(a, plain_sets));
    // The first load has already bounded these values, so the second load must hand them back
    // unchanged.
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { a.save_config(w); });
    vision_sensor b;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r);
    b.load_config(*r);
    ASSERT_FALSE(r->failed());
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(b.sets[i].range, a.sets[i].range);
        EXPECT_FLOAT_EQ(b.sets[i].surv_lum_min_distance, a.sets[i].surv_lum_min_distance);
        EXPECT_FLOAT_EQ(b.sets[i].threat_threshold, a.sets[i].threat_threshold);
        EXPECT_EQ(b.transition_times[i], a.transition_times[i]);
    }
}

TEST(vision_sets, statesSwitchAtOnceOrBlendTowardsTheirSet) {
    // State 0 uses the free set, 10 to 30 alert, 40 and 50 danger. States 0, 30 and 50 copy their
    // set at once and leave the speed 0; 10, 20 and 40 keep the current values and blend at one
    // over the set's transition time, such as 1/2000 per ms for danger. A time of 0 gives speed 0,
    // not a division by zero.
    struct switch_case {
        uint8_t state;
        uint32_t danger_transition;
        float current_range, destination_range, speed;
    };
    const switch_case cases[] = {
        {0, 2000, 30, 30, 0},
        {30, 2000, 40, 40, 0},
        {50, 2000, 50, 50, 0},
        {40, 2000, 30, 50, 1 / 2000.0f},
        {40, 0, 30, 50, 0},
        {10, 2000, 30, 40, 1 / 1000.0f},
        {20, 2000, 30, 40, 1 / 1000.0f},
    };
    for (const switch_case& c : cases) {
        set_values v[3] = {plain_sets[0], plain_sets[1], plain_sets[2]};
        v[2].transition = c.danger_transition;
        vision_sensor s;
        ASSERT_TRUE(load_sets(s, v));
        s.set_mental_state(0);
        s.set_mental_state(c.state);
        EXPECT_FLOAT_EQ(s.parameters.range, c.current_range) << int(c.state);
        EXPECT_FLOAT_EQ(s.destination.range, c.destination_range) << int(c.state);
        EXPECT_FLOAT_EQ(s.transition_speed, c.speed) << int(c.state);
    }
    // Uber alert without a danger transition time: the values never move.
    set_values v[3] = {plain_sets[0], plain_sets[1], plain_sets[2]};
    v[2].transition = 0;
    vision_sensor s;
    ASSERT_TRUE(load_sets(s, v));
    s.set_mental_state(40);
    // Ten seconds at speed 0 are a share of 0. The scan must stay at 400 as well, so the
    // one-millisecond minimum step does not apply while nothing is blending.
    for (int k = 0; k < 10; ++k)
        s.blend(1000);
    EXPECT_FLOAT_EQ(s.parameters.range, 30.0f);
    EXPECT_EQ(s.parameters.min_update, 400u);
}

TEST(vision_sets, theBlendSnapsCloseValuesAndStepsTheScanByAMillisecondAtLeast) {
    vision_sensor s;
    ASSERT_TRUE(load_sets(s, plain_sets));
    // Starting from equal values leaves just the three fields changed below with a distance to
    // cover.
    s.destination = s.parameters;
    s.destination.range = 30.0005f;
    s.destination.min_update = 390;
    s.destination.bwd_range = 9.0f;
    s.transition_speed = 1e-6f; // far too slow for a whole millisecond in one step
    // The share of this step is 0.000001 x 16 = 0.000016. Of the scan's 10 ms that is 0.00016 ms,
    // which whole milliseconds would lose for ever without the minimum step.
    s.blend(16);
    EXPECT_FLOAT_EQ(s.parameters.range, 30.0005f) << "within 0.001: snapped";
    EXPECT_EQ(s.parameters.min_update, 399u) << "at least one millisecond a step";
    EXPECT_GT(s.parameters.bwd_range, 3.0f);
    EXPECT_LT(s.parameters.bwd_range, 9.0f);
    s.blend(0);
    EXPECT_EQ(s.parameters.min_update, 399u) << "no time, no step";
    s.transition_speed = 2.0f;
    // 2 x 500 is far above 1, and the values still land on the target instead of overshooting it.
    s.blend(500);
    EXPECT_FLOAT_EQ(s.parameters.bwd_range, 9.0f) << "rate x time of 1 reaches the target";
    EXPECT_EQ(s.parameters.min_update, 390u);
}

TEST(vision_sets, disabledSightNeitherEvaluatesNorBlends) {
    vision_sensor s;
    ASSERT_TRUE(load_sets(s, plain_sets));
    // This sets the alert range of 40 as the destination at 1/1000 per ms, so 1000 ms of blending
    // would complete the change; a range still at 30 shows that the blend was skipped.
    s.set_mental_state(10);
    s.vision_enabled = false;
    EXPECT_EQ(s.update(1000), 0u);
    EXPECT_FLOAT_EQ(s.parameters.range, 30.0f);
}

TEST(vision_sets, theRangeSetterTakesOneSetOrAll) {
    vision_sensor s;
    ASSERT_TRUE(load_sets(s, plain_sets));
    s.set_range(1, 12.0f);
    EXPECT_FLOAT_EQ(s.sets[1].range, 12.0f);
    EXPECT_FLOAT_EQ(s.sets[0].range, 30.0f);
    EXPECT_FLOAT_EQ(s.destination.range, 12.0f);
    EXPECT_FLOAT_EQ(s.transition_speed, 1 / 1000.0f);
    // All sets are written in index order, and each write replaces the destination and the speed.
    s.set_range(param_set_all, 25.0f);
    for (const vision_parameters& p : s.sets)
        EXPECT_FLOAT_EQ(p.range, 25.0f);
    EXPECT_FLOAT_EQ(s.transition_speed, 1 / 2000.0f) << "the danger set's speed comes last";
    s.set_range(3, 99.0f);
    for (const vision_parameters& p : s.sets)
        EXPECT_FLOAT_EQ(p.range, 25.0f) << "set 3 is none";
    s.set_survival_mode(true);
    EXPECT_TRUE(s.parameters.survival && s.sets[0].survival && s.sets[1].survival && s.sets[2].survival);
    EXPECT_FALSE(s.destination.survival) << "the destination keeps its own flag";
}

TEST(vision_sets, theSavedSetsRoundTripAndLoadWithinBounds) {
    vision_sensor a;
    ASSERT_TRUE(load_sets(a, plain_sets));
    // Saved in the middle of a blend: 100 ms at 1/2000 is a share of 0.05 on the way from 30 to
    // 50. The current values, the destination and the speed must all come back for the blend to go
    // on.
    a.set_mental_state(40);
    a.blend(100);
    const std::vector<uint8_t> bytes =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { a.io_state(w); });
    vision_sensor b;
    ref_ptr<archive_stream> r = test_support::archive_reader(bytes);
    ASSERT_TRUE(r && b.io_state(*r));
    EXPECT_FLOAT_EQ(b.parameters.range, a.parameters.range);
    EXPECT_FLOAT_EQ(b.destination.range, 50.0f);
    EXPECT_FLOAT_EQ(b.transition_speed, a.transition_speed);

    // Out of bounds: range 0..1000, backward 0..10, field of view 10..179 degrees, scan 10^6 ms.
    vision_sensor c;
    // The fields are set directly, past the configuration loader. These bounds are wider than the
    // configured ones and the same for any set: a backward range of 0 passes here, while the
    // danger set's configuration raises it to 5.
    c.parameters.range = 5000.0f;
    c.parameters.bwd_range = -3.0f;
    c.parameters.fov = 4.0f;
    c.parameters.min_update = 5000000u;
    c.destination.fov = 0.01f;
    const std::vector<uint8_t> wild =
        test_support::archive_bytes(archive_stream::flag_keyed, [&](archive_stream& w) { c.io_state(w); });
    vision_sensor d;
    r = test_support::archive_reader(wild);
    ASSERT_TRUE(r && d.io_state(*r));
    EXPECT_FLOAT_EQ(d.parameters.range, 1000.0f);
    EXPECT_FLOAT_EQ(d.parameters.bwd_range, 0.0f);
    EXPECT_NEAR(d.parameters.fov, 3.1241395f, 1e-6f);
    EXPECT_EQ(d.parameters.min_update, 1000000u);
    EXPECT_NEAR(d.destination.fov, 0.17453294f, 1e-6f);
}

TEST(sound_sets, scriptsSetThresholdsOfOneSetAndStatesChooseTheSet) {
    sound_sensor s;
    s.thresholds[1][0] = 0.1f, s.thresholds[1][1] = 0.2f, s.thresholds[1][2] = 0.5f,
    s.thresholds[1][3] = 0.7f;
    s.thresholds[2][0] = 0.05f;
    // A negative argument leaves its threshold as it is.
    s.set_thresholds(1, -1.0f, 0.3f, -1.0f, -1.0f);
    EXPECT_FLOAT_EQ(s.thresholds[1][0], 0.1f);
    EXPECT_FLOAT_EQ(s.thresholds[1][1], 0.3f) << "only the light alert threshold changes";
    EXPECT_FLOAT_EQ(s.thresholds[1][2], 0.5f);
    EXPECT_FLOAT_EQ(s.thresholds[1][3], 0.7f);
    for (uint8_t set : {uint8_t(3), uint8_t(255)}) {
        s.set_thresholds(set, 0.9f, 0.9f, 0.9f, 0.9f);
        for (const auto& t : s.thresholds)
            EXPECT_NE(t[3], 0.9f) << "set " << int(set) << " is none";
    }
    struct state_case {
        uint8_t state;
        float disturb;
    };
    // The disturb threshold is element 0 of the chosen set: states 10 to 30 read set 1, 40 and 50
    // read set 2. State 0 reads set 0, which the test leaves alone, so 0.12 is the sensor's own
    // default.
    for (const state_case& c : {state_case{0, 0.12f}, state_case{10, 0.1f}, state_case{20, 0.1f},
                                state_case{30, 0.1f}, state_case{40, 0.05f}, state_case{50, 0.05f}}) {
        s.set_mental_state(c.state);
        EXPECT_FLOAT_EQ(s.disturb_threshold, c.disturb) << int(c.state);
    }
}
