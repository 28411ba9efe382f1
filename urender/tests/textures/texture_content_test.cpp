// Texture sources through the content tool into a packed tree, read back by the manager on a live
// device: whole files, streamed levels, the level's prefetch list, cubes and animations.
#include <gtest/gtest.h>

#include <squish.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/async/async_queue.h"
#include "core/tests/vfs_fixture.h"
#include "core/threading/named_lock.h"
#include "core/vfs/vfs.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/png_file.h"
#include "testing/archive_bytes.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"
#include "tools/contentc/render/texture_source.h"
#include "tools/vfxpack/vfx_writer.h"
#include "urender/device/dx11_backend.h"
#include "urender/front/crender.h"
#include "urender/settings/render_names.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/tests/textures/clock_services.h"
#include "urender/textures/texture.h"
#include "urender/textures/texture_files.h"
#include "urender/textures/texture_metadata.h"
#include "urender/textures/textures.h"

namespace gpu = plat::gpu;

namespace {

// The string is raw, so each doubled backslash reaches the parser as two characters and is an
// escape there for one: the first texture is named rock\yard_rock and lands at
// textures/rock/yard_rock. Colours are written alpha first, 0xAARRGGBB. The blocks depend on each
// other: the animation names `invalid` and `glass`, and the level list may name only textures
// declared streamable.
const char demo_source[] = R"(
texture "rock\\yard_rock" {
    noise 7 0xFF303030 0xFFB0A080
    size 1024 512
    streamable
}
texture "glass" {
    checker 0x80FFFFFF 0x40204060 8
    size 512 512
    format bc3
    streamable
}
texture "invalid" {
    checker 0xFFFF00FF 0xFF000000 4
    size 64 32
}
texture "sky\\dusk" {
    fill 0xFF6080C0
    size 16 16
    cube
    face 2 fill 0xFFFFFFFF
    irradiance 1 2 3 4 5 6 7 8 9  10 11 12 13 14 15 16 17 18  19 20 21 22 23 24 25 26 27
}
animation "fx\\blink" {
    rate 25
    cycled
    frame "invalid"
    frame "glass"
}
grade "default" { tint 1 0.5 1 }
level_textures "demo\\yard" {
    texture "rock\\yard_rock"
    texture "glass"
}
)";

// Holds the output of one run in the order the tool wrote it, which the first test compares as
// well as the paths.
struct compiled {
    std::vector<content::texture_output> files;
    // Returns a pointer into `files`, so it lasts only as long as this object and its vector stay
    // unchanged. A path that was not written gives null.
    const std::vector<uint8_t>* find(const std::string& path) const {
        for (const content::texture_output& f : files)
            if (f.path == path) return &f.bytes;
        return nullptr;
    }
};

// Compiles one text under the name demo_textures.txt, the name that the duplicate message quotes.
// A failed run leaves `files` empty whatever was produced before the error, so callers test
// emptiness for failure and read the reason from `err`.
compiled compile(const std::string& text, content::error* err = nullptr) {
    compiled c;
    content::error e;
    const bool ok = content::compile_textures({text}, {"demo_textures.txt"}, c.files, e);
    if (err) *err = e;
    if (!ok) c.files.clear();
    return c;
}

TEST(texture_content, shouldWriteTheFilesTheEngineReadsForEachKindOfSource) {
    content::error err;
    const compiled c = compile(demo_source, &err);
    ASSERT_FALSE(c.files.empty()) << err.text();
    std::vector<std::string> paths;
    for (const content::texture_output& f : c.files)
        paths.push_back(f.path);
    // Files follow the order of the blocks, and each texture's image comes before its .bin. A
    // streamed texture gets .512c, a whole one .dds, and the cube a .dc between the two for its
    // irradiance numbers.
    const std::vector<std::string> want = {
        "textures/rock/yard_rock.512c", "textures/rock/yard_rock.bin", "textures/glass.512c",
        "textures/glass.bin",           "textures/invalid.dds",        "textures/invalid.bin",
        "textures/sky/dusk.dds",        "textures/sky/dusk.dc",        "textures/sky/dusk.bin",
        "textures/fx/blink.ani",        "textures/fx/blink.bin",       "cc/default.cc",
        "maps/demo/yard/level.textures"};
    EXPECT_EQ(paths, want) << "a 1024 x 512 texture never enters the 1024 class, so it has no .1024 file";

    // Metadata through the engine's record.
    ref_ptr<archive_stream> ar =
        archive_reader_create({}, c.find("textures/rock/yard_rock.bin")->data(),
                              uint32_t(c.find("textures/rock/yard_rock.bin")->size()));
    ASSERT_TRUE(ar);
    texture_metadata m;
    ASSERT_TRUE(m.read(*ar));
    EXPECT_EQ(m.width(), 1024u);
    EXPECT_EQ(m.height(), 512u);
    EXPECT_TRUE(m.streamable());
    EXPECT_EQ(m.format(), uint32_t(texture_metadata::format_bc1));
    // The average keeps alpha in its top byte. Both noise colours are opaque, so it must be 0xFF.
    EXPECT_EQ(m.avg_color >> 24, 0xFFu);

    dds_info d;
    const std::vector<uint8_t>& cube = *c.find("textures/sky/dusk.dds");
    ASSERT_TRUE(dds_read_header(cube.data(), uint32_t(cube.size()), &d));
    EXPECT_EQ(d.mips, 5u);
    // Each face holds its whole chain, so one face is 128 + 32 + 8 + 8 + 8 = 184 bytes. The three
    // smallest levels, 4, 2 and 1 texels wide, still take a full 8-byte BC1 block each.
    EXPECT_EQ(cube.size(), dds_header_bytes + 6u * (128u + 32u + 8u + 8u + 8u)) << "six faces of a 16 chain";

    u_vector32<uint8_t> chain;
    const std::vector<uint8_t>& crn = *c.find("textures/glass.512c");
    ASSERT_TRUE(crunched_decode(crn.data(), uint32_t(crn.size()), &chain));
    // Level 0 is 512 * 512 = 262144 bytes at one byte a texel. The levels down to 4 x 4 follow,
    // and the 2 x 2 and 1 x 1 levels cost a 16-byte block each.
    EXPECT_EQ(chain.size(), 349552u) << "a BC3 512 chain";

    const std::vector<uint8_t>& ani = *c.find("textures/fx/blink.ani");
    EXPECT_EQ(std::string(ani.begin(), ani.end()), "cycled\n25\ninvalid\nglass\n");
    const std::vector<uint8_t>& grade = *c.find("cc/default.cc");
    ASSERT_EQ(grade.size(), textures::grade_bytes);
    // The last texel (centre 31/32 on every axis) as offsets, blue first: blue and red stay (127.5
    // rounds to 128), green halves to 0.484, an offset of -0.484 (byte 66); alpha carries 0.
    const size_t last = grade.size() - 4;
    // An offset o is stored as (o + 1) / 2 * 255. For green that is 0.516 * 127.5 = 65.7, hence
    // 66.
    EXPECT_EQ(std::vector<uint8_t>(grade.begin() + last, grade.end()),
              (std::vector<uint8_t>{128, 66, 128, 128}));
}

// Rectangles over a made image: their texels take the rect's colour, later ones over earlier ones,
// the rest keeps the image's.
TEST(texture_content, rectsPaintTheirTexelsOverTheImage) {
    content::error err;
    // The first rect covers x 5 to 7 and y 1 to 2; the second recolours the single texel 6, 2
    // inside it. The rgba8 format keeps exact colours, which block compression would blur, and
    // no_mips leaves level 0 as the whole body.
    const compiled c = compile("texture \"ui\\\\frame\" {\n  fill 0xFF281E14\n  size 8 4\n  format rgba8\n"
                               "  no_mips\n  rect 5 1 3 2 0x00000000\n  rect 6 2 1 1 0x80FF0000\n}\n",
                               &err);
    ASSERT_FALSE(c.files.empty()) << err.text();
    const std::vector<uint8_t>* dds = c.find("textures/ui/frame.dds");
    ASSERT_NE(dds, nullptr);
    ASSERT_EQ(dds->size(), dds_header_bytes + 8u * 4u * 4u);
    const auto texel = [&](uint32_t x, uint32_t y) {
        // Rows are packed without padding, 8 texels of 4 bytes: texel 6, 2 starts (2 * 8 + 6) * 4
        // = 88 bytes after the header.
        const uint8_t* p = dds->data() + dds_header_bytes + (y * 8 + x) * 4;
        return std::vector<uint8_t>(p, p + 4); // B G R A
    };
    const std::vector<uint8_t> brown{0x14, 0x1E, 0x28, 0xFF}, clear{0, 0, 0, 0};
    struct at {
        uint32_t x, y;
        std::vector<uint8_t> bgra;
    };
    // The points sit on the edges of the first rect: 4, 1 is just left of it, 5, 3 just below it,
    // while 5, 1 and 7, 2 are its first and last texels. 6, 2 shows the later rect winning, its
    // red stored as the third byte.
    for (const at& a : {at{0, 0, brown}, at{4, 1, brown}, at{5, 1, clear}, at{7, 2, clear}, at{5, 3, brown},
                        at{6, 2, {0x00, 0x00, 0xFF, 0x80}}})
        EXPECT_EQ(texel(a.x, a.y), a.bgra) << a.x << ", " << a.y;
}

// `line` counts from 1 within `source`. A fault in one statement carries that statement's line; a
// fault of the block as a whole, such as a missing size, carries the line that opens the block.
struct bad_case {
    const char* source;
    int line;
    const char* message;
};

class bad_texture_source : public ::testing::TestWithParam<bad_case> {};

TEST_P(bad_texture_source, isRefusedWithItsLineAndReason) {
    content::error err;
    // An error in any block must leave no output at all, so a partly good source cannot pass here.
    EXPECT_TRUE(compile(GetParam().source, &err).files.empty());
    EXPECT_EQ(err.line, GetParam().line);
    EXPECT_EQ(err.message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    cases, bad_texture_source,
    ::testing::Values(
        bad_case{"texture \"a\" {\n  glow 3\n}\n", 2, "unknown statement 'glow'"},
        bad_case{"texture \"a\" {\n  size 8 8\n}\n", 1, "a texture needs an image, fill, checker or noise"},
        bad_case{"texture \"a\" {\n  fill 0xFF000000\n}\n", 1, "a made image needs 'size <width> <height>'"},
        bad_case{"texture \"a\" {\n  image \"none.png\"\n}\n", 1,
                 "the image 'none.png' cannot be read as a PNG"},
        bad_case{"texture \"a\" {\n  fill 1\n  size 64 64\n  cube\n  streamable\n}\n", 1,
                 "only plain bc1 and bc3 textures stream"},
        bad_case{"texture \"a\" {\n  fill 1\n  size 32 64\n  streamable\n}\n", 1,
                 "a streamed texture needs both edges of at least 64"},
        bad_case{"texture \"a\" {\n  fill 1\n  size 8 8\n}\ntexture \"A\" {\n  fill 1\n  size 8 8\n}\n", 5,
                 "'A' repeats the one of demo_textures.txt:1"},
        bad_case{"level_textures \"demo\\\\yard\" {\n  texture \"rock\"\n}\n", 2,
                 "the level list names 'rock', which is no streamed texture of this run"},
        bad_case{"texture \"a\" {\n  fill 1\n  size 8 4\n  rect 4 2 5 1 0\n}\n", 4,
                 "the rect reaches past the image's 8 x 4"},
        bad_case{"texture \"a\" {\n  fill 1\n  size 8 4\n  rect 0 0 0 1 0\n}\n", 4,
                 "the rect's x, y, width and height takes an integer from 1 to 8192"},
        bad_case{"shader \"x\" { }\n", 1, "expected a texture, animation, grade or level_textures block"}));

// The compiled tree mounted for a manager on the process's device.
struct live_content {
    // A reference to the device shared by the process, so the destructor has to give it back in a
    // state where the next test can call `init` again.
    dx11_backend& d = render_device();
    clock_services services{50000};
    // Members are destroyed in reverse order: the manager goes first, then the file system it
    // reads, then the folder beneath both.
    vfs_fixture::temp_folder dir;
    std::unique_ptr<vfs> fs;
    textures tx;
    bool ok = false;

    // Without a queue, `update` finishes a promotion before it returns. With one, it only starts
    // the read, and the caller must dispatch completions.
    explicit live_content(const compiled& c, async_queue* q = nullptr) {
        vfx::content_tree tree;
        // The tool writes paths with forward slashes from the content root, while the packed tree
        // wants the prefix and backslashes: textures/glass.bin becomes content\textures\glass.bin.
        for (const content::texture_output& f : c.files) {
            std::string path = "content\\" + f.path;
            for (char& ch : path)
                if (ch == '/') ch = '\\';
            EXPECT_TRUE(tree.add_file(path, f.bytes, nullptr)) << path;
        }
        vfx::tree_options o;
        o.config_records = false;
        o.lz4 = true;
        EXPECT_TRUE(tree.write(dir.root(), o, nullptr));
        fs = std::make_unique<vfs>(dir.root().c_str());
        // The file system and the queue must be set before `start`, which already reads files
        // through them.
        tx.set_file_system(fs.get());
        tx.set_queue(q);
        render_set_services(&services);
        g_render_options.width = 64;
        g_render_options.height = 48;
        render_front_end()->apply_options();
        d.set_window(nullptr);
        ok = d.init() != 0;
        // Set before `start`, because `start` already makes device textures: the static ones have
        // their views when it returns.
        g_backend = &d;
        // After a failed `init` the manager is never started; tests must check `ok` before using
        // it.
        if (ok) tx.start();
    }
    ~live_content() {
        // Textures are released first, while the device that made their resources still exists.
        // The global pointers are cleared in this body, before the members they point to are
        // destroyed.
        tx.release_all();
        tx.set_queue(nullptr);
        tx.set_file_system(nullptr);
        d.destroy();
        g_backend = nullptr;
        render_set_services(nullptr);
        g_render_options = render_options{};
        render_front_end()->apply_options();
    }
    // Reads one mip level back from the device by copying it into a staging texture, the kind the
    // CPU may map for reading. A null view or a failed map gives an empty vector, so callers check
    // the size first. Only BC1 and BC3 textures can be read this way, as every format other than
    // BC3 is measured as BC1.
    std::vector<uint8_t> level(gpu::view* v, uint32_t level) {
        gpu::texture* t = v ? v->tex() : nullptr;
        if (!t) return {};
        // A D3D11 immediate context may not be used by two threads at once, so the lock is held
        // through the copy, the map and the unmap.
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        gpu::texture_desc s = t->desc;
        // Shifting can take the shorter edge to zero: 64 x 32 at level 6 would be 1 x 0.
        s.width = std::max(1u, s.width >> level);
        s.height = std::max(1u, s.height >> level);
        // The copy holds a single level of a single slice, so the wanted level becomes subresource
        // 0 of it. Bind and misc flags are dropped, since a staging texture may not carry bind
        // flags.
        s.levels = s.slices = 1;
        s.misc = 0;
        s.use = gpu::usage::staging;
        s.bind = 0;
        s.cpu = gpu::cpu_read;
        gpu::texture* copy = d.gpu_device()->create_texture(s, nullptr);
        d.gpu_context()->copy_subresource_region(copy, 0, 0, 0, 0, t, level, nullptr);
        gpu::mapped m;
        std::vector<uint8_t> out;
        if (d.gpu_context()->map(copy, 0, gpu::map_type::read, &m)) {
            const uint32_t f = s.fmt == gpu::format::bc3_unorm ? texture_format_bc3 : texture_format_bc1;
            out.assign(m.data, m.data + texture_level_bytes(f, s.width, s.height));
            d.gpu_context()->unmap(copy, 0);
        }
        copy->release();
        return out;
    }
};

TEST(texture_content_live, shouldDrawTheCompiledTexturesFromThePackedTree) {
    content::error err;
    const compiled c = compile(demo_source, &err);
    ASSERT_FALSE(c.files.empty()) << err.text();
    live_content s(c);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.tx.cube_file_count(), 1u);

    // A whole file, while the static list loads.
    s.tx.static_load = true;
    // The flag is raised only around this load, so the textures found later take the ordinary
    // path.
    ref_ptr<texture> invalid = s.tx.find("invalid");
    invalid->load();
    s.tx.static_load = false;
    ASSERT_NE(invalid->shader_view, nullptr);
    EXPECT_EQ(invalid->shader_view->tex()->desc.width, 64u);
    const std::vector<uint8_t>& dds = *c.find("textures/invalid.dds");
    EXPECT_EQ(
        s.level(invalid->shader_view, 0),
        std::vector<uint8_t>(dds.begin() + dds_header_bytes, dds.begin() + dds_header_bytes + 64 * 32 / 2));

    // The level's list gives the streamed textures their first image.
    EXPECT_EQ(s.tx.prefetch("content\\maps\\demo\\yard\\"), 2u);
    ref_ptr<texture> rock = s.tx.find("rock\\yard_rock");
    ASSERT_NE(rock->slot, nullptr);
    // The source is 1024 x 512, yet its slot is the square 64 class. At half a byte a texel that
    // makes the 2048 bytes checked below.
    EXPECT_EQ(rock->slot->size, 64);
    const std::vector<uint8_t>& list = *c.find("maps/demo/yard/level.textures");
    const std::vector<uint8_t> first = s.level(rock->shader_view, 0);
    ASSERT_EQ(first.size(), 2048u);
    // The name is 14 characters and sizeof also counts its closing zero: 8 + 8 + 15 + 1 = 32. If
    // the bytes were absent, the search would give the list's full size and fail.
    EXPECT_EQ(std::search(list.begin(), list.end(), first.begin(), first.end()) - list.begin(),
              8 + 8 + long(sizeof("rock\\yard_rock")) + 1)
        << "the image right after its name and flag";

    // One promotion: the crunched 512 chain reaches the device.
    rock->touch(5.0f);
    // No queue is set here, so this one call reads, decodes and swaps in the larger image; the
    // size can be checked at once.
    s.tx.update();
    ASSERT_EQ(rock->slot->size, 512);
    u_vector32<uint8_t> chain;
    const std::vector<uint8_t>& crn = *c.find("textures/rock/yard_rock.512c");
    ASSERT_TRUE(crunched_decode(crn.data(), uint32_t(crn.size()), &chain));
    const std::vector<uint8_t> top = s.level(rock->shader_view, 0);
    ASSERT_EQ(top.size(), 512u * 512u / 2u);
    // `chain` holds all ten levels and `top` only level 0, so the comparison stops at the end of
    // `top`.
    EXPECT_TRUE(std::equal(top.begin(), top.end(), chain.begin()));
    // And it looks like the source's colours: the noise lies between its two colours.
    std::vector<uint8_t> rgba(512 * 512 * 4);
    squish::DecompressImage(rgba.data(), 512, 512, top.data(), squish::kDxt1);
    // 4099 is 8 * 512 + 3, so each step moves 8 rows down and 3 columns right, giving 64 samples
    // at varying places in their blocks. Only red is tested, between 0x30 and 0xB0, with 8 of
    // slack for the 5-bit red of BC1.
    for (size_t px = 0; px < rgba.size() / 4; px += 4099) {
        EXPECT_GE(rgba[px * 4 + 0], 0x30 - 8);
        EXPECT_LE(rgba[px * 4 + 0], 0xB0 + 8);
    }

    // An animation shows its frames by the clock.
    ref_ptr<texture> blink = s.tx.find("fx\\blink");
    blink->touch(1.0f);
    EXPECT_EQ(blink->frame_count(), 2u);
    // 25 frames a second is 1000 / 25 = 40 ms a frame.
    EXPECT_EQ(blink->period_ms(), 40u);
}

// Kept at file scope because `serve_statics` is passed as a plain function and can capture
// nothing. The reader it returns is a view of these bytes, so they must not change while one is in
// use.
std::vector<uint8_t> g_statics;

ref_ptr<memory_reader> serve_statics(const char* path) {
    if (std::strcmp(path, "content\\scripts\\render_static_textures.bin") != 0) return {};
    return ref_ptr<memory_reader>(memory_reader::create_view(g_statics.data(), int32_t(g_statics.size())));
}

// Dispatches the queue's completions until `done` holds, for at most ten seconds.
template <class Done> bool dispatch_until(async_queue& q, Done done) {
    // `done` is tested before each round, so a condition that already holds costs no wait, and
    // once more after the loop to count what the last round completed. The completions run on the
    // calling thread.
    for (int i = 0; i < 10000 && !done(); ++i) {
        q.dispatch_completed(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

TEST(texture_content_mt, shouldReadThroughTheIoThreadsAndWaitOnlyForTheStaticFiles) {
    content::error err;
    const compiled c = compile(demo_source, &err);
    ASSERT_FALSE(c.files.empty()) << err.text();
    // The static list names one texture that exists and one that does not, to show that a missing
    // file cannot hold `start` up. It must be filled and its lookup installed before the manager
    // is built, as `start` reads it.
    g_statics = test_support::archive_bytes(0, [](archive_stream& w) {
        uint32_t count = 2;
        const char* names[] = {"invalid", "gone"};
        io_array(w, 0, "render_static_textures", "rec_%04d", count, [&](archive_stream& e, uint32_t i) {
            str_shared n(names[i]);
            return io(e, "name", n);
        });
    });
    const test_support::record_lookup_scope lookup(&serve_statics);
    async_queue* q = async_queue::create();
    ASSERT_TRUE(q);
    // The threads must already run when the manager is built, because `start` waits for the static
    // reads they carry out.
    q->start_threads();
    {
        // Declared before the manager so that it catches the lines written during `start`.
        test_support::log_recorder log;
        live_content s(c, q);
        ASSERT_TRUE(s.ok);
        // start came back: the present file was made on the process thread, the missing one
        // completed without data.
        EXPECT_TRUE(log.has_line("not-found: gone"));
        ASSERT_NE(s.tx.find("invalid")->shader_view, nullptr);
        EXPECT_EQ(s.tx.find("gone")->shader_view, nullptr);
        EXPECT_TRUE(log.contains("** static textures (2) = "));

        ref_ptr<texture> rock = s.tx.find("rock\\yard_rock");
        rock->touch(5.0f);
        ASSERT_EQ(rock->slot->size, 64);
        s.tx.update();
        EXPECT_NE(s.tx.pool(0, 2).pending_target, nullptr) << "the level file is read by the I/O threads";
        // The old image stays in use until the completion is dispatched on this thread, so the
        // size cannot change between these two checks, however fast the read is.
        EXPECT_EQ(rock->slot->size, 64);
        ASSERT_TRUE(dispatch_until(*q, [&] { return s.tx.pool(0, 2).pending_target == nullptr; }));
        EXPECT_EQ(rock->slot->size, 512);

        s.tx.load_color_grade("");
        // No pending target marks a grade load, so the wait is for the whole queue to run dry.
        ASSERT_TRUE(dispatch_until(*q, [&] { return q->is_idle(); }));
        // Offsets from the texel centres: green 1/32 halved moves by -1/64, 31/32 by -31/64.
        EXPECT_EQ(s.tx.color_grade(2)[4 * 15 + 1], 126) << "tint 0.5 on green: the first row's green";
        // A row is 16 texels of 4 bytes and green is byte 1, so this is the first texel of row 15:
        // (1 - 31/64) * 127.5 = 65.7, stored as 66. In the first row the same sum is (1 - 1/64) *
        // 127.5 = 125.5, stored as 126.
        EXPECT_EQ(s.tx.color_grade(2)[4 * 16 * 15 + 1], 66) << "the last row's green halved";
    }
    // The inner block has ended by now, so the manager has let go of the queue before its threads
    // stop and it is deleted.
    q->stop_threads();
    delete q;
}

} // namespace
