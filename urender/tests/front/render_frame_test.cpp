// One frame's roads (video, no level, no camera sector, the scene), its device changes and the
// order of its phases, and the frame-time ring with the measurement.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/files/memory_reader.h"
#include "core/math/matrix.h"
#include "core/taskpool/taskpool.h"
#include "urender/front/render_frame.h"
#include "urender/models/skinned_bounds.h"
#include "urender/models/visual.h"
#include "urender/scene/sectors.h"

namespace render_frame_test_cases {

// Each callback writes one entry, so a test can check which calls a frame made and in what order.
// Nothing clears the log or the steps between frames: a test that renders more than once must
// clear what it wants to compare afresh.
struct recording_host : frame_host {
    void join(const char* label) override { log.push_back(label); }
    bool video_playing() const override { return video; }
    void sleep_ms(uint32_t ms) override { log.push_back("sleep " + std::to_string(ms)); }
    // The main view's done flag is sampled at the moment of the call, since after the frame it
    // could no longer tell which came first. The member starts false, so an expectation of true
    // also proves that this callback ran.
    void begin_frame() override {
        log.push_back("begin");
        traversal_done_at_begin = frame ? frame->main_view.done.load() != 0 : false;
    }
    void end_frame() override { log.push_back("present"); }
    void flush_and_wait() override { log.push_back("wait"); }
    void reset_device() override { log.push_back("reset"); }
    void apply_settings() override { log.push_back("settings"); }
    // A null text is logged as "reload all", any other text by its name, which keeps the two forms
    // of the call apart in the log.
    void reload_shaders(const char* text) override {
        log.push_back(text ? std::string("reload ") + text : "reload all");
    }
    void levelless_overlay() override { log.push_back("levelless"); }
    // The fallback without a frame and the member's starting value are both true, so an
    // expectation of false passes only if this ran while the traversal was still open.
    void start_shadow_views() override {
        log.push_back("shadows");
        traversal_done_at_shadows = frame ? frame->main_view.done.load() != 0 : true;
    }
    // Steps go to their own list, so they don't come between the phase entries that tests compare
    // in the log.
    void dispatcher_step(uint32_t step) override { steps.push_back(step); }
    // Matches a whole entry, not a prefix: "reload" would not find "reload all".
    bool has(const std::string& s) const {
        for (const std::string& l : log)
            if (l == s) return true;
        return false;
    }
    bool video = false;
    std::vector<std::string> log;
    std::vector<uint32_t> steps;
    render_frame* frame = nullptr;
    bool traversal_done_at_begin = false;
    bool traversal_done_at_shadows = true;
};

// One room whose floor the camera stands on, or a camera over nothing.
struct room_collision : sector_collision {
    // Only a downward ray with mask 1 and an origin x of at most 10 hits. The floor lies at y = 0,
    // so the distance is the origin's height: a camera at {0, 1, 0} gets 1 and id 0, while one at
    // x = 50 misses and has no sector.
    bool ray(const vec3f& o, const vec3f& d, float, uint32_t mask, float* dist, uint16_t* id) override {
        if (mask != 1 || d.y >= 0 || o.x > 10) return false;
        *dist = o.y;
        *id = 0;
        return true;
    }
};

struct frame_fixture : ::testing::Test {
    void SetUp() override {
        models.push_back(create_visual(visual_static_part));
        models[0]->set_box(vec4f{-10, 0, -10, 0}, vec4f{10, 3, 10, 0});
        std::vector<uint8_t> level;
        auto put = [&](uint32_t v) { level.insert(level.end(), (uint8_t*)&v, (uint8_t*)&v + 4); };
        // The sizes nest: 20 covers the five words after it, 12 the last three and 4 the last one.
        // A word added inside must raise every size around it.
        put(8), put(20), put(0), put(12), put(2), put(4), put(0);
        memory_reader lr(level.data(), int32_t(level.size()));
        rooms.set_collision(&collision);
        rooms.load(&lr, nullptr, models, nullptr);
        // A fatal failure here keeps the test body from running, so no test goes on without its
        // one sector.
        ASSERT_EQ(rooms.sector_count(), 1u);
        frame.level_loaded = true;
        frame.level_sectors = &rooms;
        frame.camera.position = {0, 1, 0};
        matrix v;
        matrix::build_view(v, vec3f{0, 1, 0}, vec3f{0, 0, 1}, vec3f{0, 1, 0});
        // The view matrix alone is used; no projection is multiplied in.
        frame.view_projection = v;
        host.frame = &frame;
    }
    // Members are destroyed in reverse order, so the frame goes before the rooms it points to, and
    // the rooms before the collision and models they were given.
    u_vector<ref_ptr<visual>> models;
    room_collision collision;
    sectors rooms;
    render_frame frame;
    recording_host host;
};

// The first row has a level and a camera inside the room as well, so it shows that a playing video
// wins over the scene.
TEST_F(frame_fixture, theFrameTakesOneOfItsRoads) {
    const struct {
        const char* what;
        bool video, level;
        vec3f camera;
        const char* join;
        bool presents;
    } cases[] = {
        {"a video plays", true, true, {0, 1, 0}, "crender::render/V", false},
        {"no level", false, false, {0, 1, 0}, nullptr, true},
        {"no camera sector", false, true, {50, 1, 0}, "crender::render/1", false},
        {"the scene", false, true, {0, 1, 0}, "crender::render/2", true},
    };
    for (const auto& k : cases) {
        host.log.clear();
        host.video = k.video;
        frame.level_loaded = k.level;
        frame.camera.position = k.camera;
        uint32_t warmup = 3;
        frame.warmup_frames = &warmup;
        frame.render(0, host);
        // The guard must be back at zero after every road, also after those that end without a
        // present.
        EXPECT_EQ(frame.reset_guard.load(), 0) << k.what;
        if (k.join) {
            EXPECT_TRUE(host.has(k.join)) << k.what;
        }
        EXPECT_EQ(host.has("present"), k.presents) << k.what;
        // Level frames count the warm-up down, whichever road they take; the others leave it.
        EXPECT_EQ(warmup, k.level && !k.video ? 2u : 3u) << k.what;
    }
    // The whole log is compared here, so an extra begin or present on the video road would fail
    // too.
    host.log.clear();
    host.video = true;
    frame.render(0, host);
    EXPECT_EQ(host.log, (std::vector<std::string>{"sleep 10", "crender::render/V"}));
}

// Six frames take the counter from 6 to 0, and frames 6 and 7 must leave it there; an unchecked
// decrement of the unsigned value would wrap to a huge count.
TEST_F(frame_fixture, theWarmUpEndsAfterItsFramesAndStaysEnded) {
    uint32_t warmup = 6;
    frame.warmup_frames = &warmup;
    frame.level_loaded = true;
    for (int i = 0; i < 8; ++i) {
        // Outside the level and inside it alike.
        frame.camera.position = (i & 1) ? vec3f{50, 1, 0} : vec3f{0, 1, 0};
        frame.render(0, host);
        EXPECT_EQ(warmup, uint32_t(i < 6 ? 5 - i : 0)) << "frame " << i;
    }
    frame.warmup_frames = nullptr;
    frame.render(0, host); // no counter: nothing to count
}

TEST_F(frame_fixture, theSceneRunsTheDispatcherInOrderAfterASerialTraversal) {
    frame.render(0, host);
    std::vector<uint32_t> all;
    for (uint32_t i = 1; i <= 21; ++i)
        all.push_back(i);
    // Comparing whole lists catches a step that is missing, repeated or out of order.
    EXPECT_EQ(host.steps, all);
    EXPECT_TRUE(host.traversal_done_at_begin) << "serial: the main view is traversed before begin-frame";
    // The shadow views go to the workers before the frame walks its own view.
    EXPECT_FALSE(host.traversal_done_at_shadows);
    EXPECT_TRUE(host.has("shadows"));
    EXPECT_EQ(frame.main_view.flags, 0x4Eu);
    EXPECT_EQ(frame.main_view.kind_mask, 0x10009u);
    // Id 0 is what the collision ray reports under the camera.
    EXPECT_EQ(frame.main_view.start_sector, rooms.sector_by_id(0));
    // The join before the one wait for the backend, then present.
    std::vector<std::string> tail(host.log.end() - 3, host.log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"crender::render/2", "wait", "present"}));
}

// A model that counts its bounds refreshes.
struct counted_bounds final : visual {
    void refresh_bounds() override { refreshed.fetch_add(1); }
    uint32_t vertex_count() const override { return 0; }
    uint32_t triangle_count() const override { return 0; }
    std::atomic<int> refreshed{0};
};

// The job count follows the processors, not the models: three models with eight processors still
// queue eight jobs, and the surplus ones must end without refreshing a model twice.
TEST_F(frame_fixture, stepEightQueuesOneBoundsJobPerProcessorAndNoneForAnEmptyList) {
    const struct {
        uint32_t processors, models, queued;
    } cases[] = {{1, 3, 1}, {8, 3, 8}, {8, 0, 0}, {8, 20, 8}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.processors << " processors, " << k.models << " models");
        taskpool pool; // no workers: the jobs wait in the ring until the test runs them
        skinned_bounds_list list;
        std::vector<ref_ptr<counted_bounds>> models;
        for (uint32_t i = 0; i < k.models; ++i) {
            models.emplace_back(new counted_bounds);
            list.queue(models.back().get());
        }
        frame.bounds = &list;
        frame.bounds_jobs = k.processors;
        frame.bounds_pool = &pool;
        frame.render(0, host);
        // With no workers, no job can finish before this line, so the count is exact.
        EXPECT_EQ(list.running(), k.queued);
        pool.run_all();
        EXPECT_EQ(list.running(), 0u);
        for (const ref_ptr<counted_bounds>& m : models)
            EXPECT_EQ(m->refreshed.load(), 1) << "each model once a frame";
    }
    // The last list ended with its loop pass, so the frame must not keep pointing to it.
    frame.bounds = nullptr;
}

// A reset takes the place of a settings change when both are asked for. A reload on its own
// applies the settings first, and "1" reloads everything while other text is passed on. In the
// last row a settings change comes with a reload, and only the settings are applied in that frame.
TEST_F(frame_fixture, deviceChangesAndShaderReloadsAreTakenByTheSceneFrame) {
    const struct {
        bool settings, reset;
        const char* reload;
        std::vector<std::string> done;
    } cases[] = {
        {true, true, "", {"reset"}},
        {true, false, "", {"settings"}},
        {false, true, "", {"reset"}},
        {false, false, "1", {"settings", "reload all"}},
        {false, false, "def_shaders", {"settings", "reload def_shaders"}},
        {true, false, "1", {"settings"}},
    };
    for (const auto& k : cases) {
        host.log.clear();
        frame.settings_change = k.settings;
        frame.reset_request = k.reset;
        frame.shader_reload = k.reload;
        frame.render(0, host);
        std::vector<std::string> changes;
        // Keeps only the device changes, in their order; rfind with position 0 is a prefix test
        // that accepts both reload forms.
        for (const std::string& l : host.log)
            if (l == "reset" || l == "settings" || l.rfind("reload", 0) == 0) changes.push_back(l);
        EXPECT_EQ(changes, k.done) << k.settings << k.reset << k.reload;
        // The frame clears both requests itself, so each is served once.
        EXPECT_FALSE(frame.settings_change);
        EXPECT_FALSE(frame.reset_request);
    }
}

TEST(frame_timing, theRateAndTheMeasurementFollowTheRing) {
    render_frame f;
    EXPECT_EQ(f.frame_rate(), 30.0f) << "before any duration";
    f.prepare(20000);
    EXPECT_FLOAT_EQ(f.frame_rate(), 50.0f);
    for (uint32_t i = 0; i < 15; ++i)
        f.prepare(10000);
    // The rate is frames over total time: 16 durations adding up to 170000 microseconds give about
    // 94.12. Averaging the single rates would give 96.875, well outside the tolerance.
    EXPECT_NEAR(f.frame_rate(), 16.0f * 1000000.0f / (20000.0f + 15 * 10000.0f), 0.01f);

    // The measurement needs 16 durations: with 15 it still answers 1000, and from 16 on it gives
    // the real rate, 1000000 / 20000 = 50.
    const struct {
        uint32_t frames;
        float answer;
    } cases[] = {{32, 50.0f}, {15, 1000.0f}, {16, 50.0f}};
    for (const auto& k : cases) {
        render_frame g;
        EXPECT_EQ(g.frame_rate_average(nullptr, 0), 1000.0f);
        for (uint32_t i = 0; i < k.frames; ++i)
            g.prepare(20000);
        uint32_t quality = 0;
        EXPECT_FLOAT_EQ(g.frame_rate_average(&quality, 3), k.answer) << k.frames;
        // The value passed in comes back through the pointer on every row, even when there are too
        // few frames to measure.
        EXPECT_EQ(quality, 3u);
    }
}

} // namespace render_frame_test_cases
