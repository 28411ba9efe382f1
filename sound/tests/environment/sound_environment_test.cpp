// The room: the reverb network's matrix, decay, silence and time limits; the environment's slots
// blending towards the zone's presets, the reverb send, the echo gains by direction, and the
// presets' records read back as written; a positional channel's gains over its routes, its send and
// its echoes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/archive/archive_stream.h"
#include "core/strings/str_shared.h"
#include "sound/tests/placed_voice.h"
#include "sound/environment/reverb_processor.h"
#include "sound/environment/sound_environment.h"
#include "sound/manager/sound_entry.h"
#include "sound/mixer/mixer_channel.h"
#include "sound/mixer/panning_table.h"
#include "testing/archive_bytes.h"

namespace {

// Checks the reverb processor by itself, then an environment holding two reverb presets and one
// echo preset, and last a mixer channel that takes its gains from that environment. Selecting
// names picks the presets at once, while update moves the slot's level over time; reverb_send and
// echo_gains answer from the picked presets without an update. The channel test feeds fixed routes
// through the mixer's path finder, calls environment_update and compares the channel with what the
// same environment and panning table give when asked directly.
TEST(reverb_network, theMatrixRowsAreOrthogonalButForMinusOne) {
    for (uint32_t a = 0; a < reverb_processor::lines; ++a)
        for (uint32_t b = 0; b < reverb_processor::lines; ++b) {
            int dot = 0;
            for (uint32_t k = 0; k < reverb_processor::lines; ++k)
                dot += reverb_processor::matrix(a, k) * reverb_processor::matrix(b, k);
            // Orthogonal rows of sixteen entries of 1 and -1 behave this way once a shared column
            // of ones is dropped: the lost product takes 1 off each sum, so 16 becomes 15 and 0
            // becomes -1.
            EXPECT_EQ(dot, a == b ? 15 : -1) << a << " " << b;
        }
}

// RMS in dB of a plane's window.
float window_db(const std::vector<float>& v, size_t from, size_t count) {
    double s = 0.0;
    for (size_t i = from; i < from + count; ++i)
        s += double(v[i]) * v[i];
    const double r = std::sqrt(s / double(count));
    // Pure silence has no logarithm, so it reads as -400 dB, a finite figure that can still be
    // subtracted.
    return r > 0.0 ? float(20.0 * std::log10(r)) : -400.0f;
}

TEST(reverb_network, anImpulseFallsSixtyDecibelsInTheDecayTime) {
    reverb_processor r;
    ASSERT_TRUE(r.init());
    ASSERT_TRUE(r.configure(1.0f, 1.0f));
    // 32 blocks of 2048 are 65536 samples, enough for the later window, which ends at 4410 + 44100
    // + 4410 = 52920.
    const uint32_t block = 2048, blocks = 32; // about 1.5 s
    std::vector<float> left;
    std::vector<float> planes(2 * block);
    for (uint32_t b = 0; b < blocks; ++b) {
        // process works in place, so without this clearing each block's output would go back in as
        // the next block's input.
        std::fill(planes.begin(), planes.end(), 0.0f);
        if (b == 0) planes[0] = planes[block] = 1.0f;
        r.process(planes.data(), block);
        left.insert(left.end(), planes.begin(), planes.begin() + block);
    }
    // The tail's level over 100 ms windows: early (once the lines filled) against a second later.
    const size_t w = 4410;
    const float early = window_db(left, 4410, w);
    const float late = window_db(left, 4410 + 44100, w);
    EXPECT_NEAR(early - late, 60.0f, 8.0f) << early << " dB, then " << late << " dB";
}

TEST(reverb_network, levelZeroIsSilentAndTimesAreLimited) {
    reverb_processor r;
    ASSERT_TRUE(r.init());
    ASSERT_TRUE(r.configure(2.0f, 0.0f));
    std::vector<float> planes(2 * 64, 0.5f);
    r.process(planes.data(), 64);
    // The input was 0.5 throughout, so zeros show that process replaces the planes with the reverb
    // alone and doesn't add to them.
    for (float v : planes)
        ASSERT_EQ(v, 0.0f);
    // Zero and NaN are refused, but a time over the limit is accepted and cut. The return value
    // doesn't tell of the cut; time() does.
    EXPECT_FALSE(r.configure(0.0f, 1.0f));
    EXPECT_FALSE(r.configure(std::numeric_limits<float>::quiet_NaN(), 1.0f));
    EXPECT_EQ(r.time(), 2.0f) << "a refused time changes nothing";
    ASSERT_TRUE(r.configure(9.0f, 1.0f));
    EXPECT_EQ(r.time(), 5.0f) << "the lines hold five seconds";
    EXPECT_EQ(r.length(1, 14), uint32_t(337 * 4 * 5));
    // A line's gain to the power 1 / length is its decay per step. At five seconds that is 10^(-12
    // / 220500), which over 55125 steps multiplies to 10^-3, a fall of 60 dB; 55125 is 5 * 44100 /
    // 4.
    EXPECT_NEAR(std::pow(r.gain(0, 0), 1.0f / float(r.length(0, 0))),
                std::pow(10.0f, -3.0f * 4.0f / 44100.0f / 5.0f), 1e-6f);
    EXPECT_EQ(r.tap_weight(0), 1.0f);
    EXPECT_NEAR(r.tap_weight(14), 1.0f - (14.0f / 15.0f) * (14.0f / 15.0f), 1e-6f);
}

// The presets are made with new, handed to env in SetUp and not deleted by the fixture, which uses
// its pointers to fill the fields and to compare with what find_preset returns.
struct environment_fixture : ::testing::Test {
    sound_environment env;
    reverb_preset* hall = new reverb_preset;
    reverb_preset* still = new reverb_preset;
    echo_preset* yard = new echo_preset;

    void SetUp() override {
        hall->name = str_shared("Hall");
        hall->new_time = 1.5f;
        hall->new_level = 0.8f;
        hall->min_distance = 1.0f;
        hall->critical_distance = 4.0f;
        hall->max_distance = 9.0f;
        hall->min_reverb = 0.25f;
        still->name = str_shared("Still");
        yard->name = str_shared("Yard");
        yard->listener.base_distance = 4.0f;
        yard->listener.min_distance = 0.0f;
        yard->listener.max_distance = 10.0f;
        yard->listener.min_echo = 0.1f;
        yard->listener.max_echo = 0.1f;
        ASSERT_TRUE(env.add_reverb(hall) && env.add_reverb(still) && env.add_echo(yard));
    }
    // Seconds of updates in steps of 0.1 s.
    void run(float seconds) {
        // Adding 0.5 rounds to the nearest count of steps, so a product a hair short of 21 still
        // gives 21 and not 20.
        for (int i = 0; i < int(seconds * 10.0f + 0.5f); ++i)
            env.update(0.1f);
    }
};

TEST_F(environment_fixture, levelsRiseInASecondFallInFourAndAnUnknownPresetFadesOut) {
    EXPECT_EQ(env.find_preset(0, str_shared("Hall")), hall);
    EXPECT_EQ(env.find_preset(1, str_shared("Yard")), yard);
    // The first argument picks the table, 0 for reverbs and 1 for echoes, and the name is looked
    // up in that one alone; 2 names no table and gives null.
    EXPECT_EQ(env.find_preset(1, str_shared("Hall")), nullptr);
    EXPECT_EQ(env.find_preset(2, str_shared("Hall")), nullptr);
    env.select(str_shared("Hall"), 1.0f, str_shared(), 0.0f);
    EXPECT_TRUE(env.reverb.active && env.reverb.processing.load());
    run(0.5f);
    EXPECT_NEAR(env.reverb.level, 0.5f, 1e-5f);
    run(0.5f);
    EXPECT_NEAR(env.reverb.applied_level.load(), 1.0f, 1e-5f) << "0 to 1 in one second";
    env.select(str_shared("Cave"), 1.0f, str_shared(), 0.0f);
    // The preset is gone as soon as the unknown name is selected, with the level still near 1. The
    // send stops at once; only the level fades.
    EXPECT_EQ(env.reverb.reverb(), nullptr);
    EXPECT_EQ(env.reverb_send(5.0f, 1.0f), 0.0f) << "no preset: no send";
    run(2.0f);
    EXPECT_NEAR(env.reverb.level, 0.5f, 1e-5f) << "falling at a quarter a second";
    EXPECT_TRUE(env.reverb.active);
    // 21 steps of 0.025 take off 0.525 where about 0.5 is left, so the level has to stop at 0 and
    // not pass below it.
    run(2.1f); // the last step's rounding left
    EXPECT_EQ(env.reverb.level, 0.0f);
    EXPECT_FALSE(env.reverb.active || env.reverb.processing.load()) << "stopped at 0";
    // A preset without a decay time starts the slot with the processor off.
    env.select(str_shared("Still"), 0.5f, str_shared(), 0.0f);
    EXPECT_TRUE(env.reverb.active);
    EXPECT_FALSE(env.reverb.processing.load());
    std::vector<float> bus(8, 1.0f);
    EXPECT_FALSE(env.process_bus(bus.data(), 4));
    EXPECT_EQ(bus[0], 1.0f);
}

TEST_F(environment_fixture, theSendGrowsWithDistanceAndTheEchoFollowsTheWalls) {
    env.select(str_shared("Hall"), 1.0f, str_shared("Yard"), 1.0f);
    // The rows fit 0.25 + (d - 1) / 4 with d held between 1 and 10: 5 gives 0.25 + 1 = 1.25, and
    // 10 gives 0.25 + 2.25 = 2.5, which 50 doesn't exceed.
    const struct {
        float d, send;
    } rows[] = {{0.0f, 0.25f}, {1.0f, 0.25f}, {5.0f, 1.25f}, {10.0f, 2.5f}, {50.0f, 2.5f}};
    for (const auto& r : rows)
        EXPECT_NEAR(env.reverb_send(r.d, 0.5f), r.send * 0.5f, 1e-5f) << r.d;
    float walls[4], source = 0.0f;
    ASSERT_TRUE(env.echo_gains({0.0f, 0.0f, 4.0f}, 4.0f, 1.0f, walls, &source));
    EXPECT_NEAR(walls[0], walls[1], 1e-5f) << "ahead: the walls at 0 and pi/2 alike";
    EXPECT_LT(walls[2], walls[0]);
    EXPECT_LT(walls[3], walls[0]);
    EXPECT_GT(walls[0], 0.0f);
    env.select(str_shared("Hall"), 1.0f, str_shared("Nowhere"), 1.0f);
    EXPECT_FALSE(env.echo_gains({0.0f, 0.0f, 4.0f}, 4.0f, 1.0f, walls, &source));
}

// A positional sound for the channel, at a fixed place.
using sound_test::placed_voice;

// Routes as the level's openings would give them.
struct fixed_routes final : mixer_path_finder {
    std::vector<virtual_source> ways;
    // count is written without a look at its incoming value, so ways must fit the caller's array;
    // the tests here use two routes at most. An empty list returns false.
    bool channel_paths(virtual_source* out, uint32_t& count, uint16_t, const vec3f&) override {
        count = uint32_t(ways.size());
        for (uint32_t i = 0; i < count; ++i)
            out[i] = ways[i];
        return count > 0;
    }
};

TEST_F(environment_fixture, aChannelPansOverItsRoutesByWeightAndTakesItsSendAndEchoesByTheNearest) {
    env.select(str_shared("Hall"), 1.0f, str_shared("Yard"), 1.0f);
    sound_entry_plain entry;
    entry.flags = 3u << 10; // the fourth preset
    uint32_t sel = 0;
    ref_ptr<placed_voice> voice(new placed_voice({0.0f, 0.0f, 0.0f}, 0.0f));
    voice->data = entry.select_data(&sel, str_shared(), str_shared());
    voice->at = {0.0f, 0.0f, 6.0f};
    sound_source_type_preset presets[4];
    presets[3].reverb_level = 0.5f;
    presets[3].echo_level = 1.0f;
    // Both tables are built for two speakers, which is why the speaker gains can be held to the
    // stereo gains below.
    panning_table device, stereo;
    ASSERT_TRUE(device.build(2) && stereo.build(2));
    mixer_environment e;
    e.device_table = &device;
    e.stereo_table = &stereo;
    e.presets = presets;
    e.preset_count = 4;
    e.acoustics = &env;
    fixed_routes routes;
    e.paths = &routes;
    mixer_channel c{0};
    c.attach(voice.get(), 0);
    c.positional = true;

    const panning_listener l;
    const vec3f left{-3.0f, 0.0f, 0.0f}, right{3.0f, 0.0f, 0.0f};
    float gl[8] = {}, gr[8] = {};
    stereo.gains(l, left, gl);
    stereo.gains(l, right, gr);
    // A route's share is its weight over the sum, so 1 / (1 + 3) = 0.25 for the left. Weights that
    // add up to 0 can't be divided by, and each route then counts the same. In the second case the
    // nearest route comes last, so taking the first one's distance would fail.
    const struct {
        const char* name;
        std::vector<virtual_source> ways;
        float left_share; // of the stereo gains from the left route
        float distance;
    } cases[] = {
        {"one route", {{7.0f, 1.0f, left}}, 1.0f, 7.0f},
        {"weights 1 and 3", {{9.0f, 1.0f, left}, {6.5f, 3.0f, right}}, 0.25f, 6.5f},
        {"weightless routes share alike", {{8.0f, 0.0f, left}, {8.5f, 0.0f, right}}, 0.5f, 8.0f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        routes.ways = k.ways;
        c.environment_update(e);
        EXPECT_FLOAT_EQ(c.distance, k.distance) << "the nearest route";
        for (int s = 0; s < 2; ++s) {
            EXPECT_NEAR(c.stereo_gains[s], k.left_share * gl[s] + (1.0f - k.left_share) * gr[s], 1e-5f) << s;
            EXPECT_NEAR(c.speaker_gains[s], c.stereo_gains[s], 1e-5f) << "a stereo device pans alike";
        }
        EXPECT_NEAR(c.reverb_send, env.reverb_send(k.distance, 0.5f), 1e-6f);
        float walls[4], source = 0.0f;
        // The direction comes from the sound's own place but the distance from the nearest route.
        // The two can differ: the sound is 6 away, the first case's route 7.
        ASSERT_TRUE(env.echo_gains(voice->at, k.distance, 1.0f, walls, &source));
        for (int w = 0; w < 4; ++w)
            EXPECT_NEAR(c.echo_gains[w], walls[w], 1e-6f) << w;
        EXPECT_NEAR(c.source_echo, source, 1e-6f);
    }
    // The echoes come from where the sound is in the listener's frame: turned to +x, a sound at +z
    // is on the left.
    e.listener_forward = {1.0f, 0.0f, 0.0f};
    // The place in the listener's frame is its dot product with right and with forward: (0, 0, 6)
    // gives -6 and 0, the {-6, 0, 0} passed to echo_gains below.
    e.listener_right = {0.0f, 0.0f, -1.0f};
    routes.ways = {{6.0f, 1.0f, voice->at}};
    c.environment_update(e);
    float turned[4], ahead[4], source = 0.0f;
    ASSERT_TRUE(env.echo_gains({-6.0f, 0.0f, 0.0f}, 6.0f, 1.0f, turned, &source));
    ASSERT_TRUE(env.echo_gains(voice->at, 6.0f, 1.0f, ahead, &source));
    // Turning must change the gains noticeably, or the loop after this would also pass for a
    // channel that ignored the listener's axes.
    EXPECT_GT(std::fabs(turned[1] - ahead[1]) + std::fabs(turned[3] - ahead[3]), 1e-4f);
    for (int w = 0; w < 4; ++w)
        EXPECT_NEAR(c.echo_gains[w], turned[w], 1e-6f) << w;
    e.listener_forward = {0.0f, 0.0f, 1.0f};
    e.listener_right = {1.0f, 0.0f, 0.0f};
    // No route: silent, far away, and nothing sent or echoed.
    routes.ways.clear();
    // The channel still holds gains from the update before, so this update has to write zeros and
    // can't just return when no route is found.
    c.environment_update(e);
    EXPECT_EQ(c.distance, 3.4028235e38f);
    EXPECT_EQ(c.stereo_gains[0] + c.stereo_gains[1] + c.reverb_send + c.echo_gains[0] + c.source_echo, 0.0f);
    // A zone without an echo preset leaves the echoes at 0.
    routes.ways = {{5.0f, 1.0f, right}};
    env.select(str_shared("Hall"), 1.0f, str_shared(), 0.0f);
    c.environment_update(e);
    EXPECT_GT(c.reverb_send, 0.0f);
    EXPECT_EQ(c.echo_gains[0] + c.echo_gains[1] + c.echo_gains[2] + c.echo_gains[3] + c.source_echo, 0.0f);
    c.release();
}

TEST(environment_presets, readBackAsWrittenKeyedAndPlain) {
    reverb_preset r;
    r.name = str_shared("Hall");
    r.reflections_delay = 7;
    r.late_diffusion = 200;
    r.room_size = 30.0f;
    r.new_time = 1.5f;
    r.new_level = 0.8f;
    echo_preset e;
    e.name = str_shared("Yard");
    e.listener.delay[3] = 900;
    e.listener.fbc[2] = 0.25f;
    e.source.tap_gain[1] = 0.5f;
    e.source.hpf_q = 0.7f;
    for (uint8_t flags : {uint8_t(0), uint8_t(archive_stream::flag_keyed)}) {
        const std::vector<uint8_t> bytes = test_support::archive_bytes(flags, [&](archive_stream& w) {
            r.io(w);
            e.io(w);
        });
        ref_ptr<archive_stream> in = test_support::archive_reader(bytes);
        ASSERT_TRUE(in);
        reverb_preset r2;
        echo_preset e2;
        // Both records share one stream, so they are read in the order they were written, reverb
        // before echo.
        ASSERT_TRUE(r2.io(*in) && e2.io(*in)) << int(flags);
        EXPECT_EQ(r2.name, str_shared("Hall"));
        EXPECT_EQ(r2.reflections_delay, 7u);
        EXPECT_EQ(r2.late_diffusion, 200u);
        EXPECT_EQ(r2.room_size, 30.0f);
        EXPECT_EQ(r2.new_level, 0.8f);
        EXPECT_EQ(e2.listener.delay[3], 900u);
        EXPECT_EQ(e2.listener.fbc[2], 0.25f);
        EXPECT_EQ(e2.source.tap_gain[1], 0.5f);
        EXPECT_EQ(e2.source.hpf_q, 0.7f);
        const std::vector<uint8_t> again = test_support::archive_bytes(flags, [&](archive_stream& w) {
            r2.io(w);
            e2.io(w);
        });
        // Comparing the rewritten bytes also covers fields not checked by name, such as new_time:
        // a value read wrongly would be written differently.
        EXPECT_EQ(again, bytes);
    }
}

} // namespace
