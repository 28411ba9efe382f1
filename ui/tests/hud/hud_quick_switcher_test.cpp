// The quick switcher at run time: its entries from the records, the presses, steps and mouse
// flicks that choose the player's quick item, the closed panel's notices, and the quick-item box.
#include "core/archive/archive_stream.h"
#include "tools/contentc/typed_data.h"
#include "ui/hud/hud_manager.h"
#include "ui/hud/weapon/hud_weapon_panel.h"
#include "ui/tests/hud_test_support.h"
#include "ui/tests/hud_weapon_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the quick switcher with a made-up inventory and records the choices and sounds it
// reports. load_block fills a weapon panel from compiled text; the fixture then replaces the
// switcher's slots with four known kinds and builds the entries from them. Tests call refresh
// first, which matches the entries to the inventory and the current quick item, and then press,
// step, move the mouse or draw. Times and frames are passed in by hand, so locks and notices run
// without a clock. The last test goes through the HUD manager and its host instead.
struct quiet_world final : hud_panel_world {
    void precache_track(const str_shared&) override {}
    shader_instance* request_shader(const char*, const char*, const char*) override { return nullptr; }
};

// Compiles the panel's block, opens its section and loads it, and answers false if any of these
// fails. The bytes in files are declared before both streams and so outlive them.
bool load_block(hud_weapon_panel& p) {
    std::vector<content::typed_data_file> files;
    content::error err;
    const std::string src =
        "data \"scripts\\\\fixture.bin\" sized {\n" + hud_test::weapon_panel_block({}) + "}\n";
    if (!content::compile_typed_data(src, "fixture", true, files, err) || files.empty()) return false;
    ref_ptr<archive_stream> root =
        archive_reader_create({}, files[0].bytes.data(), uint32_t(files[0].bytes.size()));
    ref_ptr<archive_stream> s = root ? root->open_section(0, "ui.ui_weapon") : ref_ptr<archive_stream>();
    quiet_world w;
    return s && p.load(*s, w);
}

// Keeps the calls in order. A sound that was asked to restart gets a "!" after its name, so one
// list shows both which sound played and how.
struct recording_events final : hud_switcher_events {
    void quick_kind_chosen(uint8_t kind) override { chosen.push_back(kind); }
    void play_sound(const str_shared& name, bool restart) override {
        played.push_back(std::string(name.c_str()) + (restart ? "!" : ""));
    }
    void stop_sound(const str_shared& name) override { stopped.push_back(name.c_str()); }
    std::vector<uint8_t> chosen;
    std::vector<std::string> played, stopped;
};

// Records of kinds 3 (up), 9 (down), 11 (left) and 7 (right), each with a sound of its kind.
struct switcher_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    hud_weapon_panel panel;
    // A reference into the panel, so the panel has to be declared before it.
    hud_fastdrop_switcher& sw = panel.fastdrop_switcher;
    hud_test::fake_inventory inv;
    recording_events ev;
    // Loads the panel first, as place then overwrites its slots. Position 0 is up, 1 down, 2 left
    // and 3 right; kind 9 is set up with a count of 0 to stand for an empty position.
    void SetUp() override {
        ASSERT_TRUE(load_block(panel));
        place({{3, 0}, {9, 1}, {11, 2}, {7, 3}});
        carry({{3, 2}, {9, 0}, {11, 1}, {7, 3}});
    }
    struct kind_at {
        uint8_t kind, position;
    };
    // Rewrites all the slots and names each sound after its kind, such as snd_7. The entries are
    // rebuilt last, because they point at the slots by index and would otherwise describe the old
    // ones.
    void place(std::initializer_list<kind_at> records) {
        ASSERT_TRUE(sw.resize(uint32_t(records.size())));
        uint32_t i = 0;
        for (const kind_at& r : records) {
            sw.slots[i].slot_id = r.kind, sw.slots[i].slot_position = r.position;
            sw.slots[i].sound = str_shared(("snd_" + std::to_string(r.kind)).c_str());
            ++i;
        }
        sw.build_entries();
    }
    struct kind_count {
        uint8_t kind;
        int32_t count;
    };
    // Replaces the whole inventory, so a kind left out is not carried at all. The switcher sees
    // the change only at its next refresh.
    void carry(std::initializer_list<kind_count> items) {
        inv.items.clear();
        for (const kind_count& c : items) {
            hud_kind_reading r;
            r.present = true, r.reserve = c.count;
            inv.items[c.kind] = r;
        }
    }
    // Goes through two indices: current picks an entry, and the entry's record picks the slot that
    // holds the kind. The answer is 255 when no entry is active.
    uint8_t active_kind() const {
        return sw.current >= 0 ? sw.slots[sw.entries[sw.current].record].slot_id : uint8_t(255);
    }
};

// Of the five records, kind 12 loses position 1 to kind 9 and kind 8 lies off the cross at 9. Kind
// 7 becomes the third entry but keeps record 3, so an entry's index and its record's index must
// not be mixed up.
TEST_F(switcher_fixture, aPositionTakenTwiceKeepsItsFirstRecordAndOffTheCrossMakesNone) {
    place({{3, 0}, {9, 1}, {12, 1}, {7, 3}, {8, 9}});
    ASSERT_EQ(sw.entries.size(), 3u);
    const uint8_t want_position[] = {0, 1, 3};
    const uint32_t want_record[] = {0, 1, 3};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sw.entries[i].position, want_position[i]);
        EXPECT_EQ(sw.entries[i].record, want_record[i]);
    }
    EXPECT_EQ(sw.entry_at(2), -1);
}

TEST_F(switcher_fixture, theQuickItemIsActiveOnlyWhileCarried) {
    struct refresh_case {
        uint8_t quick;
        uint8_t active;
    };
    // Kind 9 is carried 0 times; 22 and 255 name no quick item.
    for (const refresh_case& c : {refresh_case{7, 7}, refresh_case{3, 3}, refresh_case{9, 255},
                                  refresh_case{22, 255}, refresh_case{255, 255}}) {
        SCOPED_TRACE(int(c.quick));
        sw.refresh(inv, c.quick);
        EXPECT_EQ(active_kind(), c.active);
        // Counts the entries marked active, so that a mark left over from the case before would be
        // noticed.
        uint32_t lit = 0;
        for (const fastdrop_entry& e : sw.entries)
            lit += e.active ? 1u : 0u;
        EXPECT_EQ(lit, c.active == 255 ? 0u : 1u);
    }
    // Entry 3 is kind 7, carried 3 times. Its text holds although the last refresh named no quick
    // item.
    EXPECT_STREQ(sw.entries[3].count_text, "3");
}

// Key codes 257 to 260 stand for positions 0 to 3. The switch happens at 1000 and the lock lasts
// 400, so 1400 is still locked and 1401 is the first free moment. Nothing is released without a
// call to unlock, which is why it comes before the presses at each time.
TEST_F(switcher_fixture, pressesChooseAPositionAndASwitchSwallowsPressesUntilItsTimeIsOver) {
    sw.refresh(inv, 3);
    EXPECT_TRUE(sw.press(257, false, false, 1000, ev)) << "the active position is handled";
    EXPECT_TRUE(ev.chosen.empty() && ev.played.empty()) << "and changes nothing";
    EXPECT_FALSE(sw.press(31, false, false, 1000, ev)) << "not the switcher's key";
    EXPECT_TRUE(sw.press(260, false, true, 1000, ev)) << "a probe answers";
    EXPECT_EQ(active_kind(), 3u) << "without acting";

    // A real switch stops the sound of the kind left and plays that of the new one without
    // restarting it.
    EXPECT_TRUE(sw.press(260, false, false, 1000, ev));
    EXPECT_EQ(active_kind(), 7u);
    EXPECT_EQ(ev.chosen, std::vector<uint8_t>{7});
    EXPECT_EQ(ev.stopped, std::vector<std::string>{"snd_3"});
    EXPECT_EQ(ev.played, std::vector<std::string>{"snd_7"});
    // Locked for `switch_mouse_time` (400): even a key that is not the switcher's is swallowed.
    for (const uint32_t now : {1100u, 1400u}) {
        sw.unlock(now);
        EXPECT_TRUE(sw.press(31, false, false, now, ev)) << now;
        EXPECT_TRUE(sw.press(259, false, false, now, ev)) << now;
        EXPECT_EQ(active_kind(), 7u) << now;
    }
    sw.unlock(1401);
    EXPECT_FALSE(sw.press(31, false, false, 1401, ev));
    EXPECT_TRUE(sw.press(259, false, false, 1401, ev));
    EXPECT_EQ(active_kind(), 11u);
}

// With the guard, a second press 50 later stays silent and one 150 later sounds again; without it,
// both presses sound at any gap tried here.
TEST_F(switcher_fixture, anEmptyPositionSoundsEmptyOncePerGuardedDoublePress) {
    struct empty_case {
        bool guard;
        uint32_t gap;
        size_t sounds;
    };
    for (const empty_case& c :
         {empty_case{true, 50, 1}, empty_case{true, 150, 2}, empty_case{false, 50, 2}}) {
        SCOPED_TRACE(testing::Message() << c.guard << " " << c.gap);
        sw.refresh(inv, 3);
        // The recorder is shared by the cases, so it starts empty for each one.
        ev = recording_events{};
        EXPECT_TRUE(sw.press(258, c.guard, false, 2000, ev));
        EXPECT_TRUE(sw.press(258, c.guard, false, 2000 + c.gap, ev));
        EXPECT_EQ(ev.played, std::vector<std::string>(c.sounds, "ui\\empty!")) << "stopped and started again";
        // Even the silenced press counts as the latest, so the time moves on to 2050 in the first
        // case.
        EXPECT_EQ(sw.entries[1].disable_started, 2000 + c.gap);
        EXPECT_TRUE(ev.chosen.empty());
        EXPECT_EQ(sw.switched_at, 0u) << "an empty press locks nothing";
    }
}

// Steps follow the entries in the order up, down, left, right and pass over a count of 0. Forwards
// from 3 therefore skips 9 and lands on 11, and forwards from 7, the last entry, wraps to 3.
TEST_F(switcher_fixture, stepsWrapToTheNextCarriedEntry) {
    struct step_case {
        uint8_t from;
        bool forward;
        uint8_t to;
    };
    // Counts up 2, down 0, left 1, right 3.
    for (const step_case& c : {step_case{7, true, 3}, step_case{3, true, 11}, step_case{11, true, 7},
                               step_case{3, false, 7}, step_case{11, false, 3}}) {
        SCOPED_TRACE(testing::Message() << int(c.from) << (c.forward ? " forwards" : " back"));
        sw.refresh(inv, c.from);
        sw.step(c.forward, 500, ev);
        EXPECT_EQ(active_kind(), c.to);
        EXPECT_NE(sw.switched_at, 0u);
    }
    carry({{3, 2}});
    sw.refresh(inv, 3);
    ev = recording_events{};
    sw.step(true, 500, ev);
    EXPECT_EQ(active_kind(), 3u) << "nothing else carried";
    EXPECT_TRUE(ev.chosen.empty());
}

// Checks which state wins. With both flags set, map mode's grey beats the notice's red, and a
// notice is red even for the active entry. Alpha follows the panel: 0.5 of 255 gives 0x80.
TEST_F(switcher_fixture, theColoursFollowThePanelAndTheEntrysState) {
    sw.refresh(inv, 3);
    const fastdrop_entry& up = sw.entries[0];
    const fastdrop_entry& down = sw.entries[1];
    EXPECT_EQ(sw.entry_color(up, 0.5f, true, false, 0), 0x80D61B1Au) << "a closed panel's notice: red";
    EXPECT_EQ(sw.entry_color(up, 1.0f, true, true, 0), 0xFFAAAAAAu) << "grey in map mode";
    EXPECT_EQ(sw.entry_color(down, 1.0f, false, false, 0), 0xA0808080u) << "nothing carried";
    EXPECT_EQ(sw.entry_color(up, 1.0f, false, false, 0), 0xFFFFFFFFu) << "the active entry lit";
    EXPECT_EQ(sw.entry_color(sw.entries[2], 1.0f, false, false, 0), 0xFFAAAAAAu) << "an inactive one dim";
}

TEST_F(switcher_fixture, theOpenCrossDrawsItsEntriesAndTheClosedPanelOnlyItsNotices) {
    sw.refresh(inv, 3);
    // With no fades and a life of 1000, a notice is at full alpha from its start until it ends, so
    // the colour below can be compared exactly.
    panel.active_fadein = 0, panel.active_short_life_time = 1000, panel.active_fadeout = 0;
    hud_test::recording_host out;
    hud_panel_frame f;
    f.now = 100, f.out = &out;
    // Glow, segment, the icon and its back; the lit arm; a glow and an icon per entry.
    EXPECT_EQ(sw.draw(f, 1.0f, false, false, false, panel), 4u + 1u + 4u * 2u + 4u);
    // These texts are the last 4 in the sum above: every entry shows its count, even the one
    // carried 0 times.
    EXPECT_EQ(out.texts.size(), 4u);

    EXPECT_EQ(sw.draw(f, 1.0f, true, false, false, panel), 0u) << "no notice running";
    sw.show_notice(7, 100);
    EXPECT_EQ(sw.entries[3].notice_started, 100);
    EXPECT_EQ(sw.entries[0].notice_started, -1);
    out.texts.clear();
    f.now = 600;
    EXPECT_EQ(sw.draw(f, 1.0f, true, false, false, panel), 3u) << "the kits' glow, icon and count";
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_EQ(out.texts[0].text, "3");
    EXPECT_EQ(out.texts[0].colour, 0xFFD61B1Au);
    // The notice began at 100, so 1100 have passed, more than its life of 1000.
    f.now = 1200;
    EXPECT_EQ(sw.draw(f, 1.0f, true, false, false, panel), 0u);
    EXPECT_EQ(sw.entries[3].notice_started, -1) << "an ended notice is cleared";
}

// Movement adds up until it reaches the sensitivity, 20 across and 25 down. The 15 of frame 14 is
// too little; with the 10 of frame 15 it makes 25, which flicks right and leaves 5. The small
// vertical part is dropped.
TEST_F(switcher_fixture, theMouseOnTheOpenScreenFlicksTheSwitcherAfterAQuietFrame) {
    sw.refresh(inv, 3);
    panel.mouse_sens = vec2f{20, 25};
    EXPECT_FALSE(panel.on_mouse(50, 0, 11, 100, ev)) << "closed: not the panel's";
    panel.open_screen(false, 0);
    panel.open_frame = 10;
    // The turn under way as the screen opened comes every frame and is ignored.
    for (const uint32_t frame : {10u, 11u, 12u})
        EXPECT_FALSE(panel.on_mouse(50, 0, frame, 100, ev)) << frame;
    EXPECT_TRUE(ev.chosen.empty());
    // Frame 13 was quiet; 14's movement counts.
    EXPECT_FALSE(panel.on_mouse(15, 0, 14, 200, ev)) << "under the sensitivity";
    EXPECT_TRUE(panel.on_mouse(10, 3, 15, 200, ev)) << "right";
    EXPECT_EQ(active_kind(), 7u);
    EXPECT_NEAR(panel.mouse_accum.x, 5.0f, 1e-5f) << "the rest carries on";
    EXPECT_EQ(panel.mouse_accum.y, 0.0f);

    sw.unlock(1000);
    struct flick_case {
        float dx, dy;
        uint8_t active;
    };
    // Left takes kind 11; down finds kind 9 carried 0 times; up presses kind 3.
    for (const flick_case& c : {flick_case{-30, 0, 11}, flick_case{0, 30, 11}, flick_case{0, -30, 3}}) {
        SCOPED_TRACE(testing::Message() << c.dx << " " << c.dy);
        // The last flick's rest is removed, since a move of -30 across would leave -10 for the
        // next case.
        panel.mouse_accum = vec2f{0, 0};
        panel.on_mouse(c.dx, c.dy, 20, 1000, ev);
        EXPECT_EQ(active_kind(), c.active);
        // Every switch locks the switcher, so it is released before the next flick.
        sw.unlock(5000);
    }
    EXPECT_EQ(ev.played.back(), "snd_3");
    EXPECT_EQ(ev.played[ev.played.size() - 2], "ui\\empty!");
}

// The box takes its kind from the quick item and its text from the inventory. Index 2 of
// box_shown_at is the quick item's box.
TEST_F(switcher_fixture, theQuickItemBoxShowsTheSwitchersItemAndItsCount) {
    panel.active_fadein = 0, panel.active_life_time = 1000, panel.active_fadeout = 0;
    hud_test::recording_host out;
    hud_panel_frame f;
    f.now = 100, f.out = &out;
    panel.show_box(3, 0, hud_panel_reading{});
    panel.refresh_quick_item(inv, 7);
    EXPECT_EQ(panel.draw_boxes(f), 1u) << "shown with no ammunition in hand";
    ASSERT_EQ(out.texts.size(), 1u);
    EXPECT_EQ(out.texts[0].text, "3");
    EXPECT_EQ(panel.quick_box_pieces, 4u) << "glow, frame, icon and count";
    struct hide_case {
        uint8_t kind;
        bool shown;
    };
    // Kind 5 is not carried; 22 is no quick item.
    for (const hide_case& c : {hide_case{5, false}, hide_case{22, false}, hide_case{11, true}}) {
        SCOPED_TRACE(int(c.kind));
        // The box is shown again for every case, since a refresh that hid it would otherwise
        // decide the next result as well.
        panel.show_box(3, 200, hud_panel_reading{});
        panel.refresh_quick_item(inv, c.kind);
        EXPECT_EQ(panel.box_shown_at[2] != hud_weapon_panel::box_hidden, c.shown);
    }
}

// The cases build on each other. Key 260 moves from 3 to 7, a step forwards wraps to 3, a step
// back wraps to 7, and without a pad key 71 is not taken, so 7 stays.
TEST_F(switcher_fixture, theOpenScreensKeysReachTheSwitcherAndThePadStepsIt) {
    sw.refresh(inv, 3);
    panel.open_screen(false, 0);
    struct key_case {
        uint32_t code;
        bool pad;
        bool taken;
        uint8_t active;
    };
    // 260 the right position (kits); with a pad 71 steps forwards and 72 back.
    for (const key_case& c : {key_case{260, false, true, 7}, key_case{71, true, true, 3},
                              key_case{72, true, true, 7}, key_case{71, false, false, 7}}) {
        SCOPED_TRACE(c.code);
        // The lock from the case before would swallow this key.
        sw.unlock(100000);
        EXPECT_EQ(panel.on_key(c.code, false, c.pad, 1000, &ev), c.taken);
        EXPECT_EQ(active_kind(), c.active);
    }
}

TEST(hud_quick_switcher, theOpenScreenTakesTheMouseAndSetsThePlayersQuickItem) {
    hud_test::recording_renderer renderer;
    hud_test::recording_host host;
    hud_manager hud;
    hud.set_host(&host);
    hud_weapon_panel& panel = hud.weapon_panel();
    ASSERT_TRUE(load_block(panel));
    hud_fastdrop_switcher& sw = panel.fastdrop_switcher;
    // Reuses the first slot that the block brought and puts kind 7 at the right, so a move to the
    // right has something to choose.
    sw.slots[0].slot_position = 3, sw.slots[0].slot_id = 7;
    sw.build_entries();
    host.state.player = true, host.state.player_alive = true, host.state.frame = 5;
    hud_kind_reading kits;
    kits.present = true, kits.reserve = 2;
    host.inventory.items[7] = kits;

    EXPECT_FALSE(hud.claim_mouse(60, 0, 0)) << "closed: the view turns";
    hud.open_weapon_screen(false);
    // The screen opened in frame 5 and no movement came in frame 6, so the movement in frame 7
    // counts as a new flick.
    host.state.frame = 7, host.state.unscaled_ms = 500;
    EXPECT_TRUE(hud.claim_mouse(60, 0, 0)) << "open: the view stays";
    EXPECT_EQ(host.quick, 7u);
    EXPECT_EQ(panel.box_shown_at[2], hud_weapon_panel::box_hidden) << "not while the screen is up";
    hud.close_weapon_screen();
    EXPECT_NE(panel.box_shown_at[2], hud_weapon_panel::box_hidden) << "the quick item's box shows";
    EXPECT_EQ(panel.quick_item_count, 2);
    EXPECT_FALSE(hud.claim_mouse(60, 0, 0));
}

} // namespace
