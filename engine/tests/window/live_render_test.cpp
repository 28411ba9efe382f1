// The render device presenting to a real window on the X server: frames of a hidden or minimised
// window stay unpresented, the picture shows upright, and full screen sets the display's gamma ramp
// when r_gamma moves.
#include "platform/gpu/gpu.h"
#include "platform/window/tests/x11_link.h"
#include "platform/window/window.h"
#include "urender/device/dx11_backend.h"
#include "urender/front/crender.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/textures/texture.h"
#include "testing/content_root_scope.h"
#include "testing/live_display.h"
#include "testing/temp_folder.h"
#include "tools/contentc/render/shader_package.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/shaders/shader_manager.h"
#include "urender/shaders/shader_start.h"
#include "testing/test_paths.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace pw = plat::window;
namespace gpu = plat::gpu;

constexpr int W = 96, H = 64;
const char* const title = "orvel live render";

bool pump_until(const std::function<bool()>& done, int timeout_ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        pw::message m;
        while (pw::poll_message(&m)) {
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pw::wait_message(&m, 5);
    }
}

class live_render : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pw::video_init()) LIVE_DISPLAY_MISSING() << "no display (" << pw::last_error() << ")";
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver || std::string(driver) != "x11") LIVE_DISPLAY_MISSING() << "video runs on " << driver;
        if (!x.open()) LIVE_DISPLAY_MISSING() << "the test cannot reach the X server";
        // Mesa keeps some allocations for the life of its driver. Held loaded to the end, the driver
        // is still there to name them when the leak checker runs (they are suppressed by library);
        // unloaded with the last GL window, they would show as nameless leaks.
        static const bool gl_held = SDL_GL_LoadLibrary(nullptr) == 0;
        (void)gl_held;
        saved_flags = g_engine_flags;
        saved_gamma = r_gamma;
    }
    void TearDown() override {
        d.destroy();
        d.set_window(nullptr);
        g_backend = nullptr;
        window.destroy();
        g_engine_flags = saved_flags;
        r_gamma = saved_gamma;
        g_render_options = render_options{};
        render_front_end()->apply_options();
        pump_until([] { return true; });
    }

    // The window (hidden until shown) and the device on it.
    bool start(bool fullscreen) {
        pw::window_desc wd;
        wd.title = title;
        wd.width = W;
        wd.height = H;
        wd.resizable = false;
        wd.opengl = true;
        if (!window.create(wd)) return false;
        xw = wtest::x_link::window_of(window.native());
        g_engine_flags = fullscreen ? (g_engine_flags | engine_flag_fullscreen)
                                    : (g_engine_flags & ~engine_flag_fullscreen);
        g_render_options.width = W;
        g_render_options.height = H;
        render_front_end()->apply_options();
        d.set_window(&window);
        if (!d.init()) return false;
        g_backend = &d;
        return xw != 0;
    }
    bool show() {
        window.show();
        return pump_until([&] {
            return x.find_viewable(title) == xw && !(SDL_GetWindowFlags(window_sdl()) & SDL_WINDOW_HIDDEN);
        });
    }
    SDL_Window* window_sdl() const { return static_cast<SDL_Window*>(window.native()); }
    uint32_t frame() {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        d.begin_frame();
        return d.end_frame();
    }
    uint64_t presents() const { return d.gpu_context()->counters().presents; }

    wtest::x_link x;
    pw::window window;
    dx11_backend& d = render_device();
    uint64_t xw = 0;
    uint32_t saved_flags = 0;
    float saved_gamma = 1.0f;
};

TEST_F(live_render, aHiddenOrMinimisedWindowEndsTheFrameUnpresented) {
    ASSERT_TRUE(start(false));
    // Made hidden: nothing to show.
    EXPECT_EQ(frame(), 0u);
    EXPECT_EQ(presents(), 0u);
    ASSERT_TRUE(show());
    EXPECT_EQ(frame(), 1u);
    EXPECT_EQ(presents(), 1u);
    x.set_hidden_state(xw, true); // iconified, as a window manager records it
    ASSERT_TRUE(pump_until([&] { return window.minimized(); }));
    EXPECT_EQ(frame(), 0u);
    EXPECT_EQ(presents(), 1u);
    x.set_hidden_state(xw, false);
    ASSERT_TRUE(pump_until([&] { return !window.minimized(); }));
    EXPECT_EQ(frame(), 1u);
    EXPECT_EQ(presents(), 2u);
}

TEST_F(live_render, thePictureShowsUprightInTheWindow) {
    ASSERT_TRUE(start(false));
    ASSERT_TRUE(show());
    // Blue, with a red block in the top-left corner of the back buffer (row 0 is the top).
    uint8_t bgra[16 * 16 * 4];
    for (int i = 0; i < 16 * 16; ++i) {
        bgra[i * 4 + 0] = 0;
        bgra[i * 4 + 1] = 0;
        bgra[i * 4 + 2] = 255;
        bgra[i * 4 + 3] = 255;
    }
    gpu::view* red = d.create_texture(2, texture_size{16, 16, 1, 0}, bgra);
    ASSERT_TRUE(red);
    {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        d.begin_frame();
        gpu::view* target = d.base_color_target()->target_view;
        const float blue[4] = {0, 0, 1, 1};
        d.gpu_context()->clear_target(target, blue);
        d.gpu_context()->copy_subresource_region(target->tex(), 0, 0, 0, 0, red->tex(), 0, nullptr);
        EXPECT_EQ(d.end_frame(), 1u);
    }
    red->release();
    // x, y, colour
    const struct {
        int x, y;
        int64_t rgb;
    } points[] = {{3, 3, 0xff0000},     {12, 12, 0xff0000},       {W - 4, 3, 0x0000ff},
                  {3, H - 4, 0x0000ff}, {W - 4, H - 4, 0x0000ff}, {W / 2, H / 2, 0x0000ff}};
    ASSERT_TRUE(pump_until([&] { return x.pixel(xw, 3, 3) == 0xff0000; })) << std::hex << x.pixel(xw, 3, 3);
    for (const auto& p : points)
        EXPECT_EQ(x.pixel(xw, p.x, p.y), p.rgb) << p.x << "," << p.y;
}

TEST_F(live_render, fullScreenSetsTheGammaRampWhenRGammaMoves) {
    ASSERT_TRUE(start(true));
    ASSERT_TRUE(show());
    ASSERT_TRUE(d.gpu_swap_chain()->fullscreen());
    gpu::output* o = d.gpu_swap_chain()->containing_output();
    ASSERT_TRUE(o);
    gpu::gamma_caps caps;
    if (!o->gamma_capabilities(&caps)) {
        delete o;
        LIVE_DISPLAY_MISSING() << "the X server has no CRTC gamma";
    }
    const uint32_t n = caps.control_points;
    std::vector<float> curve(n);
    auto middle = [&] {
        EXPECT_TRUE(o->gamma(curve.data(), n));
        return curve[n / 2];
    };
    const float x_mid = float(n / 2) / float(n - 1);
    // r_gamma change, ramps set so far (the applied value starts at 0: the first frame sets one)
    const struct {
        float gamma;
        uint32_t sets;
    } steps[] = {{2.0f, 1}, {2.0f, 1}, {2.000005f, 1}, {2.0001f, 2}, {0.5f, 3}};
    const uint32_t before = gpu::gamma_ramps_set();
    for (const auto& s : steps) {
        r_gamma = s.gamma;
        EXPECT_EQ(frame(), 1u);
        EXPECT_EQ(gpu::gamma_ramps_set() - before, s.sets) << s.gamma;
        EXPECT_NEAR(middle(), std::pow(x_mid, d.applied_gamma), 1e-3f) << s.gamma;
    }
    // Leaving full screen puts back the display's own ramp (whatever it was: not the game's);
    // windowed frames set none.
    d.leave_fullscreen();
    ASSERT_TRUE(pump_until([&] { return !d.gpu_swap_chain()->fullscreen(); }));
    EXPECT_GT(std::fabs(middle() - std::pow(x_mid, d.applied_gamma)), 1e-3f);
    r_gamma = 1.5f;
    frame();
    EXPECT_EQ(gpu::gamma_ramps_set() - before, 3u);
    delete o;
}

// The demo's effects packed and mounted as the content, for the video context's "video" effect;
// the package goes again with the scope.
struct mounted_shaders {
    test_support::temp_folder folder{"orvel-live-shaders"};
    std::unique_ptr<test_support::content_root_scope> root;
    bool mount(std::string* why) {
        const std::string src = ORVEL_DEMO_SHADERS;
        std::ifstream f(src + "/shaders.pf", std::ios::binary);
        std::stringstream list;
        list << f.rdbuf();
        std::vector<std::string> keys;
        std::vector<uint8_t> package;
        vfx::content_tree tree;
        if (!content::shader_list_keys(list.str(), &keys, why) ||
            !content::shader_package_bytes(src, keys, 3, 0, &package, why) ||
            !tree.add_file("content\\shaders\\shaders.dx11_vhigh_notess", package, why) ||
            !tree.write(folder.root(), vfx::tree_options{}, why))
            return false;
        root = std::make_unique<test_support::content_root_scope>(folder.root());
        g_render_options.api = 2; // the package's
        render_front_end()->apply_options();
        shaders_install_device_start();
        shader_manager::instance().load_package();
        return true;
    }
    ~mounted_shaders() {
        root.reset();
        shader_manager::instance().purge(true, true);
        shader_manager::instance().load_package();
    }
};

void grey_fill(void*, uint8_t* texels, uint32_t pitch) {
    for (uint32_t y = 0; y < 36; ++y)
        std::memset(texels + size_t(y) * pitch, 0x80, 64 * 4);
}
void count_overlay(void* object) {
    ++*static_cast<int*>(object);
}

TEST_F(live_render, aVideoFrameOfAHiddenWindowIsDrawnButNotPresented) {
    mounted_shaders shaders;
    std::string why;
    ASSERT_TRUE(shaders.mount(&why)) << why;
    ASSERT_TRUE(start(false));
    dx11_backend::video_context* c = d.create_video_context(64, 36);
    ASSERT_NE(c, nullptr);
    int overlays = 0;
    EXPECT_EQ(d.present_video_frame(c, &grey_fill, nullptr, &count_overlay, &overlays), 0u);
    EXPECT_EQ(overlays, 1) << "the frame was drawn, its overlay with it";
    EXPECT_EQ(presents(), 0u);
    ASSERT_TRUE(show());
    EXPECT_EQ(d.present_video_frame(c, &grey_fill, nullptr, &count_overlay, &overlays), 1u);
    EXPECT_EQ(overlays, 2);
    EXPECT_EQ(presents(), 1u);
    d.release_video_context(c);
}

} // namespace
