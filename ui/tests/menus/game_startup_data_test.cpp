// The game object's start-up data with the UI's own sprites: the controls presets and the four disk
// icons of "gamedata", with and without the presets section.
#include "core/archive/static_data.h"
#include "core/vfs/config_records.h"
#include "core/vfs/vfs.h"
#include "engine/session/modules.h"
#include "game/session/cgame.h"
#include "game/session/tables/game_tables.h"
#include "testing/record_lookup_scope.h"
#include "game/tests/game_test_support.h"
#include "game/game_ui.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "ui/controls/ui_sprite.h"
#include "ui/text/stable.h"
#include "game/session/loading/loading_screen_settings.h"
#include "ui/ui_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string sprite(const char* key, const char* texture, float rotate_speed) {
    return std::string(key) + " : section {\ntexture : texture, str_shared = \"" + texture +
           "\"\nshader : shader, str_shared = \"ui_base\"\ntechnics : stringz = \"\"\n"
           "tex_rect : vec4i = 0 0 32 32\nwnd_rect : vec4i = 960 704 32 32\ncolor : color, u32 = 0xFF00FF00\n"
           "scale : u32 = 1\nh_alignment : u8 = 2\nv_alignment : u8 = 2\nforce_ready : bool = true\n"
           "icon_scale : vec2f = 1 1\nrotate_speed : fp32 = " +
           std::to_string(rotate_speed) + "\nflip_tc : u8 = 0\nrotate : fp32 = 0\n}\n";
}

const char* const presets_section = "presets.controls_defaults : section {\n"
                                    "menu_pc_preset : array \"rec_%04d\" {\n{\nkey : stringz = \"enter\"\n"
                                    "action : stringz = \"menu_ok\"\n}\n}\n"
                                    "menu_xbox_preset : array \"rec_%04d\" {\n}\n"
                                    "keyboard_defaults : array \"rec_%04d\" {\n{\nkey : stringz = \"w\"\n"
                                    "action : stringz = \"forward\"\n}\n}\n"
                                    "gamepad_presets : array \"rec_%04d\" {\n}\n"
                                    "popup_presets : array \"rec_%04d\" {\n}\n}\n";

struct startup_case {
    const char* name;
    bool presets;
    bool keyed;
    bool skip_writing_icon;
    const char* said; // null: nothing about gamedata
};
class game_startup_data : public ::testing::TestWithParam<startup_case> {};

TEST_P(game_startup_data, presetsWhenPresentAndTheFourIconsThroughTheSprites) {
    const startup_case& c = GetParam();
    ui_module_register();
    std::string body = c.presets ? presets_section : "";
    body += sprite("ui.ui_disk_reading", "ui_reading", 90);
    if (!c.skip_writing_icon) body += sprite("ui.ui_disk_writing", "ui_writing", 45);
    body += sprite("ui.ui_disk_bg_icon", "ui_bg", 0) + sprite("ui.ui_disable_save", "ui_disabled", 0);
    std::vector<content::typed_data_file> files;
    content::error err;
    ASSERT_TRUE(content::compile_typed_data("data \"scripts\\\\gamedata.bin\" {\n" + body + "}\n", "fixture",
                                            c.keyed, files, err))
        << err.text();
    game_test::record_store records;
    records.put("content\\scripts\\gamedata.bin", files[0].bytes);
    test_support::log_recorder log;
    {
        cgame game;
        if (c.said)
            EXPECT_TRUE(log.contains(c.said)) << c.said;
        else
            EXPECT_FALSE(log.contains("gamedata"));
        if (c.presets) {
            ASSERT_EQ(game.records.presets.keyboard_defaults.bindings.size(), 1u);
            EXPECT_STREQ(game.records.presets.keyboard_defaults.bindings[0].action.c_str(), "forward");
            EXPECT_EQ(game.records.presets.menu_pc.bindings.size(), 1u);
        } else {
            EXPECT_EQ(game.records.presets.keyboard_defaults.bindings.size(), 0u);
        }
        {
            struct expected {
                ui_sprite* got;
                const char* texture;
            };
            const control_presets& p = game.records.presets;
            for (const expected e :
                 {expected{p.disk_reading, "ui_reading"},
                  expected{p.disk_writing, c.skip_writing_icon ? nullptr : "ui_writing"},
                  expected{p.disk_bg_icon, "ui_bg"}, expected{p.save_disabled, "ui_disabled"}}) {
                // Every icon is a sprite of the UI; one without its section stays empty.
                ASSERT_NE(e.got, nullptr);
                if (!e.texture) {
                    EXPECT_EQ(e.got->texture_name.c_str(), nullptr);
                    EXPECT_EQ(e.got->flags, 0u);
                    continue;
                }
                EXPECT_STREQ(e.got->texture_name.c_str(), e.texture);
                EXPECT_EQ(e.got->color, 0xFF00FF00u);
                // Read as force-ready, then turned on the real clock by the game object.
                EXPECT_EQ(e.got->flags, ui_sprite::flag_force_ready | ui_sprite::flag_real_clock)
                    << e.texture;
            }
        }
    }
    modules_install_ui(nullptr);
    game_ui_install(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    ui, game_startup_data,
    ::testing::Values(startup_case{"keyedWithPresets", true, true, false, nullptr},
                      startup_case{"keyedWithoutPresets", false, true, false,
                                   "no \"presets.controls_defaults\""},
                      startup_case{"keyedWithoutOneIcon", true, true, true, "no \"ui.ui_disk_writing\""},
                      // A plain file holds no key names: read in order, as complete as it must be.
                      startup_case{"plainWithPresets", true, false, false, nullptr}),
    [](const ::testing::TestParamInfo<startup_case>& i) { return std::string(i.param.name); });

TEST(game_startup_data, withoutTheFileTheGameGoesWithoutPresetsAndIcons) {
    ui_module_register();
    game_test::record_store records;
    test_support::log_recorder log;
    {
        cgame game;
        EXPECT_TRUE(log.contains("~ gamedata: no record"));
        ASSERT_NE(game.records.presets.disk_writing, nullptr);
        EXPECT_EQ(game.records.presets.disk_writing->texture_name.c_str(), nullptr);
        EXPECT_EQ(game.records.presets.gamepad_count, 0u);
    }
    modules_install_ui(nullptr);
    game_ui_install(nullptr);
}

config_records* g_records = nullptr;
ref_ptr<memory_reader> from_tree(const char* lowered_path) {
    char path[static_data_path_bytes * 2];
    std::snprintf(path, sizeof path, "%s", lowered_path);
    return g_records ? g_records->open(path) : ref_ptr<memory_reader>();
}

// The demo content as the build packs it: the controls presets, then four complete sprites.
TEST(demo_gamedata, holdsThePresetsAndTheFourDiskIconsWhole) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const record_lookup_fn previous = static_data_lookup();
    static_data_set_lookup(&from_tree);

    ref_ptr<archive_stream> data = typed_data_open("gamedata");
    ASSERT_TRUE(data);
    {
        ref_ptr<archive_stream> s = data->open_section(0, "presets.controls_defaults");
        ASSERT_TRUE(s);
        control_presets p;
        EXPECT_TRUE(p.load(*s));
        EXPECT_EQ(p.gamepad_count, 3u);
    }
    for (const char* key :
         {"ui.ui_disk_reading", "ui.ui_disk_writing", "ui.ui_disk_bg_icon", "ui.ui_disable_save"}) {
        ref_ptr<archive_stream> s = data->open_section(0, key);
        ASSERT_TRUE(s) << key;
        ui_sprite sprite;
        EXPECT_TRUE(sprite.load(*s, 0)) << key;
        EXPECT_NE(sprite.texture_name.c_str(), nullptr) << key;
    }
    EXPECT_FALSE(data->failed());
    EXPECT_EQ(data->key_mismatches(), 0u);

    ui_module_register();
    test_support::log_recorder log;
    {
        cgame game;
        EXPECT_FALSE(log.contains("gamedata")) << "every section is where it belongs";
        const control_presets& p = game.records.presets;
        EXPECT_EQ(p.gamepad_count, 3u);
        for (ui_sprite* icon : {p.disk_reading, p.disk_writing, p.disk_bg_icon, p.save_disabled}) {
            ASSERT_NE(icon, nullptr);
            EXPECT_NE(icon->texture_name.c_str(), nullptr);
        }
        EXPECT_FALSE(log.contains("! gamedata"));
    }
    modules_install_ui(nullptr);
    game_ui_install(nullptr);
    static_data_set_lookup(previous);
    g_records = nullptr;
}

// The demo content's data tables as the game object reads them at start-up, with the UI's own
// sprites for the icon tables: every table is there and answers the game's lookups.
TEST(demo_tables, theDemoContentHoldsEveryTableAndItsLookupsAnswer) {
    // The tests run in the build folder; the build packs the demo content below it.
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    ui_module_register();
    test_support::log_recorder log;
    game_tables t;
    t.load_all();
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.rfind("! ", 0), std::string::npos) << line;

    const uint32_t sizes[] = {t.sound_types.size(),
                              t.hit_types.size(),
                              t.interest_types.size(),
                              t.inner_shape_types.size(),
                              t.shape_types.size(),
                              t.behaviour_types.size(),
                              t.net_prop_table.size(),
                              t.player_prop_table.size(),
                              t.damage_presets.size(),
                              t.ammo_types.size(),
                              t.zone_types.size(),
                              t.hud_particles.size(),
                              t.achievement_icons.size(),
                              t.class_icons.size(),
                              t.weapon_icons.size(),
                              t.weapon_attach_table.size(),
                              t.maps.size(),
                              t.trade_presets.size(),
                              t.achievement_type_table.size(),
                              t.location_types.size(),
                              t.action_types.size(),
                              t.diary_ulmar.size(),
                              t.diary_tessik.size()};
    static_assert(std::size(sizes) == game_table_count);
    for (uint32_t i = 0; i < game_table_count; ++i)
        EXPECT_GT(sizes[i], 0u) << game_table_files[i];

    // The AI reads the sound types at 20 to 22 by position.
    ASSERT_GE(t.sound_types.size(), 23u);
    EXPECT_EQ(t.sound_type_at(22)->id, 22u);
    // A bitwise, a tokenized and a persistent network property.
    bool bitwise = false, tokenized = false, persistent = false;
    for (const net_props& p : t.net_prop_table) {
        bitwise = bitwise || (p.bitwise && p.bit_names.size() == 32);
        tokenized = tokenized || (p.tokenized && p.tokens.size() == 10);
        persistent = persistent || p.persistent;
    }
    EXPECT_TRUE(bitwise && tokenized && persistent);
    // The icons are the UI's sprites.
    ASSERT_NE(t.weapon_icon(1, false), nullptr);
    EXPECT_STREQ(t.weapon_icon(1, true)->texture_name.c_str(), "ui\\wpn_mag_bw");
    EXPECT_EQ(t.weapon_price_of(1, 1.5f, false), 225u);
    EXPECT_NE(t.achievement_icon(0), nullptr);
    bool arena = false;
    for (const map_info& m : t.map_list())
        arena = arena || (std::strcmp(m.name.c_str(), "demo\\arena") == 0 && m.mp_mode == 1);
    EXPECT_TRUE(arena);
    EXPECT_STREQ(t.ulmar_final_level.c_str(), "ulmar\\l10_final");
    t.achievement_icons.free();
    t.class_icons.free();
    t.weapon_icons.free();
    g_records = nullptr;
    modules_install_ui(nullptr);
    game_ui_install(nullptr);
}

// The demo's one language and its string table: every text the loading screens name has a text.
TEST(demo_strings, theLanguageListNamesTheTableThatHoldsEveryLoadingScreenText) {
    vfs tree("content/demo/");
    ASSERT_GT(tree.table_size(0), 0u) << "the demo content is not packed";
    config_records records(&tree);
    g_records = &records;
    const test_support::record_lookup_scope lookup(&from_tree);
    ref_ptr<archive_stream> languages = typed_data_open("language_type");
    ASSERT_TRUE(languages);
    const ref_ptr<memory_reader> file = tree.read_file("content\\localization\\stable_us.lng");
    ASSERT_TRUE(file) << "no table for the demo's language";
    stable* table = stable::create();
    test_support::log_recorder log;
    table->read(file->data, uint32_t(file->size), "us");
    EXPECT_TRUE(log.has_line("end stable::load(us)"));
    std::vector<str_shared> keys;
    loading_screen_settings s;
    ASSERT_TRUE(load_loading_settings(s));
    keys.push_back(s.load_label.text_key);
    for (uint32_t n = 1; n <= s.quick_load_hint.count; ++n)
        keys.push_back(s.quick_load_hint.key(n));
    keys.push_back(s.save_complete_label.text_key);
    for (const char* k :
         {"$loading", "xone_streaming", "ps_streaming", "xone_return", "$press_any_key_to_continue",
          "$press_start_button_to_continue", "$press_a_button_to_continue", "video_skip_hint",
          "diary_not_collected", "diary_note_1"})
        keys.push_back(str_shared(k));
    for (const char* level : {"demo\\yard", "demo\\shed", "demo\\arena", "Ulmar\\000"}) {
        level_loading_screen l;
        ASSERT_TRUE(load_level_loading_screen(level, l)) << level;
        for (const str_shared* k : {&l.title, &l.text, &l.caption})
            if (!k->empty()) keys.push_back(*k);
        for (const loading_text_box& b : l.labels)
            keys.push_back(b.text);
    }
    for (const str_shared& k : keys) {
        ASSERT_FALSE(k.empty());
        int32_t found = 0;
        const str_shared text_found = table->lookup(k, found);
        const str_shared* text = found ? &text_found : nullptr;
        EXPECT_TRUE(text && !text->empty()) << k.c_str();
    }
    stable::destroy(table);
    g_records = nullptr;
}

} // namespace
