// A line of text in the demo's console font on the GPU layer (EGL surfaceless): drawn through the
// demo's font effect in modes 0 and 4, read back and compared with the glyph sheet blitted on the
// CPU at the same pen positions.
#include <gtest/gtest.h>

#include "core/threading/lock_guard.h"
#include "platform/gpu/gpu.h"
#include "testing/content_root_scope.h"
#include "testing/temp_folder.h"
#include "tools/contentc/render/font_sheet.h"
#include "tools/contentc/render/shader_package.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/device/dx11_backend.h"
#include "urender/device/rbackend.h"
#include "urender/device/render_cmd_list.h"
#include "urender/device/render_words.h"
#include "urender/fonts/cfont.h"
#include "urender/fonts/font_library.h"
#include "urender/front/crender.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/shaders/shader_manager.h"
#include "urender/shaders/shader_start.h"
#include "urender/textures/texture.h"
#include "urender/textures/textures.h"
#include "testing/test_paths.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace gpu = plat::gpu;

namespace {

// The size is shared by the render options, the host's output size, the screen projection and the
// CPU picture. One unit of text position is therefore one pixel in all of them.
constexpr uint32_t W = 128, H = 32;

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// No command line, no task pool and a processor word of 0. The flag and the counter are storage
// handed out by pointer, so TearDown takes the services away before the fixture goes.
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

// The font library's outside world: its file comes from memory, while textures and shaders come
// from the process-wide managers. The library vector must be filled before the font library loads.
struct picture_host final : font_host {
    std::vector<uint8_t> library;
    ref_ptr<memory_reader> read_file(const char*) override {
        return ref_ptr<memory_reader>(memory_reader::create_view(library.data(), int32_t(library.size())));
    }
    const char* language() override { return "us"; }
    ref_ptr<texture> texture_by_name(const char* name) override { return textures::instance().find(name); }
    shader_instance* shader_by_name(const char* key, const char* tex) override {
        return shader_manager::instance().request(key, tex, 0, -1, "unknown");
    }
    void load_secondary_table(const char*) override {}
    void release_secondary_table() override {}
    render_cmd_list& commands() override { return render_commands(); }
    // The output is as large as the target and the horizontal scale is 1, so positions given to
    // print_at are target pixels, as the CPU blit assumes.
    void output_size(float* w, float* h) override { *w = float(W), *h = float(H); }
    float horizontal_scale() override { return 1.0f; }
    uint32_t frame() override { return 0; }
    bool output_active() override { return true; }
    bool stereo_active() override { return false; }
    uint32_t char_for_index(uint32_t) override { return 0; }
};

struct font_picture : ::testing::Test {
    test_support::temp_folder folder{"orvel-font-picture"};
    std::unique_ptr<test_support::content_root_scope> root;
    picture_services services;
    dx11_backend& d = render_device();
    picture_host host;
    std::vector<uint8_t> sheet; // RGBA rows of the glyph sheet
    uint32_t sheet_size = 0;
    bool ok = false;

    void SetUp() override {
        // The demo's effect sources and their package, as the content build makes them.
        const std::string src = ORVEL_DEMO_SHADERS;
        std::vector<std::string> keys;
        std::string why;
        ASSERT_TRUE(content::shader_list_keys(read_text(src + "/shaders.pf"), &keys, &why)) << why;
        std::vector<uint8_t> package;
        ASSERT_TRUE(content::shader_package_bytes(src, keys, 3, 0, &package, &why)) << why;
        vfx::content_tree tree;
        ASSERT_TRUE(tree.add_file("content\\shaders\\shaders.dx11_vhigh_notess", package, &why)) << why;
        ASSERT_TRUE(tree.write(folder.root(), vfx::tree_options{}, &why)) << why;
        // The content root moves to the temporary folder only once the package is written there,
        // and before load_package looks for it.
        root = std::make_unique<test_support::content_root_scope>(folder.root());

        content::font_list list;
        ASSERT_TRUE(
            content::parse_font_list("lang us\nfont console \"DejaVu Sans Mono\" 14\n", "t", list, why));
        std::vector<content::font_output> files;
        ASSERT_TRUE(content::build_fonts(list, files, why)) << why;
        // The builder gives the sheet first and the library second. In a DDS file the width starts
        // at byte 16 and the pixels at byte 128; bytes 0x00 0x02 give 0 | 2 << 8 = 512. Only the
        // width is read, and it serves for both sides of the sheet.
        const std::vector<uint8_t>& dds = files[0].bytes;
        sheet_size = uint32_t(dds[16]) | uint32_t(dds[17]) << 8;
        sheet.assign(dds.begin() + 128, dds.end());
        host.library = files[1].bytes;

        render_set_services(&services);
        shaders_install_device_start();
        g_render_options.width = W;
        g_render_options.height = H;
        g_render_options.api = 2;
        render_front_end()->apply_options();
        shader_manager::instance().load_package();
        d.set_window(nullptr);
        ASSERT_NE(d.init(), 0u);
        g_backend = &d;
        // The sheet as the texture manager's object of its name, already made.
        ref_ptr<texture> t = textures::instance().find("fonts\\console");
        ASSERT_TRUE(t);
        gpu::view* v = d.create_texture(2, texture_size{sheet_size, sheet_size, 1, 0}, sheet.data());
        ASSERT_NE(v, nullptr);
        t->set_shader_view(v);
        v->release();
        t->flags |= texture::flag_load_started;
        ok = true;
    }
    void TearDown() override {
        // The texture belongs to a manager that outlives the test, so its view of the sheet has to
        // go before the device that made it.
        if (ref_ptr<texture> t = textures::instance().find("fonts\\console")) t->set_shader_view(nullptr);
        d.destroy();
        g_backend = nullptr;
        d.set_start_services(nullptr);
        render_set_services(nullptr);
        g_render_options = render_options{};
        render_front_end()->apply_options();
        // The content root goes back first, so that reloading the package no longer reads from the
        // temporary folder.
        root.reset();
        shader_manager::instance().load_package();
    }

    // Copies the base colour target into a staging texture the CPU can map. The description is the
    // target's own, cut to one level and one slice with no binding. It takes the device lock
    // itself, so callers come without it.
    std::vector<uint8_t> read_back() {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        gpu::texture* t = d.base_color_target()->target_view->tex();
        gpu::texture_desc s = t->desc;
        s.levels = s.slices = 1;
        s.use = gpu::usage::staging;
        s.bind = 0;
        gpu::texture* copy = d.gpu_device()->create_texture(s, nullptr);
        d.gpu_context()->copy_subresource_region(copy, 0, 0, 0, 0, t, 0, nullptr);
        gpu::mapped m;
        d.gpu_context()->map(copy, 0, gpu::map_type::read, &m);
        std::vector<uint8_t> out;
        // Rows are copied one by one because the mapped pitch may exceed width * 4. The result is
        // tightly packed: 128 * 4 = 512 bytes a row, 16384 for the 32 rows.
        for (uint32_t y = 0; y < s.height; ++y)
            out.insert(out.end(), m.data + size_t(y) * m.row_pitch,
                       m.data + size_t(y) * m.row_pitch + s.width * 4);
        d.gpu_context()->unmap(copy, 0);
        copy->release();
        return out;
    }
};

TEST_F(font_picture, aLineMatchesTheSheetBlittedOnTheCpuInModes0And4) {
    ASSERT_TRUE(ok);
    font_library lib(host);
    ASSERT_TRUE(lib.load());
    ref_ptr<cfont> f = lib.font_by_name(str_shared("console"));
    ASSERT_TRUE(f);
    const font_desc& desc = *f->desc();
    ASSERT_NE(desc.effects[font_effect_512], nullptr);
    EXPECT_NE(desc.effects[font_effect_512]->technique_by_name("normal"), shader_instance::no_technique);
    EXPECT_NE(desc.effects[font_effect_512]->technique_by_name("plain"), shader_instance::no_technique);

    const char text[] = "Orvel 42";
    for (uint32_t mode : {0u, 4u}) {
        {
            // The block drops the lock right after begin_frame, and read_back takes the same lock
            // further down.
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            d.begin_frame();
        }
        render_cmd_list& list = render_commands();
        texture* target = textures::instance().named("$base_rtv");
        // Nine words are the opcode and four handles of two words each: the base colour target,
        // then three empty ones.
        uint32_t* t = list.reserve_words(9);
        t[0] = rcmd_word(rcmd_set_targets);
        rcmd_put_handle(t + 1, target);
        rcmd_put_handle(t + 3, uint64_t(0));
        rcmd_put_handle(t + 5, uint64_t(0));
        rcmd_put_handle(t + 7, uint64_t(0));
        const float black[4] = {0, 0, 0, 1};
        uint32_t* cw = list.reserve_words(5);
        cw[0] = rcmd_word(rcmd_clear_color);
        std::memcpy(cw + 1, black, 16);
        matrix screen;
        render_cmd_list::screen_projection(screen, W, H);
        list.set_constant_matrix(&screen);
        f->set_colour(0xFFFFFFFF);
        f->set_halign(0);
        f->set_valign(1);
        f->print_at(4.0f, 6.0f, "%s", text);
        f->draw(mode, false);
        // Submitting hands the words over and the flush waits until they have run; reading back
        // earlier could miss the text.
        list.submit();
        render_backend().flush_and_wait();
        const std::vector<uint8_t> got = read_back();
        ASSERT_EQ(got.size(), size_t(W) * H * 4);

        // The same glyphs on the CPU: coverage over black, glyph by glyph along the pen.
        std::vector<float> want(size_t(W) * H, 0.0f);
        // The CPU pen starts at the x given to print_at, and the 6 below is its y. Each glyph is
        // placed by its offsets from the pen, which then moves on by xadvance.
        float pen = 4.0f;
        for (const char* p = text; *p; ++p) {
            const font_glyph& g = desc.glyphs[uint8_t(*p)];
            for (uint32_t j = 0; j < g.height; ++j)
                for (uint32_t i = 0; i < g.width; ++i) {
                    const int x = int(pen) + g.xoffset + int(i), y = 6 + g.yoffset + int(j);
                    if (x < 0 || y < 0 || x >= int(W) || y >= int(H)) continue;
                    // The coverage is the alpha byte, the fourth of each RGBA texel, found by row,
                    // then column in the square sheet.
                    float a = sheet[(size_t(g.y + j) * sheet_size + g.x + i) * 4 + 3] / 255.0f;
                    // Mode 4 is compared with a hard edge at one half: a byte of 127 (0.498)
                    // becomes 0 and 128 (0.502) becomes 1. Mode 0 keeps the smooth coverage.
                    if (mode == 4) a = a >= 0.5f ? 1.0f : 0.0f;
                    want[size_t(y) * W + x] = a;
                }
            pen += g.xadvance;
        }
        double diff = 0.0, ink_want = 0.0, ink_got = 0.0;
        for (size_t k = 0; k < want.size(); ++k) {
            const float g = got[k * 4] / 255.0f; // red: white text over black
            diff += std::fabs(g - want[k]);
            ink_want += want[k];
            ink_got += g;
        }
        // The first check keeps an empty reference from passing. The total ink may differ by a
        // tenth, which catches text too bold or too faint; the summed pixel difference must stay
        // under a quarter, which catches text of the right weight in the wrong place. With 200
        // wanted, the ink must be 180 to 220 and the difference below 50.
        EXPECT_GT(ink_want, 20.0) << mode;
        EXPECT_NEAR(ink_got, ink_want, ink_want * 0.1) << mode;
        EXPECT_LT(diff, ink_want * 0.25) << mode;
        {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            d.end_frame();
        }
    }
    // The font goes before its library, and both before TearDown destroys the device.
    f.reset();
    lib.release();
}

} // namespace
