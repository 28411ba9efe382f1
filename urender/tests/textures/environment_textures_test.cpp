// The manager over a live device: the named device textures, the pools' first image, the
// environment cube, the skies and their irradiance terms, colour grades and the light map.
#include <gtest/gtest.h>

#include <squish.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/vfs_fixture.h"
#include "core/threading/named_lock.h"
#include "core/vfs/vfs.h"
#include "platform/gpu/gpu.h"
#include "testing/log_recorder.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/device/dx11_backend.h"
#include "urender/front/crender.h"
#include "urender/lighting/sky_renderer.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/tests/textures/clock_services.h"
#include "urender/textures/texture.h"
#include "urender/textures/texture_environment.h"
#include "urender/textures/texture_files.h"
#include "urender/textures/texture_metadata.h"
#include "urender/textures/textures.h"

namespace gpu = plat::gpu;
using test_support::log_recorder;

namespace {

// One device and one manager over a content tree of the test's files.
struct live_textures {
    // Members are destroyed in reverse order, so the manager goes before the vfs it was given, and
    // the vfs before the folder it reads. The device is a reference to the one render_device()
    // hands out, so it outlives the fixture.
    dx11_backend& d = render_device();
    clock_services services{50000};
    vfs_fixture::temp_folder dir;
    std::unique_ptr<vfs> fs;
    textures tx;
    bool ok = false;

    // Writes the files to disk first, then opens a vfs over them, and sets the services and the
    // render size before the device starts. The manager starts only when init() succeeded, so a
    // test must assert ok before it uses tx.
    explicit live_textures(const std::map<std::string, std::vector<uint8_t>>& files = {}) {
        vfx::content_tree tree;
        for (const auto& [path, bytes] : files)
            EXPECT_TRUE(tree.add_file(path, bytes, nullptr)) << path;
        vfx::tree_options o;
        o.config_records = false;
        EXPECT_TRUE(tree.write(dir.root(), o, nullptr));
        fs = std::make_unique<vfs>(dir.root().c_str());
        tx.set_file_system(fs.get());
        render_set_services(&services);
        g_render_options.width = 64;
        g_render_options.height = 48;
        render_front_end()->apply_options();
        d.set_window(nullptr);
        ok = d.init() != 0;
        g_backend = &d;
        if (ok) tx.start();
    }
    // Undoes the constructor: the manager lets go of its views while the device still exists, and
    // the globals go back to their initial values so that the next test doesn't inherit this one's
    // size, services or engine flags, even after a failed assertion ended it early.
    ~live_textures() {
        tx.release_all();
        tx.set_file_system(nullptr);
        d.destroy();
        g_backend = nullptr;
        render_set_services(nullptr);
        g_render_options = render_options{};
        render_front_end()->apply_options();
        g_engine_flags = engine_flags_initial;
    }

    // The bytes of one level of one face, as the device holds them (blocks for BC formats).
    std::vector<uint8_t> read(gpu::view* v, uint32_t level, uint32_t face = 0) {
        // A null view or one without a texture gives an empty vector, as a failed create or map
        // does, so callers check the size before they index.
        gpu::texture* t = v ? v->tex() : nullptr;
        if (!t) return {};
        // Held until the function returns, so the copy, the map and the unmap all run under one
        // hold of the backend lock.
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        // The description starts as the source's and is cut down to one level of one slice. The
        // depth is kept, so level 0 of a volume comes back with all its layers.
        gpu::texture_desc s = t->desc;
        const uint32_t w = std::max(1u, s.width >> level), h = std::max(1u, s.height >> level);
        s.width = w;
        s.height = h;
        s.levels = 1;
        s.slices = 1;
        // A cube needs six slices, so the cube flag can't stay on a copy with one. Staging use
        // with no bind flags is what allows the CPU to read it.
        s.misc = 0;
        s.use = gpu::usage::staging;
        s.bind = 0;
        s.cpu = gpu::cpu_read;
        gpu::texture* copy = d.gpu_device()->create_texture(s, nullptr);
        if (!copy) return {};
        // Subresources run through the levels of one face before the next face starts: level 9 of
        // face 3 in a ten-level cube is 9 + 3 * 10 = 39.
        d.gpu_context()->copy_subresource_region(copy, 0, 0, 0, 0, t, level + face * t->desc.levels, nullptr);
        gpu::mapped m;
        std::vector<uint8_t> out;
        if (d.gpu_context()->map(copy, 0, gpu::map_type::read, &m)) {
            const uint32_t format = s.fmt == gpu::format::bc1_unorm   ? texture_format_bc1
                                    : s.fmt == gpu::format::bc3_unorm ? texture_format_bc3
                                                                      : texture_format_rgba8;
            // The light map's format has one byte a texel and is counted directly. The grade
            // volume is 16 x 16 x 4 bytes a layer times 16 layers, 16384 in all.
            const uint32_t n =
                s.fmt == gpu::format::a8_unorm ? w * h : texture_level_bytes(format, w, h) * s.depth;
            out.assign(m.data, m.data + n);
            d.gpu_context()->unmap(copy, 0);
        }
        copy->release();
        return out;
    }
};

// The raw bytes of the floats, as a ".dc" file holds them: 27 terms make 108 bytes.
std::vector<uint8_t> floats(const std::vector<float>& f) {
    std::vector<uint8_t> b(f.size() * 4);
    std::memcpy(b.data(), f.data(), b.size());
    return b;
}

// A cube ".dds" whose every byte of face f is f + 1.
std::vector<uint8_t> cube_file(uint32_t edge, uint32_t format, uint32_t mips) {
    dds_info d;
    d.width = d.height = edge;
    d.mips = mips;
    d.format = format;
    std::vector<uint8_t> b(dds_header_bytes);
    dds_write_header(d, true, b.data());
    // Each face is followed by its own smaller levels before the next face begins. The fill starts
    // at 1, so a face that was never written, and still reads 0, can't pass for face 0.
    for (uint32_t f = 0; f < 6; ++f)
        for (uint32_t i = 0, e = edge; i<mips; ++i, e = e> 1 ? e / 2 : 1)
            b.insert(b.end(), texture_level_bytes(format, e, e), uint8_t(f + 1));
    return b;
}

// Answers the manager with whatever the test last put in v. With skip set the sky's cube isn't
// streamed, but its irradiance terms are still read, so a test can do without a ".dds" file.
struct fixed_environment final : texture_environment {
    texture_environment_values v;
    bool skip = false;
    bool environment_values(texture_environment_values* out) override {
        *out = v;
        return true;
    }
    bool sky_stream_skipped() override { return skip; }
};

TEST(texture_manager_live, shouldMakeTheNamedTexturesAndBindThemAgainAfterARestart) {
    live_textures s;
    ASSERT_TRUE(s.ok);
    struct row {
        uint32_t width, slices, levels;
        gpu::format fmt;
    };
    // Indexed by the manager's own named-texture numbers, so the order matters and a new name
    // needs its row at the same index. The environment cube has 10 levels because 512 halves nine
    // times to reach 1.
    const row rows[textures::named_count] = {{4096, 1, 1, gpu::format::a8_unorm},
                                             {1024, 6, 1, gpu::format::bc3_unorm},
                                             {1024, 6, 1, gpu::format::bc3_unorm},
                                             {512, 6, 10, gpu::format::bc1_unorm},
                                             {16, 1, 1, gpu::format::r8g8b8a8_unorm}};
    // These references keep the texture objects alive through release_all(), which takes only
    // their views away. That lets the end of the test see whether the same objects get views
    // again.
    std::vector<ref_ptr<texture>> held;
    for (uint32_t i = 0; i < textures::named_count; ++i) {
        gpu::view* v = s.tx.named_view(i);
        ASSERT_NE(v, nullptr) << textures::named_texture_name(i);
        EXPECT_EQ(v->tex()->desc.width, rows[i].width);
        EXPECT_EQ(v->tex()->desc.slices, rows[i].slices);
        EXPECT_EQ(v->tex()->desc.levels, rows[i].levels);
        EXPECT_EQ(v->tex()->desc.fmt, rows[i].fmt);
        ref_ptr<texture> t = s.tx.find(textures::named_texture_name(i));
        EXPECT_EQ(t->shader_view, v);
        EXPECT_TRUE(t->flags & texture::flag_not_from_file);
        held.push_back(t);
    }
    EXPECT_EQ(s.tx.named_view(textures::named_grd)->tex()->desc.depth, 16u);
    EXPECT_NE(s.tx.pool(0, 0).slots[0].view, nullptr) << "the pools' textures exist from the start";
    EXPECT_NE(s.tx.pool(1, 3).slots[407].view, nullptr);

    s.tx.release_all();
    EXPECT_EQ(s.tx.named_view(textures::named_env), nullptr);
    EXPECT_EQ(held[textures::named_env]->shader_view, nullptr);
    EXPECT_EQ(s.tx.pool(0, 3).slots[0].view, nullptr);
    s.tx.start();
    for (uint32_t i = 0; i < textures::named_count; ++i)
        EXPECT_EQ(held[i]->shader_view, s.tx.named_view(i)) << "handed-out objects are bound again";
}

TEST(texture_manager_live, shouldShowAStreamedTexturesAverageColourOnItsFirstTouch) {
    live_textures s;
    ASSERT_TRUE(s.ok);
    struct streamed_case {
        const char* name;
        uint32_t format;
        uint32_t argb;
    };
    // No image file exists for either name, so what the slot shows can only come from the
    // metadata's average colour.
    for (const streamed_case c :
         {streamed_case{"rock", 0, 0xFF3060C0u}, streamed_case{"glass", 1, 0x80C02040u}}) {
        texture_metadata m;
        m.name = str_shared(c.name);
        m.set_size(1024, 1024);
        m.set_format(c.format);
        m.set_flag(texture_metadata::a_streamable, true);
        m.avg_color = c.argb;
        ASSERT_TRUE(s.tx.metadata().add(m));
        ref_ptr<texture> t = s.tx.find(c.name);
        t->touch(1.0f);
        ASSERT_NE(t->slot, nullptr);
        EXPECT_EQ(t->shader_view, t->slot->view);
        const std::vector<uint8_t> blocks = s.read(t->shader_view, 0);
        // 64 x 64 texels are 256 blocks of 4 x 4: 2048 bytes at 8 a block for BC1, 4096 at 16 a
        // block for BC3.
        ASSERT_EQ(blocks.size(), c.format ? 4096u : 2048u) << c.name;
        std::vector<uint8_t> rgba(64 * 64 * 4);
        squish::DecompressImage(rgba.data(), 64, 64, blocks.data(), c.format ? squish::kDxt5 : squish::kDxt1);
        // The colour is packed with alpha in the top byte, so 0xFF3060C0 is red 0x30, green 0x60
        // and blue 0xC0, while the decoder writes red first.
        const uint8_t want[4] = {uint8_t(c.argb >> 16), uint8_t(c.argb >> 8), uint8_t(c.argb),
                                 uint8_t(c.argb >> 24)};
        // Both ends of the first row, the last texel and one in the middle (row 32, column 32).
        // The tolerance of 8 covers the 5 and 6 bit colour ends of a block, and alpha is compared
        // for BC3 only.
        for (uint32_t px : {0u, 63u, 64u * 64u - 1u, 2080u})
            for (uint32_t k = 0; k < (c.format ? 4u : 3u); ++k)
                EXPECT_NEAR(int(rgba[px * 4 + k]), int(want[k]), 8)
                    << c.name << " texel " << px << " channel " << k;
    }
}

TEST(texture_manager_live, shouldStreamTheEnvironmentCubeFaceByFaceAndRefuseAnEmptyName) {
    live_textures s({{"content\\textures\\sky\\hangar.dds", cube_file(512, texture_format_bc1, 10)}});
    ASSERT_TRUE(s.ok);
    log_recorder log;
    s.tx.load_envmap("");
    EXPECT_TRUE(log.has_line("!A Invalid or empty envmap assigned: ''"));
    // The request only leaves a name behind; update() does the load, and holds it back for as long
    // as the loading flag is set.
    s.tx.request_envmap("sky\\hangar");
    g_engine_flags |= engine_flag_loading;
    s.tx.update();
    EXPECT_FALSE(log.has_line("* loading envmap: content\\textures\\sky\\hangar"))
        << "not while a level loads";
    g_engine_flags &= ~engine_flag_loading;
    s.tx.update();
    EXPECT_TRUE(log.has_line("* loading envmap: content\\textures\\sky\\hangar"));
    gpu::view* env = s.tx.named_view(textures::named_env);
    for (uint32_t face : {0u, 3u, 5u}) {
        const std::vector<uint8_t> top = s.read(env, 0, face);
        // BC1 takes 8 bytes for 16 texels, so half a byte each. The first and last byte together
        // show that the face was filled to its end and not overrun by a neighbour.
        ASSERT_EQ(top.size(), 512u * 512u / 2u);
        EXPECT_EQ(top.front(), face + 1);
        EXPECT_EQ(top.back(), face + 1);
        // Even a 1 x 1 level takes a whole block of 8 bytes.
        const std::vector<uint8_t> last = s.read(env, 9, face);
        ASSERT_EQ(last.size(), 8u);
        EXPECT_EQ(last[0], face + 1) << "the 1 x 1 level of face " << face;
    }
    s.tx.update();
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "* loading envmap: content\\textures\\sky\\hangar"), 1)
        << "only a changed name loads";
}

TEST(texture_manager_live, shouldAlternateTheSkyCubesAndTakeTheSkysIrradianceRows) {
    // The terms count up from 1, so each value tells its place in the file: nine to a row, and the
    // last term of row 2 is 27.
    std::vector<float> dc(27);
    for (uint32_t i = 0; i < 27; ++i)
        dc[i] = float(i + 1);
    live_textures s({{"content\\textures\\sky\\dusk.dc", floats(dc)},
                     {"content\\textures\\sky\\short.dc", floats({1, 2, 3})},
                     {"content\\textures\\sky\\dusk.dds", cube_file(1024, texture_format_bc3, 1)}});
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.tx.cube_file_count(), 2u);
    fixed_environment env;
    s.tx.set_environment(&env);
    ref_ptr<texture> sky = s.tx.find("$skybox"), sky2 = s.tx.find("$skybox2");
    // A load swaps the two cubes before it streams. The view behind $skybox2 now therefore becomes
    // $skybox, and the cube being replaced is the one no longer needed.
    gpu::view* const first = s.tx.named_view(textures::named_skybox2);
    log_recorder log;
    s.tx.load_sky("sky\\dusk", nullptr);
    EXPECT_TRUE(log.has_line("* loading skybox + env + spec: content\\textures\\sky\\dusk"));
    EXPECT_EQ(s.tx.named_view(textures::named_skybox), first);
    EXPECT_EQ(sky->shader_view, first);
    EXPECT_EQ(sky2->shader_view, s.tx.named_view(textures::named_skybox2));
    EXPECT_EQ(s.read(sky2->shader_view, 0, 4).front(), 5) << "the new sky streams into $skybox2";
    // A block's row has 12 values but the file has 9 for it, and the last three are zero.
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t j = 0; j < 12; ++j)
            EXPECT_EQ(s.tx.irradiance(1, row)[j], j < 9 ? float(row * 9 + j + 1) : 0.0f);
    // Copies the terms of block 1 to block 0. It has to come before the next load, which
    // overwrites block 1.
    s.tx.keep_previous_sky();
    env.skip = true;
    // The second name gives the irradiance file in place of the sky's own. It holds 3 floats where
    // 27 are needed, so block 1 is cleared instead of keeping the old sky's terms.
    s.tx.load_sky("sky\\dusk", "sky\\short");
    EXPECT_EQ(s.tx.named_view(textures::named_skybox2), first) << "a second sky swaps them back";
    EXPECT_EQ(s.tx.irradiance(0, 2)[8], 27.0f) << "the previous sky stays in block 0";
    EXPECT_EQ(s.tx.irradiance(1, 0)[0], 0.0f) << "a short file leaves the terms cleared";
    EXPECT_TRUE(
        log.has_line("! [render] sky irradiance 'content\\textures\\sky\\short.dc' is missing or short; the "
                     "sky gives no light"));
    // env is declared after s and is destroyed first, so the manager must drop its pointer here.
    s.tx.set_environment(nullptr);
}

// The sky renderer follows the environment's sky by name: each new name keeps the light of the sky
// shown so far and loads the new one once; the same name again, or none, changes nothing.
TEST(texture_manager_live, shouldLoadEachNewSkyOfTheSkyRendererOnce) {
    std::vector<float> dusk(27, 0.0f), dawn(27, 0.0f);
    // One distinct term for each sky is enough to tell whose light a block holds. Both values are
    // exact in binary.
    dusk[0] = 0.25f;
    dawn[0] = 0.75f;
    live_textures s({{"content\\textures\\sky\\dusk.dc", floats(dusk)},
                     {"content\\textures\\sky\\dawn.dc", floats(dawn)},
                     {"content\\textures\\sky\\dusk.dds", cube_file(1024, texture_format_bc3, 1)},
                     {"content\\textures\\sky\\dawn.dds", cube_file(1024, texture_format_bc3, 2)}});
    ASSERT_TRUE(s.ok);
    fixed_environment env;
    s.tx.set_environment(&env);
    // The manager as the sky renderer asks it.
    struct manager_sky final : sky_textures {
        textures& tx;
        explicit manager_sky(textures& t) : tx(t) {}
        void keep_previous_sky() override { tx.keep_previous_sky(); }
        // The second argument is ignored and null passed on, so the irradiance is read under the
        // sky's own name.
        void load_skybox(const char* sky, const char*) override { tx.load_sky(sky, nullptr); }
        ref_ptr<texture> clouds_source(const char*) override { return ref_ptr<texture>(); }
        ref_ptr<texture> clouds_alias() override { return ref_ptr<texture>(); }
    } m(s.tx);
    const auto showing = [](const char* sky) {
        sky_environment e;
        e.active = true;
        e.skybox = sky;
        return e;
    };
    // Each update gets a new frame number, so a load that doesn't happen is down to the unchanged
    // name and not to a repeated frame.
    uint32_t frame = 0;
    sky_renderer r;
    log_recorder log;
    // An empty and a null name both leave sky() empty and call for no load, so the first change
    // logged below starts from ''.
    r.update(++frame, showing(""), m);
    r.update(++frame, showing(nullptr), m);
    EXPECT_STREQ(r.sky(), "");
    r.update(++frame, showing("sky\\dusk"), m);
    EXPECT_STREQ(r.sky(), "sky\\dusk");
    // Remembered because the next new sky must leave this cube alone and show it as $skybox.
    gpu::view* const dusk_view = s.tx.find("$skybox2")->shader_view;
    r.update(++frame, showing("sky\\dusk"), m);
    EXPECT_EQ(s.tx.find("$skybox2")->shader_view, dusk_view) << "the same sky loads nothing";
    EXPECT_FLOAT_EQ(s.tx.irradiance(1, 0)[0], 0.25f);
    r.update(++frame, showing("sky\\dawn"), m);
    EXPECT_STREQ(r.sky(), "sky\\dawn");
    EXPECT_FLOAT_EQ(s.tx.irradiance(0, 0)[0], 0.25f) << "the previous sky's light is kept";
    EXPECT_FLOAT_EQ(s.tx.irradiance(1, 0)[0], 0.75f);
    EXPECT_NE(s.tx.find("$skybox2")->shader_view, dusk_view) << "the new sky streams into the other cube";
    EXPECT_EQ(s.tx.find("$skybox")->shader_view, dusk_view);
    const std::vector<std::string> lines = log.lines();
    const std::vector<std::string> changes = {"* skybox changed from '' to 'sky\\dusk'",
                                              "* skybox changed from 'sky\\dusk' to 'sky\\dawn'"};
    // Collects the change lines in the order they were logged; comparing the whole list also
    // catches an extra one from the empty, null or repeated names.
    std::vector<std::string> got;
    for (const std::string& l : lines)
        if (l.rfind("* skybox changed", 0) == 0) got.push_back(l);
    EXPECT_EQ(got, changes);
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "* loading skybox + env + spec: content\\textures\\sky\\dusk"),
        1);
    s.tx.set_environment(nullptr);
}

// Block 0 and block 1 differ; blend, rotation and colour select the result.
TEST(texture_manager_live, shouldBlendAndRotateTheSkyTermsByTheEnvironment) {
    // Only the first four of a row's nine terms are set: 1, 2, 3, 4 in one sky and ten times that
    // in the other.
    std::vector<float> a(27, 0.0f), b(27, 0.0f);
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t j = 0; j < 4; ++j) {
            a[row * 9 + j] = float(j + 1);
            b[row * 9 + j] = float(10 * (j + 1));
        }
    live_textures s({{"content\\textures\\a.dc", floats(a)}, {"content\\textures\\b.dc", floats(b)}});
    ASSERT_TRUE(s.ok);
    fixed_environment env;
    env.skip = true;
    s.tx.set_environment(&env);
    // Loads go to block 1, so "a" is loaded and kept as block 0 before "b" takes its place.
    s.tx.load_sky("a", nullptr);
    s.tx.keep_previous_sky();
    s.tx.load_sky("b", nullptr);
    env.v.ambient_a[0] = env.v.ambient_a[1] = env.v.ambient_a[2] = 2.0f;
    env.v.ambient_b[0] = env.v.ambient_b[1] = env.v.ambient_b[2] = 1.0f;
    env.v.ambient = 0.75f;
    struct blend_case {
        float blend;
        bool use_a;
        float scale, base;
    };
    // Blend 0 gives block 0 and blend 1 gives block 1. Halfway is (1 + 10) / 2 = 5.5, and with the
    // first ambient colour of 2 the fourth term comes to about 2 * 5.5 * 4 = 44.
    for (const blend_case c : {blend_case{0.0f, false, 1.0f, 1.0f}, blend_case{1.0f, false, 1.0f, 10.0f},
                               blend_case{0.5f, true, 2.0f, 5.5f}}) {
        env.v.sky_blend = c.blend;
        env.v.use_ambient_a = c.use_a;
        // The blended terms go to block 2, so blocks 0 and 1 stay as loaded and each case starts
        // from the same input.
        s.tx.update_sky_irradiance();
        for (uint32_t row = 0; row < 3; ++row)
            for (uint32_t j = 0; j < 4; ++j)
                EXPECT_NEAR(s.tx.irradiance(2, row)[j], (c.scale + 0.00001f) * c.base * float(j + 1), 1e-3)
                    << "blend " << c.blend << " row " << row << " term " << j;
    }
    EXPECT_EQ(s.tx.ambient_intensity(), 0.75f);
    s.tx.set_environment(nullptr);
}

// The function is static and works on plain arrays, so this case needs no device.
TEST(texture_manager, shouldTurnTheLinearTermsByTheRotatedView) {
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const float in[4] = {7, 1, 2, 3}; // constant, y, z, x
    float out[4];
    // The unturned view must return its input, which fixes the y, z, x order of the terms on both
    // sides. The constant term has no direction and passes through any turn.
    textures::rotate_irradiance_row(out, identity, in);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{7, 1, 2, 3}));
    // A quarter turn about the vertical axis: rows x' = -z, z' = x.
    const float turn[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
    textures::rotate_irradiance_row(out, turn, in);
    // w = y * row1 + z * row2 + x * row0 = (2 + 0, 1, -3): out = (w.y, w.z, w.x).
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{7, 1, -3, 2}));
}

TEST(texture_manager_live, shouldLoadColourGradesByNameAndBuildThemIntoTheVolume) {
    // Tables of a single value make each blended byte easy to work out by hand.
    std::vector<uint8_t> warm(textures::grade_bytes, 200), cold(textures::grade_bytes, 100);
    live_textures s({{"content\\cc\\default.cc", warm},
                     {"content\\cc\\cold.cc", cold},
                     {"content\\cc\\cut.cc", std::vector<uint8_t>(100, 7)}});
    ASSERT_TRUE(s.ok);
    log_recorder log;
    // An empty name falls back to "default".
    s.tx.load_color_grade("");
    EXPECT_TRUE(log.has_line("* loading colorgrade: content\\cc\\default"));
    EXPECT_EQ(std::string(s.tx.color_grade_name().c_str()), "default");
    // A load makes the current table, number 2, the previous one, number 1, and then writes the
    // file to number 2. Table 0 holds the result of the build.
    s.tx.load_color_grade("cold");
    EXPECT_EQ(s.tx.color_grade(1)[5], 200) << "the grade shown so far is the previous one";
    EXPECT_EQ(s.tx.color_grade(2)[5], 100);
    colorgrade::inputs quarter;
    // A quarter of the way from the previous grade to the current one: 200 * 0.75 + 100 * 0.25 =
    // 175.
    quarter.blend = 0.25f;
    s.tx.set_grade_inputs(quarter);
    EXPECT_TRUE(s.tx.build_grade_volume());
    // 175 between them, taken back through the offsets' 2/255 out and 127 in.
    EXPECT_EQ(s.tx.color_grade(0)[0], 174);
    const std::vector<uint8_t> volume = s.read(s.tx.named_view(textures::named_grd), 0);
    ASSERT_GE(volume.size(), 4u);
    EXPECT_EQ(volume[0], 174);
    // A build of what the volume already shows uploads nothing; new inputs or a new grade do.
    EXPECT_FALSE(s.tx.build_grade_volume());
    quarter.desaturation = 0.5f;
    s.tx.set_grade_inputs(quarter);
    EXPECT_TRUE(s.tx.build_grade_volume());
    EXPECT_FALSE(s.tx.build_grade_volume());
    s.tx.load_color_grade("cut");
    EXPECT_TRUE(s.tx.build_grade_volume()) << "the grade the last load wrote";
    EXPECT_FALSE(s.tx.build_grade_volume());
    // The inputs and grades don't change here, but the restart makes a new, empty volume texture,
    // so the build can't be passed over as already shown.
    s.tx.release_all();
    s.tx.start();
    EXPECT_TRUE(s.tx.build_grade_volume()) << "a restarted manager builds its volume again";
    quarter.desaturation = 0.0f;
    s.tx.set_grade_inputs(quarter);
    // Loading the full grade first sets every byte of table 2 to 100, so after the 100-byte file
    // index 99 is the last byte written and index 100 the first one kept.
    s.tx.load_color_grade("cold");
    s.tx.load_color_grade("cut");
    EXPECT_EQ(s.tx.color_grade(2)[99], 7) << "a short grade writes what it holds";
    EXPECT_EQ(s.tx.color_grade(2)[100], 100) << "and the rest keeps the grade before";
    s.tx.load_color_grade("none");
    EXPECT_EQ(s.tx.color_grade(2)[99], 7) << "a missing grade changes nothing";
}

TEST(texture_manager_live_mt, aGradeFileLandingWhileAWorkerBuildsTheVolumeIsTakenWhole) {
    std::vector<uint8_t> warm(textures::grade_bytes), cold(textures::grade_bytes);
    // Warm stays within 150 to 249 and cold within 0 to 89, so no byte of one can pass for the
    // other, and both change with position, so a shifted copy shows too.
    for (uint32_t i = 0; i < textures::grade_bytes; ++i)
        warm[i] = uint8_t(150 + i % 100), cold[i] = uint8_t(i % 90);
    live_textures s({{"content\\cc\\warm.cc", warm}, {"content\\cc\\cold.cc", cold}});
    ASSERT_TRUE(s.ok);
    colorgrade::inputs half;
    // At one half both tables count in each byte of the result, so a wrong byte in either one can
    // show.
    half.blend = 0.5f;
    s.tx.set_grade_inputs(half);
    // The loads copy each file on this thread (no I/O threads here), as the game's I/O thread
    // does, while a worker builds the volume from the two tables.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        while (!done.load(std::memory_order_acquire))
            s.tx.build_grade_volume();
    });
    // The count is even, so the last two loads are warm at 198 and cold at 199.
    for (uint32_t i = 0; i < 200; ++i)
        s.tx.load_color_grade(i % 2 ? "cold" : "warm");
    done.store(true, std::memory_order_release);
    // The worker must be finished before the last build and the reads below, or it could still be
    // writing table 0.
    worker.join();
    // The worker may have stopped before it saw the last load. If it did build from the final
    // tables, this call has nothing to do and table 0 is already right.
    s.tx.build_grade_volume();
    // The last loads left warm as the previous grade and cold as the current one.
    std::vector<uint8_t> want(textures::grade_bytes);
    // The previous grade comes first and the current one second, the same order the manager blends
    // them in.
    colorgrade::build_table(warm.data(), cold.data(), half, want.data());
    EXPECT_EQ(std::memcmp(s.tx.color_grade(0), want.data(), textures::grade_bytes), 0);
}

TEST(texture_manager_live, shouldWriteTheLightMapAsFarAsTheFileGoes) {
    // Bytes of i * 7 run through all 256 values before they repeat, so a second piece written a
    // little off its place would differ.
    std::vector<uint8_t> map(300000);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = uint8_t(i * 7);
    live_textures s({{"content\\maps\\demo\\yard\\level.lmap_pc", map}});
    ASSERT_TRUE(s.ok);
    log_recorder log;
    // The argument is a folder with its trailing backslash, to which the file name is added. The
    // result is the number of bytes written, and 0 when there is no file.
    EXPECT_EQ(s.tx.load_ao_map("content\\maps\\demo\\yard\\"), 300000u)
        << "two pieces, at the running offset";
    EXPECT_TRUE(log.has_line("* loading ao-lmap: content\\maps\\demo\\yard\\level.lmap_pc"));
    const std::vector<uint8_t> level = s.read(s.tx.named_view(textures::named_lmap), 0);
    ASSERT_EQ(level.size(), 4096u * 4096u);
    // One byte is one texel, so the data fills 73 rows of 4096 and 992 texels of the next: the
    // write has to end in the middle of a row.
    EXPECT_EQ(std::vector<uint8_t>(level.begin(), level.begin() + 300000), map);
    EXPECT_EQ(level[300000], 0) << "the rest stays as it was";
    EXPECT_EQ(s.tx.load_ao_map("content\\maps\\none\\"), 0u);
}

} // namespace

namespace {

TEST(texture_manager_live, shouldRemakeOnlyTheTargetsAcrossAResize) {
    live_textures s;
    ASSERT_TRUE(s.ok);
    textures& g = textures::instance(); // the device's own manager
    ref_ptr<texture> rt = g.find("$rt_resize");
    ASSERT_TRUE(rt->create_target(2, 1, 1, 1)); // the render size
    ASSERT_EQ(rt->target_view->tex()->desc.width, 64u);
    // The views are kept as plain pointers and only compared later: an equal pointer means the
    // texture was left in place and not made again.
    gpu::view* const env = g.named_view(textures::named_env);
    gpu::view* const slot = g.pool(1, 3).slots[0].view;
    ASSERT_NE(env, nullptr);
    // The new size goes into the options first, since change_resolution() takes it from there. It
    // works on the device's own manager, so the target is made in that one and not in s.tx.
    g_render_options.width = 40;
    g_render_options.height = 24;
    s.d.change_resolution(1);
    ASSERT_NE(rt->target_view, nullptr);
    EXPECT_EQ(rt->target_view->tex()->desc.width, 40u);
    EXPECT_EQ(g.named_view(textures::named_env), env);
    EXPECT_EQ(g.find("$env")->shader_view, env);
    EXPECT_EQ(g.pool(1, 3).slots[0].view, slot) << "the pools keep their textures";
    // This manager outlives the fixture, so the target is dropped while the device that made it
    // still exists.
    rt->drop_target();
}

} // namespace
