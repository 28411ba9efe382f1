// The virtual UI space's conversions and the sprite: its keys, screen rectangles by scale mode and
// alignment, the alpha cut, colour smoothing, rotation, mirroring and a draw that allocates
// nothing.
#include "core/archive/archive_stream.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "tools/contentc/typed_data.h"
#include "ui/controls/ui_material_cache.h"
#include "ui/controls/ui_sprite.h"
#include "ui/tests/hud_test_support.h"
#include "urender/settings/render_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using hud_test::recording_renderer;

// The triple flag and the centre byte are separate inputs, because the middle screen is used only
// when both are set.
ui_display display(uint32_t w, uint32_t h, bool triple = false, bool centre = false) {
    ui_display d;
    d.width = w, d.height = h, d.triple = triple, d.centre_third = centre;
    return d;
}

TEST(ui_space, conversionsFollowTheModeTableAndTheUsableWidth) {
    // The 4:3 area of this screen is 1440 wide, with 240 left over on each side. Mode 0 stretches
    // over all 1920; modes 1, 2 and 3 put the area left, centred and right, so x = 0 in mode 3
    // lands at 1920 - 1440 = 480.
    const ui_display hd = display(1920, 1080);
    EXPECT_FLOAT_EQ(ui_to_screen_x(1024, 0, hd), 1920.0f);
    EXPECT_FLOAT_EQ(ui_to_screen_x(1024, 2, hd), 1680.0f); // 1440 wide, 240 in from the left
    EXPECT_FLOAT_EQ(ui_to_screen_x(0, 3, hd), 480.0f);
    EXPECT_FLOAT_EQ(ui_to_screen_x(0, 1, hd), 0.0f);
    EXPECT_FLOAT_EQ(ui_to_screen_x(512, 5, hd), 720.0f); // 4 to 7 act as left
    EXPECT_FLOAT_EQ(ui_scale_y(768, hd), 1080.0f);
    // Going to the screen and back has to return the start value in each of the four modes, so
    // both directions must use the same offset and scale.
    for (uint8_t mode = 0; mode < 4; ++mode)
        EXPECT_NEAR(ui_screen_to_ui_x(ui_to_screen_x(300, mode, hd), mode, hd), 300.0f, 1e-3f) << int(mode);
    EXPECT_NEAR(ui_screen_to_ui_y(ui_scale_y(200, hd), hd), 200.0f, 1e-3f);

    // Three screens: the centre byte lays the interface out on the middle one.
    EXPECT_EQ(ui_usable_width(display(5760, 1080, true, true)), 1920u);
    // The result counts from the left edge of the middle screen: 1024 gives 1920, with no offset
    // for the screen to its left. With either flag missing, the full 5760 are used.
    EXPECT_FLOAT_EQ(ui_to_screen_x(1024, 0, display(5760, 1080, true, true)), 1920.0f);
    EXPECT_FLOAT_EQ(ui_to_screen_x(1024, 0, display(5760, 1080, true, false)), 5760.0f);
    EXPECT_FLOAT_EQ(ui_to_screen_x(1024, 0, display(5760, 1080, false, true)), 5760.0f);
}

TEST(ui_space, theCentreByteIsTheRenderersSetting) {
    // The width functions take no display, so they ask the renderer in use, which is this one
    // while it lives. Its centre flag is left off here and has to come from the setter.
    recording_renderer r;
    r.shown = display(5760, 1080, true);
    ui_set_center_screen(1);
    EXPECT_EQ(ui_use_centre_third, 1);
    EXPECT_EQ(ui_screen_width(), 1920u);
    // Setting 0 also leaves the global byte cleared for the tests that follow.
    ui_set_center_screen(0);
    EXPECT_EQ(ui_screen_width(), 5760u);
    EXPECT_EQ(ui_center_screen(), 0);
}

ui_sprite bound_sprite(float x, float y, float w, float h) {
    ui_sprite s;
    s.bind_resources(str_shared("ui\\bar"), str_shared("ui_base"), {0, 0, 32, 32}, str_shared());
    // wnd_rect holds position and size, not two corners.
    s.wnd_rect[0] = x, s.wnd_rect[1] = y, s.wnd_rect[2] = w, s.wnd_rect[3] = h;
    return s;
}

// The first three are the modes to set, the last four the expected left, top, right and bottom
// edges in pixels.
struct rect_case {
    uint8_t scale, h, v;
    float l, t, r, b;
};
class ui_sprite_rect : public ::testing::TestWithParam<rect_case> {};

// 2560 x 1536: 2.5 pixels per unit across, 2 down, so the uniform modes differ from the stretch.
TEST_P(ui_sprite_rect, scaleModeAndAlignmentPlaceTheRectangle) {
    const rect_case& c = GetParam();
    recording_renderer r;
    r.shown = display(2560, 1536);
    // Stretched, this sprite covers 250 to 350 across and 100 to 140 down, the frame of reference
    // for the expected values.
    ui_sprite s = bound_sprite(100, 50, 40, 20);
    s.set_scale_mode(c.scale);
    s.set_h_alignment(c.h);
    s.set_v_alignment(c.v);
    float out[4];
    s.screen_rect(out);
    EXPECT_FLOAT_EQ(out[0], c.l);
    EXPECT_FLOAT_EQ(out[1], c.t);
    EXPECT_FLOAT_EQ(out[2], c.r);
    EXPECT_FLOAT_EQ(out[3], c.b);
}

// In the stretch and in pixels already, alignment moves the rectangle against its anchor: 1 by its
// full size, 2 by half, so 250 becomes 150 or 200. With proportions kept, the 80 wide result is
// aligned inside the stretched 100, giving 270 for 1 and 260 for 2. At pixel size, 1 aligns to the
// stretched far edge, 350 - 40 = 310, but 2 centres on the anchor, 250 - 20 = 230.
INSTANTIATE_TEST_SUITE_P(
    ui, ui_sprite_rect,
    ::testing::Values(rect_case{0, 0, 0, 250, 100, 350, 140}, // stretch
                      rect_case{0, 1, 1, 150, 60, 250, 100}, rect_case{0, 2, 2, 200, 80, 300, 120},
                      rect_case{0, 3, 3, 250, 100, 350, 140}, // 3 acts as 0
                      rect_case{1, 0, 0, 250, 100, 330, 140}, // proportions kept
                      rect_case{1, 1, 1, 270, 100, 350, 140}, rect_case{1, 2, 2, 260, 100, 340, 140},
                      rect_case{1, 3, 3, 260, 100, 340, 140}, // 3 acts as 2
                      rect_case{2, 0, 0, 250, 100, 290, 120}, // pixel size
                      rect_case{2, 1, 1, 310, 120, 350, 140}, rect_case{2, 2, 2, 230, 90, 270, 110},
                      rect_case{3, 0, 0, 100, 50, 140, 70}, // already pixels
                      rect_case{3, 2, 1, 80, 30, 120, 50}));

TEST(ui_sprite, alphaAtFourOrBelowDrawsNothing) {
    recording_renderer r;
    ui_sprite s = bound_sprite(0, 0, 10, 10);
    // The fade is multiplied by 255 and cut to a whole number: 0.01 gives 2.55, so 2, and 0.02
    // gives 5.1, so 5, the first alpha that is drawn. The return value tells whether a quad was
    // issued.
    EXPECT_FALSE(s.draw(0.01f)); // alpha 2
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(s.draw(0.02f)); // alpha 5
    ASSERT_EQ(r.count, 1u);
    EXPECT_EQ(r.quad(0).v[0].color >> 24, 5u);
    // Dimming takes a quarter of the fade away.
    r.dim = true;
    EXPECT_FALSE(s.draw(0.025f)); // 6 x 0.75 is 4
    ui_sprite none;
    none.wnd_rect[2] = 10;
    EXPECT_FALSE(none.draw(1.0f)); // no material
    // A bound sprite without height is refused as well, even at full alpha.
    ui_sprite flat = bound_sprite(0, 0, 10, 0);
    EXPECT_FALSE(flat.draw(1.0f));
}

TEST(ui_sprite, smoothingRisesQuicklyAndFallsSlowly) {
    // The first argument is the target, the second the last colour. Each channel covers half the
    // gap when rising, 0 to 127, and a fifth when falling, 255 to 204.
    EXPECT_EQ(ui_smooth_color(0xFFFFFFFFu, 0), 0x7F7F7F7Fu);
    EXPECT_EQ(ui_smooth_color(0, 0xFFFFFFFFu), 0xCCCCCCCCu);
    recording_renderer r;
    ui_sprite s = bound_sprite(0, 0, 10, 10);
    // The state is both read and written: the draw starts from it, uses the smoothed colour and
    // stores that for the next frame. Starting at 0, a white sprite first appears at half
    // strength.
    uint32_t state = 0;
    ASSERT_TRUE(s.draw(1.0f, &state));
    EXPECT_EQ(state, 0x7F7F7F7Fu);
    EXPECT_EQ(r.quad(0).v[0].color, 0x7F7F7F7Fu);
}

TEST(ui_sprite, cornersCarryDepthWAndTheQuadsOrder) {
    recording_renderer r;
    ui_sprite s = bound_sprite(10, 20, 30, 40);
    // Mode 3 takes the rectangle as pixels, so the corners are 10, 20 and 40, 60 whatever the
    // display's size.
    s.set_scale_mode(3);
    ASSERT_TRUE(s.draw(1.0f));
    const ui_vertex* v = r.quad(0).v;
    // (top-left, top-right, bottom-right), (top-left, bottom-right, bottom-left); the third value is
    // the corner's index without a depth, the fourth 1 for a negative w.
    const float xs[6] = {10, 40, 40, 10, 40, 10}, ys[6] = {20, 20, 60, 20, 60, 60},
                zs[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, xs[i]) << i;
        EXPECT_FLOAT_EQ(v[i].y, ys[i]) << i;
        EXPECT_FLOAT_EQ(v[i].z, zs[i]) << i;
        EXPECT_FLOAT_EQ(v[i].w, 1.0f);
    }
    const float depth = 7.0f;
    ASSERT_TRUE(s.draw(1.0f, nullptr, 3.0f, nullptr, &depth));
    // Vertex 2 carried its corner index 2 in the first draw, so the 7 shows that a given depth
    // takes the index's place.
    EXPECT_FLOAT_EQ(r.quad(1).v[2].z, 7.0f);
    EXPECT_FLOAT_EQ(r.quad(1).v[2].w, 3.0f);
}

// Builds the source text of a sprite section in which only the scale, the mirroring and the
// rotation vary. The rotation is in degrees.
std::string sprite_source(const char* extra_scale, const char* flip, const char* rotate) {
    return std::string("data \"scripts\\\\s.bin\" {\nsprite : section {\n"
                       "texture : texture, str_shared = \"ui\\\\a,,ui\\\\b\"\n"
                       "shader : shader, str_shared = \"ui_base\"\ntechnics : stringz = \"glow\"\n"
                       "tex_rect : vec4i = 0 0 32 16\nwnd_rect : vec4i = 100 100 40 20\n"
                       "color : color, u32 = 0xFFFFFFFF\nscale : u32 = ") +
           extra_scale + "\nh_alignment : u8 = 0\nv_alignment : u8 = 0\nforce_ready : bool = false\n" +
           "icon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = " + flip +
           "\nrotate : fp32 = " + rotate + "\n}\n}\n";
}

ref_ptr<archive_stream> open_bytes(const std::vector<uint8_t>& bytes) {
    return archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
}

TEST(ui_sprite, keysLoadAsTheirModesAndRotationSavesInDegrees) {
    recording_renderer r;
    r.shown = display(1024, 768);
    // The texture's size is known before the sprite loads, because texture coordinates are
    // fractions of it: 32 of 64 and 16 of 32 both give 0.5.
    r.tex_w = 64, r.tex_h = 32, r.tex_resident = 64;
    std::vector<content::typed_data_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_typed_data(sprite_source("9", "3", "90"), "fixture", true, files, err))
        << err.text();
    ref_ptr<archive_stream> ar = open_bytes(files[0].bytes);
    ASSERT_TRUE(ar);
    ref_ptr<archive_stream> sec = ar->open_section(0, "sprite");
    ASSERT_TRUE(sec);
    ui_sprite s;
    ASSERT_TRUE(s.load(*sec));
    // No mismatch means that load asked for the keys as the source declares them.
    EXPECT_EQ(ar->key_mismatches(), 0u);
    // The scale of 9 is binary 1001, and its low three bits leave 1.
    EXPECT_EQ(s.scale_mode(), 1); // only the low three bits
    EXPECT_EQ(s.flip_tc(), 3);
    EXPECT_NEAR(s.rotate, 3.1415927f / 2, 1e-6f);
    EXPECT_FLOAT_EQ(s.tex_rect[2], 32.0f);
    EXPECT_FLOAT_EQ(s.tex_rect[3], 16.0f);
    EXPECT_FLOAT_EQ(s.base_wnd_rect[0], 100.0f);
    // The texture names join without their commas; the technique comes along.
    EXPECT_EQ(r.last_definition, "t_base=ui\\aui\\b");
    ASSERT_NE(s.material, nullptr);

    ASSERT_TRUE(s.draw(1.0f));
    const ui_vertex* v = r.quad(0).v;
    EXPECT_EQ(r.quad(0).technique, "glow");
    // Mirrored both ways: the top-left corner samples the rectangle's bottom-right texel, in
    // texture coordinates of the 64 x 32 texture.
    EXPECT_FLOAT_EQ(v[0].u, 0.5f);
    EXPECT_FLOAT_EQ(v[0].v, 0.5f);
    EXPECT_FLOAT_EQ(v[2].u, 0.0f);
    EXPECT_FLOAT_EQ(v[2].v, 0.0f);
    // A quarter turn about the centre (120, 110): the top-left corner (100, 100) goes to (130, 90).
    EXPECT_NEAR(v[0].x, 130.0f, 1e-3f);
    // The corner's offset from the centre, (-20, -10), becomes (10, -20). With y pointing down
    // that is a clockwise turn.
    EXPECT_NEAR(v[0].y, 90.0f, 1e-3f);

    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    s.wnd_rect[0] = 500; // run-time moves are not saved
    s.save(*w);
    // The writer is finished before the storage is read back below.
    w->finish();
    ref_ptr<archive_stream> back = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    ui_sprite again;
    ASSERT_TRUE(again.load(*back));
    EXPECT_EQ(back->key_mismatches(), 0u);
    // Loading turns degrees into radians, so saving has to turn them back; radians written as they
    // are would return as about 0.027 instead of 1.571.
    EXPECT_NEAR(again.rotate, s.rotate, 1e-6f);
    // The rectangle saved is the loaded one kept in base_wnd_rect, so the 500 set above does not
    // come back.
    EXPECT_FLOAT_EQ(again.wnd_rect[0], 100.0f);
    EXPECT_EQ(again.scale_mode(), 1);
    EXPECT_EQ(again.flip_tc(), 3);
}

TEST(ui_sprite, aStreamingTextureDrawsTransparentUnlessForcedReady) {
    recording_renderer r;
    // Only 16 of 64 are resident, less than half. The draw still succeeds and issues its quad, but
    // with colour 0, so nothing shows.
    r.tex_w = 64, r.tex_h = 64, r.tex_resident = 16;
    ui_sprite s = bound_sprite(0, 0, 10, 10);
    ASSERT_NE(s.tex, nullptr);
    EXPECT_FALSE(s.is_ready());
    ASSERT_TRUE(s.draw(1.0f));
    EXPECT_EQ(r.quad(0).v[0].color, 0u);
    r.tex_resident = 32; // half is enough
    EXPECT_TRUE(s.is_ready());
    // With this flag half is no longer enough and all 64 would be needed. The force flag set next
    // wins over it, although the texture is still incomplete.
    s.flags |= ui_sprite::flag_full_texture;
    EXPECT_FALSE(s.is_ready());
    s.flags |= ui_sprite::flag_force_ready;
    EXPECT_TRUE(s.is_ready());
}

TEST(ui_sprite, aDrawAllocatesNothing) {
    recording_renderer r;
    ui_sprite s = bound_sprite(10, 10, 20, 20);
    // A rotation and a smoothing state are given so that the draws also run through those two
    // steps.
    s.rotate = 0.5f;
    uint32_t state = 0;
    // Every allocation of the program, operator new's included, is a heap call.
    const uint64_t before = global_heap::calls_on_this_thread();
    for (int i = 0; i < 1000; ++i) {
        // Winding the count back makes every draw record into the first place, so the recorder
        // does not grow during the measurement.
        r.count = 0;
        ASSERT_TRUE(s.draw(0.5f, &state));
    }
    EXPECT_EQ(global_heap::calls_on_this_thread(), before);
}

} // namespace

namespace {

struct cache_log {
    int made = 0, released = 0;
    bool refuse = false;
};
shader_instance* make_counted(void* user, const char*, const char*) {
    cache_log* l = static_cast<cache_log*>(user);
    if (l->refuse) return nullptr;
    // The running number makes each handle different and never null, the first being 0x101. They
    // are only compared, never dereferenced. A refused request returns earlier and is not counted.
    return reinterpret_cast<shader_instance*>(uintptr_t(0x100) + uintptr_t(++l->made));
}
void release_counted(void* user, shader_instance*) {
    ++static_cast<cache_log*>(user)->released;
}

TEST(ui_material_cache, oneMaterialPerPairMadeOnceAndReleasedOnClear) {
    // The log is declared before the cache and so outlives it, since the cache keeps its address
    // for the two callbacks.
    cache_log log;
    ui_material_cache cache(&make_counted, &release_counted, &log);
    const str_shared base("ui_base"), model("ui_model"), a("ui\\a"), b("ui\\b");
    shader_instance* first = cache.find(base, a, "t_base=ui\\a");
    ASSERT_NE(first, nullptr);
    // New strings with the same text have to find the same entry, while a change of either the
    // shader or the texture makes another.
    EXPECT_EQ(cache.find(str_shared("ui_base"), str_shared("ui\\a"), "t_base=ui\\a"), first);
    EXPECT_NE(cache.find(base, b, "t_base=ui\\b"), first);
    EXPECT_NE(cache.find(model, a, "t_base=ui\\a"), first);
    EXPECT_EQ(cache.find(str_shared(), a, ""), nullptr);
    EXPECT_EQ(cache.find(base, str_shared(), ""), nullptr);
    // The three are base with a, base with b, and model with a. The two lookups with an empty name
    // returned null without asking for a material.
    EXPECT_EQ(log.made, 3);
    // Past the first table's room every pair is still found once.
    std::vector<str_shared> names;
    for (int i = 0; i < 100; ++i)
        names.emplace_back(("ui\\t" + std::to_string(i)).c_str());
    for (const str_shared& n : names)
        ASSERT_NE(cache.find(base, n, "x"), nullptr);
    for (const str_shared& n : names)
        cache.find(base, n, "x");
    // The first loop makes 100 materials on top of the 3; the second finds them all again and
    // makes none.
    EXPECT_EQ(log.made, 103);
    // The definition is not part of the key: an empty one still finds the material made from the
    // full text.
    EXPECT_EQ(cache.find(base, a, ""), first);
    // A pair whose material cannot be made is asked for again.
    log.refuse = true;
    // A failure is not remembered as an entry, so the same pair succeeds once the maker does, as
    // the 104th.
    EXPECT_EQ(cache.find(model, b, ""), nullptr);
    log.refuse = false;
    EXPECT_NE(cache.find(model, b, ""), nullptr);
    EXPECT_EQ(cache.size(), 104u);
    cache.clear();
    // Each material made is released once; the refused attempt left nothing to release.
    EXPECT_EQ(log.released, 104);
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace
