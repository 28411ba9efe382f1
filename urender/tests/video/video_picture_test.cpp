// Video frames on the GPU layer (EGL surfaceless): the test pattern decoded, filled into the video
// context and drawn through the demo's "video" effect, read back and compared with the pattern's
// colours; the black fill shows black; without the effect no context is made.
#include <gtest/gtest.h>

#include "core/files/loose_file.h"
#include "core/threading/lock_guard.h"
#include "platform/gpu/gpu.h"
#include "testing/content_root_scope.h"
#include "testing/log_recorder.h"
#include "testing/temp_folder.h"
#include "tools/contentc/render/shader_package.h"
#include "tools/contentc/render/video_source.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/front/crender.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/shaders/shader_manager.h"
#include "urender/shaders/shader_start.h"
#include "urender/textures/texture.h"
#include "urender/video/theora_decoder.h"
#include "testing/test_paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace gpu = plat::gpu;

namespace {

// 16:9, so the quad maps the picture texel for texel.
constexpr uint32_t W = 256, H = 144;

// Binary mode keeps the bytes unchanged on every platform. A file that cannot be opened gives an
// empty string, because the stream state is not checked here.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Hands out addresses of its own members, so it must stay alive as long as it is registered;
// TearDown unregisters it before the fixture is destroyed. There is no task pool: schedule_build,
// for one, builds on the calling thread when it gets a null pool.
struct picture_services : render_services {
    uint8_t flag = 0;
    uint32_t after = 0;
    const char* command_line() override { return nullptr; }
    uint32_t processor_word() override { return 0; }
    uint32_t engine_state() override { return render_engine_running; }
    taskpool* tasks() override { return nullptr; }
    uint8_t* rendering_flag() override { return &flag; }
    uint32_t* frames_after_load() override { return &after; }
};

struct fill_args {
    theora_decoder* d;
    bool black;
};
// Casts the untyped argument back to fill_args. The tests keep that struct on their stack and pass
// its address, so it has to be used before the present returns.
void fill(void* object, uint8_t* texels, uint32_t pitch) {
    auto* a = static_cast<fill_args*>(object);
    if (a->black)
        a->d->black_fill(texels, pitch);
    else
        a->d->yuv_fill(texels, pitch);
}
void overlay(void* object) {
    ++*static_cast<int*>(object);
}

// Nothing is set up in the constructor except the members; each test calls start itself, because
// the tests need different packages. The loose root is saved on construction, before start
// redirects it, so that TearDown can put it back.
struct video_picture : ::testing::Test {
    test_support::temp_folder folder{"orvel-video-picture"};
    std::unique_ptr<test_support::content_root_scope> root;
    picture_services services;
    dx11_backend& d = render_device();
    content::video_source source;
    std::string old_loose_root = content_root();

    // with_video_effect false: the package lacks the "video" key.
    void start(bool with_video_effect) {
        const std::string src = ORVEL_DEMO_SHADERS;
        std::vector<std::string> keys;
        std::string why;
        ASSERT_TRUE(content::shader_list_keys(read_text(src + "/shaders.pf"), &keys, &why)) << why;
        if (!with_video_effect) keys.erase(std::remove(keys.begin(), keys.end(), "video"), keys.end());
        // Both sides are booleans that must differ: with the effect wanted, "key not found" must
        // be false, and without it true. The first case also catches a demo list that no longer
        // names "video".
        ASSERT_NE(with_video_effect, keys.end() == std::find(keys.begin(), keys.end(), "video"));
        std::vector<uint8_t> package;
        ASSERT_TRUE(content::shader_package_bytes(src, keys, 3, 0, &package, &why)) << why;
        vfx::content_tree tree;
        ASSERT_TRUE(tree.add_file("content\\shaders\\shaders.dx11_vhigh_notess", package, &why)) << why;
        ASSERT_TRUE(tree.write(folder.root(), vfx::tree_options{}, &why)) << why;
        source.width = W;
        source.height = H;
        source.frames = 12;
        std::vector<uint8_t> ogv, vba;
        ASSERT_TRUE(content::encode_video(source, ogv, vba, why)) << why;
        ASSERT_TRUE(folder.write("films/pattern.ogv", std::span<const uint8_t>(ogv.data(), ogv.size())));
        // The package and the film are on disk by now. Both roots then point at the same folder,
        // and they must do so before load_package below reads from it.
        root = std::make_unique<test_support::content_root_scope>(folder.root());
        content_root_set(folder.root().c_str()); // loose files: the video

        render_set_services(&services);
        shaders_install_device_start();
        g_render_options.width = W;
        g_render_options.height = H;
        g_render_options.api = 2;
        render_front_end()->apply_options();
        shader_manager::instance().load_package();
        // There is no window, so the picture is later read from the base colour target instead of
        // a screen.
        d.set_window(nullptr);
        ASSERT_NE(d.init(), 0u);
        g_backend = &d;
    }
    void TearDown() override {
        // Runs even when start stopped at a failed assertion, since start is called from the test
        // body. The device goes first, while the services it was started with are still
        // registered.
        d.destroy();
        g_backend = nullptr;
        d.set_start_services(nullptr);
        render_set_services(nullptr);
        g_render_options = render_options{};
        render_front_end()->apply_options();
        // Both roots are restored before the shader manager reloads. The manager is shared by the
        // whole process, so later tests would otherwise go on with this folder's package.
        root.reset();
        content_root_set(old_loose_root.c_str());
        // Effects made from this package go with it.
        shader_manager::instance().purge(true, true);
        shader_manager::instance().load_package();
    }

    // Copies the colour target into a staging texture, maps that and returns tightly packed rows
    // of four bytes a pixel. The backend lock is held throughout, as the device context is used
    // directly here.
    std::vector<uint8_t> read_back() {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        gpu::texture* t = d.base_color_target()->target_view->tex();
        gpu::texture_desc s = t->desc;
        // The copy takes the target's format and size but only one level and one slice, matching
        // the single subresource copied. Staging textures are for the CPU to read and carry no
        // bind flags.
        s.levels = s.slices = 1;
        s.use = gpu::usage::staging;
        s.bind = 0;
        gpu::texture* copy = d.gpu_device()->create_texture(s, nullptr);
        d.gpu_context()->copy_subresource_region(copy, 0, 0, 0, 0, t, 0, nullptr);
        gpu::mapped m;
        d.gpu_context()->map(copy, 0, gpu::map_type::read, &m);
        std::vector<uint8_t> out;
        // The mapped row pitch may be larger than the picture's width in bytes. Dropping the
        // padding lets callers find pixel (x, y) at (y * W + x) * 4.
        for (uint32_t y = 0; y < s.height; ++y)
            out.insert(out.end(), m.data + size_t(y) * m.row_pitch,
                       m.data + size_t(y) * m.row_pitch + s.width * 4);
        d.gpu_context()->unmap(copy, 0);
        copy->release();
        return out;
    }

    // The pattern's colour of frame n at pixel (x, y), by the usual studio-range conversion.
    void expected(uint32_t n, uint32_t x, uint32_t y, float rgb[3]) const {
        std::vector<uint8_t> Y, U, V;
        content::video_pattern(source, n, Y, U, V);
        // Luma uses the range 16 to 235: a byte of 16 gives about 0.0003 and a byte of 235 about
        // 0.99996, so the ends land on black and white.
        const float l = 1.164f * (Y[size_t(y) * W + x] / 255.0f - 0.0625f);
        // The chroma planes are half as wide and half as high, so each sample serves a block of
        // two by two pixels. Pixel (13, 16) reads index 8 * 128 + 6 = 1030.
        const size_t c = size_t(y / 2) * (W / 2) + x / 2;
        const float u = U[c] / 255.0f - 0.5f, v = V[c] / 255.0f - 0.5f;
        rgb[0] = l + 1.596f * v;
        rgb[1] = l - 0.392f * u - 0.813f * v;
        rgb[2] = l + 2.017f * u;
        for (int i = 0; i < 3; ++i)
            rgb[i] = std::min(std::max(rgb[i], 0.0f), 1.0f);
    }
};

} // namespace

// Plays ten frames through the decoder's thread, then checks the target twice: for the frame
// number and for the colours. The same context then shows the black fill, which proves that
// nothing of the last picture stays behind.
TEST_F(video_picture, theTenthFrameOfThePatternIsDrawnInItsColoursAndTheBlackFillShowsBlack) {
    start(true);
    // A fatal assertion inside start only returns from start. Without this check the test would go
    // on with a device that may not be ready.
    ASSERT_FALSE(HasFatalFailure());
    dx11_backend::video_context* c = d.create_video_context(W, H);
    ASSERT_NE(c, nullptr);
    theora_decoder dec;
    ASSERT_TRUE(dec.load("films/pattern"));
    ASSERT_TRUE(dec.start_thread());
    dec.begin(0);
    dec.prime();
    int overlays = 0;
    for (uint32_t frame = 1; frame <= 10; ++frame) {
        // The presented count moves on before the wait, so each round asks for the next picture.
        // Ten rounds leave pattern frame 10 on the target, which the checks below rely on.
        dec.count_presented();
        dec.wait_frame();
        fill_args a{&dec, false};
        EXPECT_EQ(d.present_video_frame(c, &fill, &a, &overlay, &overlays), 1u) << frame;
    }
    EXPECT_EQ(overlays, 10) << "the overlay is called once a frame";
    const std::vector<uint8_t> px = read_back();
    ASSERT_EQ(px.size(), size_t(W) * H * 4);

    // The number the top blocks spell on screen.
    uint32_t number = 0;
    // Each bit is a block eight pixels wide, lowest bit at the left, sampled near its middle in
    // row 4. Frame 10 is binary 1010, so only the blocks sampled at x = 12 and x = 28 are bright.
    for (uint32_t bit = 0; bit < 8; ++bit) {
        const uint8_t* p = &px[(size_t(4) * W + bit * 8 + 4) * 4];
        if (int(p[0]) + p[1] + p[2] > 3 * 128) number |= 1u << bit;
    }
    EXPECT_EQ(number, 10u);
    // The ramps below the number, channel by channel: a swapped or unconverted channel is far off.
    double error = 0.0;
    uint32_t samples = 0, worst = 0;
    // Starts below the number's blocks. The odd steps of 7 and 11 reach both even and odd rows and
    // columns, so every position within a chroma block is sampled.
    for (uint32_t y = 16; y < H; y += 7)
        for (uint32_t x = 2; x < W - 2; x += 11) {
            float rgb[3];
            expected(10, x, y, rgb);
            const uint8_t* p = &px[(size_t(y) * W + x) * 4];
            for (int i = 0; i < 3; ++i) {
                // The bytes are widened to int before subtracting, so a picture darker than
                // expected gives a small difference and not a wrapped one.
                const uint32_t e = uint32_t(std::abs(int(p[i]) - int(std::lround(rgb[i] * 255.0f))));
                error += e;
                worst = std::max(worst, e);
                ++samples;
            }
        }
    // Theora is lossy and chroma is stored at half size, so the colours can only be close. The
    // mean catches a general shift, the maximum a single channel that is far off.
    EXPECT_LT(error / samples, 6.0);
    EXPECT_LT(worst, 40u);

    dec.count_presented();
    dec.wait_frame();
    fill_args black{&dec, true};
    EXPECT_EQ(d.present_video_frame(c, &fill, &black, nullptr, nullptr), 1u);
    const std::vector<uint8_t> dark = read_back();
    uint32_t brightest = 0;
    // Looks at three channels and leaves out the fourth byte, alpha. Two levels are allowed for
    // rounding in the colour conversion.
    for (size_t i = 0; i < dark.size(); i += 4)
        brightest = std::max({brightest, uint32_t(dark[i]), uint32_t(dark[i + 1]), uint32_t(dark[i + 2])});
    EXPECT_LE(brightest, 2u);
    dec.stop_thread();
    d.release_video_context(c);
}

TEST_F(video_picture, withoutTheVideoEffectNoContextIsMade) {
    start(false);
    ASSERT_FALSE(HasFatalFailure());
    test_support::log_recorder log;
    EXPECT_EQ(d.create_video_context(W, H), nullptr);
    EXPECT_TRUE(log.has_line("!DX11: cannot create video context!"));
}

namespace {

// What the overlay callback saw, kept for checks after the present returns. The first vertex is
// counted in vertices, not bytes.
struct overlay_probe {
    render_cmd_list* list = nullptr;
    uint32_t first = 0;
    bool reserved = false;
};

// Records as a subtitle would: a viewport, a few vertices and their draw.
void recording_overlay(void* object) {
    auto* probe = static_cast<overlay_probe*>(object);
    // Asked for inside the callback, so this is the list that is current during the present; its
    // address is what the test compares.
    render_cmd_list& list = render_commands();
    probe->list = &list;
    list.set_viewport(0, 0, W / 2, H / 2, 0.0f, 1.0f);
    if (auto* v = static_cast<float*>(list.reserve_data(3, 12, &probe->first))) {
        // One triangle reaching to 3 on both axes covers the whole clip square from -1 to 1.
        const float corners[9] = {-1, -1, 0, 3, -1, 0, -1, 3, 0};
        std::memcpy(v, corners, sizeof corners);
        list.commit_data(3, 12);
        probe->reserved = true;
    }
    list.draw(rcmd_triangle_list, probe->first, 1);
}

} // namespace

// The video thread presents while the frame's thread fills the process-wide list without a lock:
// the overlay must record elsewhere, and must neither hand that list's half-written buffer over
// nor put its vertices where the frame's are.
TEST_F(video_picture, theOverlayRecordsIntoAListOfItsOwnAndLeavesTheFramesRecordingAlone) {
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    dx11_backend::video_context* c = d.create_video_context(W, H);
    ASSERT_NE(c, nullptr);
    render_cmd_list& frame = render_commands();
    // Whatever was recorded earlier is handed over first, so that the state saved below belongs to
    // this test's own commands.
    frame.submit();
    frame.begin_cycle();
    frame.set_viewport(1, 2, W - 3, H - 4, 0.0f, 1.0f);
    uint32_t frame_first = 0;
    ASSERT_NE(frame.reserve_data(4, 16, &frame_first), nullptr);
    frame.commit_data(4, 16);
    const uint32_t* buffer = frame.buffer();
    const uint32_t position = frame.position(), range_end = frame.range_end();
    // A copy of the words is needed besides the pointer and position: an overlay that overwrote
    // words in place would leave those two unchanged.
    const std::vector<uint32_t> words(buffer, buffer + position);

    overlay_probe probe;
    EXPECT_EQ(d.present_video_frame(c, nullptr, nullptr, &recording_overlay, &probe), 1u);
    ASSERT_NE(probe.list, nullptr);
    EXPECT_NE(probe.list, &frame) << "the overlay recorded into the frame's list";
    EXPECT_EQ(&render_commands(), &frame) << "the present's thread keeps its list afterwards";
    EXPECT_EQ(probe.list->position(), 0u) << "the overlay's words were executed";
    ASSERT_TRUE(probe.reserved);
    // The first vertex is turned into bytes before it is compared with the range end, in 64 bits
    // so the product cannot wrap. With a range end of 64, vertex 5 at byte 60 would overlap and
    // vertex 6 at byte 72 would not.
    EXPECT_GE(uint64_t(probe.first) * 12, uint64_t(range_end))
        << "the overlay's vertices overlap the frame's";

    EXPECT_EQ(frame.buffer(), buffer);
    EXPECT_EQ(frame.position(), position) << "the frame's half-recorded buffer was handed over";
    EXPECT_EQ(frame.range_end(), range_end);
    EXPECT_TRUE(std::equal(words.begin(), words.end(), frame.buffer()));
    // Submitted only after the comparisons, as handing the list over changes the very state they
    // look at.
    frame.submit();
    d.release_video_context(c);
}
