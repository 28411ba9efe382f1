// The front end's start-up on the GPU layer (EGL surfaceless): its phases in order, the API choice
// from r_api and the command line, resets that may and may not run, and its heap blocks.
#include <gtest/gtest.h>

#include "animation/model/model_manager.h"
#include "core/async/async_queue.h"
#include "core/async/io_request.h"
#include "core/console/console.h"
#include "core/files/user_file.h"
#include "platform/gpu/png_file.h"
#include "platform/os/os_files.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/screenshot.h"
#include "urender/textures/texture.h"
#include "urender/textures/textures.h"
#include "urender/scene/lighting/flare_library.h"
#include "core/taskpool/taskpool.h"
#include "physics/world/queries/spatial_db.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/effects/sky_objects.h"
#include "urender/front/crender.h"
#include "urender/settings/render_commands.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_hooks.h"
#include "urender/settings/render_services.h"
#include "urender/device/render_words.h"
#include "urender/shaders/shader_instance.h"
#include "urender/tests/fake_backend.h"
#include "urender/device/rbackend.h"
#include "urender/lighting/post_chain.h"
#include "urender/scene/lighting/ambient_constant.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using test_support::log_recorder;

namespace {

constexpr int32_t W = 64, H = 48;

// The engine's side: a command line and the progress lines the start-up reports.
struct front_services : render_services {
    std::string line = " ";
    std::vector<std::string> phases;
    uint8_t rendering = 0;
    uint32_t after_load = 0;
    uint32_t processors = 0; // fewer than 4: the backend runs serially
    const char* command_line() override { return line.c_str(); }
    // The count sits above the two lowest bits of the word: 8 processors give 32.
    uint32_t processor_word() override { return processors << 2; }
    uint32_t engine_state() override { return render_engine_startup; }
    taskpool* tasks() override { return nullptr; }
    uint8_t* rendering_flag() override { return &rendering; }
    uint32_t* frames_after_load() override { return &after_load; }
    void progress(const char* phase) override { phases.push_back(phase); }
};

// The front end is the process-wide one, so state left by one test would reach the next. SetUp
// installs the services and the options but does not start the renderer; each test does that
// itself. The r_api value is saved when the fixture is constructed, before a test body can change
// it.
struct front_fixture : ::testing::Test {
    front_services services;
    crender& r = *render_front_end();
    int32_t saved_api = r_api_value;

    void SetUp() override {
        render_set_services(&services);
        g_render_options = render_options{};
        g_render_options.width = W;
        g_render_options.height = H;
        r.apply_options();
    }
    void TearDown() override {
        // Runs also after tests that stopped the renderer themselves, so destroy has to accept a
        // second call. The services go only afterwards, since the shutdown may still ask them.
        r.destroy();
        render_set_services(nullptr);
        // A command line with -force_rapi leaves its mark in the console command, which outlives
        // the test; without this the next start would still be forced.
        if (cmd_render_api* api = render_api_command()) api->forced = 0;
        r_api_value = saved_api;
        g_render_options = render_options{};
        r.apply_options();
    }
    // The lines of the log that name the API choice, in order.
    static std::vector<std::string> api_lines(const log_recorder& log) {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and a line that merely contains the words does not count.
        for (const std::string& l : log.lines())
            if (l.rfind("* [render] forced", 0) == 0 || l.rfind("* [render] DX", 0) == 0 ||
                l.rfind("!P DX9", 0) == 0)
                out.push_back(l);
        return out;
    }
};

TEST_F(front_fixture, startsInItsPhasesAndStopsAfterTheLog) {
    log_recorder log;
    ASSERT_TRUE(r.create_and_configure(nullptr));
    EXPECT_EQ(log.lines().front(), "* [render] create & configure...");
    const std::vector<std::string> want = {"init_configuration", "backend-init", "color-anim",
                                           "particles-load",     "stable-load",  "fonts-load",
                                           "backend-start"};
    // The whole list is compared, so a phase that is missing, repeated or out of place fails
    // alike.
    EXPECT_EQ(services.phases, want);
    EXPECT_TRUE(r.device_started());
    r.destroy();
    EXPECT_TRUE(log.has_line("* [render] destroy..."));
    EXPECT_FALSE(r.device_started());
    EXPECT_EQ(services.phases.size(), want.size()); // the shutdown reports no phase
}

// One start: the command line and r_api going in, then r_api and the complete list of API lines
// expected afterwards.
struct api_case {
    const char* what;
    const char* line;
    int32_t r_api;
    int32_t r_api_after;
    std::vector<std::string> lines;
};

class front_api : public front_fixture, public ::testing::WithParamInterface<api_case> {};

TEST_P(front_api, choosesTheApiFromRapiAndTheCommandLine) {
    const api_case& c = GetParam();
    services.line = c.line;
    r_api_value = c.r_api;
    log_recorder log;
    ASSERT_TRUE(r.create_and_configure(nullptr)) << c.what;
    EXPECT_EQ(api_lines(log), c.lines) << c.what;
    EXPECT_EQ(r_api_value, c.r_api_after) << c.what;
}

// The number after -force_rapi replaces r_api, also when a quote stands before the option. With no
// number after it the option is passed over and r_api stays 2. A value of 0 draws the line about
// DX9 and DX11 is still selected, but r_api itself keeps the 0. The tests are named by index
// because the descriptions hold spaces and commas, which are not allowed in test names.
INSTANTIATE_TEST_SUITE_P(
    lines, front_api,
    ::testing::Values(
        api_case{"forced to 1",
                 " -force_rapi 1 ",
                 2,
                 1,
                 {"* [render] forced DX10/11 API usage...", "* [render] DX11 API selected"}},
        api_case{"forced, quoted",
                 " \"-force_rapi 1 ",
                 2,
                 1,
                 {"* [render] forced DX10/11 API usage...", "* [render] DX11 API selected"}},
        api_case{"last field ignored", " -nosound -force_rapi ", 2, 2, {"* [render] DX11 API selected"}},
        api_case{"DX9 asked",
                 " ",
                 0,
                 0,
                 {"!P DX9 selected but not supported! Switching to dx11..", "* [render] DX11 API selected"}},
        api_case{"forced to 0",
                 " -force_rapi 0 ",
                 2,
                 0,
                 {"* [render] forced DX10/11 API usage...",
                  "!P DX9 selected but not supported! Switching to dx11..", "* [render] DX11 API selected"}}),
    [](const ::testing::TestParamInfo<api_case>& i) { return "case" + std::to_string(i.index); });

TEST_F(front_fixture, resetRunsForSizeAndVsyncAndRefusesQualityAndTessellation) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    // The options are read after the start, so each changed value differs from the one in use:
    // quality 0 becomes 1 and any other becomes 0. The refused steps ask for a new width too,
    // which shows whether a refusal applies part of the request.
    struct step {
        const char* what;
        int32_t width, quality, tessellation;
        bool refused;
    } steps[] = {
        {"size", 40, g_render_options.quality, g_render_options.tessellation, false},
        {"quality", 32, g_render_options.quality == 0 ? 1 : 0, g_render_options.tessellation, true},
        {"tessellation", 32, g_render_options.quality, g_render_options.tessellation + 1, true},
    };
    const render_options start = g_render_options;
    for (const step& s : steps) {
        // Each step starts from the same requested options, but the applied ones carry over. The
        // first step applies a width of 40; the next two ask for 32, are refused and leave 40 in
        // place.
        g_render_options = start;
        g_render_options.width = s.width;
        g_render_options.quality = s.quality;
        g_render_options.tessellation = s.tessellation;
        const int32_t before = r.applied_options().width;
        // The counters run on from step to step, so they are compared by difference: one more for
        // a reset that ran, none for a refused one.
        const uint32_t list_resets = r.lights()->list_resets(), remade = r.post()->recreations();
        log_recorder log;
        r.reset();
        EXPECT_EQ(log.has_line("! reset impossible (changed quality/dof/tess)"), s.refused) << s.what;
        EXPECT_EQ(r.applied_options().width, s.refused ? before : s.width) << s.what;
        // The device's reset empties the light lists and remakes the post chain's targets.
        EXPECT_EQ(r.lights()->list_resets(), list_resets + (s.refused ? 0u : 1u)) << s.what;
        EXPECT_EQ(r.post()->recreations(), remade + (s.refused ? 0u : 1u)) << s.what;
        EXPECT_TRUE(r.post()->has_targets()) << s.what;
    }
    g_render_options = start;
}

class ref_object_probe final : public ref_object {};

// A read that takes a while on the I/O threads and counts its completion.
class slow_request : public io_request {
  public:
    explicit slow_request(int* done) : io_request("slow"), done_(done) {}
    // The wait makes it likely that reads are still in flight when the renderer is destroyed;
    // without it they might all be done beforehand and the test would show nothing.
    void read() override { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
    void complete() override { ++*done_; }

  private:
    int* done_;
};

TEST_F(front_fixture, destroyCompletesTheReadsInFlightFirst) {
    async_queue* q = async_queue::create();
    ASSERT_NE(q, nullptr);
    q->start_threads();
    async_queue* saved = g_async;
    // The queue replaces the global one before the renderer starts and stays there until destroy
    // has returned, because destroy is what has to finish its reads.
    g_async = q;
    ASSERT_TRUE(r.create_and_configure(nullptr));
    int done = 0;
    // Four reads of 5 ms each. The test pushes them and does not delete them; it only counts
    // completions through the shared integer.
    for (int i = 0; i < 4; ++i)
        q->push(new slow_request(&done));
    // Cached animation models go with the renderer, from both lists.
    ref_ptr<ref_object> a(new ref_object_probe), b(new ref_object_probe);
    // Each cache call should add a reference to the test's own. A count of 1 after destroy shows
    // that both lists, the ordinary one and the second one chosen by true, have let go.
    model_manager::instance()->cache(a.get());
    model_manager::instance()->cache(b.get(), true);
    log_recorder log;
    r.destroy();
    EXPECT_EQ(model_manager::instance()->cached_count(), 0u);
    EXPECT_EQ(model_manager::instance()->second_count(), 0u);
    EXPECT_EQ(a->ref_count(), 1);
    EXPECT_EQ(b->ref_count(), 1);
    EXPECT_EQ(done, 4);
    EXPECT_TRUE(q->is_idle());
    EXPECT_TRUE(log.has_line("* [render] destroy..."));
    // The global pointer is put back before the queue is deleted, since the fixture's TearDown
    // calls destroy once more and must not meet a deleted queue.
    g_async = saved;
    q->stop_threads();
    delete q;
}

// Goes through the lookups in the order of a level's life: before the device exists, after the
// start, and once the level's data is unloaded. The same name must give the same texture object,
// and an empty name gives none.
TEST_F(front_fixture, resourceLookupsGoToTheirManagersAndTheOverlayLivesUntilTheLevelGoes) {
    EXPECT_EQ(r.shader_by_name("_default", "a", 0, -1, "unknown"), nullptr); // no device yet
    ASSERT_TRUE(r.create_and_configure(nullptr));
    ref_ptr<texture> a = r.texture_by_name("front\\overlay");
    ASSERT_TRUE(a);
    EXPECT_EQ(r.texture_by_name("front\\overlay").get(), a.get());
    EXPECT_FALSE(r.texture_by_name(""));

    // A target is made only while the texture's load has not started.
    ref_ptr<texture> t = r.texture_with_size("$front_target", 2, 16, 8, 0);
    ASSERT_TRUE(t);
    ASSERT_NE(t->target_view, nullptr);
    EXPECT_EQ(t->target_view->tex()->desc.width, 16u);
    // With the flag set by hand, the request for a width of 32 must leave the 16-wide view alone.
    // The pointer is compared, so a remade view would show even at the same size.
    t->flags |= texture::flag_load_started;
    plat::gpu::view* before = t->target_view;
    r.texture_with_size("$front_target", 2, 32, 8, 0);
    EXPECT_EQ(t->target_view, before);

    // The count is measured, not assumed, because the texture manager may hold references of its
    // own. The overlay must add exactly one to it and give it back when the level's data goes.
    const int32_t held = a->ref_count();
    r.set_overlay_texture(a.get());
    EXPECT_EQ(a->ref_count(), held + 1);
    r.set_overlay_texture(a.get()); // the same one again: still one reference
    EXPECT_EQ(a->ref_count(), held + 1);
    r.unload_level_data();
    EXPECT_EQ(a->ref_count(), held);
    EXPECT_EQ(r.overlay_texture(), nullptr);

    // The front end's projection and the command list's for 64 x 48 must agree bit for bit, hence
    // the byte comparison without a tolerance.
    matrix mine, list;
    r.screen_projection(mine);
    render_cmd_list::screen_projection(list, uint32_t(W), uint32_t(H));
    EXPECT_EQ(std::memcmp(&mine, &list, sizeof mine), 0);
}

// A request only sets a mark, and the next render does the reset and clears it. The applied width
// goes from 64 to 40 in the first frame; the later change to 48 comes without a request, so 40
// remains after the third.
TEST_F(front_fixture, aRequestedResetRunsAtTheNextFrame) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    g_render_options.width = 40;
    r.request_reset();
    EXPECT_TRUE(r.reset_requested());
    EXPECT_EQ(r.applied_options().width, W); // nothing before the frame
    r.render(0);
    EXPECT_FALSE(r.reset_requested());
    EXPECT_EQ(r.applied_options().width, 40);
    r.render(0); // once only: a later change waits for the next request
    g_render_options.width = 48;
    r.render(0);
    EXPECT_EQ(r.applied_options().width, 40);
}

// Walks through one life of the renderer: the parts are null before the start, present while it
// runs and null again after destroy. A pointer taken from one of these getters must not be kept
// across a shutdown.
TEST_F(front_fixture, theLongLivedPartsComeWithTheStartAndGoWithTheShutdown) {
    EXPECT_EQ(r.lights(), nullptr);
    ASSERT_TRUE(r.create_and_configure(nullptr));
    ASSERT_NE(r.lights(), nullptr);
    ASSERT_NE(r.post(), nullptr);
    EXPECT_TRUE(r.post()->has_targets());
    // The chain's 25 handles hold full-screen render targets of their own.
    ASSERT_EQ(r.post()->held_targets(), post_chain::target_count);
    EXPECT_NE(r.post()->target(0), r.post()->target(post_chain::target_count - 1));
    // Looks at the first and the last handle, which shows that the chain was filled to its end
    // with targets as wide as the applied options.
    for (uint32_t i : {0u, post_chain::target_count - 1}) {
        const texture* t = r.post()->target(i);
        ASSERT_TRUE(t && t->target_view) << i;
        EXPECT_EQ(t->target_view->tex()->desc.width, uint32_t(r.applied_options().width)) << i;
    }
    EXPECT_NE(r.sky(), nullptr);
    ASSERT_NE(r.instance_list(), nullptr);
    EXPECT_TRUE(r.instance_list()->empty());
    EXPECT_EQ(r.water().count(), 0u);
    EXPECT_TRUE(r.particles().loaded());
    r.set_light_float(0.25f);
    EXPECT_EQ(r.lights()->parameter(), 0.25f);
    // The library's descriptors live until the renderer stops.
    r.particles().add_effect(str_shared("front_shutdown_fx"));
    // The effect has to be found before the shutdown; otherwise the failed lookup afterwards would
    // prove nothing.
    uint32_t flags = 0;
    EXPECT_TRUE(r.particle_library()->find_effect(str_shared("front_shutdown_fx"), flags));
    r.destroy();
    EXPECT_EQ(r.lights(), nullptr);
    EXPECT_EQ(r.post(), nullptr);
    EXPECT_EQ(r.sky(), nullptr);
    EXPECT_EQ(r.instance_list(), nullptr);
    EXPECT_FALSE(r.particles().loaded());
    EXPECT_FALSE(r.particle_library()->find_effect(str_shared("front_shutdown_fx"), flags));
}

TEST_F(front_fixture, appliedSettingsAtLowQualityLeaveNoShadowCasters) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    // The address is never followed: the test only asks whether the list still has an entry. It
    // must be out of the list before anything draws or reads the casters.
    light_instance* const caster = reinterpret_cast<light_instance*>(uintptr_t(0x10));
    // The order alternates between levels that keep the casters (2 and 3) and levels that empty
    // the list (1 and 0). The widths become 62, 63, 61 and 64, so every pass also has a new size
    // to apply. Unlike reset, apply_settings accepts a changed quality.
    for (int32_t quality : {2, 1, 3, 0}) {
        ASSERT_TRUE(r.lights()->lights_sliced().push_back(caster));
        g_render_options.quality = quality;
        g_render_options.width = W - quality;
        r.apply_settings();
        EXPECT_EQ(r.quality_level(), uint32_t(quality));
        EXPECT_EQ(r.applied_options().width, W - quality) << "the new size is applied";
        EXPECT_EQ(r.lights()->lights_sliced().empty(), quality <= 1) << quality;
        // Takes the made-up pointer out again at the levels that kept it, before the next pass or
        // the shutdown can reach it.
        r.lights()->clear_shadow_casters();
    }
}

// A task pool the test runs itself, with the engine in its running state.
struct running_services : front_services {
    // No worker threads are started on this pool here, so a queued task stays queued until the
    // waiting side or the test runs it. That makes the queued state certain to be seen.
    taskpool pool;
    uint32_t engine_state() override { return render_engine_running; }
    taskpool* tasks() override { return &pool; }
};

TEST_F(front_fixture, framePreparationRunsAtOnceOrAsAnUrgentTaskTheFrameWaitsFor) {
    ASSERT_TRUE(r.create_and_configure(nullptr));
    // With no frame measured yet the average is 1000, and a null pointer for the quality is
    // accepted.
    EXPECT_EQ(r.frame_rate_average(nullptr), 1000.0f);
    // Start-up: no running game, so the preparation is done at once.
    r.prepare_frame(20000);
    EXPECT_TRUE(r.prepare_done());
    EXPECT_EQ(r.lights()->frames_prepared(), 1u);
    EXPECT_EQ(r.sky()->updates(), 1u);
    // With a running engine and a pool the same call queues its work. The prepared count stays at
    // 1 until wait_prepare runs the task and makes it 2.
    running_services running;
    render_set_services(&running);
    r.prepare_frame(20000);
    EXPECT_FALSE(r.prepare_done()) << "queued";
    EXPECT_EQ(r.lights()->frames_prepared(), 1u);
    r.wait_prepare(); // runs the queued task itself
    EXPECT_TRUE(r.prepare_done());
    EXPECT_EQ(r.lights()->frames_prepared(), 2u);
    // Back to the start-up services, so the remaining preparations are done at once. Two frames
    // are already counted and 14 more fill the ring: 16 frames in 16 * 20 ms = 320 ms make 50 a
    // second.
    render_set_services(&services);
    // Sixteen frames of 20 ms make one average of the ring: 50 frames a second.
    for (int i = 0; i < 14; ++i)
        r.prepare_frame(20000);
    uint32_t quality = 99;
    EXPECT_FLOAT_EQ(r.frame_rate_average(&quality), 50.0f);
    EXPECT_EQ(quality, uint32_t(r.applied_options().quality));
    EXPECT_FLOAT_EQ(r.frame().frame_rate(), 50.0f);
    // A preparation still queued at shutdown is taken back: the lights go with the renderer.
    render_set_services(&running);
    r.prepare_frame(20000);
    EXPECT_FALSE(r.prepare_done());
    r.destroy();
    EXPECT_TRUE(r.prepare_done());
    // Running the pool after the shutdown shows that the task was really taken back: one left in
    // the queue would now work on lights that no longer exist.
    running.pool.run_all();
    EXPECT_EQ(r.lights(), nullptr);
    // The local services and their pool end with this test, so the fixture's own are installed
    // before TearDown uses them.
    render_set_services(&services);
}

TEST(front_environment, theEnvmapGoesToTheTextureManagerAndReadsBack) {
    crender r;
    // The fourth value read back is the separate factor 0.5, not the colour's own 0.9, so the two
    // must not be mixed up.
    r.set_envmap(str_shared("front\\env"), vec4f{0.1f, 0.2f, 0.3f, 0.9f}, 0.5f);
    str_shared name;
    float values[4] = {};
    r.get_envmap(name, values);
    EXPECT_STREQ(name.c_str(), "front\\env");
    EXPECT_FLOAT_EQ(values[0], 0.1f);
    EXPECT_FLOAT_EQ(values[2], 0.3f);
    EXPECT_FLOAT_EQ(values[3], 0.5f);
    EXPECT_FLOAT_EQ(textures::instance().envmap_color[1], 0.2f);
    // The texture manager is shared by the whole process, so the name and the colour are set to
    // neutral values for later tests.
    r.set_envmap(str_shared(""), vec4f{1, 1, 1, 1}, 1.0f);
    // Without a flare set there is no flare; a new set is the caller's and empty.
    EXPECT_FALSE(r.flare_instance(str_shared("sun")));
    flare_library* set = r.create_flare_set();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->desc_count(), 0u);
    r.set_flare_set(set);
    EXPECT_FALSE(r.flare_instance(str_shared("sun"))) << "the set has no such description";
    // The set is taken off the front end before it is deleted, because the caller owns it and the
    // front end would otherwise keep a dangling pointer.
    r.set_flare_set(nullptr);
    delete set;
}

TEST(front_environment, theWeatherFactoryMakesBothObjectsAndBlendsTheColourCube) {
    crender r;
    environment_effect_factory* f = r.environment_effects();
    ASSERT_NE(f, nullptr);
    const struct {
        environment_effect_factory::kind kind;
        bool lightning;
    } kinds[] = {{environment_effect_factory::lightning, true},
                 {environment_effect_factory::sun_sprite, false}};
    for (const auto& k : kinds) {
        // The caller owns what the factory makes: it calls shutdown, then deletes. Exactly one of
        // the two casts answers for each object; the other gives null.
        environment_effect* e = f->create_effect(k.kind);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->as_lightning() != nullptr, k.lightning);
        EXPECT_EQ(e->as_sky_sprite() != nullptr, !k.lightning);
        e->shutdown();
        delete e;
    }
    // The first cube shows at once; the next blends from it over its time.
    f->blend_color_cube(str_shared("dawn"), 0);
    EXPECT_STREQ(r.color_cube().from.c_str(), "dawn");
    EXPECT_FLOAT_EQ(r.color_cube_weight(r.color_cube().start_ms), 1.0f);
    // The new blend starts from the cube shown so far. Its weight is the elapsed time over the
    // duration, held between 0 and 1: 250 of 1000 ms give 0.25, 5000 ms give 1, and a time before
    // the start gives 0.
    f->blend_color_cube(str_shared("dusk"), 1000);
    const crender::color_cube_blend& c = r.color_cube();
    EXPECT_STREQ(c.from.c_str(), "dawn");
    EXPECT_STREQ(c.to.c_str(), "dusk");
    EXPECT_FLOAT_EQ(r.color_cube_weight(c.start_ms), 0.0f);
    EXPECT_FLOAT_EQ(r.color_cube_weight(c.start_ms + 250), 0.25f);
    EXPECT_FLOAT_EQ(r.color_cube_weight(c.start_ms + 5000), 1.0f);
    EXPECT_FLOAT_EQ(r.color_cube_weight(c.start_ms - 10), 0.0f);
}

// An entity of the scene: counted, and an entry of the spatial database.
class probe_entity final : public ref_object, public spatial_proxy {};

struct camera_source final : render_object_source {
    probe_entity* entity = nullptr;
    renderable* renderable_of(spatial_proxy&) override { return nullptr; }
    // The reference goes into hold first and the pointer is returned only if hold took it. A dying
    // entity, or none at all, leaves hold empty and gives null, so the pointer never comes without
    // a reference.
    spatial_proxy* camera_entity(ref_ptr<ref_counted>& hold) override {
        hold.assign(entity);
        return hold ? entity : nullptr;
    }
};

// The argument tells whether to drop the entity: false takes the current one from the source, true
// lets it go. The count is 1 for the test alone and 2 while the front end holds it; taking the
// same entity twice must not make it 3.
TEST(front_camera, theCameraEntityIsHeldUntilDroppedAndADyingOneIsNotTaken) {
    crender r;
    ref_ptr<probe_entity> e(new probe_entity);
    camera_source source;
    source.entity = e.get();
    r.set_camera_entity(false);
    EXPECT_EQ(r.camera_entity(), nullptr) << "no scene objects: none";
    r.install_scene_objects(&source, nullptr);
    r.set_camera_entity(false);
    EXPECT_EQ(r.camera_entity(), static_cast<spatial_proxy*>(e.get()));
    EXPECT_EQ(e->ref_count(), 2);
    r.set_camera_entity(false); // taken again: still one reference of the front end's
    EXPECT_EQ(e->ref_count(), 2);
    r.set_camera_entity(true);
    EXPECT_EQ(r.camera_entity(), nullptr);
    EXPECT_EQ(e->ref_count(), 1);
    // Uninstalling the objects lets the entity go as well.
    r.set_camera_entity(false);
    r.install_scene_objects(nullptr, nullptr);
    EXPECT_EQ(r.camera_entity(), nullptr);
    EXPECT_EQ(e->ref_count(), 1);
    // A claimed (dying) entity gives none.
    probe_entity dying;
    // Claiming the entity marks it as being destroyed, after which no new reference may be taken.
    ASSERT_TRUE(dying.try_claim());
    source.entity = &dying;
    r.install_scene_objects(&source, nullptr);
    r.set_camera_entity(false);
    EXPECT_EQ(r.camera_entity(), nullptr);
    // The front end was declared first and is destroyed last, after the source and the entities.
    // Uninstalling here leaves it no pointer to either.
    r.install_scene_objects(nullptr, nullptr);
}

TEST(front_alloc, honoursAlignmentOnlyForWholeSixteenByteBlocks) {
    crender& r = *render_front_end();
    EXPECT_EQ(r.alloc(0, 16), nullptr);
    r.free(nullptr); // ignored
    // One aligned address could come by chance, so the pair is allocated eight times. 64 is a
    // multiple of 16 and its alignment is checked; 24 is not, so nothing is asked of that address.
    // Both kinds go back through the same free.
    for (int i = 0; i < 8; ++i) {
        void* a = r.alloc(64, 64);
        void* b = r.alloc(24, 64); // not a multiple of 16: plain heap block
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
        r.free(b);
        r.free(a);
    }
}

// The name becomes part of a path, so the cases pass only lower-case letters, digits, underscore
// and hyphen, 1 to 64 of them. The capital, the dots, both slashes, the space and the percent sign
// are refused, and a refused name yields an empty path.
TEST(screenshot_name, onlyPlainFileNamesOfAtMost64Characters) {
    const struct {
        std::string name;
        bool ok;
    } cases[] = {{"bench_1", true},
                 {"a-b_9", true},
                 {std::string(64, 'x'), true},
                 {std::string(65, 'x'), false},
                 {"", false},
                 {"Shot", false},
                 {"../x", false},
                 {"a/b", false},
                 {"a\\b", false},
                 {"a b", false},
                 {"a.png", false},
                 {"%s", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(screenshot_name_valid(c.name.c_str()), c.ok) << c.name;
        EXPECT_EQ(screenshot_path(c.name.c_str()).empty(), !c.ok) << c.name;
    }
}

TEST_F(front_fixture, theNextPresentedFrameBecomesTheScreenshotAtTheRenderSize) {
    test_support::temp_folder tree("orvel-shot");
    const std::string saved = user_folder(0);
    // Screenshots go below the user folder, so it is moved to a temporary one for the test and put
    // back only after the renderer has stopped.
    user_folder_set(0, tree.path().c_str());
    ASSERT_TRUE(r.create_and_configure(nullptr));
    log_recorder log;
    // The command only checks the name and stores it. A refused name leaves nothing pending, so no
    // later frame writes a file for it.
    console::instance()->execute("r_screenshot ../evil");
    EXPECT_TRUE(log.contains("! [render] screenshot name refused"));
    EXPECT_TRUE(r.pending_screenshot().empty());
    console::instance()->execute("r_screenshot first");
    EXPECT_EQ(r.pending_screenshot(), "first");
    // This frame writes the picture and clears the pending name, which makes the request good for
    // one frame only.
    r.render(0);
    EXPECT_TRUE(r.pending_screenshot().empty());
    const std::string file = tree / "screenshots/first.png";
    EXPECT_TRUE(log.has_line("* [render] screenshot: " + file));
    // The buffer holds exactly 64 * 48 * 4 = 12288 bytes, and its size is passed along so that the
    // reader knows its room.
    std::vector<uint8_t> pixels(size_t(W) * H * 4);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(plat::gpu::read_png(file.c_str(), pixels.data(), uint32_t(pixels.size()), &w, &h));
    EXPECT_EQ(w, uint32_t(W));
    EXPECT_EQ(h, uint32_t(H));
    // The start picture's clear is not black; a picture of zeros would mean nothing was read.
    bool any = false;
    for (uint8_t b : pixels)
        any = any || b != 0;
    EXPECT_TRUE(any);
    r.destroy();
    user_folder_set(0, saved.c_str());
}

} // namespace

TEST(front_particles, effectsOfTheLibraryPlayForGameOwnersAndUnknownOnesGiveNone) {
    crender r;
    EXPECT_FALSE(r.create_particles(str_shared("no_such_effect")));
    // The library entries are built by hand: a system of at most four particles and an effect with
    // one enabled item that names it. The shader is marked as resolved because this test has no
    // device to make one on.
    particle_system_desc* s = r.particles().add_system(str_shared("front_sparks"));
    s->max_particles = 4;
    s->time_limit = 500;
    s->shader_resolved.store(true);
    particle_effect_desc* e = r.particles().add_effect(str_shared("front_fx"));
    e->duration = 300;
    e->items.emplace_back()->system = str_shared("front_sparks");
    e->items[0].flags = particle_item_enabled;
    e->items[0].timetable_2 = 0xFFFFFFF0u;
    e->items[0].freeze_time_1 = e->items[0].freeze_time_2 = 0xFFFFFFF0u;
    uint32_t flags = 0;
    EXPECT_TRUE(r.particle_library()->find_effect(str_shared("front_fx"), flags));
    ref_ptr<particle_effect> fx = r.create_particles(str_shared("front_fx"));
    ASSERT_TRUE(fx);
    EXPECT_STREQ(fx->name().c_str(), "front_fx");
    // The lifetime is the effect's duration of 300, not the system's own limit of 500.
    EXPECT_EQ(fx->lifetime(), 300u);
    EXPECT_NE(fx->drawn(), nullptr) << "its owner hands the effect's visual to the renderer";
    matrix at = matrix::identity();
    at.m[3][0] = 5.0f; // row vectors: the position is the last row
    fx->start(at, vec3f{0, 0, 0}, false);
    EXPECT_TRUE(fx->is_playing());
    vec4f mn, mx;
    // The box is in world space: placed at x = 5, it must have 5 strictly inside, so it also has
    // some extent.
    ASSERT_TRUE(fx->get_box(mn, mx));
    EXPECT_LT(mn.x, 5.0f);
    EXPECT_GT(mx.x, 5.0f);
    // The end is checked only after the clocks and the frame number have moved on and set_emitter
    // has passed the effect its emitter again; nothing is claimed about the moment of the stop
    // itself.
    fx->stop(0);
    r.particles().set_clocks(10, 10);
    r.particle_context().frame.fetch_add(1);
    fx->set_emitter(at, vec3f{1, 1, 1}, vec3f{0, 0, 0}, true);
    EXPECT_FALSE(fx->is_playing());
    EXPECT_FALSE(fx->is_alive());
}

TEST(front_particles, aNearContainerDrawsItsListedVisualsNearAndTellsWhetherTheirTexturesAreWhole) {
    crender r;
    particle_system_desc* s = r.particles().add_system(str_shared("near_sparks"));
    s->max_particles = 4;
    s->time_limit = 500;
    s->shader_resolved.store(true);
    particle_effect_desc* e = r.particles().add_effect(str_shared("near_fx"));
    e->items.emplace_back()->system = str_shared("near_sparks");
    e->items[0].flags = particle_item_enabled;
    e->items[0].timetable_2 = 0xFFFFFFF0u;
    e->items[0].freeze_time_1 = e->items[0].freeze_time_2 = 0xFFFFFFF0u;
    ref_ptr<particle_effect_visual> fx = r.particle_visual(str_shared("near_fx"));
    ASSERT_TRUE(fx);
    fx->start(matrix_43T::identity(), vec3f{0, 0, 0}, false, true);
    // The frame number is moved on before the update, so the update belongs to a new frame and
    // gives the one drawable that draw_list hands out.
    r.particle_context().frame.fetch_add(1);
    fx->update();
    ASSERT_EQ(fx->draw_count(), 1u);
    u_vector<ref_ptr<visual>> listed;
    fx->draw_list(listed);
    // The listed system's technique binds a texture that is not on the device yet.
    ref_ptr<shader_instance> shader(new shader_instance);
    shader_technique t;
    ref_ptr<texture_binding_set> set(new texture_binding_set);
    t.binding_set = set.get();
    shader->techniques.push_back(t);
    ref_ptr<texture> missing = textures::instance().find("near\\not_loaded");
    ASSERT_TRUE(missing);
    const matrix_43T at = matrix_43T::identity();
    const struct {
        texture* bound;
        bool resident;
    } cases[] = {{nullptr, true}, {missing.get(), false}};
    // The shader's technique refers to this one binding set, so changing the set's contents
    // changes what the drawn visual binds. With nothing bound there is nothing to miss and the
    // answer is true; with the unloaded texture it is false, yet the visual is drawn in both
    // cases.
    for (const auto& c : cases) {
        set->bindings.clear();
        if (c.bound) set->add(1, c.bound);
        listed[0]->shader = shader;
        render_cmd_list& list = render_commands();
        list.submit();
        const uint32_t before = list.position();
        EXPECT_EQ(r.draw_near_container(fx.get(), at), c.resident);
        EXPECT_GT(list.position(), before) << "the listed visual is drawn";
    }
    // The words name the test's shader and binding set: they go (no device runs them) while both
    // live.
    render_commands().submit();
    listed[0]->shader.reset();
    set->bindings.clear();
    // Anything but an effect draws nothing.
    static_part part;
    render_cmd_list& list = render_commands();
    const uint32_t before = list.position();
    EXPECT_TRUE(r.draw_near_container(&part, at));
    EXPECT_EQ(list.position(), before);
    fx->stop(false);
}

// With the console hidden the overlay records m_screen for the render size and nothing else: no
// dimmed background, no window.
TEST_F(front_fixture, theHiddenConsolesOverlayRecordsOnlyTheScreenMatrix) {
    console* c = console::instance();
    ASSERT_NE(c, nullptr);
    // The console is shared, so its state is saved and put back right after the draw, before a
    // failed assertion can leave the test.
    const bool was = c->visible;
    c->visible = false;
    render_cmd_list& list = render_commands();
    list.submit();
    const uint32_t before = list.position();
    r.console_overlay_draw();
    c->visible = was;
    std::vector<uint32_t> ops;
    const uint32_t* b = list.buffer();
    const uint32_t* matrix_words = nullptr;
    // Steps through the words command by command. A padding word is skipped alone; any other must
    // be the base plus a known opcode, and the table gives the length of its payload. A negative
    // length cannot be stepped over, so it is asserted against before use.
    for (uint32_t i = before; i < list.position();) {
        if (b[i] == rcmd_pad_word) {
            ++i;
            continue;
        }
        const uint32_t op = b[i] - rcmd_base;
        ASSERT_LT(op, uint32_t(rcmd_opcode_count));
        ASSERT_GE(rcmd_payload_words[op], 0);
        ops.push_back(op);
        if (op == rcmd_set_constant_matrix) matrix_words = b + i + 1;
        i += 1 + uint32_t(rcmd_payload_words[op]);
    }
    ASSERT_EQ(ops, std::vector<uint32_t>{uint32_t(rcmd_set_constant_matrix)});
    ASSERT_NE(matrix_words, nullptr);
    EXPECT_EQ(matrix_words[0], 13u);
    matrix m;
    std::memcpy(&m, matrix_words + 1, sizeof m);
    // Pixels of the render size to clip space, y down: 1 x 1 before the fixture's first frame,
    // W x H after one.
    const float w = m.m[0][0] != 0.0f ? 2.0f / m.m[0][0] : 0.0f,
                h = m.m[1][1] != 0.0f ? -2.0f / m.m[1][1] : 0.0f;
    // The size is worked out from the matrix: 2 / 64 = 0.03125 in the first cell gives back a
    // width of 64, and -2 / 48 in the second a height of 48. A zero cell gives a size of 0, which
    // this check refuses before the divisions below.
    EXPECT_TRUE((w == 1.0f && h == 1.0f) || (w == float(W) && h == float(H))) << w << " x " << h;
    const float want[4][4] = {{2 / w, 0, 0, 0}, {0, -2 / h, 0, 0}, {0, 0, 1, 0}, {-1, 1, 0, 1}};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_FLOAT_EQ(m.m[row][col], want[row][col]) << row << " " << col;
    list.submit();
}

// An announcement raises the pending count and the matching add lowers it, whether or not the
// plane is accepted. The level has no sectors here, so both planes are refused and both counts
// must end at 0.
TEST(front_water, aSectorPastTheLevelIsRefusedWithALineAndEveryAnnouncementIsTakenBack) {
    test_support::log_recorder log;
    crender r;
    water_params p;
    const vec3f corners[4] = {{-2, 0, 2}, {2, 0, 2}, {2, 0, 6}, {-2, 0, 6}};
    r.announce_water_plane();
    r.add_water_plane(5, corners, p);
    EXPECT_TRUE(log.has_line("! water plane: sector 5 past the level's 0 sectors"));
    r.announce_water_plane();
    r.add_water_plane(0xFFFF, corners, p);
    EXPECT_EQ(r.water().count(), 0u);
    EXPECT_EQ(r.water().pending(), 0u) << "the frame would wait for them forever";
    EXPECT_EQ(log.lines().size(), 1u) << "a zone outside the sectors logs its own line, not this one";
}

// The front end draws from its own copy of the published view: while the engine's turn-around
// counter runs, the copy turns by it step by step and the counter runs down to 0; the published
// view never turns, and without a counter the copy is the view as published.
TEST(front_view, theCopyTurnsWhileTheCounterRunsDownAndThePublishedViewStays) {
    struct turn_services : front_services {
        uint32_t counter = 0, total = 0;
        uint32_t* turn_around_counter() override { return &counter; }
        uint32_t turn_around_total() override { return total; }
    } services;
    render_set_services(&services);
    crender r;
    view_state published;
    published.position = {1.0f, 2.0f, 3.0f};
    published.direction = {1.0f, 0.0f, 0.0f};
    published.normal = {0.0f, 0.0f, 1.0f};
    published.right = {0.0f, 1.0f, 0.0f};
    published.vertical_fov = 70.0f;

    // At a counter of 0 the copy carries the published axes over: direction becomes forward,
    // normal becomes up.
    r.copy_view(published);
    EXPECT_FLOAT_EQ(r.view().forward.x, 1.0f) << "no counter: the view as published";
    EXPECT_FLOAT_EQ(r.view().up.z, 1.0f);
    EXPECT_FLOAT_EQ(r.view().vertical_fov, 70.0f);

    services.total = services.counter = 6;
    // Each row gives the counter after the copy, so the first is the view drawn at count 6. With a
    // total of 6, the counts 6, 5, 4 and 3 face +z, -x, -z and +x in quarter turns with y up; 2
    // and 1 look along +y with x up. The last row finds the counter at 0 and must not take it
    // below.
    const struct {
        uint32_t counter_after;
        vec3f forward, up;
    } steps[] = {// a full turn over the counts 6 to 3, then straight up for 2 and 1
                 {5, {0, 0, 1}, {0, 1, 0}},
                 {4, {-1, 0, 0}, {0, 1, 0}},
                 {3, {0, 0, -1}, {0, 1, 0}},
                 {2, {1, 0, 0}, {0, 1, 0}},
                 {1, {0, 1, 0}, {1, 0, 0}},
                 {0, {0, 1, 0}, {1, 0, 0}},
                 // run down: the view as published again
                 {0, {1, 0, 0}, {0, 0, 1}}};
    for (const auto& s : steps) {
        r.copy_view(published);
        EXPECT_EQ(services.counter, s.counter_after);
        const level_view& v = r.view();
        EXPECT_NEAR(v.forward.x, s.forward.x, 1e-5f) << s.counter_after;
        EXPECT_NEAR(v.forward.y, s.forward.y, 1e-5f) << s.counter_after;
        EXPECT_NEAR(v.forward.z, s.forward.z, 1e-5f) << s.counter_after;
        EXPECT_NEAR(v.up.x, s.up.x, 1e-5f) << s.counter_after;
        EXPECT_NEAR(v.up.z, s.up.z, 1e-5f) << s.counter_after;
        EXPECT_FLOAT_EQ(v.eye.y, 2.0f) << "the eye stays";
        // The right axis has to turn with the others; one left behind would no longer be
        // perpendicular to the direction.
        EXPECT_NEAR(dot(r.frame_view().right, r.frame_view().direction), 0.0f, 1e-5f);
    }
    EXPECT_FLOAT_EQ(published.direction.x, 1.0f);
    EXPECT_FLOAT_EQ(published.normal.z, 1.0f);
    render_set_services(nullptr);
}

TEST(front_wallmarks, theDebugBitDrawsWithTheDebugEffect) {
    // Stands in for the shader lookup and writes down each request with its textures, so the test
    // needs no device and can tell which effect was asked for.
    struct named_effects final : crender {
        std::vector<std::string> asked;
        ref_ptr<shader_instance> plain{new shader_instance}, debug{new shader_instance};
        shader_instance* shader_by_name(const char* name, const char* textures, uint32_t, int32_t,
                                        const char*) override {
            asked.push_back(std::string(name) + " " + textures);
            shader_instance* s = std::string(name) == "effects\\wallmark_debug" ? debug.get() : plain.get();
            // The caller gets a reference of its own with each answer, apart from the one the
            // member keeps.
            s->add_ref();
            return s;
        }
    } r;
    EXPECT_EQ(r.wallmark_effect(), nullptr) << "no atlas yet";
    r.set_wallmark_atlas("fx\\marks", 64, 64);
    const uint32_t saved = g_engine_flags;
    g_engine_flags &= ~engine_flag_debug_wallmarks;
    EXPECT_EQ(r.wallmark_effect(), r.plain.get());
    g_engine_flags |= engine_flag_debug_wallmarks;
    EXPECT_EQ(r.wallmark_effect(), r.debug.get());
    g_engine_flags = saved;
    // Two requests in all: the call without an atlas asked for nothing. The bump texture's name is
    // the atlas name with _bump added.
    EXPECT_EQ(r.asked,
              (std::vector<std::string>{"effects\\wallmark t_base=fx\\marks/t_bump=fx\\marks_bump",
                                        "effects\\wallmark_debug t_base=fx\\marks/t_bump=fx\\marks_bump"}));
    // Called while the derived object is still whole; in the base destructor its two shaders and
    // the override would already be gone.
    r.destroy();
}

// The chain's handles: cleared and filled in order from its source, one that cannot be made leaves
// the others made and the start failed; released, the last first, when the chain goes.
TEST(front_post_chain, initFillsTheHandlesInOrderAndTheChainReleasesThemAll) {
    // Keeps a reference to each texture it makes, so the counts can still be read after the chain
    // is gone. For the failing index it gives an empty handle.
    struct counting_source final : post_target_source {
        std::vector<uint32_t> asked;
        std::vector<ref_ptr<texture>> made;
        uint32_t failing = 0xFFFFFFFF;
        ref_ptr<texture> post_target(uint32_t index) override {
            asked.push_back(index);
            if (index == failing) return {};
            made.push_back(ref_ptr<texture>(new texture));
            return made.back();
        }
    };
    for (uint32_t failing : {0xFFFFFFFFu, 7u}) {
        counting_source source;
        source.failing = failing;
        auto* chain = new post_chain;
        // A failure at index 7 makes the result false but does not end the loop: every index is
        // still asked once in order, and only handle 7 stays empty.
        EXPECT_EQ(chain->init(&source), failing == 0xFFFFFFFFu) << failing;
        ASSERT_EQ(source.asked.size(), size_t(post_chain::target_count));
        for (uint32_t i = 0; i < post_chain::target_count; ++i)
            EXPECT_EQ(source.asked[i], i);
        EXPECT_EQ(chain->held_targets(), post_chain::target_count - (failing == 7u ? 1u : 0u));
        EXPECT_EQ(chain->target(7) == nullptr, failing == 7u);
        for (const ref_ptr<texture>& t : source.made)
            EXPECT_EQ(t->ref_count(), 2) << "the source's and the chain's";
        EXPECT_TRUE(chain->init(nullptr)) << "without a source nothing is made";
        EXPECT_EQ(chain->held_targets(), 0u) << "a new start clears the handles first";
        for (const ref_ptr<texture>& t : source.made)
            EXPECT_EQ(t->ref_count(), 1);
        // Filled again, so that the deletion has handles to let go. The textures of the first
        // round are still in the source's list and must be at 1 as well.
        chain->init(&source);
        delete chain;
        for (const ref_ptr<texture>& t : source.made)
            EXPECT_EQ(t->ref_count(), 1) << "the chain let every handle go";
    }
}

// The scene frame's binding modes: before the scene pass anisotropic (16) when a level of it is
// applied, else trilinear (4); before the wall marks 1; the mip bias with each; no other step.
TEST(front_frame, theScenePassAndTheWallMarksRecordTheirBindingModes) {
    // The fake device and its scope come before the backend and the list, so they outlive both. No
    // front end is needed because the recording function is static.
    render_fake::fake_backend device;
    render_fake::device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    struct {
        uint32_t step;
        int32_t af_level;
        uint32_t mode; // 0: nothing recorded
    } const cases[] = {{11, 0, 4}, {11, 8, 16}, {14, 0, 1}, {14, 8, 1}, {12, 8, 0}, {18, 0, 0}};
    for (const auto& c : cases) {
        const uint32_t at = list.position();
        // A recorded mode takes three words: the opcode, the mode and the bias as float bits. Step
        // 11 gives 4 at level 0 and 16 at level 8; step 14 gives 1 at both levels; steps 12 and 18
        // leave the position as it was.
        crender::record_scene_bind_mode(list, c.step, c.af_level, -0.5f);
        if (!c.mode) {
            EXPECT_EQ(list.position(), at) << c.step;
            continue;
        }
        ASSERT_EQ(list.position(), at + 3) << c.step;
        const uint32_t* w = list.buffer() + at;
        EXPECT_EQ(w[0], rcmd_word(rcmd_set_bind_mode));
        EXPECT_EQ(w[1], c.mode) << c.step << " " << c.af_level;
        EXPECT_EQ(rcmd_bits_float(w[2]), -0.5f);
    }
}

// The merge's stand-in images hold the same thing every frame: they are drawn when new, again when
// the occlusion effect changes or the targets are remade, and not in the frames between.
TEST(front_post_chain, theMergesImagesAreDrawnWhenNewNotEveryFrame) {
    render_fake::fake_backend device;
    render_fake::device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    struct images final : post_image_source {
        ref_ptr<texture> post_image(const char*) override { return ref_ptr<texture>(new texture); }
    } source;
    post_chain chain;
    ASSERT_TRUE(chain.make_combine_images(&source));
    ref_ptr<texture> colour(new texture), depth(new texture);
    // The two shaders are empty; what matters to the chain is whether the one passed differs from
    // that of the last recording.
    shader_instance first, second;
    struct step {
        const shader_instance* effect;
        bool remade;
        bool recorded;
    } const steps[] = {{&first, false, true},  {&first, false, false},  {&first, false, false},
                       {&second, false, true}, {&second, false, false}, {&second, true, true},
                       {&second, false, false}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        // Remaking the targets has to force a recording even though the effect stays the same, as
        // the sixth step shows; the seventh is quiet again.
        if (steps[i].remade) chain.recreate_targets();
        const uint32_t before = list.position();
        chain.record_combine_images(list, steps[i].effect, colour.get(), depth.get(), 64, 32);
        EXPECT_EQ(list.position() != before, steps[i].recorded) << i;
    }
}

// The lighting targets' group: 28 handles numbered in declaration order (a quad's depth before its
// colours), released from the last to the first, every handle left empty whether or not its
// target died with it; the chain lets the group go after its own handles.
TEST(front_post_chain, theLightingTargetGroupReleasesItsTwentyEightHandlesTheLastFirst) {
    // Writes its number into the shared list when it is destroyed, which turns the order of
    // release into something that can be compared.
    struct noted_texture final : texture {
        std::vector<int>* gone;
        int id;
        noted_texture(std::vector<int>* g, int i) : gone(g), id(i) {}
        ~noted_texture() override { gone->push_back(id); }
    };
    std::vector<int> gone;
    auto fill = [&gone](post_target_group& g, int base) {
        for (uint32_t i = 0; i < post_target_group::handle_count; ++i)
            *g.handle(i) = ref_ptr<texture>(new noted_texture(&gone, base + int(i)));
    };

    post_target_group g;
    EXPECT_EQ(g.handle(post_target_group::handle_count), nullptr);
    // The numbering against the members.
    const struct {
        uint32_t index;
        ref_ptr<texture>* member;
    } map[] = {{0, &g.first[0]},
               {3, &g.first[3]},
               {4, &g.quads[0].depth},
               {5, &g.quads[0].colour[0]},
               {7, &g.quads[0].colour[2]},
               {8, &g.quads[1].depth},
               {19, &g.quads[3].colour[2]},
               {20, &g.second[0]},
               {23, &g.second[3]},
               {24, &g.last.depth},
               {27, &g.last.colour[2]}};
    for (const auto& m : map)
        EXPECT_EQ(g.handle(m.index), m.member) << m.index;

    fill(g, 0);
    EXPECT_EQ(g.held(), post_target_group::handle_count);
    // A second reference keeps this texture alive through the release. Its handle must still be
    // emptied, but its number is missing from the list until the reference goes.
    ref_ptr<texture> kept = *g.handle(10);
    g.release();
    EXPECT_EQ(g.held(), 0u) << "every handle cleared, the one still held elsewhere too";
    std::vector<int> expected;
    for (int i = 27; i >= 0; --i)
        if (i != 10) expected.push_back(i);
    EXPECT_EQ(gone, expected);
    EXPECT_EQ(kept->ref_count(), 1);
    kept.reset();

    // Letting go of the kept texture added its number, so the list is emptied before the chain's
    // own order is recorded.
    gone.clear();
    struct one_target final : post_target_source {
        std::vector<int>* gone;
        ref_ptr<texture> post_target(uint32_t) override {
            return ref_ptr<texture>(new noted_texture(gone, -1));
        }
    } source;
    source.gone = &gone;
    auto* chain = new post_chain;
    chain->init(&source);
    // The chain's textures carry -1 and the group's 100 to 127, so one list shows both parts:
    // first the chain's handles, then the group from 127 down to 100.
    fill(chain->lighting_targets(), 100);
    delete chain;
    ASSERT_EQ(gone.size(), size_t(post_chain::target_count + post_target_group::handle_count));
    for (uint32_t i = 0; i < post_chain::target_count; ++i)
        EXPECT_EQ(gone[i], -1) << "the chain's own handles go first";
    EXPECT_EQ(gone[post_chain::target_count], 127);
    EXPECT_EQ(gone.back(), 100);
}

// The 2D layers on a triple-screen desk: a frame at least three times as wide as high (by integer
// quotient) draws its layer into the centre third, laid out for that width, and gets its full
// viewport, width and centre-third flag back afterwards.
TEST(front_layers, aWideFrameDrawsItsLayerIntoTheCentreThirdAndPutsTheFullWidthBack) {
    render_fake::fake_backend device;
    render_fake::device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    // The quotient is whole: 5759 / 1920 is 2 and not wide, though the ratio is almost 3; 4000 /
    // 1333 is 3, and a third of 4000 is 1333. A height of 0 counts as not wide, so no division by
    // it may happen.
    const struct {
        uint32_t width, height;
        bool wide;
        uint32_t left, drawn_width;
    } cases[] = {
        {5760, 1080, true, 1920, 1920}, {5759, 1920, false, 0, 5759}, {4000, 1333, true, 1333, 1333},
        {1280, 720, false, 0, 1280},    {1280, 0, false, 0, 1280},
    };
    const uint8_t saved_flag = ui_use_centre_third;
    for (const auto& c : cases) {
        struct seen_t {
            // The callback gets only a plain pointer, so this struct carries the list and the
            // width for it and takes back what it saw. The flag starts at 9, a value the layer
            // does not use, which would show a callback that never ran.
            render_cmd_list* list;
            uint32_t* screen_width;
            uint32_t width = 0, viewport[4] = {};
            uint8_t flag = 9;
        } seen;
        uint32_t screen_width = c.width;
        seen.list = &list;
        seen.screen_width = &screen_width;
        // The 7 x 7 viewport is a marker: still seen inside the callback, it proves that the layer
        // set none of its own.
        list.set_viewport(0, 0, 7, 7, 0.0f, 1.0f);
        ui_use_centre_third = 1;
        crender::record_surround_layer(
            list, c.width, c.height, &screen_width,
            [](void* p) {
                auto& s = *static_cast<seen_t*>(p);
                s.width = *s.screen_width;
                s.flag = ui_use_centre_third;
                std::memcpy(s.viewport, s.list->viewport(), sizeof s.viewport);
            },
            &seen);
        EXPECT_EQ(crender::surround_layout(c.width, c.height).wide, c.wide) << c.width << "x" << c.height;
        EXPECT_EQ(seen.width, c.drawn_width) << c.width << "x" << c.height;
        if (c.wide) {
            EXPECT_EQ(seen.viewport[0], c.left);
            EXPECT_EQ(seen.viewport[2], c.drawn_width);
            EXPECT_EQ(seen.viewport[3], c.height);
            EXPECT_EQ(seen.flag, 0) << "the layer lays itself out on the narrowed width alone";
            const uint32_t* v = list.viewport();
            EXPECT_EQ(v[0], 0u);
            EXPECT_EQ(v[2], c.width) << "the full viewport comes back";
            EXPECT_EQ(v[3], c.height);
        } else {
            EXPECT_EQ(seen.viewport[2], 7u) << "a frame that is not wide keeps its viewport";
            EXPECT_EQ(seen.flag, 1);
        }
        EXPECT_EQ(screen_width, c.width) << "the width is put back";
        EXPECT_EQ(ui_use_centre_third, 1) << "the interface's width query reports the centre third again";
    }
    ui_use_centre_third = saved_flag;
}

namespace {

// The engine's and the interface's sides of the menu and loading-screen layers: what each hook saw
// of the width, the viewport and the centre-third flag when it ran.
struct layer_services final : front_services {
    uint32_t state = render_engine_startup, now = 0, width = 0;
    float aspect = 1.5f;
    bool starting = false;
    render_cmd_list* list = nullptr;
    struct seen_t {
        std::string hook;
        uint32_t width, viewport_left, viewport_width;
    };
    std::vector<seen_t> seen;
    uint32_t engine_state() override { return state; }
    uint32_t now_ms() override { return now; }
    uint32_t* screen_width() override { return &width; }
    float* screen_aspect() override { return &aspect; }
    bool loader_starting() override { return starting; }
    // Reads the width and the viewport at the moment of the call, because both are put back after
    // the layer and could not be seen later.
    void note(const char* hook) { seen.push_back({hook, width, list->viewport()[0], list->viewport()[2]}); }
    void loading_screen_begin(const view_state&) override { note("begin"); }
    void loading_screen_draw(const view_state&) override { note("draw"); }
    void loading_screen_end(const view_state&) override { note("end"); }
};

struct layer_hooks final : render_hooks {
    layer_services* services = nullptr;
    str_shared menu;
    uint32_t menu_flags = 0;
    uint8_t flag_seen = 9;
    // An empty name stands for no menu. The outputs are then left unwritten, so the caller may use
    // them only when the answer is true.
    bool current_menu(str_shared& name, uint32_t& flags) override {
        if (menu.empty()) return false;
        name = menu;
        flags = menu_flags;
        return true;
    }
    void draw_menus() override {
        services->note("menus");
        flag_seen = ui_use_centre_third;
        // Spoils the aspect on purpose, so that finding 1.5 afterwards shows the layer restored it
        // and did not merely leave it.
        services->aspect = 4.0f; // a menu's own preview
    }
};

struct front_layers_fixture : ::testing::Test {
    render_fake::fake_backend device;
    render_fake::device_scope scope{&device};
    rbackend backend;
    render_cmd_list list{backend};
    // Makes the code under test record into this list instead of the process-wide one, for as long
    // as the fixture lives.
    render_commands_scope commands{list};
    layer_services services;
    layer_hooks hooks;
    crender r;
    uint8_t saved_flag = ui_use_centre_third;

    void SetUp() override {
        services.list = &list;
        hooks.services = &services;
        render_set_services(&services);
        render_set_hooks(&hooks);
    }
    void TearDown() override {
        render_set_hooks(nullptr);
        render_set_services(nullptr);
        ui_use_centre_third = saved_flag;
    }
    // Brings each case to the same start: the new size, no noted hooks, the 7 x 7 marker viewport
    // and the centre-third flag set.
    void frame(uint32_t w, uint32_t h) {
        r.store_resolution(w, h);
        services.width = w;
        services.seen.clear();
        list.set_viewport(0, 0, 7, 7, 0.0f, 1.0f);
        ui_use_centre_third = 1;
    }
    // Whether the list holds a colour clear recorded since `from`.
    bool cleared_since(uint32_t from) const {
        for (uint32_t i = from; i < list.position(); ++i)
            if (list.buffer()[i] == rcmd_word(rcmd_clear_color)) return true;
        return false;
    }
};

} // namespace

// The menus of a frame without a level: drawn into the centre third of a triple-screen frame with
// the flag clear, the full viewport and the flag back after; on any other frame drawn whole and the
// flag left clear; nothing at all on a frame of no width or height; the aspect always put back.
TEST_F(front_layers_fixture, theMenuLayerKeepsToTheCentreThirdOfAWideFrameAndRecordsNothingOnAnEmptyOne) {
    // A drawn width of 7 means that the marker viewport was still in place, so the menus were
    // drawn over the whole frame. The checks below turn it back into the frame's full width for
    // the width the hook saw.
    const struct {
        uint32_t width, height;
        bool drawn;
        uint32_t left, drawn_width;
        uint8_t flag_after;
    } cases[] = {
        {5760, 1080, true, 1920, 1920, 1}, {4000, 1333, true, 1333, 1333, 1}, {5759, 1920, true, 0, 7, 0},
        {1280, 720, true, 0, 7, 0},        {0, 1080, false, 0, 0, 1},         {1280, 0, false, 0, 0, 1},
    };
    for (const auto& c : cases) {
        frame(c.width, c.height);
        const uint32_t before = list.position();
        r.render_menus();
        ASSERT_EQ(services.seen.size(), c.drawn ? 1u : 0u) << c.width << "x" << c.height;
        if (!c.drawn) {
            EXPECT_EQ(list.position(), before) << "nothing recorded on an empty frame";
        } else {
            EXPECT_EQ(services.seen[0].width, c.drawn_width == 7 ? c.width : c.drawn_width) << c.width;
            EXPECT_EQ(services.seen[0].viewport_left, c.left) << c.width;
            EXPECT_EQ(services.seen[0].viewport_width, c.drawn_width) << c.width;
            // On an ordinary frame the menus still see the flag set, and it is cleared only after
            // them; on a wide frame it is clear while they draw and set again afterwards.
            EXPECT_EQ(hooks.flag_seen, c.drawn_width == 7 ? 1 : 0) << c.width;
            EXPECT_EQ(services.width, c.width) << "the width is put back";
            if (c.drawn_width != 7) {
                EXPECT_EQ(list.viewport()[2], c.width) << "the full viewport comes back";
            }
        }
        EXPECT_EQ(ui_use_centre_third, c.flag_after) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(services.aspect, 1.5f) << "the aspect is put back";
        services.aspect = 1.5f;
    }
}

TEST_F(front_layers_fixture, aScreenSpaceMenuClearsThePictureBeforeTheMenusDraw) {
    const struct {
        const char* menu;
        uint32_t flags;
        bool cleared;
    } cases[] = {{"", 0, false}, {"main_menu", 0x4000, false}, {"main_menu", 0x8000, true}};
    // The clear depends on bit 0x8000 of the menu's flags. The neighbouring bit 0x4000 does not
    // cause it, nor does a frame without a menu.
    for (const auto& c : cases) {
        frame(1280, 720);
        hooks.menu = str_shared(c.menu);
        hooks.menu_flags = c.flags;
        const uint32_t before = list.position();
        r.render_menus();
        EXPECT_EQ(cleared_since(before), c.cleared) << c.menu << " " << c.flags;
    }
}

// The loading-screen layer: the game's three hooks in order, the drawing one in the centre third of
// a wide frame; none while the loader starts up or under the language or gamma menu; the particle
// clock moves only while the game does not run; the interface's flag is never touched.
TEST_F(front_layers_fixture, theLoadingLayerCallsTheGamesHooksAroundTheNarrowingUnlessAMenuShowsAlone) {
    using seen_list = std::vector<std::string>;
    const struct {
        const char* menu;
        bool starting;
        uint32_t width, height;
        seen_list hooks;
        uint32_t drawn_width, drawn_left;
    } cases[] = {
        {"", false, 5760, 1080, {"begin", "draw", "end"}, 1920, 1920},
        {"main_menu", false, 1280, 720, {"begin", "draw", "end"}, 1280, 0},
        {"gamma_menu", false, 5760, 1080, {}, 0, 0},
        {"select_lang_menu", false, 1280, 720, {}, 0, 0},
        {"", true, 1280, 720, {}, 0, 0},
    };
    for (const auto& c : cases) {
        frame(c.width, c.height);
        hooks.menu = str_shared(c.menu);
        services.starting = c.starting;
        const uint32_t layers = r.loading_layers();
        r.render_loading_layer(r.frame_view());
        // The layer is counted even when no hook is called, so this number does not tell whether
        // the game drew anything.
        EXPECT_EQ(r.loading_layers(), layers + 1);
        seen_list order;
        for (const auto& s : services.seen)
            order.push_back(s.hook);
        EXPECT_EQ(order, c.hooks) << c.menu << " " << c.width;
        if (order.size() == 3) {
            EXPECT_EQ(services.seen[0].width, c.width) << "the upkeep runs at the full width";
            EXPECT_EQ(services.seen[1].width, c.drawn_width);
            EXPECT_EQ(services.seen[1].viewport_left, c.drawn_left);
            EXPECT_EQ(services.seen[2].width, c.width) << "the width is back for the last hook";
            // After a wide frame the full viewport is back. On an ordinary one nothing was
            // narrowed, so the marker is still there.
            EXPECT_EQ(services.seen[2].viewport_width, c.drawn_width == c.width ? 7u : c.width);
        }
        EXPECT_EQ(ui_use_centre_third, 1) << "the layer leaves the interface's flag alone";
    }

    // The particles step on the layer's own clock outside the game, not while it runs.
    hooks.menu = str_shared();
    // The time that passes while the game runs is not lost but made up later: the third step adds
    // 25 ms and moves nothing, the fourth adds 10 and moves the clock by 25 + 10 = 35.
    const struct {
        uint32_t state, advance, moved;
    } steps[] = {{render_engine_startup, 0, 0}, {2, 40, 40}, {render_engine_running, 25, 0}, {4, 10, 35}};
    for (const auto& s : steps) {
        services.state = s.state;
        services.now += s.advance;
        const uint32_t clock = r.particles().clock_a();
        r.render_loading_layer(r.frame_view());
        EXPECT_EQ(r.particles().clock_a() - clock, s.moved) << "state " << s.state;
    }
}

namespace {

// A game side that notes where in the command list each of the stage's hooks ran; the level's
// visuals, and the HUD's 3D items when asked to, file one late item each.
struct stage_notes final : post_lighting_hooks, hud_3d_items, ui_3d_parts {
    render_cmd_list* list = nullptr;
    u_vector<render_item>* late = nullptr;
    bool visuals_file = false, hud_files = false;
    std::vector<std::pair<std::string, uint32_t>> calls;
    matrix ui_projection = matrix::identity();
    void note(const char* what) { calls.push_back({what, list->position()}); }
    void before_clouds(post_lighting_frame& f) override {
        note("before clouds");
        // The list handed to the game's hooks must be the front end's own late list, or items
        // filed there would never be drawn.
        EXPECT_EQ(f.late, late);
    }
    void after_clouds(post_lighting_frame&) override { note("after clouds"); }
    void draw_visuals(post_lighting_frame& f) override {
        note("visuals");
        if (visuals_file) f.late->push_back(render_item{});
    }
    void draw_first_person(post_lighting_frame&) override { note("first person"); }
    void draw_3d_items(render_cmd_list&, const matrix&, const matrix&) override {
        note("hud");
        // This hook is given no frame, so it files its item through the pointer the test stored
        // beforehand.
        if (hud_files) late->push_back(render_item{});
    }
    void draw_3d_parts(render_cmd_list& l, const matrix&, const matrix&) override {
        note("ui");
        ui_projection = l.projection();
    }
};

struct recorded_command {
    uint32_t at, op;
    const uint32_t* words;
};

// Splits a stretch of the list into commands. The table gives the fixed payload; two opcodes carry
// a count as well, in the second payload word for constant rows and in the first for clip planes,
// and each counted entry adds four words, so a count of 3 adds 12. A word that is no known command
// ends the walk. The results point into the list's buffer and hold only until it is reused.
std::vector<recorded_command> commands_between(const render_cmd_list& list, uint32_t from, uint32_t to) {
    std::vector<recorded_command> out;
    const uint32_t* b = list.buffer();
    for (uint32_t i = from; i < to;) {
        if (b[i] == rcmd_pad_word) {
            ++i;
            continue;
        }
        const uint32_t op = b[i] - rcmd_base;
        if (op >= rcmd_opcode_count || rcmd_payload_words[op] < 0) break;
        out.push_back({i, op, b + i + 1});
        uint32_t n = uint32_t(rcmd_payload_words[op]);
        if (op == rcmd_set_constant_rows) n += 4 * b[i + 2];
        if (op == rcmd_set_clip_planes) n += 4 * b[i + 1];
        i += 1 + n;
    }
    return out;
}

TEST_F(front_fixture, aViewPassFillsTheMapTargetAndTheTargetCanBeWrittenAsAScreenshot) {
    test_support::temp_folder tree("orvel-view");
    const std::string saved = user_folder(0);
    user_folder_set(0, tree.path().c_str());
    ASSERT_TRUE(r.create_and_configure(nullptr));
    log_recorder log;
    matrix page;
    render_cmd_list::screen_projection(page, crender::view_target_size, crender::view_target_size);
    const int32_t width = r.applied_options().width;
    // A null matrix ends the open pass and gives false when there is none. A call with a matrix
    // opens one, and is refused while views are skipped or another pass is open.
    EXPECT_FALSE(r.render_view(nullptr)) << "nothing open to end";
    r.skip_views = true;
    EXPECT_FALSE(r.render_view(&page, 0xFF204060u));
    r.skip_views = false;
    ASSERT_TRUE(r.render_view(&page, 0xFF204060u));
    // While the pass is open the applied size is that of the view's target; ending the pass puts
    // the saved width back.
    EXPECT_EQ(r.applied_options().width, int32_t(crender::view_target_size)) << "texts land in its pixels";
    EXPECT_FALSE(r.render_view(&page, 0xFF000000u)) << "one pass at a time";
    EXPECT_TRUE(r.render_view(nullptr));
    EXPECT_EQ(r.applied_options().width, width);
    // Only the completed pass is counted, not the refused attempts.
    EXPECT_EQ(r.views_rendered(), 1u);
    // The second word names the target to write in place of the frame; the pending name is the
    // first word alone.
    console::instance()->execute("r_screenshot page _mapright");
    EXPECT_EQ(r.pending_screenshot(), "page");
    r.render(0);
    const std::string file = tree / "screenshots/page.png";
    ASSERT_TRUE(log.has_line("* [render] screenshot: " + file));
    std::vector<uint8_t> pixels(size_t(crender::view_target_size) * crender::view_target_size * 4);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(plat::gpu::read_png(file.c_str(), pixels.data(), uint32_t(pixels.size()), &w, &h));
    EXPECT_EQ(w, crender::view_target_size);
    EXPECT_EQ(h, crender::view_target_size);
    // Looks at the start, the middle and the end of the picture. The clear colour 0xFF204060 has
    // alpha on top, so the PNG's red, green and blue bytes are 0x20, 0x40 and 0x60.
    for (size_t at : {size_t(0), pixels.size() / 2, pixels.size() - 4}) {
        EXPECT_EQ(pixels[at], 0x20);
        EXPECT_EQ(pixels[at + 1], 0x40);
        EXPECT_EQ(pixels[at + 2], 0x60);
    }
    // A name that is no render target writes nothing.
    console::instance()->execute("r_screenshot other no_such_target");
    r.render(0);
    EXPECT_TRUE(log.contains("! [render] screenshot: no_such_target is no render target"));
    EXPECT_FALSE(plat::file_exists(tree / "screenshots/other.png"));
    r.destroy();
    user_folder_set(0, saved.c_str());
}

// With the backend on its thread a frame returns once its commands and its present are queued: the
// present runs there, one frame in flight. A screenshot's frame is drawn, presented and written
// before its render returns, and a screenshot taken between frames waits for the frame in flight.
// The front end over a backend thread (a thread test: it runs under ThreadSanitizer too).
struct front_threaded_mt : front_fixture {};

TEST_F(front_threaded_mt, aThreadedBackendPresentsBehindTheFrameAndAScreenshotsFrameWaits) {
    test_support::temp_folder tree("orvel-shot-mt");
    const std::string saved = user_folder(0);
    user_folder_set(0, tree.path().c_str());
    // Eight processors are enough for the backend to take a thread of its own; the assertion below
    // makes sure of it, because in serial mode the test would show nothing about waiting.
    services.processors = 8;
    ASSERT_TRUE(r.create_and_configure(nullptr));
    ASSERT_FALSE(render_backend().serial());
    const uint64_t before = r.frames_presented();
    for (int i = 0; i < 3; ++i)
        r.render(0);
    // The last frame may still be on the backend's thread when render returns, so its present can
    // be counted only after this wait.
    r.wait_frame_in_flight();
    EXPECT_EQ(r.frames_presented(), before + 3);
    log_recorder log;
    console::instance()->execute("r_screenshot threaded");
    r.render(0);
    EXPECT_EQ(r.frames_presented(), before + 4)
        << "the screenshot's frame was presented before the render returned";
    EXPECT_TRUE(log.has_line("* [render] screenshot: " + (tree / "screenshots/threaded.png")));
    // Leaves a frame in flight on purpose. The screenshot taken directly afterwards has to let it
    // finish, which brings the count from 4 to 5 without a wait in the test.
    r.render(0);
    ASSERT_TRUE(r.write_screenshot("between"));
    EXPECT_EQ(r.frames_presented(), before + 5) << "the frame in flight ran before the picture was read";
    for (const char* name : {"threaded", "between"}) {
        const std::string file = tree / (std::string("screenshots/") + name + ".png");
        std::vector<uint8_t> pixels(size_t(W) * H * 4);
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(plat::gpu::read_png(file.c_str(), pixels.data(), uint32_t(pixels.size()), &w, &h))
            << name;
        bool any = false;
        for (uint8_t b : pixels)
            any = any || b != 0;
        EXPECT_TRUE(any) << name;
    }
    r.destroy();
    EXPECT_TRUE(render_backend().serial()) << "the backend's thread ended with the front end";
    user_folder_set(0, saved.c_str());
}

// The frame's start queues the device's part behind what the backend runs: a thread holding the
// device (an upload, a loader) does not hold up the frame's thread.
TEST_F(front_threaded_mt, theFrameStartsWhileAnotherThreadHoldsTheDevice) {
    services.processors = 8;
    ASSERT_TRUE(r.create_and_configure(nullptr));
    ASSERT_FALSE(render_backend().serial());
    r.render(0);
    r.wait_frame_in_flight();
    named_lock& device = render_lock(render_lock_rbackend);
    std::atomic<bool> held{false}, release{false}, began{false};
    // Takes the device lock and keeps it until told to let go, as a long upload would. Nothing
    // else is started until the lock is known to be held.
    std::thread holder([&] {
        device.lock();
        held = true;
        while (!release)
            std::this_thread::yield();
        device.unlock();
    });
    while (!held)
        std::this_thread::yield();
    // The frame's start runs on a thread of its own, so if it did block, the test would reach its
    // deadline of 20 seconds and fail instead of hanging.
    std::thread framer([&] {
        render_device().begin_frame_queued(render_backend());
        began = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!began && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The result is taken before the lock is released, because afterwards even a blocked start
    // would go through. Then the release comes first and the joins after it, or both threads could
    // wait forever.
    const bool returned = began;
    release = true;
    holder.join();
    framer.join();
    EXPECT_TRUE(returned) << "the frame's start waited for the device";
    // The frame begun above has its device part still queued; it is run before the present count
    // is read for the next one.
    r.flush_and_wait();
    const uint64_t before = r.frames_presented();
    r.render(0);
    r.wait_frame_in_flight();
    EXPECT_EQ(r.frames_presented(), before + 1) << "the next frame runs as before";
    r.destroy();
}

} // namespace

// The stage after the merge, on a frame without the screen targets: the render mode back to 0
// first; the game's hooks in their order, the first-person items inside the near depth sliver;
// the late list between a raised and a restored ambient only when something filed it, once after
// the first-person items and once more, under the base field of view, after the HUD's 3D items;
// then the frame's projection back and m_screen the render size's before the UI's parts.
TEST_F(front_layers_fixture, thePostLightingStageRunsItsHooksInOrderAndPutsTheCameraBack) {
    const struct {
        bool visuals_file, hud_files;
        uint32_t ambient_before_hud, ambient_after_hud;
    } cases[] = {{false, false, 0, 0}, {true, false, 2, 0}, {false, true, 0, 2}, {true, true, 2, 2}};
    // Each case says who files a late item. A drawing of the late list writes the ambient twice,
    // raised and restored, so one filer gives 2 on its own side of the HUD hook and both give 2 on
    // each side.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.visuals_file) + " " + std::to_string(c.hud_files));
        stage_notes notes;
        notes.list = &list;
        notes.late = &r.late_list();
        notes.visuals_file = c.visuals_file;
        notes.hud_files = c.hud_files;
        render_set_post_lighting_hooks(&notes);
        render_set_hud_3d_items(&notes);
        render_set_ui_3d_parts(&notes);
        list.submit();
        const uint32_t late_before = r.late_draws(), base_fov_before = r.base_fov_late_draws();
        const uint32_t from = list.position();
        r.render_post_lighting();
        const uint32_t to = list.position();
        // The notes object ends with this pass of the loop, so the three hooks are removed right
        // after the stage, before an assertion can leave the test with them installed.
        render_set_post_lighting_hooks(nullptr);
        render_set_hud_3d_items(nullptr);
        render_set_ui_3d_parts(nullptr);

        std::vector<std::string> order;
        for (const auto& call : notes.calls)
            order.push_back(call.first);
        ASSERT_EQ(order, (std::vector<std::string>{"before clouds", "after clouds", "visuals", "first person",
                                                   "hud", "ui"}));
        // The position at which a hook ran. The order was asserted above, so each name asked for
        // is present and the 0 at the end is not reached.
        const auto at = [&](const char* what) {
            for (const auto& call : notes.calls)
                if (call.first == what) return call.second;
            return 0u;
        };
        const std::vector<recorded_command> cmds = commands_between(list, from, to);
        ASSERT_FALSE(cmds.empty());
        EXPECT_EQ(cmds[0].op, uint32_t(rcmd_set_phase));
        EXPECT_EQ(cmds[0].words[0], 0u) << "full shading from the stage's first command";
        EXPECT_EQ(r.front_flags() & (front_flag_colour | front_flag_shadows), front_flag_colour);
        // The last viewport before each hook: the near sliver for the first-person items only.
        const auto depth_max_at = [&](uint32_t pos) {
            float d = -1.0f;
            for (const recorded_command& k : cmds)
                if (k.at < pos && k.op == rcmd_set_viewport) d = rcmd_bits_float(k.words[5]);
            return d;
        };
        EXPECT_EQ(depth_max_at(at("visuals")), -1.0f) << "the stage moves no viewport before the visuals";
        EXPECT_FLOAT_EQ(depth_max_at(at("first person")), first_person_depth_max);
        EXPECT_FLOAT_EQ(depth_max_at(at("hud")), 1.0f);
        uint32_t ambient_before = 0, ambient_after = 0;
        const recorded_command* base_fov = nullptr;
        const recorded_command* screen = nullptr;
        for (const recorded_command& k : cmds) {
            if (k.op == rcmd_set_constant_vector && k.words[0] == ambient_constant_number)
                ++(k.at < at("hud") ? ambient_before : ambient_after);
            // Takes the first projection after the HUD hook, the one for the base field of view,
            // and not a later one that puts the frame's camera back. The screen matrix is taken
            // the other way: the last one written before the UI's hook is what its parts will use.
            if (k.at > at("hud") && k.at < at("ui") && k.op == rcmd_set_projection && !base_fov)
                base_fov = &k;
            if (k.at > at("hud") && k.at < at("ui") && k.op == rcmd_set_constant_matrix && k.words[0] == 13)
                screen = &k;
        }
        EXPECT_EQ(ambient_before, c.ambient_before_hud);
        EXPECT_EQ(ambient_after, c.ambient_after_hud);
        EXPECT_EQ(r.late_draws() - late_before, (c.visuals_file ? 1u : 0u) + (c.hud_files ? 1u : 0u));
        EXPECT_EQ(r.base_fov_late_draws() - base_fov_before, c.hud_files ? 1u : 0u);
        EXPECT_TRUE(r.late_list().empty());
        // The base field of view's projection ("r_base_fov" unset here: 50.625 degrees, far 100).
        ASSERT_NE(base_fov, nullptr);
        // The vertical scale is one over the tangent of half the angle: 25.3125 degrees give about
        // 2.114. The depth scale is far / (far - near) = 100 / 99.9, about 1.001.
        matrix p;
        std::memcpy(&p, base_fov->words, sizeof p);
        EXPECT_NEAR(p.m[1][1], 1.0f / std::tan(50.625f * 3.14159265f / 360.0f), 1e-4f);
        EXPECT_NEAR(p.m[2][2], 100.0f / (100.0f - 0.1f), 1e-5f);
        // The first projection recorded in the stage is the frame camera's. The one noted inside
        // the UI hook must equal it byte for byte, even after the base field of view was used in
        // between.
        matrix frame_projection;
        for (const recorded_command& k : cmds)
            if (k.op == rcmd_set_projection) {
                std::memcpy(&frame_projection, k.words, sizeof frame_projection);
                break;
            }
        EXPECT_EQ(std::memcmp(&notes.ui_projection, &frame_projection, sizeof(matrix)), 0)
            << "the UI draws in the frame camera's projection";
        ASSERT_NE(screen, nullptr);
        matrix s;
        std::memcpy(&s, screen->words + 1, sizeof s);
        EXPECT_FLOAT_EQ(s.m[0][0], 2.0f) << "m_screen over the render size (1 x 1 before any frame)";
        EXPECT_FLOAT_EQ(s.m[1][1], -2.0f);
    }
    // Sends off the last pass's words, so none of them stay in the list when the fixture goes.
    list.submit();
}
