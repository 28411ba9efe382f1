// The HUD's dialog prompts, arrow icon and tile list: their blocks as the settings file holds them,
// the menu mode's prompts through the HUD manager, and the tiles' repetition and order.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "tools/contentc/typed_data.h"
#include "ui/hud/combat/hud_arrow_icon.h"
#include "ui/hud/hud_dialog_prompts.h"
#include "ui/hud/hud_manager.h"
#include "ui/hud/weapon/hud_tile_list.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace prompts_test {

// Builds HUD blocks as source text, compiles them in memory to the bytes of a settings file, and
// checks what the prompts, the arrow icon and the tile list make of them. The key builders nest:
// sprite and label keys go into a profile, profiles go into the prompts block, and compile_block
// turns the text into bytes for reader_of. Round trips run load, saved, reader_of and load again,
// then compare values or whole byte blocks. The tile tests judge drawing by the quads the
// recording renderer kept, so order and position are read from there.
std::string sprite_keys(const char* x, const char* w, const char* scale) {
    return std::string(
               "texture : texture, str_shared = \"ui\\\\t\"\nshader : shader, str_shared = \"ui_base\"\n"
               "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 4 16\nwnd_rect : vec4i = ") +
           x + " 0 " + w + " 16\ncolor : color, u32 = 0xFFFFFFFF\nscale : u32 = " + scale +
           "\nh_alignment : u8 = 0\nv_alignment : u8 = 0\nforce_ready : bool = true\n"
           "icon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\nrotate : fp32 = 0\n";
}

// Gives the keys without braces or a section header, so the same text serves as a record of the
// labels array and as the confirm and cancel sections. Position and size are the same for every
// label; the name and caption vary.
std::string label_keys(const char* name, const char* caption) {
    return std::string("name : stringz = \"") + name +
           "\"\ntab_index : u8 = 0\nvisible : bool = true\nflags : u32 = 0\nposition_x : s32 = 10\n"
           "position_y : s32 = 700\nsize_x : s32 = 200\nsize_y : s32 = 20\nlayer : u8 = 0\n"
           "h_alignment : u8 = 0\nv_alignment : u8 = 0\nstyle : u32 = 0\ncommand : stringz = \"\"\n"
           "level_menu_event : s32 = 0\ncolor_scheme : u8 = 0\nalign_screen : u8 = 0\n"
           "font_color : color, u32 = 0xFFFFFFFF\nfont_name : choose = \"regular\"\nfont_size : u16 = 20\n"
           "caption : choose = \"" +
           caption + "\"\n";
}

// Writes one icon and as many equal labels as asked for. With 0 the labels array is still there
// but empty, so the keys that follow it keep their place. The label count helps tell profiles
// apart: the pad gets 2, the keyboard 1.
std::string profile_keys(const char* name, uint32_t labels) {
    std::string s = std::string("name : stringz = \"") + name + "\"\nicons : array \"rec_%04d\" {\n{\n" +
                    sprite_keys("0", "32", "1") + "}\n}\nlabels : array \"rec_%04d\" {\n";
    for (uint32_t i = 0; i < labels; ++i)
        s += "{\n" + label_keys("label", "$hint") + "}\n";
    return s + "}\nconfirm_label : section {\n" + label_keys("confirm", "") +
           "}\ncancel_label : section {\n" + label_keys("cancel", "") +
           "}\nexchange_hint : vec4f = 1 2 3 4\n";
}

// The three fixed sections come first and the array with trade and map last. Each profile has its
// own name, so one that was read into the wrong member fails the name checks.
std::string prompts_block() {
    return "alpha_rise_factor : fp32 = 4\nbackground_profile : section {\n" + profile_keys("back", 0) +
           "}\nxbox_profile : section {\n" + profile_keys("pad", 2) + "}\npc_profile : section {\n" +
           profile_keys("pc", 1) + "}\nprofiles : array \"rec_%04d\" {\n{\n" + profile_keys("trade", 1) +
           "}\n{\n" + profile_keys("map", 0) + "}\n}\n";
}

// Wraps the body as a sized, keyed file. A compile error is recorded with its text but does not
// end the test; when no file came out, empty bytes are returned instead of indexing an empty list.
std::vector<uint8_t> compile_block(const std::string& body) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data("data \"scripts\\\\block.bin\" sized {\n" + body + "}\n",
                                            "fixture", true, files, err))
        << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

// A reader that keeps the bytes it reads.
struct held_reader {
    std::vector<uint8_t> bytes;
    ref_ptr<archive_stream> reader;
    archive_stream& operator*() const { return *reader; }
    archive_stream* operator->() const { return reader.get(); }
};

// The reader is built on the address of h.bytes, so it is created only after the bytes have moved
// in. Returning h keeps that address good, because moving a vector hands over its buffer rather
// than copying it.
held_reader reader_of(std::vector<uint8_t> bytes) {
    held_reader h{static_cast<std::vector<uint8_t>&&>(bytes), {}};
    h.reader = archive_reader_create({}, h.bytes.data(), uint32_t(h.bytes.size()));
    return h;
}

// Writes one element with keys but no sizes. The stream is finished before the bytes are taken,
// and they are copied out because the storage is released when the function returns.
template <class T> std::vector<uint8_t> saved(const T& element) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    element.save(*w);
    w->finish();
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

struct prompts_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    control_test::test_env controls;
};

// Every load gets its own reader over the same bytes, since reading uses a reader up. The first
// half puts one object through two loads; the second half starts from fresh objects for the save.
TEST_F(prompts_fixture, theBlockReadsItsProfilesInFileOrderAndAppendsTheNamedOnes) {
    hud_dialog_prompts p;
    const std::vector<uint8_t> bytes = compile_block(prompts_block());
    held_reader r = reader_of(bytes);
    ASSERT_TRUE(p.load(*r));
    EXPECT_EQ(r->key_mismatches(), 0u);
    EXPECT_STREQ(p.profile_name.c_str(), "no_icons");
    EXPECT_FLOAT_EQ(p.alpha_rise_factor, 4.0f);
    // The pad's section comes before the keyboard's in the file and lands in its own profile.
    EXPECT_STREQ(p.xbox_profile.name.c_str(), "pad");
    EXPECT_EQ(p.xbox_profile.labels.size(), 2u);
    EXPECT_STREQ(p.pc_profile.name.c_str(), "pc");
    EXPECT_EQ(p.pc_profile.labels.size(), 1u);
    EXPECT_EQ(p.background_profile.icons.size(), 1u);
    EXPECT_FLOAT_EQ(p.pc_profile.exchange_hint.w, 4.0f);
    ASSERT_EQ(p.profiles.size(), 2u);
    EXPECT_STREQ(p.profiles[1]->name.c_str(), "map");

    // A second read appends the named profiles again; the device profiles are read afresh.
    held_reader again = reader_of(bytes);
    ASSERT_TRUE(p.load(*again));
    EXPECT_EQ(p.profiles.size(), 4u);
    EXPECT_EQ(p.xbox_profile.labels.size(), 2u);
    p.show_profile(str_shared("trade"), 2);
    // Clearing empties the list and ends the showing, yet profile_name keeps the last name asked
    // for, which is trade.
    p.clear_profiles();
    EXPECT_TRUE(p.profiles.empty());
    EXPECT_EQ(p.active, 0);
    EXPECT_STREQ(p.profile_name.c_str(), "trade");

    // What is written reads back into the same values, key for key.
    hud_dialog_prompts copy;
    hud_dialog_prompts one;
    held_reader r1 = reader_of(bytes);
    ASSERT_TRUE(one.load(*r1));
    // The bytes come from an object loaded once, since p has been loaded twice and cleared by now.
    // Comparing the second save with the first byte for byte also covers fields that no check
    // names.
    const std::vector<uint8_t> out = saved(one);
    held_reader r2 = reader_of(out);
    ASSERT_TRUE(copy.load(*r2));
    EXPECT_EQ(r2->key_mismatches(), 0u);
    EXPECT_EQ(saved(copy), out);
}

// Runs show, show_profile and hide on one object, because each step is judged by what it leaves
// standing. The first sets both devices' captions, the second changes the name and marks
// profile_only, and the last clears active, mode_value and the captions but not the name.
TEST_F(prompts_fixture, showingADialogLabelsBothDevicesAndHidingEmptiesThemButKeepsTheName) {
    hud_dialog_prompts p;
    held_reader r = reader_of(compile_block(prompts_block()));
    ASSERT_TRUE(p.load(*r));
    p.show(str_shared("trade"), choose_value(str_shared("$yes")), choose_value(str_shared("$no")), 5);
    EXPECT_EQ(p.active, 1);
    EXPECT_EQ(p.profile_only, 0);
    EXPECT_EQ(p.mode_value, 5);
    for (const prompt_profile* d : {&p.pc_profile, &p.xbox_profile}) {
        EXPECT_STREQ(d->confirm_label.caption.text.c_str(), "$yes");
        EXPECT_STREQ(d->cancel_label.caption.text.c_str(), "$no");
    }
    p.show_profile(str_shared("map"), 1);
    EXPECT_EQ(p.profile_only, 1);
    // A named profile leaves the labels as they were.
    EXPECT_STREQ(p.pc_profile.confirm_label.caption.text.c_str(), "$yes");
    p.hide();
    EXPECT_EQ(p.active, 0);
    EXPECT_EQ(p.mode_value, 0);
    EXPECT_STREQ(p.profile_name.c_str(), "map");
    EXPECT_TRUE(p.xbox_profile.cancel_label.caption.text.empty());
}

// Starting a named menu in mode 2 fills three things at once: the manager's mode and name, the
// prompts' profile_only flag, and their switch with the mode 3 as its value. While it runs, the
// pad menu may not open.
TEST_F(prompts_fixture, theMenuModeRunsOnThePromptsAndLeavingTheDialogModeHidesThem) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    hud.set_ui_mode(2);
    hud.menu_start_named(str_shared("no_icons"), 3, "");
    EXPECT_TRUE(hud.menu_active());
    EXPECT_EQ(hud.menu_mode(), 3u);
    EXPECT_STREQ(hud.menu_name().c_str(), "no_icons");
    EXPECT_EQ(hud.prompts().profile_only, 1);
    EXPECT_EQ(hud.prompts().switched, 1);
    EXPECT_EQ(hud.prompts().switch_value, 3);
    EXPECT_FALSE(hud.gpad_can_open());
    // Leaving mode 2 takes the prompts down before anything else.
    hud.set_ui_mode(0);
    EXPECT_FALSE(hud.menu_active());
    EXPECT_EQ(hud.prompts().switched, 0);
    // A menu can also start without a name and in UI mode 0; here reset, not a mode change, is
    // what ends it.
    hud.menu_start(nullptr, 2);
    EXPECT_TRUE(hud.menu_active());
    hud.reset();
    EXPECT_FALSE(hud.menu_active());
}

// One time in three forms: the seconds as text in the file, the whole milliseconds after loading,
// and the seconds that remain after a save and a second load.
struct arrow_case {
    const char* appearance;
    uint32_t held_ms;
    float written;
};

class arrow_times : public ::testing::TestWithParam<arrow_case> {};

// Loads the icon, saves it and loads it again, so a fraction lost in the first load must stay
// lost. For 0.25 the path is 250 ms held, then 250 * 0.001 = 0.25 again.
TEST_P(arrow_times, secondsInTheFileAreWholeMillisecondsHeld) {
    const arrow_case& c = GetParam();
    hud_test::recording_renderer renderer;
    control_test::test_env controls;
    const std::string body =
        std::string("font_size : fp32 = 18\nfont_pos : vec2f = 40 2\nappearance : fp32 = ") + c.appearance +
        "\nfalloff : fp32 = 1.5\ncolor : vec4i = 255 255 255 255\n"
        "color_disabled : vec4i = 128 128 128 255\ntext_color : vec4i = 255 220 120 255\n"
        "text_color_disabled : vec4i = 214 27 26 255\nicon : section {\n" +
        sprite_keys("900", "32", "1") + "}\n";
    hud_arrow_icon a;
    held_reader r = reader_of(compile_block(body));
    ASSERT_TRUE(a.load(*r));
    EXPECT_EQ(a.appearance, c.held_ms);
    EXPECT_EQ(a.falloff, 1500u);
    // Four components in the order red, green, blue, alpha pack with alpha on top: 214 27 26 255
    // is D6 1B 1A with FF in front.
    EXPECT_EQ(a.text_color_disabled, 0xFFD61B1Au);
    EXPECT_FLOAT_EQ(a.wnd_rect[0], 900.0f);
    hud_arrow_icon back;
    const std::vector<uint8_t> out = saved(a);
    held_reader r2 = reader_of(out);
    ASSERT_TRUE(back.load(*r2));
    EXPECT_FLOAT_EQ(float(back.appearance) * 0.001f, c.written);
    EXPECT_EQ(back.color_disabled, 0xFF808080u);
}

// The edge cases both end at 0: 0.0005 s is half a millisecond and does not round up to 1, and -1
// does not wrap round to a huge unsigned time.
INSTANTIATE_TEST_SUITE_P(ui, arrow_times,
                         ::testing::Values(arrow_case{"0.25", 250, 0.25f}, arrow_case{"0.0005", 0, 0.0f},
                                           arrow_case{"-1", 0, 0.0f}));

// Tiles placed in pixels (scale mode 4) on a 1920 x 1080 screen, 100 pixels wide.
struct tiles_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    void SetUp() override {
        renderer.shown.width = 1920;
        renderer.shown.height = 1080;
        renderer.tex_w = renderer.tex_h = renderer.tex_resident = 64;
    }
    // Left edges in the order drawn, taken from the first corner of every quad recorded since the
    // last clear.
    std::vector<float> lefts() const {
        std::vector<float> xs;
        for (uint32_t i = 0; i < renderer.count; ++i)
            xs.push_back(renderer.quad(i).v[0].x);
        return xs;
    }
    static std::string tile(const char* x, uint32_t flag, uint32_t order) {
        return "{\n" + sprite_keys(x, "100", "4") + "tile_flag : u8 = " + std::to_string(flag) +
               "\ndraw_order : u8 = " + std::to_string(order) + "\n}\n";
    }
};

// The copy that leaves the screen is itself still drawn. To the right from 500, the copy at 1900
// begins inside the width of 1920 and the one at 2000 is the first outside, which makes 16. To the
// left from 300, the last copy at -100 ends exactly at 0.
TEST_F(tiles_fixture, aTileRepeatsEdgeToEdgeUntilItLeavesTheScreenAndKeepsItsPlace) {
    struct repeat_case {
        const char* x;
        uint32_t flag;
        std::vector<float> at;
    };
    const repeat_case cases[] = {
        {"500",
         hud_tile::right,
         {500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000}},
        {"300", hud_tile::left, {300, 200, 100, 0, -100}},
        {"300", hud_tile::once, {300}},
        // No stop rule of its own: drawn once.
        {"300", 7, {300}},
    };
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " flag " + std::to_string(c.flag));
        hud_tile_list list;
        held_reader r =
            reader_of(compile_block("items : array \"rec_%04d\" {\n" + tile(c.x, c.flag, 0) + "}\n"));
        ASSERT_TRUE(list.load(*r));
        // The renderer is shared by all the cases, so without this the left edges of earlier cases
        // would be counted too.
        renderer.clear();
        EXPECT_EQ(list.draw(1.0f), c.at.size());
        std::vector<float> got = lefts();
        ASSERT_EQ(got.size(), c.at.size());
        // The tolerance allows for a shift of half a pixel between the placed and the drawn edge.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.at[i], 0.51f) << i;
        // Repeating must not move the tile itself, or the next draw would start where this one
        // stopped.
        EXPECT_FLOAT_EQ(list.tiles[0].sprite.wnd_rect[0], std::stof(c.x));
    }
}

// The records stand in the order 5, 1, 3 at x 10, 20, 30, so ascending order draws 20, 30, 10. The
// saved bytes are loaded into a second list to show that the file has the new order too.
TEST_F(tiles_fixture, tilesDrawAndSaveInAscendingDrawOrder) {
    hud_tile_list list;
    held_reader r = reader_of(compile_block("items : array \"rec_%04d\" {\n" + tile("10", 0, 5) +
                                            tile("20", 0, 1) + tile("30", 0, 3) + "}\n"));
    ASSERT_TRUE(list.load(*r));
    EXPECT_EQ(list.draw(1.0f), 3u);
    const std::vector<float> got = lefts();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NEAR(got[0], 20.0f, 0.51f);
    EXPECT_NEAR(got[1], 30.0f, 0.51f);
    EXPECT_NEAR(got[2], 10.0f, 0.51f);
    hud_tile_list back;
    held_reader r2 = reader_of(saved(list));
    ASSERT_TRUE(back.load(*r2));
    ASSERT_EQ(back.tiles.size(), 3u);
    EXPECT_EQ(back.tiles[0].draw_order, 1);
    EXPECT_EQ(back.tiles[2].draw_order, 5);
    // An empty array is an empty list that draws nothing.
    held_reader r3 = reader_of(compile_block("items : array \"rec_%04d\" {\n}\n"));
    // The list still held three tiles here, so a result of 0 also shows that loading replaces the
    // tiles rather than adding to them.
    ASSERT_TRUE(list.load(*r3));
    EXPECT_EQ(list.draw(1.0f), 0u);
}

// Shell sort by draw order over lists longer than its first gaps.
TEST(hud_tile_sort, anyOrderComesOutAscending) {
    // The fifteen orders include 0, a value near the top of the byte's range and 7 twice. Because
    // of the equal pair the check below allows neighbours to be the same.
    u_vector<hud_tile> tiles;
    const uint8_t orders[] = {9, 3, 250, 0, 7, 7, 1, 42, 13, 5, 2, 99, 4, 8, 6};
    for (uint8_t o : orders) {
        hud_tile t;
        t.draw_order = o;
        tiles.push_back(t);
    }
    hud_sort_tiles(tiles);
    for (uint32_t i = 1; i < tiles.size(); ++i)
        EXPECT_LE(tiles[i - 1].draw_order, tiles[i].draw_order) << i;
}

} // namespace prompts_test
