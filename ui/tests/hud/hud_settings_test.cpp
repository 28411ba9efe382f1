// The HUD's settings file: its 30 blocks in order, each refused alone when it cannot be read, the
// manager's own values, and the demo content's file as the build packs it.
#include "core/archive/static_data.h"
#include "core/storage/storage_data.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "game/session/hud_interface.h"
#include "game/tests/game_test_support.h"
#include "testing/log_recorder.h"
#include "testing/record_lookup_scope.h"
#include "tools/contentc/typed_data.h"
#include "ui/hud/hud_manager.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/tests/hud_weapon_blocks.h"
#include "ui/tests/shop_test_blocks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Builds a whole HUD settings file from block texts, serves its bytes under the path the manager
// asks for, and checks what post_construct loads and logs. settings_blocks holds a good text for
// each block by name; a test swaps one text, and settings_source joins them in the manager's own
// order. The refusal tests rest on one rule: a bad block leaves its defaults and costs one from
// the count of 30, while the other blocks still load. Another test saves the settings and loads
// them into a second manager. The last one reads the packed demo content in place of the made-up
// text.
std::string sprite(const char* name, const char* scale = "1", const char* x = "0") {
    return std::string(name) +
           " : section {\ntexture : texture, str_shared = \"ui\\\\t\"\nshader : shader, str_shared = "
           "\"ui_base\"\n"
           "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 4 16\nwnd_rect : vec4i = " +
           x + " 0 4 16\ncolor : color, u32 = 0xFFFFFFFF\nscale : u32 = " + scale +
           "\nh_alignment : u8 = 0\nv_alignment : u8 = 0\nforce_ready : bool = false\n"
           "icon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\nrotate : fp32 = 0\n}\n";
}

// A timed text widget's keys (the element's, the icon's, the font's and the values').
std::string widget_keys() {
    // Takes the finished sprite section and strips its first line and its closing brace with the
    // newline, which leaves the bare keys.
    const std::string icon = sprite("icon");
    const size_t open = icon.find('\n') + 1;
    // The icon's keys lie in the widget's own section.
    return "appearance : u32 = 60\nfalloff : u32 = 250\nshow_delay : u32 = 300\n" +
           icon.substr(open, icon.size() - open - 2) +
           "font_size : fp32 = 18\nfont_name : stringz = \"regular\"\ntext_color : vec4i = 255 255 255 255\n"
           "empty_text_color : vec4i = 1 2 3 4\nnormal_color : vec4i = 255 255 255 255\n"
           "empty_color : vec4i = 5 6 7 8\nvalue_pos : vec2f = 40 0\nvalue_amount_pos : vec2f = 40 0\n"
           "ignore_values : bool = false\nvalues_indent : fp32 = 2\n";
}

// A hit mark's block: the widget's keys and a colour table of two records.
std::string hit_mark_block(const char* name, const char* c0, const char* c1) {
    // Two records, for powers 0 and 1, each carry their colour and an icon section of their own.
    // The widget's keys come before the table.
    std::string s =
        std::string(name) + " : section {\n" + widget_keys() + "hit_colors : array \"rec_%04d\" {\n";
    for (const auto& [p, c] : {std::pair<const char*, const char*>{"0", c0}, {"1", c1}})
        s += std::string("{\nhit_power : fp32 = ") + p + "\ncolor : vec4i = " + c + "\n" + sprite("icon") +
             "}\n";
    return s + "}\n}\n";
}

// The blocks' texts by name; a test replaces the ones it is about.
std::map<std::string, std::string> settings_blocks() {
    // The values mostly differ from the manager's defaults, so that a block that was skipped shows
    // up as a default in the checks.
    std::map<std::string, std::string> b;
    b["ui.ui_hitmarker"] =
        "ui.ui_hitmarker : section {\n" + sprite("marker") +
        "lifetime : u32 = 2500\ncolor_anim : ref_coloranim = \"\"\nposition_const : fp32 = "
        "0.6\nsize_const : fp32 = 1\ndead_npc_factor : fp32 = 0.5\n}\n";
    b["ui.ui_hud_sounds"] =
        "ui.ui_hud_sounds : section {\nsounds : array \"rec_%04d\" {\n{\nsound_id : stringz = \"hit\"\n"
        "sub_sounds : array \"rec_%04d\" {\n{\nsound : sound = \"ui\\\\hit_0\"\n}\n{\nsound : sound = "
        "\"ui\\\\hit_1\"\n}\n}\n}\n}\n}\n";
    b["ui.ui_milestone"] = "ui.ui_milestone : section {\n" + widget_keys() + "}\n";
    b["ui.ui_crosshitmark_icon"] =
        hit_mark_block("ui.ui_crosshitmark_icon", "255 0 255 255", "255 0 128 255");
    b["ui.ui_attachhitmark_icon"] =
        hit_mark_block("ui.ui_attachhitmark_icon", "255 160 0 255", "255 160 0 255");
    b["ui.ui_friendhitmark_icon"] =
        hit_mark_block("ui.ui_friendhitmark_icon", "0 128 255 255", "0 128 255 255");
    b["ui.ui_money_icon"] = "ui.ui_money_icon : section {\n" + widget_keys() + sprite("background") +
                            "position : vec2f = 900 700\nsize : vec2f = 120 60\n}\n";
    b["ui.ui_crosshair"] = "ui.ui_crosshair : section {\n" + sprite("center") + sprite("left") +
                           sprite("right") + sprite("top") + sprite("bottom") +
                           "color_nobody : vec4i = 0 255 0 255\ncolor_enemy : vec4i = 255 0 0 255\n"
                           "color_friend : vec4i = 0 128 255 255\ndisp_limit_hud : vec2f = 0.01 0.2\n"
                           "disp_speed_hud : angle, fp32 = 5\n}\n";
    b["ui.ui_weapon"] = hud_test::weapon_panel_block();
    b["ui.ui_shells"] = hud_test::shells_block();
    b["single_hit_sound"] = "single_hit_sound : bool = true\n";
    b["hit_sound_cooldown"] = "hit_sound_cooldown : u32 = 150\n";
    b["hit_sound_distance"] = "hit_sound_distance : fp32 = 30\n";
    b["hit_sound_volume_above"] = "hit_sound_volume_above : fp32 = 1\n";
    b["hit_sound_volume_below"] = "hit_sound_volume_below : fp32 = 0.5\n";
    b["ammo_show_delay"] = "ammo_show_delay : u32 = 0\n";
    // The scale written here is 2, while the loaded overlay is expected to report 0; the text is
    // there to be overruled.
    b["ui.ui_nightvision"] = sprite("ui.ui_nightvision", "2");
    // The extra key is inserted two characters before the end, ahead of the closing brace and
    // newline, so it becomes the last key of the section.
    b["ui.ui_nightvision_lowbat"] =
        sprite("ui.ui_nightvision_lowbat")
            .insert(sprite("ui.ui_nightvision_lowbat").size() - 2, "color_anim : ref_coloranim = \"\"\n");
    b["ui.ui_nv_light_indicator"] = "ui.ui_nv_light_indicator : section {\nicon_position : vec2f = 976 88\n" +
                                    sprite("background") + sprite("icon_background") +
                                    sprite("icon_lighted") + sprite("icon_not_lighted") + "}\n";
    b["ui.ui_use_objects_icons"] =
        "ui.ui_use_objects_icons : section {\nalpha : fp32 = 1\nuse_hint : section {\nfont_text_size : fp32 "
        "= 20\n"
        "font_sym_size : fp32 = 20\nfont_symt_size : fp32 = 20\nfont_text_color : color, u32 = 0xFFFFDC78\n"
        "font_sym_color : color, u32 = 0xFFFFDC78\nfont_symt_color : color, u32 = 0xFFFFDC78\n}\n"
        "use_hint_text : choose = \"$use\"\nwpn_size : vec2f = 96 32\nwpn_offset : fp32 = 8\n"
        "hint_offset : fp32 = 240\nvorlan_icons : str_array16 = [ \"take\" ]\nicons : array \"rec_%04d\" "
        "{\n{\n"
        "texture : texture, str_shared = \"ui\\\\t\"\nshader : shader, str_shared = \"ui_base\"\n"
        "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 32 32\nwnd_rect : vec4i = 536 368 32 32\n"
        "color : color, u32 = 0xFFFFFFFF\nscale : u32 = 1\nh_alignment : u8 = 0\nv_alignment : u8 = 0\n"
        "force_ready : bool = true\nicon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\n"
        "rotate : fp32 = 0\naction_name : stringz = \"take\"\n}\n}\n}\n";
    b["ui.ui_mouse_cursors"] = "ui.ui_mouse_cursors : section {\n" + sprite("icon", "2", "7") +
                               "cursor_hotspot_offset : vec2f = 1 2\n}\n";
    // Leaves out the name, which the two label sections of each profile put in front.
    const std::string label =
        "tab_index : u8 = 0\nvisible : bool = true\nflags : u32 = 0\nposition_x : s32 = 10\nposition_y : s32 "
        "= "
        "700\nsize_x : s32 = 200\nsize_y : s32 = 20\nlayer : u8 = 0\nh_alignment : u8 = 0\nv_alignment : u8 "
        "= "
        "0\nstyle : u32 = 0\ncommand : stringz = \"\"\nlevel_menu_event : s32 = 0\ncolor_scheme : u8 = "
        "0\nalign_screen : u8 = 0\nfont_color : color, u32 = 0xFFFFFFFF\nfont_name : choose = "
        "\"regular\"\nfont_size : u16 = 20\ncaption : choose = \"\"\n";
    std::string prompts = "ui.ui_dialog_mode : section {\nalpha_rise_factor : fp32 = 2\n";
    // The three device profiles are written with empty icon and label arrays and with their own
    // key as their name, so a mix-up between them would be visible.
    for (const char* profile : {"background_profile", "xbox_profile", "pc_profile"})
        prompts += std::string(profile) + " : section {\nname : stringz = \"" + profile +
                   "\"\nicons : array \"rec_%04d\" {\n}\nlabels : array \"rec_%04d\" {\n}\n"
                   "confirm_label : section {\nname : stringz = \"confirm\"\n" +
                   label + "}\ncancel_label : section {\nname : stringz = \"cancel\"\n" + label +
                   "}\nexchange_hint : vec4f = 0 0 0 0\n}\n";
    b["ui.ui_dialog_mode"] = prompts + "profiles : array \"rec_%04d\" {\n}\n}\n";
    const std::string icon = sprite("icon");
    b["ui.ui_arrow_icon"] =
        "ui.ui_arrow_icon : section {\nfont_size : fp32 = 18\nfont_pos : vec2f = 40 2\n"
        "appearance : fp32 = 0.25\nfalloff : fp32 = 0.5\ncolor : vec4i = 255 255 255 255\n"
        "color_disabled : vec4i = 128 128 128 255\ntext_color : vec4i = 255 255 255 255\n"
        "text_color_disabled : vec4i = 214 27 26 255\n" +
        icon + "}\n";
    // The section's name does not matter: the header line and the closing brace are cut off again,
    // and the bare keys go into the tile's record.
    const std::string tile = sprite("x");
    b["ui.weapon_background"] = "ui.weapon_background : section {\nitems : array \"rec_%04d\" {\n{\n" +
                                tile.substr(tile.find('\n') + 1, tile.size() - tile.find('\n') - 3) +
                                "tile_flag : u8 = 2\ndraw_order : u8 = 1\n}\n}\n}\n";
    // The yellow 255 255 0 255 is expected to load as 0xFFFFFF00, with alpha on top.
    b["ui.game_news"] =
        "ui.game_news : section {\nfont_color : vec4i = 255 255 0 255\nfont_name : stringz = "
        "\"regular\"\nfont_size : fp32 = 96\nmax_news : u32 = 4\nleft_alpha_zone : fp32 = "
        "0.1\nright_alpha_zone : fp32 = 0.1\nlocator_tl : stringz = \"\"\nlocator_br : stringz = "
        "\"\"\nlocator_center : stringz = \"loc_news_center\"\ntext_speed : fp32 = "
        "0.4\nactive_zone : vec4f = 0.9 -0.9 0 0\ninterval : fp32 = 0.2\n}\n";
    b["ui.ui_popup_gpad_menu"] = hud_test::gpad_popup_block();
    b["ui.ui_trade_deal"] = shop_test::trade_window_block("ui.ui_trade_deal", false);
    b["ui.ui_bullet_exchange"] = shop_test::trade_window_block("ui.ui_bullet_exchange", true);
    // Position 512, 0 is on a 1024 wide screen. In device units, which run from -1 to 1, that is
    // 512 / 1024 * 2 - 1 = 0 across and -1 for the edge at 0.
    b["ui.ui_pause_label"] =
        "ui.ui_pause_label : section {\nx : u32 = 512\ny : u32 = 0\nsize : fp32 = 0.04\n"
        "color : vec4i = 255 255 255 255\nh_align : u8 = 2\ntext_key : choose = \"$p\"\n}\n";
    return b;
}

// Walks block_names rather than the map, because the map sorts by name and the file needs the
// manager's order. A block that the map lacks is written as an empty section, so all the names
// stay present.
std::string settings_source(const std::map<std::string, std::string>& blocks, bool sized = true) {
    std::string s = std::string("data \"scripts\\\\hud_manager.bin\" ") + (sized ? "sized " : "") + "{\n";
    for (const char* name : hud_manager::block_names) {
        auto it = blocks.find(name);
        s += it != blocks.end() ? it->second : std::string(name) + " : section {\n}\n";
    }
    return s + "}\n";
}

// With keyed false the file carries no key names and its values must be read by position. A failed
// compile is recorded with its text and gives empty bytes.
std::vector<uint8_t> compile(const std::string& source, bool keyed) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data(source, "fixture", keyed, files, err)) << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

// The recording renderer and the control environment are declared before the manager, so they are
// up before it is built and go down after it. Nothing is loaded until a test calls post_construct,
// which leaves time to serve a file first.
struct settings_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    // The prompts' labels bind their fonts as they load.
    control_test::test_env controls;
    hud_test::recording_host host;
    game_test::record_store records;
    hud_manager hud;
    void SetUp() override { hud.set_host(&host); }
    // Puts the compiled bytes under the one path the manager looks up; this has to happen before
    // post_construct.
    void serve(const std::string& source, bool keyed = true) {
        records.put("content\\scripts\\hud_manager.bin", compile(source, keyed));
    }
};

// Loads the untouched blocks and checks at least one value from many of them, above all the places
// where the manager changes or overrules what the file says.
TEST_F(settings_fixture, everyBlockIsReadFromTheConfigurationRecordOfItsPath) {
    serve(settings_source(settings_blocks()));
    test_support::log_recorder log;
    EXPECT_EQ(hud.post_construct(), &hud);
    // The file is looked up a single time, not once per block.
    EXPECT_EQ(records.asked("content\\scripts\\hud_manager.bin"), 1);
    EXPECT_TRUE(log.has_line("* [hud] settings: 30 of 30 blocks found"));
    // Refusals and a missing file are logged with a leading "! ", so no such mark means that no
    // block complained.
    EXPECT_FALSE(log.contains("! "));
    // The file's 0 replaces the constructor's 1000.
    EXPECT_EQ(hud.ammo_show_delay, 0u);
    EXPECT_TRUE(hud.single_hit_sound);
    EXPECT_EQ(hud.hit_sound_cooldown, 150u);
    EXPECT_FLOAT_EQ(hud.hit_sound_volume_below, 0.5f);
    // The shown dispersion starts at the limit's minimum, not at 0.
    EXPECT_FLOAT_EQ(hud.disp_limit.x, 0.01f);
    EXPECT_FLOAT_EQ(hud.disp_limit.y, 0.2f);
    EXPECT_FLOAT_EQ(hud.disp(), 0.01f);
    EXPECT_FLOAT_EQ(hud.tgt_disp, 0.0f);
    // The night-vision glass stretches whatever its block says.
    EXPECT_EQ(hud.nightvision_overlay().scale_mode(), 0);
    // The bars are placed in pixels and start in the nobody colour.
    for (const ui_sprite& s : hud.crosshair().parts) {
        EXPECT_EQ(s.scale_mode(), 2);
        EXPECT_EQ(s.color, 0xFF00FF00u);
    }
    // The colours stand in the order nobody, enemy, friend, so index 2 is 0 128 255 255, packed as
    // 0xFF0080FF.
    EXPECT_EQ(hud.crosshair().colors[2], 0xFF0080FFu);
    // The cross mark runs from magenta at power 0 to a darker pink at 1; the hit sound has two
    // alternatives.
    ASSERT_GE(hud.cross_mark().hit_colors.size(), 2u);
    EXPECT_EQ(hud.cross_mark().hit_colors[0].color, 0xFFFF00FFu);
    EXPECT_FLOAT_EQ(hud.cross_mark().hit_colors[1].hit_power, 1.0f);
    EXPECT_EQ(hud.cross_mark().hit_colors[1].color, 0xFFFF0080u);
    ASSERT_GE(hud.sounds().size(), 1u);
    EXPECT_STREQ(hud.sounds().entries[0].sound_id.c_str(), "hit");
    EXPECT_EQ(hud.sounds().entries[0].sub_sounds.size(), 2u);
    EXPECT_FLOAT_EQ(hud.nv_indicator.icon_position.x, 976.0f);
    // The pause label in device units; the cursor centred after loading.
    EXPECT_FLOAT_EQ(hud.pause_label.x, 0.0f);
    EXPECT_FLOAT_EQ(hud.pause_label.y, -1.0f);
    EXPECT_FLOAT_EQ(hud.cursor_position().x, 512.0f);
    EXPECT_FLOAT_EQ(hud.cursor_position().y, 384.0f);
    EXPECT_FLOAT_EQ(hud.cursor_offset().y, 2.0f);
    // The use hint's icons by action, its text right of them.
    ASSERT_EQ(hud.use_hint().icons.size(), 1u);
    EXPECT_STREQ(hud.use_hint().icons[0].action_name.c_str(), "take");
    EXPECT_FLOAT_EQ(hud.use_hint().hint_offset, 240.0f);
    // The use_hint section has no alignment key, so this value is set by the code and not by the
    // file.
    EXPECT_EQ(hud.use_hint().use_hint.v_align, 2);
}

// One way to spoil the file: which block gets which text, whether the file has key names, and how
// many blocks must still be found. A null block leaves all the texts as they are.
struct refusal_case {
    const char* name;
    const char* block;
    const char* text; // the block's replacement
    bool keyed;
    uint32_t found;
};
class hud_settings_refusal : public ::testing::TestWithParam<refusal_case> {};

// Each case checks the two log lines and then a few values that have a known default and a known
// loaded value. Only the block that was spoiled may show its default; for the rest the file's
// value is required.
TEST_P(hud_settings_refusal, aBadBlockKeepsItsDefaultsAndTheRestLoad) {
    const refusal_case& c = GetParam();
    hud_test::recording_renderer renderer;
    control_test::test_env controls;
    hud_test::recording_host host;
    game_test::record_store records;
    hud_manager hud;
    hud.set_host(&host);
    std::map<std::string, std::string> blocks = settings_blocks();
    if (c.block) blocks[c.block] = c.text;
    records.put("content\\scripts\\hud_manager.bin", compile(settings_source(blocks), c.keyed));
    test_support::log_recorder log;
    ASSERT_EQ(hud.post_construct(), &hud);
    char line[96];
    // The buffer holds 95 characters. The refusal line below takes 49 without the name, so block
    // names of up to 46 fit.
    std::snprintf(line, sizeof line, "* [hud] settings: %u of 30 blocks found", c.found);
    EXPECT_TRUE(log.has_line(line)) << line;
    if (c.block) {
        std::snprintf(line, sizeof line, "! [hud] settings: block \"%s\" refused, defaults kept", c.block);
        EXPECT_TRUE(log.has_line(line)) << line;
    }
    // Whatever was refused, the blocks after it are read.
    EXPECT_EQ(hud.ammo_show_delay, std::string(c.block ? c.block : "") == "ammo_show_delay" ? 1000u : 0u);
    // The refused label stays at 0, while a loaded one has been turned into device units and
    // stands at -1.
    EXPECT_FLOAT_EQ(hud.pause_label.y,
                    std::string(c.block ? c.block : "") == "ui.ui_pause_label" ? 0.0f : -1.0f);
    EXPECT_FLOAT_EQ(hud.cursor_offset().y,
                    std::string(c.block ? c.block : "") == "ui.ui_mouse_cursors" ? 0.0f : 2.0f);
    // A crosshair that was never loaded keeps scale mode 1 and a limit of 0. The cut text does
    // give one colour, but reading a part of a block is not enough.
    const bool crosshair_refused = std::string(c.block ? c.block : "") == "ui.ui_crosshair";
    EXPECT_EQ(hud.crosshair().parts[1].scale_mode(), crosshair_refused ? 1 : 2);
    EXPECT_FLOAT_EQ(hud.disp_limit.y, crosshair_refused ? 0.0f : 0.2f);
}

// The first case shows that a file without key names loads in full. The cut sections run out of
// keys, once with names and once without. In the cursor case the fault is in the nested sprite,
// yet the valid offset after it is not taken either, as the block is refused whole.
INSTANTIATE_TEST_SUITE_P(
    ui, hud_settings_refusal,
    ::testing::Values(
        refusal_case{"plainFile", nullptr, nullptr, false, 30},
        // A section that ends before its keys do.
        refusal_case{"cutCrosshair", "ui.ui_crosshair",
                     "ui.ui_crosshair : section {\ncolor_nobody : vec4i = 0 1 2 3\n}\n", true, 29},
        refusal_case{"cutPlainPauseLabel", "ui.ui_pause_label",
                     "ui.ui_pause_label : section {\nx : u32 = 5\n}\n", false, 29},
        // A value under another tag than its reader's.
        refusal_case{"badTag", "ammo_show_delay", "ammo_show_delay : fp32 = 5\n", true, 29},
        refusal_case{"badTagInACursorSprite", "ui.ui_mouse_cursors",
                     "ui.ui_mouse_cursors : section {\nicon : section {\ntexture : stringz = \"x\"\n}\n"
                     "cursor_hotspot_offset : vec2f = 1 2\n}\n",
                     true, 29}),
    [](const ::testing::TestParamInfo<refusal_case>& i) { return std::string(i.param.name); });

// No file is served here, so the lookup finds nothing. post_construct still returns the manager,
// which runs on its defaults.
TEST_F(settings_fixture, aMissingFileSaysSoAndKeepsEveryDefault) {
    test_support::log_recorder log;
    EXPECT_EQ(hud.post_construct(), &hud);
    EXPECT_TRUE(log.has_line("! [hud] settings: content\\scripts\\hud_manager.bin missing"));
    EXPECT_EQ(hud.ammo_show_delay, 1000u);
    EXPECT_EQ(hud.crosshair().parts[0].material, nullptr);
}

// Writes the loaded settings with keys and reads them straight into a second manager through
// load_settings, without the file lookup. The checks reach into nested records, since a block can
// be found and still lose its inner values.
TEST_F(settings_fixture, savedSettingsReadBackAsTheyWere) {
    serve(settings_source(settings_blocks()));
    ASSERT_EQ(hud.post_construct(), &hud);
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    hud.save_settings(*w);
    w->finish();
    hud_manager again;
    again.set_host(&host);
    // The reader works on the bytes held by out, which is declared first and so outlives it.
    ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    test_support::log_recorder log;
    const hud_settings_result got = again.load_settings(*r);
    EXPECT_EQ(got.found, 30u);
    EXPECT_EQ(r->key_mismatches(), 0u);
    EXPECT_EQ(again.ammo_show_delay, 0u);
    EXPECT_FLOAT_EQ(again.disp_limit.y, 0.2f);
    EXPECT_FLOAT_EQ(again.pause_label.y, -1.0f);
    // Index 1 is the enemy colour, 255 0 0 255.
    EXPECT_EQ(again.crosshair().colors[1], 0xFFFF0000u);
    // The hit feedback's blocks come back whole.
    ASSERT_EQ(again.cross_mark().hit_colors.size(), 2u);
    EXPECT_EQ(again.cross_mark().hit_colors[1].color, 0xFFFF0080u);
    // Written as 5 6 7 8, four different numbers that show where each one lands: red, green and
    // blue stay in order, and the alpha of 8 moves to the top.
    EXPECT_EQ(again.milestone().empty_color, 0x08050607u);
    EXPECT_FLOAT_EQ(again.money_panel().size.x, 120.0f);
    EXPECT_FLOAT_EQ(again.hitmarker().dead_npc_factor, 0.5f);
    ASSERT_EQ(again.sounds().size(), 1u);
    EXPECT_EQ(again.sounds().entries[0].sub_sounds.size(), 2u);
    EXPECT_FLOAT_EQ(again.prompts().alpha_rise_factor, 2.0f);
    EXPECT_STREQ(again.prompts().pc_profile.cancel_label.name.c_str(), "cancel");
    // The file says 0.25 seconds; the icon holds 250 ms, and the save turns that back into seconds
    // for this second load.
    EXPECT_EQ(again.arrow_icon().appearance, 250u);
    ASSERT_EQ(again.weapon_background().tiles.size(), 1u);
    EXPECT_EQ(again.weapon_background().tiles[0].tile_flag, 2);
    EXPECT_EQ(again.news().font_color, 0xFFFFFF00u);
    ASSERT_EQ(again.gpad_popup().action_icons.size(), 2u);
    EXPECT_STREQ(again.gpad_popup().action_icons[1].action.c_str(), "medkit");
    EXPECT_EQ(again.gpad_popup().color_on, 0xFF46E646u);
    EXPECT_EQ(again.gpad_popup().layout.fade_out_time, 250u);
    EXPECT_STREQ(again.gpad_popup().warning_sound_name.c_str(), "ui\\warn");
    // The description label, which the popup never draws, comes back with its own keys.
    const ui_text_control& desc = again.gpad_popup().desc_label.control;
    EXPECT_STREQ(desc.name.c_str(), "popup_desc");
    EXPECT_EQ(desc.local_position[0], 412);
    EXPECT_EQ(desc.font_color, 0xFFE6E6E6u);
    // The settings describe how news are shown but bring none, so nothing is running after a load.
    EXPECT_FALSE(again.news().active());
}

// The block names an appearance of 60 and an empty colour table, and lacks the widget's other
// keys.
TEST_F(settings_fixture, aBadHitMarkTableIsRefusedAloneAndKeepsTheMarksDefaults) {
    std::map<std::string, std::string> blocks = settings_blocks();
    blocks["ui.ui_crosshitmark_icon"] = "ui.ui_crosshitmark_icon : section {\nappearance : u32 = "
                                        "60\nhit_colors : array \"rec_%04d\" {\n}\n}\n";
    serve(settings_source(blocks));
    test_support::log_recorder log;
    ASSERT_EQ(hud.post_construct(), &hud);
    EXPECT_TRUE(log.has_line("! [hud] settings: block \"ui.ui_crosshitmark_icon\" refused, defaults kept"));
    EXPECT_TRUE(log.has_line("* [hud] settings: 29 of 30 blocks found"));
    // The 60 was readable but must not stay behind: the mark still has its default of 300, so a
    // refused block leaves no half-loaded values.
    EXPECT_EQ(hud.cross_mark().appearance, 300u) << "a refused block changes nothing of its mark";
    EXPECT_TRUE(hud.cross_mark().hit_colors.empty());
    // A later block of the same kind still loads both of its records.
    EXPECT_EQ(hud.friend_mark().hit_colors.size(), 2u);
}

// The demo content's settings as the build packs them.
config_records* g_demo = nullptr;
// A plain function that reaches the records through g_demo, as its address alone is handed to the
// lookup scope. It answers with an empty reference while no records are set.
ref_ptr<memory_reader> from_demo(const char* lowered_path) {
    char path[256];
    std::snprintf(path, sizeof path, "%s", lowered_path);
    return g_demo ? g_demo->open(path) : ref_ptr<memory_reader>();
}

// Runs the real demo file through the same path as the made-up ones, from the packed content to a
// loaded manager. Without packed content the test stops at once with a message of its own, before
// the missing file could fail every later check.
TEST(demo_hud_settings, theDemoFileHoldsEveryBlockAndTheCrosshairsBars) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    // Set before the manager loads, since from_demo would otherwise find nothing.
    g_demo = &records;
    const test_support::record_lookup_scope lookup(&from_demo);
    hud_test::recording_renderer renderer;
    control_test::test_env controls;
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    test_support::log_recorder log;
    ASSERT_EQ(hud.post_construct(), &hud);
    EXPECT_TRUE(log.has_line("* [hud] settings: 30 of 30 blocks found"));
    // The whole log is printed on failure, so the block that was refused can be read from the
    // test's output.
    EXPECT_FALSE(log.contains("! ")) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(hud.crosshair().colors[0], 0xFF00FF00u);
    EXPECT_EQ(hud.crosshair().colors[1], 0xFFFF0000u);
    EXPECT_EQ(hud.crosshair().colors[2], 0xFF0080FFu);
    // The demo's cross mark and hit sound as the in-game check reads them.
    ASSERT_GE(hud.cross_mark().hit_colors.size(), 2u);
    EXPECT_EQ(hud.cross_mark().hit_colors[0].color, 0xFFFF00FFu);
    EXPECT_EQ(hud.cross_mark().hit_colors[1].color, 0xFFFF0080u);
    ASSERT_GE(hud.sounds().size(), 1u);
    EXPECT_EQ(hud.sounds().entries[0].sub_sounds.size(), 2u);
    EXPECT_EQ(hud.hitmarker().lifetime, 2500u);
    EXPECT_STREQ(hud.crosshair().parts[1].texture_name.c_str(), "ui\\hud_bar");
    // In the demo the bar has a real texture name and a material; when the file is missing, the
    // material stays null.
    EXPECT_NE(hud.crosshair().parts[1].material, nullptr);
    EXPECT_FLOAT_EQ(hud.disp_limit.x, 0.01f);
    EXPECT_FLOAT_EQ(hud.disp_limit.y, 0.2f);
    // Wounds (3) and bullets (5) on the player put blood on the view from slot 1, the slot a hit of
    // no chosen slot takes, and pick one of the two shakes.
    for (uint32_t type : {3u, 5u}) {
        SCOPED_TRACE(type);
        const hud_hit_effects& fx = hud.hit_effects();
        // The type is used as an index, so the table's size is checked first. The same goes for
        // the slot count, which must be at least 2 before slot 1 is read.
        ASSERT_LT(type, fx.screen_sets.size());
        ASSERT_TRUE(fx.screen_sets[type].defined);
        ASSERT_GE(fx.screen_sets[type].slot_count, 2u);
        EXPECT_STREQ(fx.screen_sets[type].slots[1].particle.c_str(), "hud\\blood");
        ASSERT_LT(type, fx.track_sets.size());
        ASSERT_EQ(fx.track_sets[type].slot_count, 1u);
        EXPECT_STREQ(fx.track_sets[type].slots[0].track.c_str(), "hit_shake");
        EXPECT_EQ(fx.track_sets[type].slots[0].count, 2u);
    }
    // Looks through all the sound entries, as the place of this one in the file is not fixed. An
    // entry without any sub-sounds does not count, because it would play nothing.
    bool pickup_sound = false;
    for (const hud_sound_entry& e : hud.sounds().entries)
        pickup_sound =
            pickup_sound || (e.sound_id == str_shared("take_ammo_default") && !e.sub_sounds.empty());
    EXPECT_TRUE(pickup_sound) << "taking ammunition is heard";
    g_demo = nullptr;
}

} // namespace
