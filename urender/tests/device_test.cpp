// The render device on the GPU layer (EGL surfaceless): start and its failures, the first picture
// through command words in both backend modes, pipeline filtering, resources and camera constants.
#include <gtest/gtest.h>

#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/png_file.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "urender/device/device_geometry.h"
#include "urender/device/device_soft_buffers.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/crender.h"
#include "urender/front/start_picture.h"
#include "urender/lighting/light_server.h"
#include "urender/settings/render_commands.h"
#include "urender/settings/render_services.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/shaders/cbuffer_manager.h"
#include "urender/shaders/effect.h"
#include "urender/shaders/shader_instance.h"
#include "urender/textures/texture.h"
#include "urender/textures/textures.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace gpu = plat::gpu;
using test_support::log_recorder;

namespace {

// Size of the base targets wherever device_scope starts the device. A row of RGBA texels is 64 x 4
// = 256 bytes, and since the two sides differ, swapping width and height would show in the size
// checks.
constexpr uint32_t W = 64, H = 48;
// Read by the device through engine_state(). A test that changes it must put it back, because the
// device and these globals are shared by the whole test program.
uint32_t g_state = render_engine_startup;
// The device gets the addresses of this flag and of the countdown below through the services and
// writes to them directly, so a test can read both after each frame without asking the device.
uint8_t g_rendering = 0;
uint32_t g_frames_after_load = 0;

// The engine as the device sees it: its state, the window's rendering flag and the countdown.
struct device_services : render_services {
    const char* command_line() override { return nullptr; }
    uint32_t processor_word() override { return 0; }
    uint32_t engine_state() override { return g_state; }
    taskpool* tasks() override { return nullptr; }
    uint8_t* rendering_flag() override { return &g_rendering; }
    uint32_t* frames_after_load() override { return &g_frames_after_load; }
};

// Starts the shared device for one test and takes it down again. The constructor does not fail
// when the device does: it stores the outcome in ok, which a test has to check before it touches
// targets or the context.
struct device_scope {
    dx11_backend& d = render_device();
    device_services services;
    explicit device_scope(int32_t api = 2) {
        render_set_services(&services);
        g_render_options.width = W;
        g_render_options.height = H;
        g_render_options.api = api;
        // The device takes its size and API level from the front end's applied copy of the
        // options, so the copy has to be made before init().
        render_front_end()->apply_options();
        d.set_window(nullptr);
        ok = d.init() != 0;
        g_backend = &d;
    }
    ~device_scope() {
        // Runs first, while the services and the applied options still stand. It has to accept a
        // device that never started (the failing-start tests) and one already destroyed by the
        // test itself (destroyReleasesTheBuffersTheStartMade).
        d.destroy();
        g_backend = nullptr;
        render_set_services(nullptr);
        g_state = render_engine_startup;
        g_rendering = 0;
        g_frames_after_load = 0;
        // Options are global too: without the defaults being put back and applied, the size and
        // API level of this test would leak into the next.
        g_render_options = render_options{};
        render_front_end()->apply_options();
    }
    gpu::context* ctx() { return d.gpu_context(); }
    bool ok = false;
};

// Level 0 of a texture as RGBA rows, top row first.
std::vector<uint8_t> read_back(dx11_backend& d, gpu::texture* t) {
    // Taken here so that callers outside the lock can use the helper. Callers that already hold it
    // can as well, because the lock is recursive.
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    gpu::texture_desc s = t->desc;
    // The staging copy has a single level and slice, matching the one subresource copied below,
    // and no bind flags, since a staging texture cannot be bound to the pipeline.
    s.levels = s.slices = 1;
    s.use = gpu::usage::staging;
    s.bind = 0;
    gpu::texture* copy = d.gpu_device()->create_texture(s, nullptr);
    d.gpu_context()->copy_subresource_region(copy, 0, 0, 0, 0, t, 0, nullptr);
    gpu::mapped m;
    d.gpu_context()->map(copy, 0, gpu::map_type::read, &m);
    // Copies the rows out as one tightly packed block of 4-byte texels before the staging texture
    // goes. A texture with another texel size would need another length here.
    std::vector<uint8_t> out(m.data, m.data + size_t(s.width) * s.height * 4);
    copy->release();
    return out;
}

gpu::texture* base_texture(dx11_backend& d) {
    // No reference is added, so callers never release the result. A resolution change replaces the
    // base targets, so ask again after one instead of keeping the pointer.
    return d.base_color_target()->target_view->tex();
}

float edge(float ax, float ay, float bx, float by, float px, float py) {
    // Twice the signed area of the triangle a, b, p: the sign tells the side of the line a-b on
    // which p lies, and dividing by the edge's length gives the distance. With a = (0, 0), b = (4,
    // 0), p = (1, 2) it is 4 x 2 - 0 x 1 = 8, and 8 / 4 = 2 pixels.
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// 0: outside, 1: inside, 2: within a pixel of an edge (either is right).
int coverage(const float* xy, float px, float py) {
    float sx[3], sy[3];
    for (int i = 0; i < 3; ++i) {
        // Clip space to pixels: x of -1, 0, 1 becomes 0, 32, 64, and y of 1, 0, -1 becomes 0, 24,
        // 48.
        sx[i] = (xy[i * 2] * 0.5f + 0.5f) * W;
        sy[i] = (0.5f - xy[i * 2 + 1] * 0.5f) * H; // clip y up, rows down
    }
    float e[3];
    bool near = false;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        e[i] = edge(sx[i], sy[i], sx[j], sy[j], px, py);
        const float len = std::hypot(sx[j] - sx[i], sy[j] - sy[i]);
        // The distance is measured to the endless line through the edge, so a pixel well outside
        // the triangle but near an edge's extension also counts as undecided. That drops a few
        // more pixels from the comparison but never gives a wrong verdict.
        near |= std::fabs(e[i]) / len < 1.0f;
    }
    // Both signs are accepted, because the winding of the corners is not fixed and the flip of y
    // reverses it.
    const bool inside = (e[0] >= 0 && e[1] >= 0 && e[2] >= 0) || (e[0] <= 0 && e[1] <= 0 && e[2] <= 0);
    if (near) return 2;
    return inside ? 1 : 0;
}

// The render subsystems over the device, as a journal of what the device asks of them.
struct start_journal : device_start_services {
    // Each override appends its own name, so comparing the whole vector checks the order, the
    // number of calls and that nothing else was asked.
    std::vector<std::string> calls;
    void constants() override { calls.push_back("constants"); }
    void shader_manager() override { calls.push_back("shader_manager"); }
    void substitutions() override { calls.push_back("substitutions"); }
    void main_effects() override { calls.push_back("main_effects"); }
    void release_effects() override { calls.push_back("release_effects"); }
    void video() override { calls.push_back("video"); }
    void frame_constants() override { calls.push_back("frame_constants"); }
};

// The subsystems join the start in a fixed order (effects released before they are made again),
// take their constants at every frame begin and release their effects when the device ends.
TEST(render_device, theSubsystemsOverTheDeviceStartInOrderAndEndWithIt) {
    using calls = std::vector<std::string>;
    // Declared outside the scope below because the device still calls it while that scope ends.
    start_journal journal;
    render_device().set_start_services(&journal);
    {
        device_scope s;
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(journal.calls, (calls{"constants", "shader_manager", "substitutions", "release_effects",
                                        "main_effects", "video"}));
        // Emptied after each step, so the next comparison sees the calls of that step alone.
        journal.calls.clear();
        s.d.begin_frame();
        s.d.end_frame();
        EXPECT_EQ(journal.calls, calls{"frame_constants"});
        journal.calls.clear();
    }
    // The scope has ended by now, so this entry comes from destroy().
    EXPECT_EQ(journal.calls, calls{"release_effects"});
    // The device outlives the journal and must not keep a pointer to it.
    render_device().set_start_services(nullptr);
}

TEST(render_device, startsOnTheGlLayerWithTheSystemsMessages) {
    // Checked before the scope starts the device. The zeros also depend on earlier tests having
    // destroyed the shared device.
    EXPECT_EQ(render_device().is_initialised(), 0u);
    EXPECT_EQ(render_device().gpu_identity(), 0u);
    // Made before the scope so that it catches the lines init() writes.
    log_recorder log;
    device_scope s;
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(log.has_line("DX11 backend API initialization.."));
    EXPECT_TRUE(log.contains("* [render] GPU [vendor:0]-[device:0]: "));
    EXPECT_TRUE(log.has_line("DX11: selected D3D_FEATURE_LEVEL_11_0"));
    EXPECT_TRUE(log.has_line("DX11 is ok!"));
    EXPECT_EQ(s.d.is_initialised(), 1u);
    EXPECT_EQ(s.d.gpu_identity(), 0u);
    EXPECT_EQ(base_texture(s.d)->desc.width, W); // no display: the requested size
    EXPECT_EQ(s.d.base_depth_target()->target_view->tex()->desc.height, H);
    EXPECT_EQ(s.d.queries->initial_count(), query_object::pool_size);
}

TEST(render_device, theFrontEndsResetAppliesTheSettingsOnlyOnceTheDeviceStarted) {
    crender& r = *render_front_end();
    g_render_options.width = 40;
    // The option already says 40 here, but with no device started the front end must leave its
    // applied copy alone.
    r.reset(); // never started: nothing applied
    EXPECT_NE(r.applied_options().width, 40);
    g_render_options.width = W;
    g_render_options.height = H;
    // This test starts the device through the front end instead of device_scope, so it also has to
    // destroy it and restore the options by hand at the end.
    ASSERT_TRUE(r.create_and_configure(nullptr));
    EXPECT_EQ(base_texture(render_device())->desc.width, W);
    g_render_options.width = 40;
    g_render_options.height = 24;
    // Takes over the changed options and rebuilds the colour and depth targets together; the
    // checks read one dimension from each of them.
    r.reset();
    EXPECT_EQ(r.applied_options().width, 40);
    EXPECT_EQ(base_texture(render_device())->desc.width, 40u);
    EXPECT_EQ(render_device().base_depth_target()->target_view->tex()->desc.height, 24u);
    r.destroy();
    g_render_options = render_options{};
    r.apply_options();
}

// Adds one to an outside counter when it is really deleted, which tells a deferred release from an
// immediate one. The counter must outlive the object, including one still waiting in the front
// end's pool.
struct counted_resource : render_resource {
    explicit counted_resource(int* n) : deleted(n) {}
    ~counted_resource() override { ++*deleted; }
    int* deleted;
};

TEST(render_device, claimedResourcesWaitForTheFrameStartOnlyWhileTheFrontEndsDeviceLives) {
    crender& r = *render_front_end();
    // From here on the front end decides when a resource whose last reference goes is deleted. The
    // count goes 1 (no device: at once), 1 (device alive: queued), 2 (queue emptied by destroy)
    // and 3 (no device again: at once).
    render_resource_set_destroyer(render_front_end_destroyer());
    int deleted = 0;
    { ref_ptr<counted_resource> before(new counted_resource(&deleted)); }
    EXPECT_EQ(deleted, 1); // no device yet: nothing can name it
    g_render_options.width = W;
    g_render_options.height = H;
    ASSERT_TRUE(r.create_and_configure(nullptr));
    // The start may leave resources of its own in the queue, so the test compares against this
    // count and not against zero.
    const size_t pending = r.frame_pool().deferred_count();
    { ref_ptr<counted_resource> during(new counted_resource(&deleted)); }
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(r.frame_pool().deferred_count(), pending + 1);
    r.destroy(); // the release destroys what waits
    EXPECT_EQ(deleted, 2);
    { ref_ptr<counted_resource> after(new counted_resource(&deleted)); }
    EXPECT_EQ(deleted, 3);
    // Takes the front end's destroyer out again, as it is a process-wide setting that later tests
    // would inherit.
    render_resource_set_destroyer(nullptr);
    g_render_options = render_options{};
    r.apply_options();
}

TEST(render_device, changeResolutionRebuildsTheBaseTargetsAtTheNewSize) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    g_render_options.width = 40;
    g_render_options.height = 24;
    // Reads the new size from the options set just above, without an apply_options() call by the
    // test.
    s.d.change_resolution(1);
    EXPECT_EQ(base_texture(s.d)->desc.width, 40u);
    EXPECT_EQ(s.d.base_depth_target()->target_view->tex()->desc.height, 24u);
    // Without a display nothing is occluded: the frame counts as presented and stays for read-back.
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    s.d.begin_frame();
    EXPECT_EQ(s.d.end_frame(), 1u);
}

TEST(render_device, destroyReleasesTheBuffersTheStartMade) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    // One object from each side: the dynamic vertex buffer, reached through its wrapper, and the
    // quad index buffer, held by the device directly.
    gpu::object* made[] = {s.d.dynamic_vb->buffer, s.d.quad_index_buffer};
    for (gpu::object* o : made) {
        ASSERT_TRUE(o);
        // The extra reference keeps the objects alive past destroy(). The count returned by the
        // last release then shows whether the device gave back all of its own: 0 means nobody else
        // held on, anything higher is a leak.
        o->add_ref();
    }
    s.d.destroy();
    for (gpu::object* o : made)
        EXPECT_EQ(o->release(), 0u); // the test's reference was the last
}

// At namespace scope because the compactor is a local class, and a local class cannot use the test
// function's automatic variables.
int g_compactions = 0;

TEST(render_device, framesSetTheRenderingFlagAndCountDownToOneMemoryTrim) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    // Counts one of the two sweeps, so that one memory trim adds one and not two.
    struct counting final : memory_compactor {
        void sweep_string_pool() override { ++g_compactions; }
        void sweep_block_pool() override {}
    } counter;
    // The counter lives on this stack frame, so the former compactor has to be put back before the
    // test returns.
    memory_compactor* const saved = memory_set_compactor(&counter);
    g_compactions = 0;
    // Traced through the table: the first frame takes 2 to 1 without a trim, the second reaches 0
    // and trims once, and the third finds 0 and must neither trim again nor wrap below zero.
    g_frames_after_load = 2;
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    // countdown after each frame, trims so far
    const uint32_t expected[3][2] = {{1, 0}, {0, 1}, {0, 1}};
    for (const auto& e : expected) {
        s.d.begin_frame();
        EXPECT_EQ(g_rendering, 1);
        s.d.end_frame();
        EXPECT_EQ(g_rendering, 0);
        EXPECT_EQ(g_frames_after_load, e[0]);
        EXPECT_EQ(g_compactions, int(e[1]));
    }
    memory_set_compactor(saved);
}

TEST(render_device, aMissingLibraryOrContextFailsTheStart) {
    {
        log_recorder log;
        // The layer reports this library as missing while load_libraries() runs. The name is
        // cleared again at once, so the failed start below comes from the result the device
        // remembered and not from a new attempt.
        gpu::set_missing_library("libOpenGL.so.0");
        render_device().load_libraries();
        gpu::set_missing_library(nullptr);
        EXPECT_TRUE(log.has_line("DX11 isn't supported on this system - cannot load dll [libOpenGL.so.0]!"));
        device_scope s;
        EXPECT_FALSE(s.ok);
        EXPECT_TRUE(
            log.has_line("!DX11/DX10.1/DX10 isn't supported on this system - cannot load required dlls!"));
        EXPECT_EQ(s.d.is_initialised(), 0u);
        // Loads again with nothing missing, otherwise the remembered failure would break each
        // later start.
        render_device().load_libraries();
    }
    log_recorder log;
    // Asks for a context version the driver does not offer. This time the libraries are there and
    // the start fails one step later, at device creation, with another message.
    gpu::set_context_version(9, 9);
    {
        device_scope s;
        EXPECT_FALSE(s.ok);
    }
    // Drops the requested version again, so the tests that follow can create a context.
    gpu::set_context_version(0, 0);
    EXPECT_TRUE(
        log.contains("!DX11 isn't supported on this system - cannot create device, error: no GL 9.9 core"));
}

TEST(render_device, aLevel10CapLowersTheApiOption) {
    const gpu::feature_level cap = gpu::feature_level::level_10_1;
    // The layer is given the address of a local, so the cap must be cleared before the test
    // returns; the loop at the end does that.
    gpu::set_level_cap(&cap);
    log_recorder log;
    {
        // Asks for option value 2 under the cap. The start still succeeds, and the applied option
        // reads 1 afterwards.
        device_scope s(2);
        ASSERT_TRUE(s.ok);
        EXPECT_TRUE(log.has_line("DX11: selected D3D_FEATURE_LEVEL_10_1"));
        EXPECT_TRUE(log.has_line("!DX11: device level forced from DX11 to DX10.1, DX11 isn't supported"));
        EXPECT_EQ(render_front_end()->applied_options().api, 1);
        // Level 1 has no read-only depth view: the switch keeps the writable one.
        gpu::view* writable = s.d.base_depth_target()->target_view;
        s.d.use_read_only_depth();
        EXPECT_EQ(s.d.base_depth_target()->target_view, writable);
    }
    // r_api's cap follows the layer: 1 under the cap, 2 on Mesa.
    for (int32_t want : {1, 2}) {
        // Setting the detector again drops the answer found before. Without it the second pass
        // would still see the capped level.
        render_set_api_detector(render_api_detector()); // asks again
        // Unlocked on each pass, so that execute() may change the value. Both passes ask for 2:
        // the first is held to 1 by the cap, the second gets 2.
        render_api_command()->locked = 0;
        render_api_command()->execute("2");
        EXPECT_EQ(r_api_value, want);
        // Cleared at the end of the first pass, which is what makes the second one run without a
        // cap. Clearing it once more after the second changes nothing.
        gpu::set_level_cap(nullptr);
    }
    render_set_api_detector(render_api_detector());
}

// The parameter goes straight to start_mode(): true runs submitted buffers on the calling thread,
// false hands them to the backend thread.
class first_picture_mt : public ::testing::TestWithParam<bool> {};

TEST_P(first_picture_mt, clearAndTriangleThroughCommandWordsMatchTheReference) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    start_picture picture;
    ASSERT_TRUE(picture.create(s.d));
    rbackend& backend = render_backend();
    backend.start_mode(GetParam());
    {
        // Held for begin_frame() only. In threaded mode the backend thread needs this lock to run
        // the buffer, so keeping it across flush_and_wait() would leave both threads waiting for
        // each other.
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        s.d.begin_frame();
    }
    // At frame 79 the triangle is turned 1.58 radians, a corner pointing up: its mirror image
    // points down.
    constexpr uint32_t frame = 79;
    picture.record(render_commands(), frame, false, W, H);
    render_commands().submit();
    // The picture can be read back only after the recorded words have run; the wait guarantees
    // this in threaded mode and costs nothing in serial mode.
    backend.flush_and_wait();
    backend.stop();
    test_support::temp_folder dir("orvel-picture");
    const std::string png = dir / "frame.png";
    {
        const std::vector<uint8_t> frame_px = read_back(s.d, base_texture(s.d));
        // The picture goes through a PNG file and back before it is compared, so the writer and
        // the reader are checked together with the drawing, including their row order.
        ASSERT_TRUE(gpu::write_png(png.c_str(), frame_px.data(), W, H, W * 4));
    }
    std::vector<uint8_t> px(size_t(W) * H * 4);
    uint32_t pw = 0, ph = 0;
    ASSERT_TRUE(gpu::read_png(png.c_str(), px.data(), uint32_t(px.size()), &pw, &ph));
    ASSERT_EQ(pw, W);
    ASSERT_EQ(ph, H);
    // The reference: coverage of the triangle with rows counted from the top (clip y up).
    float clear[4], xy[6];
    // Clear colour and corners come from the functions of start_picture for the same frame number,
    // so the reference follows the picture if its animation changes. The rasterising is done
    // independently by coverage().
    start_picture::clear_colour(frame, false, clear);
    start_picture::corners(frame, W, H, xy);
    uint32_t inside = 0, unlike_mirror = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            // Sampled at pixel centres, hence the half: pixel (0, 0) is tested at (0.5, 0.5).
            const int c = coverage(xy, float(x) + 0.5f, float(y) + 0.5f);
            // The same column in the mirrored row: row 0 is compared with row 47, row 10 with row
            // 37.
            const int mirrored = coverage(xy, float(x) + 0.5f, float(H - 1 - y) + 0.5f);
            const uint8_t* p = &px[(size_t(y) * W + x) * 4];
            // Red and blue are enough to tell the background from the triangle. One step of
            // tolerance covers different rounding in the conversion to 8 bits.
            const bool is_clear = std::abs(int(p[0]) - int(std::lround(clear[0] * 255))) <= 1 &&
                                  std::abs(int(p[2]) - int(std::lround(clear[2] * 255))) <= 1;
            if (c == 2) continue; // edge pixels may go either way
            EXPECT_EQ(is_clear, c == 0) << x << "," << y;
            // The value 2 has been skipped above, so c is 0 or 1 here and the sum counts the
            // pixels inside.
            inside += c;
            // Counts pixels where both verdicts are certain and differ. These are the ones that
            // would fail if the picture were upside down.
            unlike_mirror += mirrored != 2 && mirrored != c;
        }
    // Guards against an empty comparison: with a triangle of no size, each pixel would be expected
    // clear and the loop would pass. A fifth of 64 x 48 = 3072 pixels is about 614, well over the
    // limit.
    EXPECT_GT(inside, 150u);       // the triangle covers about a fifth of the picture
    EXPECT_GT(unlike_mirror, 40u); // an upside-down picture would fail that many pixels
    // The picture holds device objects, so it lets them go while the device of the scope still
    // exists.
    picture.release();
}

INSTANTIATE_TEST_SUITE_P(backend_modes, first_picture_mt, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "serial" : "threaded"; });

const char* const red_ps = "#version 450\nlayout(location = 0) out vec4 target;\n"
                           "void main() { target = vec4(1.0, 0.0, 0.0, 1.0); }\n";

// A pass that paints what passes a "less" depth test, from float3 positions on layout 8 (the screen
// triangle's); red unless another pixel shader is given.
struct depth_pass {
    // This and the instance each carry one reference taken in create(). Both stay null when
    // create() fails, and the destructor copes with that.
    effect* fx = nullptr;
    shader_instance* instance = nullptr;
    bool create(dx11_backend& d, gpu::shader_source ps_source = {red_ps, nullptr, 0},
                const gpu::depth_stencil_desc& depth = {}) {
        gpu::device* dev = d.gpu_device();
        const char* vs_text = "#version 450\nlayout(location = 0) in vec3 position;\n"
                              "out gl_PerVertex { vec4 gl_Position; };\n"
                              "void main() { gl_Position = vec4(position, 1.0); }\n";
        const gpu::shader_binding table[] = {{gpu::binding_kind::input, "POSITION", 0, 0, 0}};
        gpu::shader* vs = dev->create_shader(gpu::stage::vertex, {vs_text, table, 1});
        gpu::shader* ps = dev->create_shader(gpu::stage::pixel, ps_source);
        gpu::rasterizer_desc rd;
        // Without culling the winding of the triangle does not matter, so a missing picture can
        // only come from the depth test or the pass itself.
        rd.cull_mode = gpu::cull::none;
        gpu::rasterizer_state* rs = dev->create_rasterizer_state(rd);
        gpu::depth_stencil_state* ds = dev->create_depth_stencil_state(depth);
        const gpu::input_element e[] = {{"POSITION", 0, gpu::format::r32g32b32_float, 0, 0, false, 0}};
        // An input layout is checked against a vertex shader, so none is made when the shader
        // failed; the null then makes ok false.
        gpu::input_layout* il = vs ? dev->create_input_layout(e, 1, vs) : nullptr;
        const bool ok = vs && ps && rs && ds && il;
        if (ok) {
            pass_state_block block;
            block.shaders[pass_vertex] = vs;
            block.shaders[pass_pixel] = ps;
            block.raster = rs;
            block.depth = ds;
            fx = new effect;
            fx->add_ref();
            instance = new shader_instance;
            instance->add_ref();
            instance->fx = fx;
            shader_technique st;
            // The effect owns the pass and the instance only points at the technique by index, so
            // set_effect() with a null name later finds it as technique 0.
            st.technique = fx->add_technique("depth", block);
            instance->techniques.push_back(st);
            // Registers the layout under number 8 with a stride of 12 bytes, which is the three
            // floats of a position.
            d.set_input_layout(8, il, 12);
        }
        // Gives back the creation references on success and on failure alike. After a success the
        // effect and the device's layout table keep the objects alive; after a failure this frees
        // whatever was made, skipping the nulls.
        for (gpu::object* o :
             {static_cast<gpu::object*>(vs), static_cast<gpu::object*>(ps), static_cast<gpu::object*>(rs),
              static_cast<gpu::object*>(ds), static_cast<gpu::object*>(il)})
            if (o) o->release();
        return ok;
    }
    ~depth_pass() {
        // The instance names the effect, so it goes first.
        if (instance) instance->release();
        if (fx) fx->release();
    }
};

// A frame of words: both base targets, black, depth 0.6, the pass and a depth triangle at z.
void record_depth_frame(render_cmd_list& list, shader_instance* pass, float z) {
    // One opcode and four handles of two words each: 1 + 4 x 2 = 9. The handles start at words 1,
    // 3, 5 and 7, the last being the depth target; zero leaves a place empty.
    uint32_t* t = list.reserve_words(9);
    t[0] = rcmd_word(rcmd_set_targets);
    rcmd_put_handle(t + 1, textures::instance().named("$base_rtv"));
    rcmd_put_handle(t + 3, uint64_t(0));
    rcmd_put_handle(t + 5, uint64_t(0));
    rcmd_put_handle(t + 7, textures::instance().named("$base_dsv"));
    // One opcode and four floats. The colour is copied as bits because the command list holds
    // plain 32-bit words.
    uint32_t* c = list.reserve_words(5);
    c[0] = rcmd_word(rcmd_clear_color);
    const float black[4] = {0, 0, 0, 1};
    std::memcpy(c + 1, black, 16);
    uint32_t* d = list.reserve_words(3);
    d[0] = rcmd_word(rcmd_clear_depth);
    // The cleared depth is what the callers choose z against: with the "less" test, 0.5 passes and
    // 0.7 is rejected.
    d[1] = rcmd_float_bits(0.6f);
    d[2] = 0;
    // A null name selects technique 0, the one technique depth_pass adds.
    list.set_effect(pass, nullptr);
    uint32_t* w = list.reserve_words(2);
    // The command carries a depth and no vertices; the backend supplies the triangle itself. It
    // has to come after the effect, whose pass it draws with.
    w[0] = rcmd_word(rcmd_draw_depth_triangle);
    w[1] = rcmd_float_bits(z);
}

class depth_triangle_mt : public ::testing::TestWithParam<bool> {};

TEST_P(depth_triangle_mt, coversTheTargetAtItsDepthAndLeavesTheRecordersDataAlone) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    depth_pass pass;
    ASSERT_TRUE(pass.create(s.d));
    rbackend& backend = render_backend();
    backend.start_mode(GetParam());
    render_cmd_list& list = render_commands();
    // z, red expected (behind the cleared 0.6 or in front of it)
    const std::pair<float, bool> frames[] = {{0.7f, false}, {0.5f, true}};
    for (const auto& [z, red] : frames) {
        {
            // The lock is let go before the submit, since the backend thread has to take it to run
            // the words.
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            s.d.begin_frame();
        }
        record_depth_frame(list, pass.instance, z);
        list.submit();
        // While the backend draws, the recorder goes on with its own dynamic data: the triangle's
        // vertices took none of it.
        uint32_t first = 99;
        // Reserved right after the submit, without waiting. Offset 0 is expected in both frames:
        // had the depth triangle taken its 3 x 12 bytes from the recorder's range, the reservation
        // would start further on.
        auto* v = static_cast<float*>(list.reserve_data(3, 12, &first));
        ASSERT_TRUE(v);
        std::memset(v, 0, 36);
        list.commit_data(3, 12);
        EXPECT_EQ(first, 0u);
        // The range is still open, so its end is the exact 36 bytes; rounding to 16 happens when a
        // range is closed.
        EXPECT_EQ(list.range_end(), 36u);
        backend.flush_and_wait();
        const std::vector<uint8_t> px = read_back(s.d, base_texture(s.d));
        // The first pixel, the end of the first row, the last pixel and the middle (24 x 64 + 32 =
        // 1568). The corners show that the triangle covers the whole target and not just its
        // centre.
        for (size_t i : {size_t(0), size_t(W - 1), size_t(W) * H - 1, size_t(W) * (H / 2) + W / 2})
            EXPECT_EQ(px[i * 4], red ? 255 : 0) << "z " << z << " pixel " << i;
    }
    // The vertices committed in the last frame are still staged. This sends them out, so the
    // shared command list starts clean for the next test and the backend has nothing left when it
    // stops.
    list.submit();
    backend.flush_and_wait();
    backend.stop();
}

INSTANTIATE_TEST_SUITE_P(backend_modes, depth_triangle_mt, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "serial" : "threaded"; });

// "r_wireframe" draws the passes that write depth as edges only: the screen triangle's edges lie
// on the border, so its middle stays black; a pass that only tests depth stays filled.
TEST(render_device_pipeline, wireframeDrawsTheDepthWritingPassesAsEdges) {
    struct row {
        int32_t wireframe;
        bool writes_depth, red;
    };
    // Black is expected in one row only, where the switch is on and the pass writes depth. The
    // other three show that neither condition is enough alone.
    const row rows[] = {{0, true, true}, {1, true, false}, {1, false, true}, {0, false, true}};
    device_scope s;
    ASSERT_TRUE(s.ok);
    rbackend& backend = render_backend();
    backend.start_mode(true);
    render_cmd_list& list = render_commands();
    for (const row& r : rows) {
        gpu::depth_stencil_desc depth;
        depth.depth_write = r.writes_depth;
        // Made anew for each row because the depth state is part of the pass. It dies at the end
        // of the pass through the loop, after flush_and_wait(), when no recorded word names it any
        // more.
        depth_pass pass;
        ASSERT_TRUE(pass.create(s.d, {red_ps, nullptr, 0}, depth));
        r_wireframe = r.wireframe;
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            s.d.begin_frame();
        }
        record_depth_frame(list, pass.instance, 0.5f);
        list.submit();
        backend.flush_and_wait();
        const std::vector<uint8_t> px = read_back(s.d, base_texture(s.d));
        EXPECT_EQ(px[(size_t(W) * (H / 2) + W / 2) * 4], r.red ? 255 : 0)
            << "wireframe " << r.wireframe << " writes depth " << r.writes_depth;
    }
    // A global setting: left on, it would turn the filled triangles of later tests into edges.
    r_wireframe = 0;
    list.submit();
    backend.flush_and_wait();
    backend.stop();
}

// A pass with the picture's shaders, for the pipeline tests.
struct pass_fixture {
    // Member order matters: the device must be up before the picture is created on it. The
    // destructor body releases the picture before the scope's own destructor takes the device
    // down.
    device_scope s;
    start_picture picture;
    pass_fixture() { picture.create(s.d); }
    ~pass_fixture() { picture.release(); }
};

TEST(render_device_pipeline, repeatedEffectIsFilteredAndMissingTechniquesSkipDraws) {
    pass_fixture f;
    ASSERT_TRUE(f.s.ok);
    // Held for the whole test, because it drives the device directly on this thread and not
    // through the backend.
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    dx11_backend& d = f.s.d;
    render_resource* targets[4] = {d.base_color_target(), nullptr, nullptr, nullptr};
    d.set_targets(targets);
    d.set_effect(f.picture.instance, 0);
    d.set_streams(start_picture::layout_id, d.dynamic_vb->buffer, nullptr);
    // The first draw sends all pending state to the context. Only after it can the counters show
    // what a repetition costs.
    d.draw(rcmd_triangle_list, 0, 1);
    f.s.ctx()->reset_counters();
    d.set_effect(f.picture.instance, 0);
    // Setting the same effect and technique again must not reach the context at all.
    EXPECT_EQ(f.s.ctx()->counters().calls, 0u);
    d.draw(rcmd_triangle_list, 0, 1);
    // With nothing changed since the last draw, the second one issues the draw call and no state
    // call.
    EXPECT_EQ(f.s.ctx()->counters().state, 0u);
    EXPECT_EQ(f.s.ctx()->counters().draws, 1u);
    // A name the effect lacks: no pass, the draw is skipped.
    d.set_effect(f.picture.instance, 0xFFFFFFFF);
    EXPECT_EQ(d.current_pass(), nullptr);
    const uint32_t skipped = d.skipped_draws;
    d.draw(rcmd_triangle_list, 0, 1);
    // Compared with the count taken just before. Together with the unchanged draw counter it shows
    // the draw was dropped and noted, not sent with the previous pass.
    EXPECT_EQ(d.skipped_draws, skipped + 1);
    EXPECT_EQ(f.s.ctx()->counters().draws, 1u);
}

TEST(render_device_pipeline, bindCodesHullTopologyAndLoadingClears) {
    pass_fixture f;
    ASSERT_TRUE(f.s.ok);
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    dx11_backend& d = f.s.d;
    texture tex;
    // The texture lives on the stack. This reference is never given back, so releases by the
    // device cannot bring the count to zero and delete it.
    tex.add_ref();
    gpu::view* srv = d.create_texture(2, texture_size{4, 4, 1, 0}, nullptr);
    tex.set_shader_view(srv);
    // One code binds the view for two stages at different places: slot 0 of stage 0 and slot 1 of
    // stage 1. The slot counts below follow from it, being at least the highest slot plus one.
    d.bind_texture(0x21, &tex);
    EXPECT_EQ(d.slot(0, 0), srv);
    EXPECT_EQ(d.slot(1, 1), srv);
    EXPECT_GE(d.slot_count_of(0), 1u);
    EXPECT_GE(d.slot_count_of(1), 2u);
    srv->release();

    // A pass with a hull shader: topology 4 goes out as a 3-point patch list.
    const char* hs = "#version 450\nlayout(vertices = 3) out;\nvoid main() { gl_TessLevelOuter[0] = 1.0; }\n";
    gpu::shader* hull = d.gpu_device()->create_shader(gpu::stage::hull, {hs, nullptr, 0});
    ASSERT_TRUE(hull) << gpu::last_error();
    effect fx;
    fx.add_ref();
    // Copies the picture's pass and adds a hull shader to it, so the hull stage is the one
    // difference between this pass and the picture's.
    pass_state_block block =
        static_cast<effect_technique*>(f.picture.instance->techniques[0].technique)->passes[0].block;
    block.shaders[pass_hull] = hull;
    shader_instance si;
    si.add_ref();
    si.fx = &fx;
    shader_technique st;
    st.technique = fx.add_technique("tess", block);
    si.techniques.push_back(st);
    d.set_effect(&si, 0);
    d.draw(rcmd_triangle_list, 0, 1);
    // The patch topologies are numbered from one control point upward, so three points are the
    // first value plus 2.
    EXPECT_EQ(d.applied_topology(), uint32_t(gpu::topology_patches_1 + 2));
    hull->release();
    // The effect and its instance are local, so the device has to forget them before the test
    // ends.
    d.set_effect(nullptr, 0);

    // While a map loads a colour clear reaches the back buffer only.
    gpu::view *other_srv = nullptr, *other_rtv = nullptr;
    ASSERT_TRUE(d.create_render_target(2, target_size{W, H, 1}, &other_srv, &other_rtv));
    texture other;
    other.add_ref();
    other.set_target_view(other_rtv);
    render_resource* targets[4] = {&other, nullptr, nullptr, nullptr};
    d.set_targets(targets);
    // Any state other than startup is not implied here: this value is the one the device treats as
    // loading, and it is put back right after the clear so later calls behave normally.
    g_state = 1;
    const float red[4] = {1, 0, 0, 1};
    d.clear_color(red);
    g_state = render_engine_startup;
    // The bound target was the other texture, yet the red landed in the base colour target, and
    // the check below shows that the bound one stayed untouched.
    EXPECT_EQ(read_back(d, base_texture(d))[0], 255);
    EXPECT_EQ(read_back(d, other_rtv->tex())[0], 0);
    d.set_targets(targets);
    // The local texture gives up its view before the two references from create_render_target()
    // are released.
    other.set_target_view(nullptr);
    other_srv->release();
    other_rtv->release();
    d.set_targets4(targets);
}

TEST(render_device_resources, partialUploadsReadbackTargetsAndChannelOrder) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    dx11_backend& d = s.d;
    // B, G, R, A in, R, G, B, A out.
    uint8_t bgra[4 * 4 * 4];
    for (int i = 0; i < 16; ++i) {
        // Each texel has the same blue, green and red of 10, 20, 30 and its own number as alpha.
        // After the swap byte 0 is the 30, and byte 63, the alpha of texel 15, is 15.
        bgra[i * 4 + 0] = 10;
        bgra[i * 4 + 1] = 20;
        bgra[i * 4 + 2] = 30;
        bgra[i * 4 + 3] = uint8_t(i);
    }
    gpu::view* v = d.create_texture(2, texture_size{4, 4, 1, 0}, bgra);
    ASSERT_TRUE(v);
    std::vector<uint8_t> px = read_back(d, v->tex());
    EXPECT_EQ(px[0], 30);
    EXPECT_EQ(px[1], 20);
    EXPECT_EQ(px[2], 10);
    EXPECT_EQ(px[63], 15);
    v->release();

    // Two halves equal one whole; the first leaves the texture untouched.
    gpu::view* whole = d.create_texture(2, texture_size{8, 8, 1, 1}, nullptr);
    gpu::view* halves = d.create_texture(2, texture_size{8, 8, 1, 1}, nullptr);
    // Level 0 holds 8 x 8 x 4 = 256 bytes, so the halves below are 128 bytes each.
    std::vector<uint8_t> level(8 * 8 * 4), copy;
    for (size_t i = 0; i < level.size(); ++i)
        level[i] = uint8_t(i * 3 + 1);
    // Refilled before a level is started, so an upload is free to change the bytes it is handed,
    // for instance to reorder channels, without spoiling the next comparison.
    copy = level;
    EXPECT_EQ(d.upload_texture_part(whole, 0, 0, copy.data(), 256, 0), 256u);
    copy = level;
    EXPECT_EQ(d.upload_texture_part(halves, 0, 0, copy.data(), 128, 0), 128u);
    // The first half is kept in the staging texture. The texture itself is written when the last
    // byte of the level arrives, so a half-loaded level is never visible.
    EXPECT_EQ(read_back(d, halves->tex()), std::vector<uint8_t>(256, 0));
    // Asks for 200 bytes at offset 128 of a level of 256: 128 remain, and that is the number
    // returned. A caller can therefore advance by the result.
    EXPECT_EQ(d.upload_texture_part(halves, 0, 0, copy.data() + 128, 200, 128), 128u); // cut to the level
    EXPECT_EQ(read_back(d, halves->tex()), read_back(d, whole->tex()));
    EXPECT_NE(halves->tex()->get_companion(gpu::companion::upload), nullptr); // level 0 keeps it
    // Level 2 (2 x 2) completed in two parts drops the staging texture.
    copy = level;
    // 2 x 2 x 4 = 16 bytes in two parts of 8; the second completes the level.
    d.upload_texture_part(halves, 0, 2, copy.data(), 8, 0);
    d.upload_texture_part(halves, 0, 2, copy.data() + 8, 8, 8);
    EXPECT_EQ(halves->tex()->get_companion(gpu::companion::upload), nullptr);
    // An offset past the level takes nothing.
    EXPECT_EQ(d.upload_texture_part(halves, 0, 2, copy.data(), 8, 64), 0u);
    whole->release();
    halves->release();

    // Code 16: a readable target without a shader view.
    gpu::view *srv = nullptr, *rtv = nullptr;
    ASSERT_TRUE(d.create_render_target(16, target_size{4, 4, 1}, &srv, &rtv));
    EXPECT_EQ(srv, nullptr);
    ASSERT_NE(rtv->get_companion(gpu::companion::readback), nullptr);
    EXPECT_EQ(d.is_readback_format(16), 1u);
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        const float v4[4] = {0.25f, 0, 0, 0};
        // A clear gives the target a known value without a pass; 0.25 is exact in binary, so no
        // rounding comes in.
        s.ctx()->clear_target(rtv, v4);
        // The target cannot be read by the processor directly. Its content is copied to the
        // companion texture first, and lock_readback() then maps that copy.
        d.copy_to_readback(rtv);
    }
    readback_lock r = d.lock_readback(rtv);
    ASSERT_TRUE(r.data);
    float first;
    // The value is taken out while the lock is held; the pointer is not used after the unlock.
    std::memcpy(&first, r.data, 4);
    d.unlock_readback(rtv);
    EXPECT_FLOAT_EQ(first, 0.25f);
    rtv->release();
}

TEST(render_device_resources, geometryReadBackSeesTheStagedCopiesAndCopiesNothingBack) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    dx11_backend& d = s.d;
    gpu::buffer* vb = d.create_vertex_buffer_staged(32);
    gpu::buffer* ib = d.create_index_buffer_staged(12);
    ASSERT_TRUE(vb && ib);
    // Writes rising bytes from base and hands them over with the unlock. The same pair of calls
    // serves the index buffer too.
    auto fill = [&](gpu::buffer* b, uint8_t base, uint32_t n) {
        auto* p = static_cast<uint8_t*>(d.lock_vertex_buffer(b));
        ASSERT_TRUE(p);
        for (uint32_t i = 0; i < n; ++i)
            p[i] = uint8_t(base + i);
        d.unlock_vertex_buffer(b, 0, 0);
    };
    fill(vb, 10, 32);
    fill(ib, 100, 12);
    struct seen {
        uint8_t vertex = 0, index = 0;
        // Wide enough for the 64-bit argument. The number passed below needs more than 32 bits, so
        // cutting it on the way would show.
        uint64_t argument = 0;
    } got;
    d.read_back_geometry(
        &got,
        [](void* o, const void* v, const void* i, uint64_t a) {
            auto* g = static_cast<seen*>(o);
            // The last byte of each copy, 10 + 31 = 41 and 100 + 11 = 111, shows that the whole
            // length is readable.
            g->vertex = static_cast<const uint8_t*>(v)[31];
            g->index = static_cast<const uint8_t*>(i)[11];
            g->argument = a;
            // Spoils the first byte of the staged copy on purpose. The device buffer is read
            // through a separate staging buffer afterwards and must still hold 10.
            static_cast<uint8_t*>(const_cast<void*>(v))[0] = 0xEE; // not copied back
        },
        0x123456789ull, vb, ib);
    EXPECT_EQ(got.vertex, 41);
    EXPECT_EQ(got.index, 111);
    EXPECT_EQ(got.argument, 0x123456789ull);
    gpu::buffer_desc sd;
    sd.bytes = 32;
    sd.use = gpu::usage::staging;
    sd.cpu = gpu::cpu_read;
    gpu::buffer* check = d.gpu_device()->create_buffer(sd, nullptr);
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        d.gpu_context()->copy_resource(check, vb);
    }
    EXPECT_EQ(check->cpu[0], 10);
    check->release();
    // A buffer without a staging copy hands over null.
    gpu::buffer* plain = d.create_vertex_buffer(16);
    // Starts out as a valid address, so the null checked below can only have come from the
    // callback.
    const void* seen_vertices = &got;
    d.read_back_geometry(
        &seen_vertices,
        [](void* o, const void* v, const void*, uint64_t) { *static_cast<const void**>(o) = v; }, 0, plain,
        nullptr);
    EXPECT_EQ(seen_vertices, nullptr);
    plain->release();
    vb->release();
    ib->release();
}

TEST(render_device_resources, structuredCopyHoldsTheTextureRowsPacked) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    dx11_backend& d = s.d;
    // An odd size with rows of 20 bytes. Padding carried over from the texture's rows would shift
    // the second and third row and fail the comparison.
    constexpr uint32_t w = 5, h = 3;
    uint8_t bgra[w * h * 4];
    for (uint32_t i = 0; i < sizeof bgra; ++i)
        bgra[i] = uint8_t(i * 7 + 3);
    gpu::view* srv = d.create_texture(2, texture_size{w, h, 1, 0}, bgra);
    ASSERT_TRUE(srv);
    gpu::view* uav = d.create_structured_copy(srv);
    ASSERT_TRUE(uav);
    EXPECT_EQ(uav->kind, gpu::view_kind::unordered);
    // One element for each texel, 5 x 3 = 15, each 4 bytes wide.
    EXPECT_EQ(uav->desc.elements, w * h);
    auto* b = static_cast<gpu::buffer*>(uav->res);
    EXPECT_EQ(b->desc.stride, 4u);
    EXPECT_TRUE(b->desc.bind & gpu::bind_unordered_access);
    gpu::buffer_desc sd;
    sd.bytes = w * h * 4;
    sd.use = gpu::usage::staging;
    sd.cpu = gpu::cpu_read;
    gpu::buffer* check = d.gpu_device()->create_buffer(sd, nullptr);
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        d.gpu_context()->copy_resource(check, b);
    }
    // Compared with the texture's own content, not with the input, because the channels were
    // reordered when the texture was made.
    const std::vector<uint8_t> texels = read_back(d, srv->tex());
    EXPECT_EQ(std::vector<uint8_t>(check->cpu, check->cpu + sd.bytes), texels);
    check->release();
    uav->release();
    srv->release();
}

// The five light volumes go to the device as they are built: each mesh's vertices and indices,
// byte for byte, in a buffer of its own, and the server lets them go with it.
TEST(render_device_resources, theLightVolumeMeshesLieInDeviceBuffers) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    light_server server;
    // Two buffers for each shape, one of vertices and one of indices.
    EXPECT_EQ(server.create_volume_buffers(s.d), 2u * light_volume_count);
    // Copies a device buffer of any length into a staging buffer and returns its bytes. The lock
    // is held for the copy alone.
    const auto contents = [&](gpu::buffer* b) {
        gpu::buffer_desc sd;
        sd.bytes = b->desc.bytes;
        sd.use = gpu::usage::staging;
        sd.cpu = gpu::cpu_read;
        gpu::buffer* check = s.d.gpu_device()->create_buffer(sd, nullptr);
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            s.d.gpu_context()->copy_resource(check, b);
        }
        std::vector<uint8_t> bytes(check->cpu, check->cpu + sd.bytes);
        check->release();
        return bytes;
    };
    for (uint32_t k = 0; k < light_volume_count; ++k) {
        const light_volume_mesh& m = server.volume_mesh(light_volume_shape(k));
        ASSERT_NE(m.vertex_buffer, nullptr) << k;
        ASSERT_NE(m.index_buffer, nullptr) << k;
        const auto* v = reinterpret_cast<const uint8_t*>(m.vertices.data());
        const auto* i = reinterpret_cast<const uint8_t*>(m.indices.data());
        // The lengths are part of the comparison: the vertex count times the size of a position,
        // and two bytes for each index.
        EXPECT_EQ(contents(m.vertex_buffer), std::vector<uint8_t>(v, v + m.vertices.size() * sizeof(vec3f)))
            << k;
        EXPECT_EQ(contents(m.index_buffer), std::vector<uint8_t>(i, i + m.indices.size() * 2)) << k;
    }
    server.release_volume_buffers();
    EXPECT_EQ(server.volume_mesh(light_volume_sphere).vertex_buffer, nullptr);
}

TEST(render_device_resources_mt, aTextureMadeOnAWorkerIsDrawnInThatFrame) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    const char* ps_text = "#version 450\nlayout(location = 0) out vec4 target;\nuniform sampler2D t_base;\n"
                          "void main() { target = texelFetch(t_base, ivec2(0, 0), 0); }\n";
    const gpu::shader_binding ps_table[] = {{gpu::binding_kind::texture_sampler, "t_base", 0, 0, 0}};
    depth_pass pass;
    ASSERT_TRUE(pass.create(s.d, {ps_text, ps_table, 1}));
    rbackend& backend = render_backend();
    // Threaded mode, because the test is about a texture made on one thread and used by another.
    backend.start_mode(false);
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        s.d.begin_frame();
    }
    // Made while the backend thread runs; its first use is the frame's draw.
    gpu::view* made = nullptr;
    // Four texels of blue 0, green 0, red 255, alpha 255, in the B, G, R, A order create_texture()
    // takes.
    uint8_t bgra[16] = {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255};
    std::thread worker([&] { made = s.d.create_texture(2, texture_size{2, 2, 1, 0}, bgra); });
    // The join makes the new view visible to this thread before it is checked and recorded.
    worker.join();
    ASSERT_TRUE(made);
    // The recorded words hold only a handle to this local texture, so it must stay in place until
    // flush_and_wait() has returned.
    texture tex;
    tex.add_ref();
    tex.set_shader_view(made);
    render_cmd_list& list = render_commands();
    uint32_t* t = list.reserve_words(9);
    t[0] = rcmd_word(rcmd_set_targets);
    rcmd_put_handle(t + 1, textures::instance().named("$base_rtv"));
    rcmd_put_handle(t + 3, uint64_t(0));
    rcmd_put_handle(t + 5, uint64_t(0));
    rcmd_put_handle(t + 7, uint64_t(0));
    list.set_effect(pass.instance, nullptr);
    // Opcode, bind code, one zero word and a handle of two words, 5 in all.
    uint32_t* b = list.reserve_words(5);
    b[0] = rcmd_word(rcmd_bind_texture);
    b[1] = 0x1; // pixel stage, slot 0
    b[2] = 0;
    rcmd_put_handle(b + 3, &tex);
    uint32_t* w = list.reserve_words(2);
    w[0] = rcmd_word(rcmd_draw_depth_triangle);
    w[1] = rcmd_float_bits(0.5f);
    list.submit();
    backend.flush_and_wait();
    backend.stop();
    const std::vector<uint8_t> px = read_back(s.d, base_texture(s.d));
    // The first texel of the target and the last both show red, and the last one has no blue, so
    // the texture was complete when the backend sampled it and its channels were in order.
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[px.size() - 4], 255);
    EXPECT_EQ(px[px.size() - 2], 0);
    // The texture drops the view first, then the reference from create_texture() goes.
    tex.set_shader_view(nullptr);
    made->release();
}

TEST(render_device_camera, productsInversesAndPlanesReachTheShadowStore) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    cbuffer_manager& cb = cbuffer_manager::instance();
    uint32_t loc[12];
    for (uint32_t i = 0; i < 12; ++i) {
        // Each constant gets four rows of its own from row 100 on in buffer 1, so constant i
        // starts at 100 + 4i and no two overlap.
        loc[i] = cbuffer_manager::make_location(1, 100 + i * 4);
        cb.set_row_size(100 + i * 4, i == dx11_backend::c_W ? 3 : 4);
    }
    s.d.set_constant_locations(loc);
    matrix v = matrix::identity(), p = matrix::identity();
    v.m[3][0] = 2;
    v.m[3][2] = 5;
    p.m[0][0] = 0.5f;
    p.m[2][3] = 1;
    p.m[3][3] = 0;
    p.m[3][2] = -1;
    s.d.set_view_matrix(v);
    s.d.set_projection_matrix(p);
    matrix vp;
    vp = matrix_mul(v, p);
    const vec4f* row = cb.row(100 + dx11_backend::c_VP * 4);
    // Constants are stored by columns: row c of the store holds column c of the matrix, hence the
    // swapped indices.
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(row[c].x, vp.m[0][c]);
        EXPECT_FLOAT_EQ(row[c].w, vp.m[3][c]);
    }
    // m_iVP: the inverse of V x P, transposed.
    matrix check;
    // Multiplying back is checked instead of the inverse's elements, with a tolerance for the
    // rounding of the inversion.
    check = matrix_mul(vp, s.d.inverse_view_projection());
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(check.m[i][j], i == j ? 1.0f : 0.0f, 1e-4f);
    // One dirty bit for each buffer: buffer 1 is bit 1, value 2.
    EXPECT_TRUE(cb.dirty() & 2u);
    // A 3-row world constant takes three columns, the world x view x projection all four.
    const float rows[12] = {1, 0, 0, 7, 0, 1, 0, 8, 0, 0, 1, 9};
    // The input is three rows of four with the translation in the last column. It is turned back
    // into the full matrix, so 7 and 9 move to m[3][0] and m[3][2].
    s.d.set_world_matrix43(rows);
    EXPECT_FLOAT_EQ(s.d.world().m[3][0], 7);
    EXPECT_FLOAT_EQ(s.d.world().m[3][2], 9);
    EXPECT_FLOAT_EQ(cb.row(100)->w, 7);

    // Clip planes go to view space: with V the identity, (0, 0, 2, -4) becomes (0, 0, 1, -2).
    cb.set_location(rcmd_clip_plane_constant, 4, 300, 6);
    // The view matrix must be set before the planes, because they are transformed with the one in
    // force at the call.
    s.d.set_view_matrix(matrix::identity());
    const vec4f plane{0, 0, 2, -4};
    s.d.set_clip_planes(1, &plane);
    const vec4f* cp = cb.row(300);
    // The plane is scaled to a normal of length one: the length is 2, so 2 / 2 = 1 and -4 / 2 =
    // -2.
    EXPECT_FLOAT_EQ(cp->z, 1);
    EXPECT_FLOAT_EQ(cp->w, -2);
    // One plane was set, so the written part of the buffer ends one row after its start and unused
    // planes are not uploaded.
    EXPECT_EQ(cb.written_end(4), cp + 1);
}

// A device buffer's bytes, copied through a staging buffer.
std::vector<uint8_t> buffer_bytes(dx11_backend& d, gpu::buffer* b) {
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    gpu::buffer_desc s = b->desc;
    // Keeps the size of the source and drops the rest that a staging buffer cannot have. When the
    // buffer or the mapping fails the result is empty, so callers compare the size before they
    // index it.
    s.use = gpu::usage::staging;
    s.bind = 0;
    gpu::buffer* st = d.gpu_device()->create_buffer(s, nullptr);
    if (!st) return {};
    d.gpu_context()->copy_resource(st, b);
    std::vector<uint8_t> out;
    gpu::mapped m;
    if (d.gpu_context()->map(st, 0, gpu::map_type::read, &m)) {
        out.assign(m.data, m.data + s.bytes);
        d.gpu_context()->unmap(st, 0);
    }
    st->release();
    return out;
}

TEST(render_device_geometry, rangesWrittenAndMovedByCompactionReachTheDeviceBuffers) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    device_geometry store;
    ASSERT_TRUE(store.create(s.d, 64, 96));
    EXPECT_EQ(store.vertex_capacity(), 64u);
    EXPECT_EQ(store.index_capacity(), 96u);
    shared_geometry geo(&store, 64, 96);
    // Makes a group whose bytes all have one value, so its place in the buffers can be recognised
    // later. A vertex takes 32 bytes and a triangle 6, three indices of two bytes.
    auto add = [&](const char* name, uint32_t v, uint32_t t, uint8_t fill) {
        ref_ptr<geometry_group> g = geo.alloc_group(str_shared(name));
        g->vertex_count = v;
        g->triangle_count = t;
        std::vector<uint8_t> vd(size_t(v) * 32, fill), id(size_t(t) * 6, fill);
        EXPECT_TRUE(geo.write_vertices(*g, vd.data()));
        EXPECT_TRUE(geo.write_indices(*g, id.data()));
        EXPECT_TRUE(geo.append(g.get()));
        return g;
    };
    ref_ptr<geometry_group> a = add("a", 4, 2, 0xA1);
    ref_ptr<geometry_group> b = add("b", 8, 3, 0xB2);
    ref_ptr<geometry_group> c = add("c", 2, 1, 0xC3);
    const uint64_t written = store.uploaded();
    // 14 vertices x 32 = 448 bytes and 6 triangles x 6 = 36 bytes, 484 in all, far less than
    // uploading the full buffers three times.
    EXPECT_EQ(written, (4u + 8u + 2u) * 32u + (2u + 3u + 1u) * 6u) << "only the written ranges";
    // Gives up the test's reference to the middle group, which leaves a gap of 8 vertices and 9
    // indices for the compaction to close.
    b = ref_ptr<geometry_group>();
    geo.compact();
    // The last group moves down behind the first: from vertex 4 + 8 = 12 to 4, and from index 6 +
    // 9 = 15 to 6.
    ASSERT_EQ(c->vertex_offset, 4u);
    ASSERT_EQ(c->index_offset, 6u);
    const std::vector<uint8_t> vb = buffer_bytes(s.d, store.vertices());
    const std::vector<uint8_t> ib = buffer_bytes(s.d, store.indices());
    ASSERT_EQ(vb.size(), 64u * 32u);
    ASSERT_EQ(ib.size(), 96u * 2u);
    for (uint32_t i = 0; i < 4 * 32; ++i)
        ASSERT_EQ(vb[i], 0xA1) << i;
    // The two vertices of the moved group, bytes 128 to 191. Finding the old fill here would mean
    // that the move changed the offsets but not the device buffer.
    for (uint32_t i = 4 * 32; i < 6 * 32; ++i)
        ASSERT_EQ(vb[i], 0xC3) << "the moved range is on the device: " << i;
    for (uint32_t i = 0; i < 6 * 2; ++i)
        ASSERT_EQ(ib[i], 0xA1) << i;
    for (uint32_t i = 6 * 2; i < 9 * 2; ++i)
        ASSERT_EQ(ib[i], 0xC3) << i;
    // The lock is recursive, so only another thread sees whether every hold was given back.
    bool free = false;
    std::thread other([&] {
        free = render_lock(render_lock_rbackend).try_lock();
        if (free) render_lock(render_lock_rbackend).unlock();
    });
    other.join();
    EXPECT_TRUE(free) << "every lock was given back";
}

TEST(render_device_soft_buffers, aQueuedRequestGetsADeviceBufferNextFrameAndHandOversReachIt) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    device_soft_buffers dev(s.d);
    soft_buffer_manager m(&dev);
    const soft_kind kinds[] = {soft_vertices, soft_indices};
    for (soft_kind k : kinds) {
        soft_buffer_ref r = m.request(k, 1000);
        EXPECT_FALSE(r.buffer) << "the first request waits for the frame start";
        // Stands for the start of the next frame: buffers asked for are created here, and the same
        // request then finds one.
        m.create_pending(k);
        r = m.request(k, 1000);
        ASSERT_TRUE(r.buffer);
        // 1000 bytes are rounded up to the next power of two, 1024, which has class number 9.
        EXPECT_EQ(r.size_class, 9u);
        EXPECT_EQ(r.buffer->desc.bytes, 1024u);
        EXPECT_EQ(r.buffer->desc.bind,
                  k == soft_indices ? uint32_t(gpu::bind_index) : uint32_t(gpu::bind_vertex));
        std::vector<uint8_t> data(1000);
        for (uint32_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7 + k);
        dev.write(r.buffer, data.data(), 2000); // cut at the buffer's end
        const std::vector<uint8_t> back = buffer_bytes(s.d, r.buffer);
        ASSERT_EQ(back.size(), 1024u);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        // Returned to the manager before the next kind is tried, so nothing is in use when reset()
        // runs.
        m.release(k, r);
    }
    m.reset();
}

} // namespace

TEST(render_device_resources, aPassIntoATargetOfItsOwnBindsTheSavedTargetsAgainAfterIt) {
    device_scope s;
    ASSERT_TRUE(s.ok);
    dx11_backend& d = s.d;
    gpu::view *a_srv = nullptr, *a_rtv = nullptr, *b_srv = nullptr, *b_rtv = nullptr;
    ASSERT_TRUE(d.create_render_target(2, target_size{4, 4, 1}, &a_srv, &a_rtv));
    ASSERT_TRUE(d.create_render_target(2, target_size{4, 4, 1}, &b_srv, &b_rtv));
    texture a, b;
    a.add_ref();
    b.add_ref();
    a.set_target_view(a_rtv);
    b.set_target_view(b_rtv);
    render_resource* to_a[4] = {&a, nullptr, nullptr, nullptr};
    render_resource* to_b[4] = {&b, nullptr, nullptr, nullptr};
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
    // Without a save a restore leaves the binding alone.
    d.set_targets(to_a);
    // Nothing has been saved yet, so the first target must still be bound and take the blue clear.
    d.restore_targets();
    d.clear_color(blue);
    EXPECT_EQ(read_back(d, a_rtv->tex())[2], 255);
    // Remembers the first target. Each clear after this uses a colour of its own, so the texel
    // tells which binding it reached: red goes to the pass's target, green to the restored one.
    d.save_targets();
    d.set_targets(to_b);
    d.clear_color(red);
    d.restore_targets();
    d.clear_color(green);
    const std::vector<uint8_t> pa = read_back(d, a_rtv->tex()), pb = read_back(d, b_rtv->tex());
    EXPECT_EQ(pa[0], 0);
    EXPECT_EQ(pa[1], 255) << "the clear after the pass reached the saved target";
    EXPECT_EQ(pb[0], 255) << "the pass's own target kept what it drew";
    EXPECT_EQ(pb[1], 0);
    // A second restore finds nothing saved.
    d.set_targets(to_b);
    // The first restore used up the saved set. If it were still there, the blue would go to the
    // first target and not to the second.
    d.restore_targets();
    d.clear_color(blue);
    EXPECT_EQ(read_back(d, b_rtv->tex())[2], 255);
    // The device still has the second local texture bound. The targets are set once more before
    // both textures lose their views and the four references are given back.
    d.set_targets4(to_a);
    a.set_target_view(nullptr);
    b.set_target_view(nullptr);
    for (gpu::view* v : {a_srv, a_rtv, b_srv, b_rtv})
        v->release();
}
