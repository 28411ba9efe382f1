/*
 * Drives texture objects through a texture manager, from finding by name and touching to
 * unloading, eviction and pool reuse, then repeats the idea with a live device for render targets
 * and statically loaded files. A manager finds or creates a texture by name, taking its parameters
 * from metadata, so records have to be added before the first find. A touch then starts the load
 * and stamps the use time. The services pointer, the active backend and the render options are
 * process-wide, so small scope objects set them and put them back on destruction. Time comes from
 * a fake clock that moves only when a test changes it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "urender/tests/textures/clock_services.h"
#include "core/archive/archive_io.h"
#include "core/tests/vfs_fixture.h"
#include "testing/archive_bytes.h"
#include "testing/record_lookup_scope.h"
#include "urender/textures/texture_files.h"
#include "core/vfs/vfs.h"
#include "testing/log_recorder.h"
#include "tools/vfxpack/vfx_writer.h"
#include "platform/gpu/gpu.h"
#include "urender/device/dx11_backend.h"
#include "urender/front/crender.h"
#include "urender/settings/render_options.h"
#include "urender/settings/render_services.h"
#include "urender/textures/texture.h"
#include "urender/textures/texture_metadata.h"
#include "urender/textures/textures.h"

namespace {

using test_support::log_recorder;

// Installs a fake clock for the life of the scope. Tests declare it ahead of the manager fixture,
// so it is destroyed after it and the manager's release and purge still run with services
// installed.
struct clock_scope {
    clock_services services;
    clock_scope() { render_set_services(&services); }
    ~clock_scope() { render_set_services(nullptr); }
};

// A manager over a small packed tree of ".ani" files.
struct manager_fixture {
    vfs_fixture::temp_folder dir;
    vfs* fs = nullptr;
    textures tx;

    // The tree has to be written to the temporary folder before the file system is opened on it,
    // and the manager can find files only once it has been given that file system. An empty list
    // is valid and gives a manager that knows no files.
    explicit manager_fixture(std::initializer_list<std::pair<const char*, std::string>> files) {
        vfx::content_tree tree;
        for (const auto& [path, text] : files)
            EXPECT_TRUE(tree.add_file(path, vfs_fixture::text(text), nullptr));
        vfx::tree_options o;
        o.config_records = false;
        EXPECT_TRUE(tree.write(dir.root(), o, nullptr));
        fs = new vfs(dir.root().c_str());
        tx.set_file_system(fs);
        tx.static_load = true; // whole files may load: the objects here are not streamed
    }
    // The manager was handed the raw pointer to the file system, so its textures are released and
    // purged before that is deleted. Handles a test declares after the fixture are already gone by
    // then.
    ~manager_fixture() {
        tx.release_all();
        tx.purge();
        delete fs;
    }
    // Registers a metadata record. It has to run before the find of the same name, because the
    // animated flag and the bump lookup take effect when the texture object is created.
    void add(const char* name, bool animated, const char* bump = "", const char* detail = "") {
        texture_metadata m;
        m.name = str_shared(name);
        m.bump_name = str_shared(bump);
        m.detail_name = str_shared(detail);
        m.set_flag(texture_metadata::a_animated, animated);
        EXPECT_TRUE(tx.metadata().add(m));
    }
};

// One animation text and what must come out of it. The `what` text also becomes the test's name
// suffix, so it may hold only letters, digits and underscores.
struct ani_case {
    const char* what;
    const char* text;
    uint32_t period_ms;
    bool cycled;
    std::vector<std::string> frames;
};

class texture_animation : public ::testing::TestWithParam<ani_case> {};

TEST_P(texture_animation, shouldReadRateModeAndFramesFromTheAniText) {
    const ani_case& c = GetParam();
    clock_scope clock;
    // The file's place is the texture name with `content\textures\` in front and `.ani` behind, so
    // `fx\fire` in the find below leads here.
    manager_fixture f({{"content\\textures\\fx\\fire.ani", c.text}});
    f.add("fx\\fire", true);
    ref_ptr<texture> t = f.tx.find("fx\\fire");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->flags & texture::flag_load_started) << "an animation loads at creation";
    EXPECT_EQ(t->period_ms(), c.period_ms);
    EXPECT_EQ((t->flags & texture::flag_cycled) != 0, c.cycled);
    ASSERT_EQ(t->frame_count(), c.frames.size());
    for (uint32_t i = 0; i < c.frames.size(); ++i)
        EXPECT_STREQ(t->frame(i)->name().c_str(), c.frames[i].c_str());
}

// The rate in frames per second becomes a whole number of milliseconds: 25 gives 1000 / 25 = 40.
// Rates 10 and 0 both give 62, which is 1000 / 16 cut to a whole number, so low rates are raised
// to a floor. 900 is held at 500 and gives 2. The mode word is matched in either case, frame names
// are trimmed and lowered, and blank lines are skipped. With no frames the period stays 0.
INSTANTIATE_TEST_SUITE_P(
    cases, texture_animation,
    ::testing::Values(
        ani_case{"cycled_rate_10", "Cycled\n10\nfx\\f0\nfx\\f1\n", 62, true, {"fx\\f0", "fx\\f1"}},
        ani_case{"rate_25_crlf_blank_and_padded",
                 "25\r\n\r\n  fx\\f0 \t\r\nfx\\F1\r\n",
                 40,
                 false,
                 {"fx\\f0", "fx\\f1"}},
        ani_case{"rate_0_is_the_slowest", "0\nfx\\f0\n", 62, false, {"fx\\f0"}},
        ani_case{"rate_above_500_is_500", "900\nfx\\f0\n", 2, false, {"fx\\f0"}},
        ani_case{"no_frames", "cycled\n", 0, true, {}}),
    [](const auto& i) { return std::string(i.param.what); });

// Time divided by the period gives a step, which wraps at the frame count when playing straight
// and at twice the count when going forth and back. In the second half the index is mirrored: with
// three frames, step 4 shows 2 * 3 - 1 - 4 = 1. Both end frames therefore show for two steps in a
// row.
TEST(texture_animation, shouldPlayForthAndBackOverTheClock) {
    // Three frames forth and back: 0, 1, 2, 2, 1, 0, 0, 1.
    const uint32_t expected[] = {0, 1, 2, 2, 1, 0, 0, 1};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(texture::frame_index(i * 62 + 5, 62, 3, true), expected[i]) << i;
    // Step 4 of a straight run over three frames wraps to 4 mod 3 = 1.
    EXPECT_EQ(texture::frame_index(4 * 40, 40, 3, false), 1u);
    EXPECT_EQ(texture::frame_index(123, 0, 3, false), 0u) << "a zero period never divides by zero";
    // With no frames there is nothing to wrap by, and the index is still 0.
    EXPECT_EQ(texture::frame_index(123, 40, 0, true), 0u);

    clock_scope clock;
    manager_fixture f({{"content\\textures\\fx\\fire.ani", "cycled\n10\nfx\\f0\nfx\\f1\nfx\\f2\n"}});
    f.add("fx\\fire", true);
    ref_ptr<texture> t = f.tx.find("fx\\fire");
    ASSERT_EQ(t->frame_count(), 3u);
    for (uint32_t i = 0; i < 8; ++i) {
        // 372 is one full cycle, 6 steps of 62 ms, so the 17 cycles in front leave the step
        // unchanged. For i = 7 the time is 6759, step 109, and 109 mod 6 = 1.
        clock.services.now = 17 * 372 + i * 62 + 1; // whole cycles of 2 x 3 frames x 62 ms first
        t->touch(1.0f);
        // A touch passes its time stamp to the frame being shown and to no other. The clock
        // differs at each step, so a stamp left by an earlier step can't be taken for the current
        // one.
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(t->frame(k)->last_use == clock.services.now, k == expected[i])
                << "step " << i << " frame " << k;
    }
}

// The objects' pool: a handle letting its only reference go puts the slot back on the free list,
// where the next object takes it; live objects past the free slots take whole blocks of 512.
TEST(texture_object, shouldRecycleAReleasedObjectsSlotForTheNextObject) {
    ref_ptr<texture> handle(new texture);
    ASSERT_TRUE(handle);
    texture* first = handle.get();
    const texture::pool_figures before = texture::pool_info();
    // The new object is built before the assignment lets the old one go, so both are alive for a
    // moment and can't share an address. The free count ends where it began: one slot taken, then
    // one returned.
    handle = ref_ptr<texture>(new texture);
    EXPECT_NE(handle.get(), first);
    EXPECT_EQ(texture::pool_info().free, before.free) << "one slot taken, the old one handed back";
    ref_ptr<texture> next(new texture);
    EXPECT_EQ(next.get(), first) << "the released object's slot is the next one given";
}

// Figures are compared with those at the start, not with fixed totals, because the pool is shared
// by the whole process and other tests may already have made it grow.
TEST(texture_object, shouldTakeASecondBlockForThe513thLiveObject) {
    const texture::pool_figures start = texture::pool_info();
    ASSERT_EQ(start.per_block, 512u);
    std::vector<ref_ptr<texture>> live;
    // The handles kept in `live` hold the slots; without them each object would go straight back
    // to the free list and the pool would never grow.
    const auto make = [&live](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            live.emplace_back(new texture);
    };
    // Uses up the slots already free, so that the next object has to open a new block.
    make(start.free);
    EXPECT_EQ(texture::pool_info().blocks, start.blocks) << "the free slots come first";
    make(512);
    EXPECT_EQ(texture::pool_info().blocks, start.blocks + 1);
    EXPECT_EQ(texture::pool_info().free, 0u) << "512 objects fill one block";
    make(1);
    EXPECT_EQ(texture::pool_info().blocks, start.blocks + 2) << "the 513th takes a second";
    EXPECT_EQ(texture::pool_info().free, 511u);
    for (const ref_ptr<texture>& t : live)
        ASSERT_TRUE(t);
    // The start.free + 513 objects return their slots and join the 511 still unused in the second
    // new block, which makes start.free + 1024.
    live.clear();
    EXPECT_EQ(texture::pool_info().free, start.free + 1024u) << "every slot back, no block freed";
    EXPECT_EQ(texture::pool_info().blocks, start.blocks + 2);
}

TEST(texture_object, shouldDecayItsPriorityWithTheTimeSinceTheLastUse) {
    clock_scope clock;
    manager_fixture f({});
    ref_ptr<texture> t = f.tx.find("walls\\brick");
    t->touch(1.0f);
    EXPECT_TRUE(t->flags & texture::flag_load_started);
    EXPECT_EQ(t->priority, 1.0f);
    clock.services.now += 1000;
    t->touch(0.2f);
    EXPECT_FLOAT_EQ(t->priority, 0.5f) << "one second halves it";
    clock.services.now += 3000;
    t->touch(0.9f);
    EXPECT_FLOAT_EQ(t->priority, 0.9f) << "a stronger use wins";
    EXPECT_EQ(t->last_use, clock.services.now);
}

// The animation file exists and the metadata says animated, so a frame count of 0 proves that the
// dollar sign in the name alone keeps the file from being read. The load still counts as started,
// and neither unload nor evict clears that.
TEST(texture_object, shouldBindDollarNamesWithoutReadingAndKeepTheirViews) {
    clock_scope clock;
    manager_fixture f({{"content\\textures\\$sky.ani", "10\nother\n"}});
    f.add("$sky", true);
    ref_ptr<texture> t = f.tx.find("$sky");
    t->touch(1.0f);
    EXPECT_EQ(t->flags & (texture::flag_load_started | texture::flag_not_from_file),
              texture::flag_load_started | texture::flag_not_from_file);
    EXPECT_EQ(t->frame_count(), 0u) << "its file is never read";
    t->unload();
    t->evict();
    EXPECT_TRUE(t->flags & texture::flag_load_started) << "bound by name: never unloaded";
}

// Detail scales come from the texture's own record, while bump scale and displacement height come
// from the record its bump name points to. The detail scales are stored in sixteenths: 32 / 16 =
// 2.0 and 8 / 16 = 0.5.
TEST(texture_object, shouldTakeCompanionParametersFromItsMetadataAndItsBumps) {
    clock_scope clock;
    manager_fixture f({});
    texture_metadata bump;
    bump.name = str_shared("walls\\brick_bump");
    bump.word_a = 5 | (32u << 16); // bump height code 32: a quarter
    bump.displacement_height = 0.03f;
    ASSERT_TRUE(f.tx.metadata().add(bump));
    texture_metadata m;
    m.name = str_shared("walls\\brick");
    m.bump_name = str_shared("walls\\brick_bump");
    m.detail_name = str_shared("detail\\grain");
    m.word_b = 32 | (8u << 10) | (63u << 20); // detail 2.0 x 0.5, intensity 1.5
    ASSERT_TRUE(f.tx.metadata().add(m));
    f.add("walls\\plain", false);
    // Names a bump that has no record of its own. The find must log this and leave bump scale and
    // displacement height at 0.
    f.add("walls\\lost", false, "walls\\lost_bump");

    log_recorder log;
    // Found with capitals although the record was added in lower case: lookup ignores case.
    ref_ptr<texture> t = f.tx.find("Walls\\Brick");
    EXPECT_TRUE(t->flags & texture::flag_surface_vectors);
    EXPECT_FALSE(t->flags & texture::flag_no_metadata);
    EXPECT_FLOAT_EQ(t->detail_u_scale(), 2.0f);
    EXPECT_FLOAT_EQ(t->detail_v_scale(), 0.5f);
    EXPECT_FLOAT_EQ(t->detail_intensity(), 1.5f);
    EXPECT_FLOAT_EQ(t->bump_scale(), 0.0095f / 0.25f);
    EXPECT_FLOAT_EQ(t->displacement_height(), 0.03f);

    ref_ptr<texture> plain = f.tx.find("walls\\plain");
    EXPECT_FALSE(plain->flags & texture::flag_surface_vectors);
    EXPECT_EQ(plain->detail_u_scale(), 8.0f) << "defaults stay";

    ref_ptr<texture> lost = f.tx.find("walls\\lost");
    EXPECT_TRUE(log.has_line("!A texture without metadata 'walls\\lost_bump' assigned as bump"));
    EXPECT_EQ(lost->bump_scale(), 0.0f);
    EXPECT_EQ(lost->displacement_height(), 0.0f);

    ref_ptr<texture> none = f.tx.find("walls\\unknown");
    EXPECT_TRUE(none->flags & texture::flag_no_metadata);
    // `resident` starts at 7 so that the 0 checked below must have been written by the call. A
    // texture without metadata reports 1 x 1 and gives its own name as its metadata name.
    uint32_t w = 0, h = 0, resident = 7;
    none->dimensions(&w, &h, &resident);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(h, 1u);
    EXPECT_EQ(resident, 0u);
    EXPECT_STREQ(none->metadata_name(), "walls\\unknown");
}

// A redirected texture acts as an animation with one frame, the target, and passes its touches on
// to it. Unload drops the redirect along with the load-started flag, which is what lets a later
// touch start a load again.
TEST(texture_object, shouldShowTheRedirectTargetAndLoadAgainAfterUnload) {
    clock_scope clock;
    manager_fixture f({});
    ref_ptr<texture> t = f.tx.find("walls\\refused");
    ref_ptr<texture> invalid = f.tx.find("invalid");
    t->touch(1.0f);
    t->redirect(invalid.get());
    EXPECT_EQ(t->frame_count(), 1u);
    EXPECT_EQ(t->frame(0), invalid.get());
    EXPECT_EQ(t->period_ms(), 2u);
    t->touch(0.7f);
    EXPECT_FLOAT_EQ(invalid->priority, 0.7f) << "the touch goes on to what it shows";
    t->unload();
    EXPECT_EQ(t->frame_count(), 0u);
    EXPECT_FALSE(t->flags & texture::flag_load_started);
    t->touch(0.1f);
    EXPECT_TRUE(t->flags & texture::flag_load_started) << "the next touch loads it again";
    ref_ptr<texture> placeholder = f.tx.find("_streamer\\diffuse");
    placeholder->touch(1.0f);
    placeholder->evict();
    EXPECT_TRUE(placeholder->flags & texture::flag_load_started) << "placeholders are never evicted";
}

} // namespace

namespace {

// The process's device on the GL layer, at a small back buffer.
struct device_scope {
    // Options are applied before init so that the device comes up at the requested size and
    // quality. Init can fail, so a test has to check `ok` before using the device; the destructor
    // runs either way and restores default options for the next test.
    dx11_backend& d = render_device();
    clock_services services;
    device_scope(uint32_t w, uint32_t h, int32_t quality) {
        render_set_services(&services);
        g_render_options.width = w;
        g_render_options.height = h;
        g_render_options.quality = quality;
        render_front_end()->apply_options();
        d.set_window(nullptr);
        ok = d.init() != 0;
        g_backend = &d;
    }
    ~device_scope() {
        d.destroy();
        g_backend = nullptr;
        render_set_services(nullptr);
        g_render_options = render_options{};
        render_front_end()->apply_options();
    }
    bool ok = false;
};

// Width of the resource behind the shader view, or 0 when there is no view, so a failed creation
// shows up as a wrong size instead of a crash.
uint32_t view_width(const texture& t) {
    return t.shader_view ? t.shader_view->tex()->desc.width : 0;
}
uint32_t view_height(const texture& t) {
    return t.shader_view ? t.shader_view->tex()->desc.height : 0;
}

// With height 1, `width` is a size code and not a pixel count; `made_width` and `made_height` are
// the pixels expected from it.
struct target_case {
    uint32_t width, height;
    int32_t quality;
    uint32_t made_width, made_height;
};

class texture_target : public ::testing::TestWithParam<target_case> {};

TEST_P(texture_target, shouldSizeTargetsAskedWithHeightOneByTheRenderSize) {
    const target_case& c = GetParam();
    device_scope s(256, 128, c.quality);
    ASSERT_TRUE(s.ok);
    textures tx;
    ref_ptr<texture> t = tx.find("$rt_test");
    log_recorder log;
    ASSERT_TRUE(t->create_target(2, c.width, c.height, 1));
    EXPECT_EQ(view_width(*t), c.made_width);
    EXPECT_EQ(view_height(*t), c.made_height);
    char line[96];
    std::snprintf(line, sizeof(line), "* [render] RT create: [2, %ux%ux1]", c.made_width, c.made_height);
    EXPECT_TRUE(log.has_line(line)) << line;
    EXPECT_NE(t->target_serial(), 0u);
    EXPECT_NE(t->target_view, nullptr);
    EXPECT_FALSE(t->create_target(2, 16, 16, 1)) << "a target is made once";
    t->evict();
    EXPECT_NE(t->target_view, nullptr) << "targets are never evicted";
    t->drop_target();
    EXPECT_EQ(t->target_view, nullptr);
    EXPECT_EQ(t->shader_view, nullptr);
}

// At a render size of 256 x 128, code 1 gives the full size, code 2 a quarter of each side (64 x
// 32) and code 8 a sixteenth (16 x 8). Codes 3 and 64 give a square chosen by quality alone: 1536,
// 2048 and 2560 for qualities 0, 1 and 2, and 3072 for 7. With a height other than 1, as in 100 x
// 40, the numbers are taken as pixels.
INSTANTIATE_TEST_SUITE_P(cases, texture_target,
                         ::testing::Values(target_case{1, 1, 3, 256, 128}, target_case{2, 1, 3, 64, 32},
                                           target_case{8, 1, 3, 16, 8}, target_case{64, 1, 0, 1536, 1536},
                                           target_case{64, 1, 1, 2048, 2048},
                                           target_case{3, 1, 2, 2560, 2560},
                                           target_case{64, 1, 7, 3072, 3072},
                                           target_case{100, 40, 3, 100, 40}));

// The texture outlives two devices and remembers the code it was asked with, not the pixels: code
// 2 is 256 / 4 = 64 wide on the first and 512 / 4 = 128 by 64 / 4 = 16 on the second. The target
// is dropped before each device is destroyed.
TEST(texture_target, shouldResolveItsSizeCodeAgainstTheNewRenderSize) {
    textures tx;
    ref_ptr<texture> t = tx.find("$rt_quarter");
    {
        device_scope s(256, 128, 3);
        ASSERT_TRUE(s.ok);
        ASSERT_TRUE(t->create_target(2, 2, 1, 1));
        EXPECT_EQ(view_width(*t), 64u);
        t->drop_target();
    }
    device_scope s(512, 64, 3);
    ASSERT_TRUE(s.ok);
    t->recreate_target();
    EXPECT_EQ(view_width(*t), 128u);
    EXPECT_EQ(view_height(*t), 16u);
    t->drop_target();
    ref_ptr<texture> plain = tx.find("walls\\brick");
    plain->recreate_target();
    EXPECT_EQ(plain->target_view, nullptr) << "only targets are recreated";
}

} // namespace

namespace {

// Holds the bytes of the static texture list. The reader below is made over this vector's storage,
// so it must not be changed while a reader is in use.
std::vector<uint8_t> g_static_list;

// Answers for the static list's path alone; other paths get an empty handle.
ref_ptr<memory_reader> serve_static_list(const char* path) {
    if (std::strcmp(path, "content\\scripts\\render_static_textures.bin") != 0) return {};
    return ref_ptr<memory_reader>(
        memory_reader::create_view(g_static_list.data(), int32_t(g_static_list.size())));
}

// Builds a DDS file with just the header fields set here: flags with the mip count bit, height,
// width, depth, mip count and the DXT1 code. The body length is the caller's choice and isn't
// checked against the levels, which is how a file too short for its header is made.
std::string dds_text(uint32_t edge, uint32_t mips, uint32_t body) {
    std::string b(dds_header_bytes + body, '\x11');
    std::memset(&b[0], 0, dds_header_bytes);
    std::memcpy(&b[0], "DDS ", 4);
    const uint32_t words[][2] = {{8, 0x20000}, {12, edge}, {16, edge}, {24, 3}, {28, mips}};
    for (const auto& w : words)
        std::memcpy(&b[w[0]], &w[1], 4);
    std::memcpy(&b[84], "DXT1", 4);
    return b;
}

TEST(texture_static, shouldReadTheListWholeAndReportItsSize) {
    device_scope s(64, 64, 3);
    ASSERT_TRUE(s.ok);
    // 8 x 8 BC1 with four levels: 32 + 8 + 8 + 8 bytes; a 2 KB body makes the file 2 KB.
    manager_fixture f({{"content\\textures\\hud\\cross.dds", dds_text(8, 4, 2048 - 128)},
                       {"content\\textures\\hud\\bad.dds", dds_text(8, 4, 10)}});
    // The fixture turned this on. With it off, the list load has to permit whole-file loading by
    // itself, and the flag must be off again afterwards.
    f.tx.static_load = false;
    g_static_list = test_support::archive_bytes(0, [](archive_stream& w) {
        uint32_t count = 3;
        const char* names[] = {"hud\\cross", "hud\\bad", "hud\\gone"};
        io_array(w, 0, "render_static_textures", "rec_%04d", count, [&](archive_stream& e, uint32_t i) {
            str_shared n(names[i]);
            return io(e, "name", n);
        });
    });
    const test_support::record_lookup_scope lookup(&serve_static_list);
    log_recorder log;
    // The count covers the names listed, not the textures loaded: `hud\bad` has 10 body bytes
    // where its levels need 56, and `hud\gone` has no file. The size in the log is that of the one
    // good file, 2048 bytes.
    EXPECT_EQ(f.tx.load_static_textures(), 3u);
    EXPECT_TRUE(log.has_line("#!! invalid texture 'hud\\bad' (metadata doesn't match to real file)"));
    EXPECT_TRUE(log.has_line("not-found: hud\\bad"));
    EXPECT_TRUE(log.has_line("not-found: hud\\gone"));
    EXPECT_TRUE(log.has_line("** static textures (3) = 2Kb"));
    ref_ptr<texture> cross = f.tx.find("hud\\cross");
    ASSERT_NE(cross->shader_view, nullptr);
    EXPECT_EQ(cross->shader_view->tex()->desc.width, 8u);
    // The depth of 3 written at header offset 24 ends up in these bits of the texture's flags.
    EXPECT_EQ((cross->flags & texture::depth_word_mask) >> texture::depth_word_shift, 3u);
    EXPECT_FALSE(f.tx.static_load);
    log.clear();
    // Whole-file loading is off again, so a texture first touched now is refused and logged.
    ref_ptr<texture> late = f.tx.find("hud\\late");
    late->touch(1.0f);
    EXPECT_TRUE(log.has_line("#!! forbidden non streamable texture: hud\\late"));
    f.tx.release_all();
}

} // namespace
