// The weapon panel's settings block and the pickup notices: the block's values as the panel keeps
// them, its arrays' bounds, its round trip in both archive forms, and the notices' timing, stacking,
// fading and threads.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "ui/hud/hud_manager.h"
#include "ui/hud/weapon/hud_shells_list.h"
#include "ui/hud/weapon/hud_weapon_panel.h"
#include "ui/tests/hud_test_support.h"
#include "ui/tests/hud_weapon_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stands in for the world the panel asks for tracks and shaders. Both lists keep request order, so
// a test can compare a whole load against one expected list, including that nothing extra was
// asked for.
struct recording_world final : hud_panel_world {
    void precache_track(const str_shared& name) override { tracks.emplace_back(name.c_str()); }
    shader_instance* request_shader(const char* shader, const char* textures, const char* debug) override {
        // The three arguments are joined with bars into one string, so an empty texture list shows
        // as two bars side by side, as in "ui_model||unknown".
        shaders.push_back(std::string(shader) + "|" + textures + "|" + debug);
        // The pointer is a made-up number that must not be dereferenced. The size is taken after
        // the push, so the first request gives 0x3001 and the second 0x3002: non-null and
        // different, which lets tests tell one shader's handle from another's.
        return reinterpret_cast<shader_instance*>(uintptr_t(0x3000) + shaders.size());
    }
    std::vector<std::string> tracks, shaders;
};

// Wraps the section in a data block and compiles it to the bytes the game's reader takes, in the
// keyed form or the plain one. A compile error marks the running test as failed but does not stop
// it; with no file produced the caller gets an empty vector.
std::vector<uint8_t> compile_block(const std::string& section, bool keyed) {
    std::vector<content::typed_data_file> files;
    content::error err;
    const std::string src = "data \"scripts\\\\fixture.bin\" sized {\n" + section + "}\n";
    EXPECT_TRUE(content::compile_typed_data(src, "fixture", keyed, files, err)) << err.text();
    return files.empty() ? std::vector<uint8_t>() : files[0].bytes;
}

// Loads the named section of the bytes into the panel; the archive's own failure counts too.
bool load_panel(hud_weapon_panel& p, const std::vector<uint8_t>& bytes, recording_world& w,
                const char* name = "ui.ui_weapon") {
    ref_ptr<archive_stream> root = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    if (!root) return false;
    root->mute_failures();
    ref_ptr<archive_stream> s = root->open_section(0, name);
    if (!s) return false;
    // The count is taken after the section is opened, so a mismatch met on the way to it is not
    // charged to the panel. Only keys the panel's own load reads under other names raise the
    // number.
    const uint32_t mismatches = s->key_mismatches();
    // The order matters: load runs first, and the failure flag and the mismatch count are read
    // once it has consumed the section. A load that returns true still counts as failed here if
    // the archive ran into trouble or a key did not match.
    return p.load(*s, w) && !s->failed() && s->key_mismatches() == mismatches;
}

// The panel written as the root's section.
std::vector<uint8_t> save_panel(const hud_weapon_panel& p, bool keyed) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(out.get(), keyed ? archive_stream::flag_keyed : 0);
    // The section has the name load_panel opens by default, so the saved bytes can be handed
    // straight back to it.
    w->write_section(0, "ui.ui_weapon");
    p.save(*w);
    w->finish();
    const uint8_t* b = out->bytes();
    // The bytes are copied out because the storage is held only by the local reference, which goes
    // when the function returns.
    return std::vector<uint8_t>(b, b + out->content_length());
}

// Members are built in order and destroyed in reverse, so the renderer exists before the panel and
// outlives it. Repeated calls to load fill the same panel, which is what the reload tests rely on.
struct weapon_panel_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    recording_world world;
    hud_weapon_panel panel;
    bool load(const hud_test::panel_block_options& o = {}, bool keyed = true) {
        return load_panel(panel, compile_block(hud_test::weapon_panel_block(o), keyed), world);
    }
};

TEST_F(weapon_panel_fixture, theBlockFillsThePanelAndItsFourSubPanels) {
    ASSERT_TRUE(load());
    // Alpha in the top byte, then red, green, blue.
    EXPECT_EQ(panel.font_color, 0xC8FF8000u);
    EXPECT_EQ(panel.font, 0u);
    EXPECT_EQ(panel.reload_key_code, 268u);
    // Four different bytes, alpha 40, red 10, green 20 and blue 30, so two swapped channels would
    // show.
    EXPECT_EQ(panel.unselect_color, 0x280A141Eu);
    EXPECT_FLOAT_EQ(panel.active_wpn_v_pos, 600.0f);
    EXPECT_FLOAT_EQ(panel.ribbon_show_speed, 4.0f);
    EXPECT_EQ(panel.active_ammo_frame_icon.color, 0xFF00FFFFu);
    EXPECT_EQ(world.tracks, std::vector<std::string>({"track_inv"})) << "an empty track is not precached";
    EXPECT_EQ(world.shaders,
              std::vector<std::string>({"ui_model||unknown", "ui_model/dirt2=1|ui\\ui_inventory_2|unknown"}));
    EXPECT_NE(panel.model_shader, nullptr);
    // The recording world hands out a new pointer for each request, so unequal handles prove the
    // two fields were filled from two separate requests.
    EXPECT_NE(panel.model_dirt_shader, panel.model_shader);
    // The owners are the panel.
    EXPECT_EQ(panel.top_ribbon.owner, &panel);
    EXPECT_EQ(panel.ammo_ribbon.owner, &panel);
    EXPECT_EQ(panel.info_table.owner, &panel);
    // Ribbon slots start at their lower marks, with the ribbon's times.
    ASSERT_EQ(panel.top_ribbon.slot_count, 3u);
    // The kinds stand in the block's order, not sorted. The ribbon's slot order is what stepping
    // and the weapon keys go by, so it must survive loading.
    const uint8_t kinds[] = {2, 16, 1};
    for (uint32_t i = 0; i < 3; ++i) {
        const weapon_ribbon_slot& s = panel.top_ribbon.slots[i];
        EXPECT_EQ(s.slot_id, kinds[i]);
        EXPECT_FLOAT_EQ(s.alpha, 0.5f);
        EXPECT_FLOAT_EQ(s.scale, 0.8f);
        EXPECT_EQ(s.change_time, 200u);
        EXPECT_FLOAT_EQ(s.ammo_loaded_off.x, 200.0f);
    }
    EXPECT_EQ(panel.top_ribbon.selected, -1);
    // The ammunition frame takes the slot's size whatever its section said (10 x 10).
    EXPECT_FLOAT_EQ(panel.ammo_ribbon.frame.wnd_rect[2], 100.0f);
    EXPECT_FLOAT_EQ(panel.ammo_ribbon.frame.wnd_rect[3], 48.0f);
    ASSERT_EQ(panel.ammo_ribbon.ammo_slots.size(), 2u);
    EXPECT_EQ(panel.ammo_ribbon.ammo_slots[1].sdata, 101u);
    EXPECT_EQ(panel.ammo_ribbon.action_show_time, 2000u);
    EXPECT_EQ(panel.ammo_ribbon.special_action_show_time, 3000u);
    EXPECT_EQ(panel.ammo_ribbon.action_show_fade, 300u);
    // Switcher records read "slot_idx", "slot_id", "slot_position" into their own fields.
    ASSERT_EQ(panel.fastdrop_switcher.slots.size(), 4u);
    // The last record carries 3, 13 and 23 in its three similar fields, so reading one into
    // another's place cannot pass unnoticed.
    const fastdrop_slot& f = panel.fastdrop_switcher.slots[3];
    EXPECT_EQ(f.slot_idx, 3u);
    EXPECT_EQ(f.slot_id, 13u);
    EXPECT_EQ(f.slot_position, 23u);
    EXPECT_FLOAT_EQ(f.text_offset.y, 21.0f);
    EXPECT_EQ(f.index, -1);
    EXPECT_EQ(panel.fastdrop_switcher.mouse_icon_color, 0xFF102030u);
    EXPECT_EQ(panel.fastdrop_switcher.switch_color_anim, nullptr);
    EXPECT_STREQ(panel.fastdrop_switcher.snd_empty.c_str(), "ui\\empty");
    EXPECT_EQ(panel.info_table.color, 0xFFFFFF00u);
    EXPECT_FLOAT_EQ(panel.info_table.text_indent, 28.0f);
}

// A key name and the code it must load as. The lookup ignores case, and an unknown or empty name
// gives 0 rather than failing the load; 0 is also the value with which the open screen binds no
// key.
struct key_case {
    const char* name;
    uint32_t code;
};
class weapon_panel_keys : public ::testing::TestWithParam<key_case> {};

TEST_P(weapon_panel_keys, thePadReloadKeyIsLookedUpByName) {
    hud_test::recording_renderer renderer;
    recording_world world;
    hud_weapon_panel panel;
    hud_test::panel_block_options o;
    o.reload_key = GetParam().name;
    ASSERT_TRUE(load_panel(panel, compile_block(hud_test::weapon_panel_block(o), true), world));
    EXPECT_EQ(panel.reload_key_code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(ui, weapon_panel_keys,
                         ::testing::Values(key_case{"x_b", 268}, key_case{"X_B", 268},
                                           key_case{"no_such_key", 0}, key_case{"", 0}));

TEST_F(weapon_panel_fixture, loadingTwiceReplacesTheHandlesAndLeaksNone) {
    ASSERT_TRUE(load());
    str_entry* texture = panel.primary_frame.texture_name.entry();
    str_entry* sound = panel.fastdrop_switcher.snd_empty.entry();
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(sound, nullptr);
    // The counts after the first load are the baseline, because other holders may share the same
    // strings. A second load that took new references without dropping the old ones would leave
    // them higher.
    const int32_t refs = texture->count.load(), sound_refs = sound->count.load();
    hud_test::panel_block_options o;
    o.font_name = "menu";
    ASSERT_TRUE(load(o));
    // The changed font proves the second load really was applied, so the unchanged counts below
    // cannot come from a load that did nothing.
    EXPECT_EQ(panel.font, 2u);
    EXPECT_EQ(texture->count.load(), refs) << "the sprites' texture names are held once each";
    EXPECT_EQ(sound->count.load(), sound_refs);
}

// A font name nobody knows does not fail the load: the rest of the block is still read and the
// panel keeps the no-font value instead of an index.
TEST_F(weapon_panel_fixture, anUnknownFontIsNoFont) {
    hud_test::panel_block_options o;
    o.font_name = "no_such_font";
    ASSERT_TRUE(load(o));
    EXPECT_EQ(panel.font, hud_no_font);
}

class weapon_panel_round_trip : public ::testing::TestWithParam<bool> {};

// Compares two saved forms, not the saved form with the compiled one: the block is loaded and
// saved, those bytes are loaded into a second panel, and saving that panel must give them again.
// The parameter picks the keyed or the plain form for both the compiler and the writer.
TEST_P(weapon_panel_round_trip, aSavedPanelReadsBackToTheSameBytes) {
    hud_test::recording_renderer renderer;
    recording_world world;
    hud_weapon_panel first, second;
    ASSERT_TRUE(load_panel(first, compile_block(hud_test::weapon_panel_block(), GetParam()), world));
    const std::vector<uint8_t> a = save_panel(first, GetParam());
    ASSERT_TRUE(load_panel(second, a, world));
    EXPECT_EQ(save_panel(second, GetParam()), a);
    // Equal bytes alone would also pass if saving dropped a field both times, so a few values from
    // each sub-panel are checked against the block itself.
    EXPECT_EQ(second.font_color, 0xC8FF8000u);
    EXPECT_EQ(second.top_ribbon.slot_count, 3u);
    EXPECT_EQ(second.fastdrop_switcher.slots.size(), 4u);
    EXPECT_EQ(second.fastdrop_switcher.slots[2].slot_position, 22u);
    EXPECT_EQ(second.ammo_ribbon.ammo_slots[0].sdata, 100u);
    EXPECT_STREQ(second.ammo_ribbon.action_reload_cont.c_str(), "ui_reload_cont");
    EXPECT_EQ(second.info_table.color, 0xFFFFFF00u);
}

INSTANTIATE_TEST_SUITE_P(ui, weapon_panel_round_trip, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "keyed" : "plain"; });

// One pair of loads into the same panel. The ammunition and switcher arrays take the second count
// as it is, while the ribbon keeps at most three slots, so five records leave ribbon_kept at 3.
struct reload_case {
    const char* name;
    uint32_t first, second; // records of the arrays in the two loads
    uint32_t ribbon_kept;
};
class weapon_panel_reload : public ::testing::TestWithParam<reload_case> {};

TEST_P(weapon_panel_reload, reloadingResizesTheArraysToTheirNewCounts) {
    const reload_case& c = GetParam();
    hud_test::recording_renderer renderer;
    recording_world world;
    hud_weapon_panel panel;
    hud_test::panel_block_options o;
    // One number sets the length of the three arrays, so each case grows or shrinks them together.
    o.ribbon_slots = o.ammo_slots = o.switcher_slots = c.first;
    ASSERT_TRUE(load_panel(panel, compile_block(hud_test::weapon_panel_block(o), true), world));
    // Run-time marks a fresh record must not inherit.
    for (weapon_ribbon_slot& s : panel.top_ribbon.slots)
        s.state = 7, s.alpha = 9.0f;
    o.ribbon_slots = o.ammo_slots = o.switcher_slots = c.second;
    // The recorder starts after the first load, so it hears only what the second one logs.
    test_support::log_recorder log;
    ASSERT_TRUE(load_panel(panel, compile_block(hud_test::weapon_panel_block(o), true), world));
    EXPECT_EQ(panel.top_ribbon.slot_count, c.ribbon_kept);
    // The alpha of 9 written above must be back at the block's low mark of 0.5, and the slots must
    // be numbered anew from 0.
    for (uint32_t i = 0; i < panel.top_ribbon.slot_count; ++i) {
        EXPECT_FLOAT_EQ(panel.top_ribbon.slots[i].alpha, 0.5f);
        EXPECT_EQ(panel.top_ribbon.slots[i].slot_idx, i);
    }
    // Runs only where the ribbon grew: slots 1 and 2 for one then three, slot 2 for two then five.
    // The state of slots that were there before is left unchecked.
    for (uint32_t i = c.first; i < c.ribbon_kept; ++i)
        EXPECT_EQ(panel.top_ribbon.slots[i].state, 0u) << "a new slot starts cleared";
    EXPECT_EQ(panel.ammo_ribbon.ammo_slots.size(), c.second);
    EXPECT_EQ(panel.fastdrop_switcher.slots.size(), c.second);
    char line[80];
    std::snprintf(line, sizeof line, "! [hud] settings: %u weapon ribbon slots, 3 kept", c.second);
    // Checks both ways: the line must appear when records were dropped, as with five, and must be
    // absent for three or fewer.
    EXPECT_EQ(log.has_line(line), c.second > 3);
}

INSTANTIATE_TEST_SUITE_P(
    ui, weapon_panel_reload,
    ::testing::Values(reload_case{"threeThenOne", 3, 1, 1}, reload_case{"oneThenThree", 1, 3, 3},
                      reload_case{"threeThenNone", 3, 0, 0}, reload_case{"twoThenFive", 2, 5, 3}),
    [](const ::testing::TestParamInfo<reload_case>& i) { return std::string(i.param.name); });

TEST_F(weapon_panel_fixture, anArrayAboveTheVectorsRoomIsRefusedAndChangesNothing) {
    ASSERT_TRUE(load());
    std::string block = hud_test::weapon_panel_block();
    // 70000 ammunition records: more than the slot vector holds.
    const std::string head = "ammo_slots : array \"rec_%04d\" {\n";
    // Points just past the array's opening line, where its first record starts. The searched text
    // must match the block helper's output exactly, line break included.
    const size_t at = block.find(head) + head.size();
    std::string many;
    many.reserve(70000 * 40);
    for (uint32_t i = 0; i < 70000; ++i)
        many += "{\nid : u8 = 1\nidx : u8 = 1\nsdata : u32 = 7\n}\n";
    // Finds the last record's closing brace followed by the array's own. Replacing up to end + 2
    // takes in the record's brace and its line break but leaves the array's brace, so the new
    // records sit in a well-formed array.
    const size_t end = block.find("}\n}\n", at);
    block.replace(at, end + 2 - at, many);
    hud_weapon_panel copy = panel;
    EXPECT_FALSE(load_panel(copy, compile_block(block, false), world));
    EXPECT_EQ(panel.ammo_ribbon.ammo_slots.size(), 2u);
    hud_ammo_ribbon r;
    EXPECT_FALSE(r.resize(70000));
    // A refused resize leaves the ribbon usable: the same object then takes three records.
    EXPECT_TRUE(r.resize(3));
    EXPECT_EQ(r.ammo_slots.size(), 3u);
    EXPECT_EQ(r.ammo_slots[2].sdata, 0xFFFFFFFFu) << "a fresh record's data word is -1";
}

TEST_F(weapon_panel_fixture, theInfoTablesRunTimeStartsAfreshOnEachLoad) {
    ASSERT_TRUE(load());
    // The run-time fields get values a fresh table does not have, so the checks after the second
    // load can tell a reset from fields simply left alone.
    panel.info_table.medkit_index = 4, panel.info_table.filter_index = 2;
    std::snprintf(panel.info_table.medkit_text, sizeof panel.info_table.medkit_text, "5");
    panel.info_table.open = true;
    ASSERT_TRUE(load());
    EXPECT_EQ(panel.info_table.medkit_index, -1);
    EXPECT_EQ(panel.info_table.filter_index, -1);
    EXPECT_STREQ(panel.info_table.medkit_text, "0");
    EXPECT_STREQ(panel.info_table.filter_text, "0");
    EXPECT_FALSE(panel.info_table.open);
}

// ---- pickup notices ---------------------------------------------------------------------------

struct shells_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    hud_test::recording_host host;
    recording_world world;
    hud_weapon_panel panel;
    // The list keeps working against this panel, whose borders, pop-up visibility and open
    // selection shape what is drawn. It is declared after the panel so that it is destroyed first.
    hud_shells_list list{&panel};
    void SetUp() override {
        // The panel is not loaded from a block here; these three numbers set the geometry the
        // tests expect. The right edge lies at 1024 - 20 = 1004, and the stack is measured up from
        // 600 with gaps of 6.
        panel.active_right_screen_border = 20.0f;
        panel.active_border = 6.0f;
        panel.active_wpn_v_pos = 600.0f;
        ASSERT_TRUE(load_shells());
    }
    // Loads the settings into the same list again when called a second time, which the
    // unknown-font test uses. Without a root the section stays null and the function returns false
    // instead of calling through it.
    bool load_shells(const char* font = "regular") {
        const std::vector<uint8_t> bytes = compile_block(hud_test::shells_block(font), true);
        ref_ptr<archive_stream> root = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        ref_ptr<archive_stream> s = root ? root->open_section(0, "ui.ui_shells") : ref_ptr<archive_stream>();
        return s && list.load(*s, world) && !s->failed();
    }
    uint32_t draw(uint32_t now) {
        hud_shells_frame f;
        f.now = now, f.out = &host;
        return list.draw(f);
    }
};

// Two pickups of one kind become one notice if the second comes less than 100 ms after the first.
// The limit is exclusive: at 99 ms 5 and 7 make 12, at 100 ms the 7 gets a notice of its own, and
// so does another kind at 50 ms.
TEST_F(shells_fixture, pickupsOfOneKindWithinATenthAddUp) {
    struct step {
        uint32_t second_at;
        uint32_t kind;
        uint32_t notices, newest;
    };
    const step steps[] = {{50, 3, 1, 12}, {99, 3, 1, 12}, {100, 3, 2, 7}, {150, 3, 2, 7}, {50, 4, 2, 7}};
    for (const step& s : steps) {
        SCOPED_TRACE(s.second_at);
        // The cases use the same kinds and times, so a notice left from the last one could add up
        // with this one's.
        list.clear();
        list.add(3, nullptr, 5, 1000, false);
        list.add(s.kind, nullptr, 7, 1000 + s.second_at, false);
        EXPECT_EQ(list.count(), s.notices);
        // Index 0 is the newest notice and higher indices are older; the other notice tests count
        // on this order too.
        EXPECT_EQ(list.notice(0).count, s.newest);
        EXPECT_STREQ(list.notice(0).count_text, std::to_string(s.newest).c_str());
    }
}

// The kinds differ and the pickups are 200 ms apart, so none add up. The counts 1 to 6 name the
// notices: with room for five, index 0 holds 6 and index 4 holds 2.
TEST_F(shells_fixture, aSixthNoticePushesOutTheOldest) {
    for (uint32_t i = 0; i < 6; ++i)
        list.add(i, nullptr, i + 1, 1000 + i * 200, false);
    ASSERT_EQ(list.count(), 5u);
    EXPECT_EQ(list.notice(0).count, 6u);
    EXPECT_EQ(list.notice(4).count, 2u) << "the first was pushed out";
}

TEST_F(shells_fixture, aNoticeShowsAfterATenthStaysItsLifeAndFades) {
    list.add(1, nullptr, 30, 1000, false);
    struct at_case {
        uint32_t since;
        float alpha;
    };
    // There is no fade-in: a notice jumps from 0 to full at 100 ms, holds for 2000 ms and fades
    // over 500. At 2350 ms it is 250 ms into the fade, hence one half.
    for (const at_case& c : {at_case{0, 0.0f},
                             {99, 0.0f},
                             {100, 1.0f},
                             {1200, 1.0f},
                             {2100, 1.0f},
                             {2350, 0.5f},
                             {2600, 0.0f}}) {
        SCOPED_TRACE(c.since);
        EXPECT_NEAR(list.fade_of(list.notice(0), 1000 + c.since), c.alpha, 1e-4f);
    }
    // Before it is due it is not drawn and keeps no place: a later due notice takes the lowest.
    list.add(2, nullptr, 4, 1300, false);
    // At 1350 the first notice is 350 ms old and drawn, while the second is only 50 ms old. The
    // drawn one therefore sits at the bottom, its top at 554.
    EXPECT_EQ(draw(1350), 1u);
    EXPECT_FLOAT_EQ(list.last_top(1), 600.0f - 6.0f - 40.0f);
    EXPECT_FLOAT_EQ(list.last_alpha(0), 0.0f);
    // At 1400 the second notice is exactly 100 ms old and due. As the newest it takes the lowest
    // place, and the older one moves up by a height of 40 and a gap of 6, from 554 to 508.
    EXPECT_EQ(draw(1400), 2u);
    EXPECT_FLOAT_EQ(list.last_top(0), 554.0f);
    EXPECT_FLOAT_EQ(list.last_top(1), 508.0f);
}

TEST_F(shells_fixture, expiredNoticesGoButTheNewestStaysFadedUntilReplaced) {
    list.add(1, nullptr, 1, 1000, false);
    list.add(2, nullptr, 2, 1500, false);
    // A notice is finished 2600 ms after its pickup. At 3500 the first is 2500 ms old and stays;
    // at 3601 it has passed the limit and goes, while the second is still in use.
    list.update(3500);
    EXPECT_EQ(list.count(), 2u) << "the older one is still fading";
    list.update(3601);
    EXPECT_EQ(list.count(), 1u);
    // The last remaining notice is kept long after its time, at opacity 0, so the list empties
    // only through clear.
    list.update(100000);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_FLOAT_EQ(list.fade_of(list.notice(0), 100000), 0.0f);
    list.add(3, nullptr, 9, 100000, false);
    // By now both notices have expired, but only the newest is spared, so the faded one of kind 2
    // gives way to kind 3.
    list.update(200000);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_EQ(list.notice(0).kind, 3u);
    list.clear();
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(shells_fixture, theNoticesDrawTheirFramePlusAndCountInTheirColour) {
    list.add(1, nullptr, 24, 1000, false);
    host.texts.clear();
    ASSERT_EQ(draw(1200), 1u);
    ASSERT_EQ(host.texts.size(), 2u);
    EXPECT_EQ(host.texts[0].text, "+");
    EXPECT_EQ(host.texts[1].text, "24");
    EXPECT_EQ(host.texts[0].colour, 0xFFFFA000u);
    // The right edge: x 854 to 1004 of 1024, the plus at 0.45 and the count at 0.9 of the width.
    EXPECT_NEAR(host.texts[0].x, (854.0f + 67.5f) / 512.0f - 1.0f, 1e-4f);
    EXPECT_NEAR(host.texts[1].x, (854.0f + 135.0f) / 512.0f - 1.0f, 1e-4f);
    EXPECT_GE(renderer.count, 1u) << "the frame is drawn";
}

// The pop-up scales the notices by 1 minus its visibility. Even at opacity 0 the notice still
// counts as drawn, whereas the open selection skips drawing and the count is 0.
struct hidden_case {
    const char* name;
    float popup;
    bool selection;
    uint32_t drawn;
    float alpha;
};
class shells_hidden : public shells_fixture, public ::testing::WithParamInterface<hidden_case> {};

TEST_P(shells_hidden, thePopUpFadesTheNoticesAndTheSelectionHidesThem) {
    const hidden_case& c = GetParam();
    panel.popup_visibility = c.popup;
    panel.selection_open = c.selection;
    list.add(1, nullptr, 24, 1000, false);
    // The notice is 200 ms old, so its own fade is 1 and the recorded opacity comes from the
    // pop-up alone.
    EXPECT_EQ(draw(1200), c.drawn);
    EXPECT_FLOAT_EQ(list.last_alpha(0), c.alpha);
}

INSTANTIATE_TEST_SUITE_P(ui, shells_hidden,
                         ::testing::Values(hidden_case{"shown", 0.0f, false, 1, 1.0f},
                                           hidden_case{"halfPopUp", 0.5f, false, 1, 0.5f},
                                           hidden_case{"fullPopUp", 1.0f, false, 1, 0.0f},
                                           hidden_case{"selectionOpen", 0.0f, true, 0, 0.0f}),
                         [](const ::testing::TestParamInfo<hidden_case>& i) {
                             return std::string(i.param.name);
                         });

// Two pickups that leave no trace: one on a reduced HUD, told by the last argument, and one of
// zero rounds.
TEST_F(shells_fixture, aReducedHudAddsNothing) {
    list.add(1, nullptr, 24, 1000, true);
    list.add(1, nullptr, 0, 1000, false);
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(shells_fixture, anUnknownFontDrawsNoTextAndSaysSoOnce) {
    ASSERT_TRUE(load_shells("no_such_font"));
    list.add(1, nullptr, 24, 1000, false);
    // The recorder starts after the load and the pickup, so the message it must hear comes from
    // drawing. The first draw reports the font and the second stays quiet.
    test_support::log_recorder log;
    host.texts.clear();
    // The missing font costs only the texts: the notice itself is still drawn and counted.
    EXPECT_EQ(draw(1200), 1u);
    EXPECT_EQ(draw(1300), 1u);
    EXPECT_TRUE(host.texts.empty());
    EXPECT_TRUE(
        log.has_line("! [hud] pickup notices: font \"no_such_font\" unknown, their texts are not drawn"));
    // Counted by its opening words rather than the full line, so a second message with other
    // details would be noticed as well.
    uint32_t lines = 0;
    for (const std::string& l : log.lines())
        lines += l.rfind("! [hud] pickup notices", 0) == 0 ? 1u : 0u;
    EXPECT_EQ(lines, 1u);
}

// One thread adds while the other updates and draws, as when a pickup arrives during a frame. How
// many notices remain depends on the scheduling, so only the bounds are checked: at most five, and
// at least one because the newest is kept.
TEST_F(shells_fixture, addsFromAnotherThreadWhileTheHudDraws) {
    std::atomic<bool> done{false};
    std::thread taker([&] {
        for (uint32_t i = 0; i < 2000; ++i)
            list.add(i % 7, nullptr, 1, 1000 + i, false);
        done = true;
    });
    uint32_t now = 1000;
    while (!done) {
        list.update(now);
        draw(now);
        now += 3;
    }
    // The join comes before the counts are read, so no add can still be running.
    taker.join();
    EXPECT_LE(list.count(), 5u);
    EXPECT_GE(list.count(), 1u);
}

} // namespace

// ---- the selection screen ---------------------------------------------------------------------

namespace {

TEST_F(weapon_panel_fixture, theSelectionScreenSlidesInAndOutByItsSpeed) {
    ASSERT_TRUE(load());
    struct step {
        int action; // 1 open, -1 close, 0 none
        uint32_t at;
        bool map;
        float slide;
    };
    // 4 a second, 8 in map mode.
    const step steps[] = {{1, 1000, false, 0.0f}, {0, 1125, false, 0.5f},  {0, 1250, false, 1.0f},
                          {0, 5000, false, 1.0f}, {-1, 5000, false, 1.0f}, {0, 5125, false, 0.5f},
                          {1, 5125, false, 0.5f}, {0, 5187, true, 1.0f},   {-1, 6000, false, 1.0f},
                          {0, 7000, false, 0.0f}};
    for (const step& s : steps) {
        SCOPED_TRACE(s.at);
        if (s.action == 1) {
            EXPECT_TRUE(panel.open_screen(false, s.at));
        } else if (s.action == -1) {
            EXPECT_TRUE(panel.close_screen(s.at));
        }
        // Advancing follows the action at the same moment, so no time has passed since it and the
        // slide must not jump: closing at 5000 still reads 1.
        panel.advance_slide(s.at, s.map);
        EXPECT_NEAR(panel.slide, s.slide, 0.01f);
    }
    EXPECT_FALSE(panel.close_screen(8000)) << "closing a closed screen changes nothing";
}

TEST_F(weapon_panel_fixture, theOpenScreenDrawsItsBandsSlidFromTheEdgesAndTheRibbonsSlots) {
    ASSERT_TRUE(load());
    renderer.shown.width = 1024, renderer.shown.height = 768;
    EXPECT_EQ(panel.draw_selection(1024, 768), 0u) << "nothing while closed";
    struct at_case {
        float slide;
        float top_y, bottom_y;
    };
    // The top band (160 high at 0) and the bottom one (at 608).
    for (const at_case& c : {at_case{1.0f, 0.0f, 608.0f}, at_case{0.5f, -80.0f, 688.0f}}) {
        SCOPED_TRACE(c.slide);
        // The slide is set directly, so the drawing is tested without opening the screen or
        // letting time pass.
        panel.slide = c.slide;
        renderer.clear();
        // Two bands, three slots, three table icons and the switcher's cross (its records' positions
        // are off the cross).
        EXPECT_EQ(panel.draw_selection(1024, 768), 12u);
        ASSERT_GE(renderer.count, 2u);
        float top = 1e9f, bottom = 1e9f;
        // Takes the smallest y of the quad, its upper edge, whatever order the corners come in.
        // The bands must be the first two quads drawn.
        for (const ui_vertex& v : renderer.quad(0).v)
            top = v.y < top ? v.y : top;
        for (const ui_vertex& v : renderer.quad(1).v)
            bottom = v.y < bottom ? v.y : bottom;
        EXPECT_NEAR(top, c.top_y, 0.6f);
        EXPECT_NEAR(bottom, c.bottom_y, 0.6f);
    }
}

} // namespace

// ---- the active boxes -------------------------------------------------------------------------

namespace {

struct boxes_fixture : weapon_panel_fixture {
    hud_test::recording_host host;
    void SetUp() override {
        ASSERT_TRUE(load());
        // With these times a box shown at 0 fades in until 200, is full until 1200 and is gone
        // after 1500. The moments in the tests below are chosen from these limits. They are set
        // after the load, which would replace them.
        panel.active_fadein = 200, panel.active_life_time = 1000, panel.active_fadeout = 300;
    }
    // The ammunition box's opacity at `now`, -1 when hidden.
    float ammo_alpha(uint32_t now, float fade = 1.0f) const {
        const int32_t start = panel.box_shown_at[1];
        return start == hud_weapon_panel::box_hidden
                   ? -1.0f
                   : panel.box_alpha(start, panel.active_life_time, now, fade);
    }
    // A reading with kind 2 in hand, a magazine of 30 and the given counts. It is static so that
    // the ribbon tests, which do not derive from this fixture, can use it too.
    static hud_panel_reading rifle(int32_t loaded, int32_t reserve) {
        hud_panel_reading r;
        r.player = true, r.held_kind = 2, r.loaded = loaded, r.capacity = 30, r.ammo_type = 4,
        r.reserve = reserve;
        return r;
    }
    uint32_t draw(uint32_t now, float fade = 1.0f) {
        hud_panel_frame f;
        f.now = now, f.fade = fade, f.out = &host;
        // Texts are cleared before each draw, so indices 0 and 1 always refer to the draw just
        // made.
        host.texts.clear();
        return panel.draw_boxes(f);
    }
};

TEST_F(boxes_fixture, aBoxFadesInHoldsItsLifeFadesOutAndHides) {
    panel.show_box(2, 0, rifle(10, 60));
    struct at {
        uint32_t now;
        float alpha;
    };
    // At 100 half of the 200 ms fade-in has passed; at 1350 half of the 300 ms fade-out has. Both
    // limits of the full part, 200 and 1200, are included.
    for (const at& c : {at{100, 0.5f}, at{200, 1.0f}, at{700, 1.0f}, at{1200, 1.0f}, at{1350, 0.5f}}) {
        SCOPED_TRACE(c.now);
        EXPECT_NEAR(ammo_alpha(c.now), c.alpha, 1e-4f);
    }
    // Past its end the opacity is negative rather than 0, which marks the box as finished. Asking
    // for it changes nothing; the draw on the next line is what hides the box.
    EXPECT_LT(ammo_alpha(1501), 0.0f);
    EXPECT_EQ(draw(1501), 0u);
    EXPECT_EQ(panel.box_shown_at[1], -1) << "a box faded out is hidden";
}

// At 600 the box is at full opacity, so the result equals the HUD's fade. A fade of 0 must not be
// taken for a finished box: it stays shown and can come back with the HUD.
TEST_F(boxes_fixture, theHudsFadeScalesTheBoxLikeTheCrosshair) {
    panel.show_box(2, 0, rifle(10, 60));
    for (const float fade : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(fade);
        EXPECT_NEAR(ammo_alpha(600, fade), fade, 1e-4f);
        ASSERT_EQ(draw(600, fade), 1u) << "a faded HUD keeps the box";
        ASSERT_EQ(host.texts.size(), 2u);
        // The alpha byte is cut off, not rounded: 0.5 times 255 is 127.5 and gives 127.
        EXPECT_EQ(host.texts[0].colour >> 24, uint32_t(fade * 255.0f));
    }
}

TEST_F(boxes_fixture, showingAgainReanchorsByTheBoxesPhase) {
    struct again_case {
        uint32_t at;    // the second show
        uint32_t check; // then the opacity at
        float alpha;
    };
    // Fading in: unchanged; full: its life starts anew; fading out: the fade-in resumes at the
    // opacity reached; gone: a fresh start.
    const again_case cases[] = {
        {100, 150, 0.75f}, {600, 1600, 1.0f}, {1350, 1350, 0.5f}, {1350, 1450, 1.0f}, {1600, 1700, 0.5f}};
    for (const again_case& c : cases) {
        SCOPED_TRACE(c.at);
        panel.reset_state();
        panel.show_box(2, 0, rifle(10, 60));
        // A box past its end becomes hidden only when it is drawn, so the last case draws first to
        // reach the hidden state before showing it again.
        if (c.at >= 1500) draw(c.at);
        panel.show_box(2, c.at, rifle(10, 60));
        EXPECT_NEAR(ammo_alpha(c.check), c.alpha, 1e-4f);
    }
}

TEST_F(boxes_fixture, zeroTimesGiveTheEndValueAtOnceAndAHiddenBoxJumpsToItsFade) {
    panel.active_fadein = 0, panel.active_fadeout = 0;
    panel.show_box(2, 0, rifle(10, 60));
    EXPECT_EQ(ammo_alpha(0), 1.0f) << "no fade-in: full at once";
    // The life's last millisecond is included: at 1000 the box is still full, and at 1001 it is
    // gone.
    EXPECT_EQ(ammo_alpha(1000), 1.0f);
    EXPECT_LT(ammo_alpha(1001), 0.0f) << "no fade-out: gone once its life ends";

    panel.active_fadein = 200, panel.active_fadeout = 300;
    panel.reset_state();
    panel.show_box(2, 0, rifle(10, 60));
    // Hiding does not cut the box off but moves it to the start of its fade-out, as though its
    // life had just ended: 150 of the 300 ms later it is at one half.
    panel.hide_box(2, 500);
    EXPECT_NEAR(ammo_alpha(650), 0.5f, 1e-4f) << "hidden at 500: half faded 150 ms later";
    const int32_t before = panel.box_shown_at[1];
    panel.hide_box(4, 700);
    EXPECT_EQ(panel.box_shown_at[1], before) << "kind 4 hides nothing";
}

TEST_F(boxes_fixture, theAmmunitionBoxShowsTheLoadedAndCarriedRoundsInWhite) {
    EXPECT_EQ(draw(0), 0u) << "nothing shown yet";
    panel.show_box(2, 0, rifle(10, 60));
    // The fill is worked out when the box is shown, before anything is drawn: 10 of 30 rounds is a
    // third.
    EXPECT_NEAR(panel.magazine_fill, 10.0f / 30.0f, 1e-5f);
    renderer.clear();
    ASSERT_EQ(draw(600), 1u);
    ASSERT_EQ(host.texts.size(), 2u);
    EXPECT_EQ(host.texts[0].text, "10");
    EXPECT_EQ(host.texts[1].text, "60");
    EXPECT_EQ(host.texts[0].colour, 0xFFFFFFFFu);
    // The box at x 844 to 1004 of 1024: the counts at 0.25 and 0.625 of its width.
    EXPECT_NEAR(host.texts[0].x, (844.0f + 40.0f) / 512.0f - 1.0f, 1e-4f);
    EXPECT_NEAR(host.texts[1].x, (844.0f + 100.0f) / 512.0f - 1.0f, 1e-4f);
    EXPECT_GE(renderer.count, 4u) << "glows, frame and magazine";

    // Counts follow the player; an inventory without a count keeps the carried rounds shown.
    panel.refresh(rifle(-1, -1));
    EXPECT_STREQ(panel.loaded_text, "0");
    EXPECT_STREQ(panel.reserve_text, "60");
    panel.refresh(rifle(30, 40));
    EXPECT_EQ(panel.magazine_fill, 1.0f) << "a full magazine";

    hud_panel_reading bare = rifle(0, 0);
    bare.ammo_type = hud_panel_reading::no_ammo;
    panel.refresh(bare);
    EXPECT_EQ(draw(700), 0u) << "no ammunition in hand: no box";
    panel.selection_open = true;
    // The reading has ammunition again, so its absence no longer explains the 0; the open
    // selection does.
    panel.refresh(rifle(10, 60));
    EXPECT_EQ(draw(700), 0u) << "the open selection draws no boxes";
}

} // namespace

// ---- the weapon ribbon at run time -------------------------------------------------------------

namespace {

// The block's ribbon: kinds 2, 16 and 1 at display slots 0, 1 and 2, change time 200, step delay
// 300, alpha 0.5 to 1, scale 0.8 to 1.
struct ribbon_fixture : weapon_panel_fixture {
    hud_test::fake_inventory inv;
    // A reference into the panel. Loading fills the panel in place, so it stays valid after SetUp.
    hud_weapon_ribbon& ribbon = panel.top_ribbon;
    void SetUp() override {
        ASSERT_TRUE(load());
        for (const uint8_t k : {uint8_t(2), uint8_t(16), uint8_t(1)}) {
            hud_kind_reading r;
            // Five of ten rounds loaded, which gives a slot's fill of 0.5. A kind missing from the
            // inventory makes its slot one that stepping passes over.
            r.present = true, r.firearm = true, r.loaded = 5, r.capacity = 10, r.reserve = 20;
            inv.items[k] = r;
        }
    }
};

TEST_F(ribbon_fixture, theHeldWeaponsSlotGrowsOverTheChangeTime) {
    // Kind 16 is in hand, which is display slot 1. The update selects the slot and starts its
    // growth at time 0; advance then moves it along.
    ribbon.update(inv, 16, false, 0);
    ASSERT_EQ(ribbon.selected, 1);
    struct at {
        uint32_t now;
        float progress;
        uint8_t state;
    };
    // State 2 is a slot still changing and state 1 one that has arrived. Progress is the time
    // passed over 200 ms, and it stays at 1 after that.
    for (const at& c : {at{0, 0.0f, 2}, at{100, 0.5f, 2}, at{200, 1.0f, 1}, at{900, 1.0f, 1}}) {
        SCOPED_TRACE(c.now);
        ribbon.advance(c.now);
        EXPECT_NEAR(ribbon.slots[1].progress, c.progress, 1e-4f);
        EXPECT_EQ(ribbon.slots[1].state, c.state);
    }
    EXPECT_NEAR(ribbon.slots[1].alpha, 1.0f, 1e-5f);
    EXPECT_NEAR(ribbon.slots[1].scale, 1.0f, 1e-5f);
    EXPECT_NEAR(ribbon.slots[0].alpha, 0.5f, 1e-5f) << "the others rest at the low marks";
    EXPECT_NEAR(ribbon.slots[0].scale, 0.8f, 1e-5f);
    EXPECT_NEAR(ribbon.slots[1].fill, 0.5f, 1e-5f);

    // A change time of 0 ends the change at once.
    ribbon.change_time = 0;
    // Update and advance share the same millisecond, so the change has to end with no time passed
    // at all.
    ribbon.update(inv, 2, false, 1000);
    ribbon.advance(1000);
    EXPECT_EQ(ribbon.slots[0].state, 1);
    EXPECT_EQ(ribbon.slots[0].progress, 1.0f);
}

// A step goes to the next usable slot, forwards for 0 and backwards for 1, and returns the kind
// found there, not the slot's index. The second argument says whether the step delay applies; 255
// means no step was made.
TEST_F(ribbon_fixture, stepsWrapSkipEmptySlotsAndWaitOutTheDelay) {
    struct step_case {
        const char* name;
        std::vector<uint8_t> missing; // kinds the inventory lacks
        uint8_t held;
        uint32_t direction;
        uint8_t chosen;
    };
    const step_case cases[] = {
        {"from the last slot forwards wraps to the first", {}, 1, 0, 2},
        {"from the first backwards wraps to the last", {}, 2, 1, 1},
        {"an empty slot is skipped", {16}, 2, 0, 1},
        {"all others empty: the selection stays", {16, 1}, 2, 0, 2},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case takes kinds away from its own copy, so the full inventory is there for the
        // next one.
        hud_test::fake_inventory v = inv;
        for (const uint8_t k : c.missing)
            v.items.erase(k);
        // Puts the selection back on the case's held kind, since the last case's step may have
        // moved it.
        ribbon.update(v, c.held, false, 0);
        EXPECT_EQ(ribbon.step(c.direction, false, 10), c.chosen);
    }
    ribbon.update(inv, 2, false, 0);
    EXPECT_EQ(ribbon.step(0, true, 1000), 16);
    EXPECT_EQ(ribbon.step(0, true, 1200), 255) << "inside the step delay";
    // The delay counts from the last step made at 1000, and 300 ms is enough. The refused try at
    // 1200 neither moved the selection nor restarted the delay, or this would not return kind 1.
    EXPECT_EQ(ribbon.step(0, true, 1300), 1);
    inv.items.clear();
    ribbon.update(inv, 2, false, 0);
    // Unlike the case above where only the held kind remains and is returned, an empty inventory
    // has nothing to return.
    EXPECT_EQ(ribbon.step(0, false, 2000), 255) << "nothing usable";
}

TEST_F(ribbon_fixture, aReducedHudLeavesOutSlotSixteenAndAKindElevenKeepsTheWeaponBox) {
    ribbon.update(inv, 2, true, 0);
    // The slot keeps its place in the ribbon but is switched off, so the other slots' indices do
    // not move on a reduced HUD.
    EXPECT_FALSE(ribbon.slots[1].enabled);
    EXPECT_EQ(ribbon.step(0, false, 10), 1) << "slot 16 is stepped over";
    panel.show_box(1, 0, boxes_fixture::rifle(5, 20));
    EXPECT_EQ(panel.weapon_kind, 2);
    hud_panel_reading other = boxes_fixture::rifle(5, 20);
    other.held_kind = 11;
    panel.refresh(other);
    EXPECT_EQ(panel.weapon_kind, 2) << "kind 11 in hand leaves the weapon box as it was";
}

} // namespace

namespace {

TEST_F(ribbon_fixture, theOpenScreenMovesItsSelectionAndClosingTakesTheChosenWeapon) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    // The manager has a panel of its own, so the block is loaded again into that one; the
    // fixture's panel plays no part in the tests that use a manager.
    ASSERT_TRUE(load_panel(hud.weapon_panel(), compile_block(hud_test::weapon_panel_block({}), true), world));
    host.state.player = true, host.state.player_alive = true;
    host.reading.player = true, host.reading.held_kind = 2;
    host.inventory = inv;

    hud.open_weapon_screen(false);
    ASSERT_TRUE(hud.weapon_screen_open());
    EXPECT_EQ(hud.weapon_panel().top_ribbon.selected, 0) << "the screen opens on the weapon in hand";
    hud.ribbon_next();
    EXPECT_TRUE(host.taken.empty()) << "the open screen only moves its selection";
    // Closing takes the selected slot's weapon if it is not the one in hand. The step moved the
    // selection from slot 0 to slot 1, so kind 16 is taken.
    hud.close_weapon_screen();
    EXPECT_EQ(host.taken, std::vector<uint8_t>{16});

    // Closed, a step takes its weapon at once; on a reduced HUD so does the open screen.
    host.taken.clear();
    // The fake records what is taken but never changes its hands, so this step still starts from
    // kind 2 at slot 0 and wraps backwards to kind 1.
    hud.ribbon_prev();
    EXPECT_EQ(host.taken, std::vector<uint8_t>{1});
    host.taken.clear();
    host.state.reduced = true;
    hud.open_weapon_screen(false);
    hud.ribbon_next();
    EXPECT_EQ(host.taken, std::vector<uint8_t>{1}) << "kind 16 is left out";
    host.taken.clear();
    hud.close_weapon_screen();
    // The step has already taken kind 1, but closing compares the selection with the hands, which
    // still report kind 2, and takes it again.
    EXPECT_EQ(host.taken, std::vector<uint8_t>{1}) << "the hands still hold kind 2 in the fake";
}

// The reload key on the open screen changes the held weapon's ammunition when it can, and is the
// screen's whenever a weapon with a shooter is held; closed, it stays the player's.
TEST_F(ribbon_fixture, theReloadKeyOnTheOpenScreenChangesTheHeldWeaponsAmmunition) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    ASSERT_TRUE(load_panel(hud.weapon_panel(), compile_block(hud_test::weapon_panel_block({}), true), world));
    host.state.player = true, host.state.player_alive = true;
    host.reading.player = true, host.reading.held_kind = 2;
    host.inventory = inv;
    host.inventory.shooter = true, host.inventory.can_change = true;
    // The inventory is already able to change ammunition here, so the refusal can only come from
    // the closed screen.
    EXPECT_FALSE(hud.on_key(31, 1)) << "closed, the reload key is the player's";
    host.state.unscaled_ms = 1000;
    hud.open_weapon_screen(false);
    // Opening starts the selected slot's growth, and a growing slot holds keys back. Moving the
    // ribbon well past its 200 ms lets the reload key through.
    hud.weapon_panel().top_ribbon.advance(2000);
    host.state.unscaled_ms = 2000;
    struct reload_case {
        const char* name;
        bool shooter, can_change;
        bool handled;
        int changes;
    };
    // Taking the key and changing the ammunition are separate: a shooter that cannot change still
    // takes it, so the press does not reach the player as well.
    const reload_case cases[] = {
        {"no shooter in hand: the key goes on", false, true, false, 0},
        {"a shooter that cannot change: taken, nothing asked", true, false, true, 0},
        {"a shooter that can: taken and told once", true, true, true, 1},
    };
    for (const reload_case& c : cases) {
        SCOPED_TRACE(c.name);
        host.inventory.shooter = c.shooter, host.inventory.can_change = c.can_change;
        host.inventory.changes = 0;
        EXPECT_EQ(hud.on_key(31, 1), c.handled);
        EXPECT_EQ(host.inventory.changes, c.changes);
        EXPECT_FALSE(hud.on_key(31, 2)) << "a release is not the screen's";
        EXPECT_EQ(host.inventory.changes, c.changes);
    }
}

// The open screen's keys: a changing slot holds them back, busy hands leave only the devices key,
// the weapon keys choose their slots, and the pad's strafe keys step the ribbon.
TEST_F(ribbon_fixture, theOpenScreensKeysChooseSlotsUnlessASlotChangesOrTheHandsAreBusy) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    ASSERT_TRUE(load_panel(hud.weapon_panel(), compile_block(hud_test::weapon_panel_block({}), true), world));
    hud_weapon_panel& p = hud.weapon_panel();
    host.state.player = true, host.state.player_alive = true;
    host.reading.player = true, host.reading.held_kind = 2;
    host.inventory = inv;
    EXPECT_FALSE(hud.on_key(25, 1)) << "closed, the keys are the player's";
    host.state.unscaled_ms = 1000;
    hud.open_weapon_screen(false);
    ASSERT_EQ(p.top_ribbon.selected, 0);
    // No time has passed since the opening, so the slot is still growing: the key is taken but
    // chooses nothing. Key 70 gets through even then, so the screen can be closed at once.
    EXPECT_TRUE(hud.on_key(25, 1)) << "held back while the slot in hand grows";
    EXPECT_FALSE(hud.on_key(70, 1)) << "the screen's own key goes on";
    EXPECT_EQ(p.top_ribbon.selected, 0);
    p.top_ribbon.advance(1300);
    host.state.unscaled_ms = 1300;
    struct key_case {
        const char* name;
        uint32_t code;
        uint32_t phase;
        bool busy, pad;
        bool handled;
        int32_t selected; // afterwards
    };
    // The selection carries over from one case to the next: slot 2 stays through the strafe key
    // that is passed on, and slot 1 stays when the pad takes a key that has no use here. Phase 1
    // is a press and 2 a release.
    const key_case cases[] = {
        {"a release is not the screen's", 25, 2, false, false, false, 0},
        {"busy hands: a weapon key goes on", 25, 1, true, false, false, 0},
        {"busy hands: the devices key is taken", 69, 1, true, false, true, 0},
        {"the second weapon key: slot 2", 25, 1, false, false, true, 2},
        {"without a pad a strafe key goes on", 3, 1, false, false, false, 2},
        {"the special key: slot 0", 64, 1, false, false, true, 0},
        {"the third weapon key: slot 1", 26, 1, false, false, true, 1},
        {"with a pad every key is the screen's", 11, 1, false, true, true, 1},
    };
    uint32_t now = 1300;
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        host.reading.busy = c.busy;
        host.state.pad_active = c.pad;
        // Each choice grows its slot: the next key waits until it has.
        now += 1000;
        p.top_ribbon.advance(now);
        host.state.unscaled_ms = now;
        EXPECT_EQ(hud.on_key(c.code, c.phase), c.handled);
        EXPECT_EQ(p.top_ribbon.selected, c.selected);
    }
    p.top_ribbon.advance(now + 1000);
    host.state.unscaled_ms = now + 1000;
    host.state.pad_active = true;
    EXPECT_TRUE(hud.on_key(3, 1));
    // With a pad the same key 3 that was passed on before is taken and steps forwards, from slot 1
    // to slot 2.
    EXPECT_EQ(p.top_ribbon.selected, 2) << "the pad's left steps on from slot 1";
    host.state.pad_active = false;
    p.top_ribbon.advance(now + 2000);
    host.state.unscaled_ms = now + 2000;
    ASSERT_TRUE(hud.on_key(64, 1));
    // Closing compares the selection with the weapon in hand; slot 0 is kind 2, which is already
    // held, so nothing is asked for.
    hud.close_weapon_screen();
    EXPECT_TRUE(host.taken.empty()) << "slot 0 holds the weapon in hand";
    host.state.unscaled_ms = now + 3000;
    hud.open_weapon_screen(false);
    p.top_ribbon.advance(now + 4000);
    host.state.unscaled_ms = now + 4000;
    // Choosing a slot by key only moves the selection. Kind 1 is taken by the close that follows.
    ASSERT_TRUE(hud.on_key(25, 1));
    hud.close_weapon_screen();
    EXPECT_EQ(host.taken, std::vector<uint8_t>{1}) << "closing takes the chosen slot's weapon";
}

// The weapon box shows the ribbon's slot of the weapon in hand in its frame beside its glow; a
// weapon the ribbon has no slot for leaves the glow alone.
TEST_F(ribbon_fixture, theWeaponBoxShowsTheHeldWeaponsSlotInItsFrame) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    ASSERT_TRUE(load_panel(hud.weapon_panel(), compile_block(hud_test::weapon_panel_block({}), true), world));
    hud_weapon_panel& p = hud.weapon_panel();
    host.state.player = true, host.state.player_alive = true;
    host.reading = boxes_fixture::rifle(5, 20);
    host.inventory = inv;
    hud.show_weapon_box();
    hud.show_ammo_box();
    EXPECT_EQ(p.top_ribbon.selected, 0) << "the rifle's slot";
    hud_panel_frame f;
    f.now = 600, f.out = &host;
    EXPECT_EQ(p.draw_boxes(f), 2u);
    EXPECT_EQ(p.weapon_box_pieces, 2u) << "glow and frame";
    // The weapon that comes into the hands after the change takes the box over.
    host.reading.held_kind = 1;
    // The box was shown for kind 2; a plain update is enough for it to follow the hands to kind 1,
    // without being shown again.
    hud.update();
    EXPECT_EQ(p.top_ribbon.selected, 2) << "the revolver's slot";
    EXPECT_EQ(p.weapon_kind, 1);
    host.reading.held_kind = 9;
    hud.show_weapon_box();
    EXPECT_EQ(p.top_ribbon.selected, -1);
    // The returned number counts boxes, here weapon and ammunition, while weapon_box_pieces counts
    // the parts drawn within the weapon box. Losing the frame lowers only the second.
    EXPECT_EQ(p.draw_boxes(f), 2u) << "the box still counts as drawn";
    EXPECT_EQ(p.weapon_box_pieces, 1u) << "the glow alone";
}

// The open screen binds the panel's reload key to the reload action and closing gives the key its
// old binding back; a panel without a reload key binds nothing.
TEST_F(ribbon_fixture, theOpenScreenTakesTheReloadKeyAndClosingGivesItBack) {
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    ASSERT_TRUE(load_panel(hud.weapon_panel(), compile_block(hud_test::weapon_panel_block({}), true), world));
    host.state.player = true, host.state.player_alive = true;
    host.reading.player = true, host.reading.held_kind = 2;
    host.inventory = inv;
    hud.weapon_panel().reload_key_code = 268;
    // Some other action holds the key before the screen opens. Opening must remember this 7, since
    // closing puts it back.
    host.bindings[268] = 7;
    hud.open_weapon_screen(false);
    EXPECT_EQ(host.bindings[268], 31u);
    hud.close_weapon_screen();
    EXPECT_EQ(host.bindings[268], 7u);
    hud.close_weapon_screen();
    EXPECT_EQ(host.bindings[268], 7u) << "a closed screen gives nothing back";
    hud.weapon_panel().reload_key_code = 0;
    host.bindings.clear();
    hud.open_weapon_screen(false);
    hud.close_weapon_screen();
    // The map is emptied first, so any binding made or given back for key 0 would leave an entry.
    EXPECT_TRUE(host.bindings.empty());
}

// A sound world that records the names it is asked to play.
class named_sounds final : public hud_sound_world {
  public:
    uint32_t level_state() override { return 5; }
    bool is_player(const weak_ref&) override { return false; }
    // Returning false means no owner supplies a sound, which leaves the name as the way to find
    // one.
    bool owner_sound(const weak_ref&, str_shared&, vec3f&, bool&) override { return false; }
    // The name is kept in the reference, since play receives only that and has to record which
    // sound it was.
    void find(sound_ref& out, const str_shared& name) override { out.name = name; }
    void play(sound_ref& ref, const sound_params&, const weak_ref&) override {
        played.push_back(ref.name.c_str());
    }
    std::vector<std::string> played;
};

// The screen's open and close sounds start as it opens and closes, but not on the hardest
// difficulty, in map mode or without a sound named.
TEST_F(ribbon_fixture, theScreenSoundsOpenAndCloseUnlessHardestInMapModeOrUnnamed) {
    struct sound_case {
        const char* name;
        bool hardcore, map;
        const char* sound;
        uint32_t started;
    };
    const sound_case cases[] = {
        {"both sounds", false, false, "ui\\weapons", 2},
        {"the hardest difficulty is silent", true, false, "ui\\weapons", 0},
        {"map mode is silent", false, true, "ui\\weapons", 0},
        {"no sound named", false, false, "", 0},
    };
    for (const sound_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Host, manager and sounds are new for each case, because the manager's count of started
        // sounds would otherwise run on from the last one.
        hud_test::recording_host host;
        hud_manager hud;
        hud.set_host(&host);
        ASSERT_TRUE(
            load_panel(hud.weapon_panel(), compile_block(hud_test::weapon_panel_block({}), true), world));
        named_sounds sounds;
        host.sounds = &sounds;
        // An unnamed sound leaves both names empty, without the endings, so the panel has nothing
        // to look up.
        const std::string open = *c.sound ? std::string(c.sound) + "_open" : "";
        const std::string close = *c.sound ? std::string(c.sound) + "_close" : "";
        hud.weapon_panel().open_sound = str_shared(open.c_str());
        hud.weapon_panel().close_sound = str_shared(close.c_str());
        host.state.player = true, host.state.player_alive = true, host.state.level_state = 5;
        host.state.hardcore = c.hardcore;
        hud.map_mode = c.map;
        host.reading.player = true, host.reading.held_kind = 2;
        host.inventory = inv;
        hud.open_weapon_screen(false);
        hud.close_weapon_screen();
        EXPECT_EQ(hud.panel_sounds_started, c.started);
        if (c.started) {
            // The names must come in order, the opening sound before the closing one.
            EXPECT_EQ(sounds.played, (std::vector<std::string>{open, close}));
        }
    }
}

} // namespace

// ---- the info table at run time ---------------------------------------------------------------

namespace {

// 75 seconds are 1 minute and 15 seconds. Minutes run past 59 instead of turning into hours, so
// 3600 reads "60:00", and a negative time reads as zero.
TEST(hud_info_table, theFilterTimeReadsMinutesAndSeconds) {
    struct row {
        int32_t seconds;
        const char* text;
    };
    for (const row& r :
         {row{75, "01:15"}, row{5, "00:05"}, row{3600, "60:00"}, row{0, "00:00"}, row{-1, "00:00"}}) {
        SCOPED_TRACE(r.seconds);
        char out[12] = {};
        hud_info_table::format_filter(r.seconds, out);
        EXPECT_STREQ(out, r.text);
    }
}

struct table_fixture : boxes_fixture {
    hud_info_table& table = panel.info_table;
    hud_test::fake_inventory inv;
    void SetUp() override {
        boxes_fixture::SetUp();
        // Set after the base class has loaded the block, as loading would overwrite them. The test
        // of an entry's timing is worked out from 2000 and 300.
        table.action_show_time = 2000, table.action_show_fade = 300;
    }
    void carry(uint8_t kind, int32_t count) {
        hud_kind_reading r;
        // The count goes into the reserve field, and its meaning depends on the kind: for kind 7
        // it is the number of kits, for kind 8 the filter's seconds, so 75 shows as "01:15".
        r.present = true, r.reserve = count;
        inv.items[kind] = r;
    }
    uint32_t draw_recent(uint32_t now) {
        hud_panel_frame f;
        f.now = now, f.out = &host;
        host.texts.clear();
        return table.draw_recent(f);
    }
};

TEST_F(table_fixture, theMaskAndFilterEntriesCancelEachOtherAndAnEntryShowsItsTimeAndFades) {
    carry(7, 3), carry(8, 75), carry(4, 1);
    table.update(inv);
    EXPECT_STREQ(table.medkit_text, "3");
    EXPECT_STREQ(table.filter_text, "01:15");
    // Entries are named by the values 1, 2 and 4, and their start times sit at indices 0, 1 and 2.
    // A start time of 0 means the entry is not showing.
    table.show(4, false, 1000);
    table.show(2, false, 1000);
    EXPECT_EQ(table.started[2], 0u) << "the mask ends the filter's entry";
    table.show(4, false, 1000);
    EXPECT_EQ(table.started[1], 0u) << "and the filter the mask's";

    // Ends the filter's entry, so the kit's is the only one left to draw and the single text below
    // is its own.
    table.hide(4);
    table.show(1, false, 1000);
    struct at {
        uint32_t now;
        uint32_t drawn;
        uint32_t alpha; // of the kit's text
    };
    // 300 in, 2000 held, 300 out: 2600 ms in all.
    for (const at& c : {at{1150, 1, 0x7F}, at{2000, 1, 0xFF}, at{3450, 1, 0x7F}, at{3600, 0, 0}}) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(draw_recent(c.now), c.drawn);
        if (c.drawn) {
            ASSERT_EQ(host.texts.size(), 1u);
            EXPECT_EQ(host.texts[0].text, "3");
            EXPECT_EQ(host.texts[0].colour, c.alpha << 24 | 0x00FFFF00u) << "the table's colour";
        }
    }
    EXPECT_EQ(table.started[0], 0u) << "cleared once shown";
}

TEST_F(table_fixture, noKitsAreRedClosedAndHalfSeenOpen) {
    table.update(inv);
    EXPECT_STREQ(table.filter_text, "00:00");
    hud_panel_frame f;
    f.out = &host;
    // The inventory is empty and the table closed, so the missing kits are shown in red at full
    // opacity.
    table.draw(f, 1.0f, 1, false, false, false, false);
    ASSERT_EQ(host.texts.size(), 1u);
    EXPECT_EQ(host.texts[0].colour, 0xFFD61B1Au);
    host.texts.clear();
    // With the table open the same lack is shown by half opacity in the table's own colour instead
    // of red.
    table.draw(f, 1.0f, 1, false, false, true, false);
    ASSERT_EQ(host.texts.size(), 1u);
    EXPECT_EQ(host.texts[0].colour, 0x7FFFFF00u);
    host.texts.clear();
    carry(7, 2);
    table.update(inv);
    // Two kits are carried now, so the red comes from the warning alone and not from an empty
    // count.
    table.draw(f, 1.0f, 1, false, true, false, false);
    EXPECT_EQ(host.texts[0].colour, 0xFFD61B1Au) << "a warned entry is red too";
}

} // namespace
