// The ammunition ribbon at run time: its slots' items and counts, the loaded type's highlight,
// the row's layout, the action line and the closed panel's notices.
#include "core/archive/archive_stream.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "ui/hud/weapon/hud_weapon_panel.h"
#include "ui/tests/hud_test_support.h"
#include "ui/tests/hud_weapon_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the ribbon of a panel loaded from a block compiled in memory, with a fake inventory in
// place of the game's. A test changes the inventory, has the ribbon read it again through
// refresh_items, refresh_counts or show_action, then passes in the clock by hand and looks at slot
// fields or at the texts and glyphs a recording host collected. Nothing waits on real time, so a
// fade's expected fraction follows from the block's durations. Where a draw's colours matter,
// track_selection has to run first, as it moves the highlight they depend on.
struct quiet_world final : hud_panel_world {
    void precache_track(const str_shared&) override {}
    shader_instance* request_shader(const char*, const char*, const char*) override { return nullptr; }
};

// The block's ribbon holds types 100 and 101; select_speed 250, show 2000, special 3000, fade 300.
struct ammo_ribbon_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    hud_weapon_panel panel;
    // Refers into panel, so panel has to be declared, and thereby built, before it.
    hud_ammo_ribbon& ribbon = panel.ammo_ribbon;
    hud_test::fake_inventory inv;
    // Later steps index files[0] and both slots, so a failed step has to end the setup; gtest then
    // skips the test body as well.
    void SetUp() override {
        std::vector<content::typed_data_file> files;
        content::error err;
        const std::string src =
            "data \"scripts\\\\fixture.bin\" sized {\n" + hud_test::weapon_panel_block({}) + "}\n";
        ASSERT_TRUE(content::compile_typed_data(src, "fixture", true, files, err));
        ref_ptr<archive_stream> root =
            archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
        ref_ptr<archive_stream> s = root->open_section(0, "ui.ui_weapon");
        quiet_world w;
        ASSERT_TRUE(s && panel.load(*s, w));
        ASSERT_EQ(ribbon.ammo_slots.size(), 2u);
        carry(100, 30, 0);
        carry(101, 10, 1);
        // These are item indices, not types: 0 belongs to the item of type 100 and 1 to that of
        // type 101.
        inv.accepted = {0, 1};
    }
    // Replaces the type's whole record. The slots hold counts of their own, so the ribbon shows
    // the change after its next refresh.
    void carry(uint32_t type, int32_t count, int32_t index, bool gold = false) {
        hud_ammo_item a;
        a.exists = true, a.count = count, a.index = index, a.gold = gold;
        inv.ammo[type] = a;
    }
    float progress(uint32_t i) const { return ribbon.ammo_slots[i].progress; }
};

TEST_F(ammo_ribbon_fixture, theLoadedTypeTakesTheHighlightOverTheSelectSpeed) {
    ribbon.refresh_items(inv, false);
    inv.loaded_type = 100;
    // The first call with a new loaded type starts the fade and later calls measure from it: 1125
    // is 125 of 250 ms, hence 0.5, and past 1250 the value stays at 1.
    ribbon.track_selection(inv, true, 1000);
    struct at {
        uint32_t now;
        float first, second;
    };
    for (const at& c : {at{1125, 0.5f, 0.0f}, at{1250, 1.0f, 0.0f}, at{1900, 1.0f, 0.0f}}) {
        SCOPED_TRACE(c.now);
        ribbon.track_selection(inv, true, c.now);
        EXPECT_NEAR(progress(0), c.first, 1e-4f);
        EXPECT_NEAR(progress(1), c.second, 1e-4f);
    }
    inv.loaded_type = 101;
    // The old slot falls while the new one rises over the same 250 ms, so both stand at 0.5 at
    // 2125 and have changed places by 2250.
    ribbon.track_selection(inv, true, 2000);
    EXPECT_TRUE(ribbon.ammo_slots[1].selected);
    EXPECT_FALSE(ribbon.ammo_slots[0].selected);
    for (const at& c : {at{2125, 0.5f, 0.5f}, at{2250, 0.0f, 1.0f}, at{2600, 0.0f, 1.0f}}) {
        SCOPED_TRACE(c.now);
        ribbon.track_selection(inv, true, c.now);
        EXPECT_NEAR(progress(0), c.first, 1e-4f);
        EXPECT_NEAR(progress(1), c.second, 1e-4f);
    }
}

TEST_F(ammo_ribbon_fixture, aTypeCarriedNoTimesSitsAtAQuarterAndAZeroSpeedSwapsAtOnce) {
    carry(101, 0, 1);
    ribbon.select_speed = 0;
    ribbon.refresh_items(inv, false);
    inv.loaded_type = 101;
    // With a count of 0 the highlight's end value is 0.25 instead of 1, even for the loaded type.
    // The zero speed means that it is reached at the first call.
    for (const uint32_t now : {500u, 501u, 900u}) {
        ribbon.track_selection(inv, true, now);
        EXPECT_EQ(progress(1), 0.25f) << now;
    }
    inv.loaded_type = 100;
    ribbon.track_selection(inv, true, 1000);
    // Calling twice with one time makes both the elapsed time and the duration 0. Dividing them
    // would give NaN, so the end value has to be taken without a division.
    ribbon.track_selection(inv, true, 1000);
    EXPECT_EQ(progress(0), 1.0f) << "no NaN, the end value";
    ribbon.track_selection(inv, false, 2000);
    EXPECT_TRUE(ribbon.ammo_slots[0].selected) << "no input: the highlight stays";
}

TEST_F(ammo_ribbon_fixture, aMissingItemLogsAndKeepsItsSlot) {
    ribbon.refresh_items(inv, false);
    ASSERT_EQ(ribbon.ammo_slots[1].count, 10);
    inv.ammo.erase(101);
    carry(100, 7, 0);
    test_support::log_recorder log;
    // Type 101 is gone from the inventory by now. Its slot keeps the 10 from the earlier refresh,
    // in the number and in the text, while slot 0 takes its new 7 in the same call.
    ribbon.refresh_counts(inv);
    EXPECT_EQ(ribbon.ammo_slots[0].count, 7);
    EXPECT_EQ(ribbon.ammo_slots[1].count, 10);
    EXPECT_STREQ(ribbon.ammo_slots[1].count_text, "10");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"!No ammo item. Save level, bleat !!!"});
}

TEST_F(ammo_ribbon_fixture, theRowIsCentredAndHoldsOnlyTheTypesTheWeaponFires) {
    // Three slots of 100 and two gaps of 10 take 320; half of the remaining 1600 is 800.
    EXPECT_EQ(hud_ammo_ribbon::row_start(1920.0f, 3, 100.0f, 10.0f), 800.0f);
    ribbon.refresh_items(inv, false);
    inv.loaded_type = 100;
    ribbon.track_selection(inv, true, 1000);
    // The second call comes 1000 ms after the first, past the 250 ms fade, so the draws below find
    // the loaded slot fully lit.
    ribbon.track_selection(inv, true, 2000);
    hud_test::recording_host out;
    hud_panel_frame f;
    f.out = &out;
    struct usable_case {
        std::set<int32_t> accepted;
        uint32_t texts;
    };
    // A drawn slot adds one text, its count, so the number of texts tells how many types passed:
    // {1} leaves type 101 alone, and an empty set leaves the row empty.
    for (const usable_case& c : {usable_case{{0, 1}, 2}, usable_case{{1}, 1}, usable_case{{}, 0}}) {
        SCOPED_TRACE(c.texts);
        inv.accepted = c.accepted;
        out.texts.clear();
        ribbon.draw(f, inv, 1.0f, 0, true, false);
        EXPECT_EQ(out.texts.size(), c.texts);
    }
    // The loaded type's count in the selected colour, the other's in the unselected one.
    inv.accepted = {0, 1};
    out.texts.clear();
    ribbon.draw(f, inv, 1.0f, 0, true, false);
    ASSERT_EQ(out.texts.size(), 2u);
    EXPECT_EQ(out.texts[0].text, "30");
    EXPECT_EQ(out.texts[0].colour, ribbon.selected_color);
    EXPECT_EQ(out.texts[1].colour, ribbon.unselected_color) << "unlit";
}

TEST_F(ammo_ribbon_fixture, theActionLineHoldsByItsFlagsAndASecondOneStaysFullyShown) {
    carry(101, 5, 1, true);
    inv.cash = 250;
    ribbon.refresh_items(inv, true);
    EXPECT_EQ(ribbon.ammo_slots[1].count, 250) << "the gold slot counts the money";
    inv.cash = 300;
    // The flags choose the hold: 0x20 gives action_show_time, 0 the special time. The call also
    // reads the inventory again, which takes the gold slot from 250 to 300 without a refresh by
    // the test.
    ribbon.show_action(inv, 0x20, 1000);
    EXPECT_EQ(ribbon.hold, ribbon.action_show_time);
    EXPECT_EQ(ribbon.ammo_slots[1].count, 300);
    EXPECT_EQ(ribbon.ammo_slots[1].progress, 1.0f);
    ribbon.show_action(inv, 0, 1100);
    EXPECT_EQ(ribbon.hold, ribbon.special_action_show_time);
    // The start is set back by one fade, 1100 - 300 = 800, so the second line begins where its
    // fade-in would end.
    EXPECT_EQ(ribbon.action_started, 1100u - ribbon.action_show_fade) << "no second fade-in";
    // Over once hold and both fades have passed.
    panel.selection_open = false;
    hud_panel_frame f;
    // From a start of 800, a hold of 3000 and two fades of 300 end the line at 4400. At 4399 the
    // start must still be there; a start of 0 means that no line is running.
    f.now = ribbon.action_started + ribbon.hold + 2 * ribbon.action_show_fade - 1;
    ribbon.draw_action(f, inv, false);
    EXPECT_NE(ribbon.action_started, 0u);
    f.now += 1;
    ribbon.draw_action(f, inv, false);
    EXPECT_EQ(ribbon.action_started, 0u);
    EXPECT_EQ(ribbon.action_flags, 0u);
}

TEST_F(ammo_ribbon_fixture, theReloadHintLaysItsKeyGlyphIntoTheGoldSlotsArea) {
    carry(101, 5, 1, true);
    ribbon.refresh_items(inv, true);
    inv.loaded_type = 100;
    hud_test::recording_host out;
    hud_panel_frame f;
    f.out = &out;
    struct hint_case {
        const char* what;
        std::set<int32_t> accepted;
        bool can_change, pad;
        uint32_t mode;
        const char* key; // null: no hint
    };
    // The rows without a hint come after two that show one, so in the third row hint_runs has to
    // be taken back from 2 to 0 by the draw.
    for (const hint_case& c : {hint_case{"keys", {0, 1}, true, false, 0, "ui_reload"},
                               hint_case{"pad", {0, 1}, true, true, 0, "ui_reload_cont"},
                               hint_case{"no gold slot", {0}, true, false, 0, nullptr},
                               hint_case{"nothing to change", {0, 1}, false, false, 0, nullptr},
                               hint_case{"the gold slot alone", {0, 1}, true, false, 16, nullptr}}) {
        SCOPED_TRACE(c.what);
        inv.accepted = c.accepted;
        inv.can_change = c.can_change;
        f.pad_active = c.pad;
        ribbon.track_selection(inv, true, 1000);
        out.glyphs.clear();
        ribbon.draw(f, inv, 0.5f, c.mode, true, false);
        if (!c.key) {
            EXPECT_TRUE(out.glyphs.empty());
            if (c.mode == 0) {
                EXPECT_EQ(ribbon.hint_runs, 0u);
            }
            continue;
        }
        ASSERT_EQ(out.glyphs.size(), 1u);
        EXPECT_EQ(out.glyphs[0].key, c.key);
        EXPECT_EQ(out.glyphs[0].opacity, 0.5f);
        EXPECT_EQ(ribbon.hint_runs, 2u);
        EXPECT_STREQ(ribbon.hint_text, c.key);
        // Left of the gold slot's frame: from x 457 (the slot's centre 517, less the gap and half
        // a slot), 16 pixels wide and the slot's 48 high from y 536, of 1024 x 768.
        const vec4f& r = out.glyphs[0].rect;
        // Positions are moved into the range -1 to 1 while sizes are only scaled: x 457 becomes
        // about -0.107 and y 536 about 0.396, below the middle, but 16 by 48 pixels become 0.03125
        // by 0.125.
        EXPECT_FLOAT_EQ(r.x, 457.0f / 512.0f - 1.0f);
        EXPECT_FLOAT_EQ(r.y, 536.0f / 384.0f - 1.0f);
        EXPECT_FLOAT_EQ(r.z, 16.0f / 512.0f);
        EXPECT_FLOAT_EQ(r.w, 48.0f / 384.0f);
    }
}

TEST_F(ammo_ribbon_fixture, noticesShowRedWhileClosedAndEndAfterTheirLife) {
    // Without fades the notice is fully opaque for its whole 1000 ms, so its colour can be
    // compared exactly. Started at 100, it shows at 600 and is over by 1200.
    panel.active_fadein = 0, panel.active_short_life_time = 1000, panel.active_fadeout = 0;
    ribbon.refresh_items(inv, false);
    ribbon.show_notice(101, 100);
    EXPECT_EQ(ribbon.ammo_slots[1].notice_started, 100);
    EXPECT_EQ(ribbon.ammo_slots[0].notice_started, -1);
    hud_test::recording_host out;
    hud_panel_frame f;
    f.out = &out, f.now = 600;
    panel.selection_open = true;
    EXPECT_EQ(ribbon.draw_action(f, inv, false), 0u) << "the open screen shows no notices";
    panel.selection_open = false;
    ribbon.draw_action(f, inv, false);
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_EQ(out.texts[0].text, "10");
    EXPECT_EQ(out.texts[0].colour, 0xFFD61B1Au);
    f.now = 1200;
    // The draw itself ends a notice that has outlived its time, by setting its start back to -1.
    ribbon.draw_action(f, inv, false);
    EXPECT_EQ(ribbon.ammo_slots[1].notice_started, -1);
    // A gold slot of the type ends the search without a notice.
    carry(100, 5, 0, true);
    ribbon.refresh_items(inv, false);
    // Both slots now answer to type 100, the gold one first. If the search went on past it, slot 1
    // would get the notice.
    ribbon.ammo_slots[1].sdata = 100;
    ribbon.show_notice(100, 2000);
    EXPECT_EQ(ribbon.ammo_slots[0].notice_started, -1);
    EXPECT_EQ(ribbon.ammo_slots[1].notice_started, -1);
}

} // namespace
