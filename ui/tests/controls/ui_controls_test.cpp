// The controls: the base's place, group, rules, pointer and placement; the factory and its control
// lists; the text label, captions and timed captions; frames, icons, boxes and bars.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/memory/global_heap.h"
#include "core/storage/storage_data.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "ui/controls/ui_bar.h"
#include "ui/controls/ui_caption.h"
#include "ui/controls/ui_control_factory.h"
#include "ui/controls/ui_frame.h"
#include "ui/controls/ui_icon.h"
#include "ui/controls/ui_text_control.h"
#include "ui/tests/control_fixture.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/text/stable.h"
#include "ui/text/text_ref.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace ui_controls_tests {

using control_test::base_keys;
using control_test::compile;
using control_test::control_fixture;
using control_test::reader;
using control_test::round_trip;
using control_test::screen;
using control_test::test_env;
using control_test::test_menu;

// Builds the keys of one sprite section as source text. wnd and scale are spliced in because
// callers vary them: frame_keys passes a corner rectangle, while a box's centre takes the
// defaults. The colour is opaque white, so a tint applied on top shows up in the drawn vertices.
std::string sprite_keys(const char* wnd = "0 0 16 16", const char* scale = "3") {
    return std::string(
               "texture : texture, str_shared = \"ui\\\\t\"\nshader : shader, str_shared = \"ui_base\"\n"
               "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 16 16\nwnd_rect : vec4i = ") +
           wnd + "\ncolor : color, u32 = 0xFFFFFFFF\nscale : u32 = " + scale +
           "\nh_alignment : u8 = 0\nv_alignment : u8 = 0\nforce_ready : bool = true\n"
           "icon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\nrotate : fp32 = 0\n";
}

// Gives the eight border sections the same square window rectangle, so corner is the size in
// pixels that the frame tests later subtract: 16 on each side makes 32. The frame's own colour
// 0xFF102030 differs from the sprites' white, which lets a test tell which of the two was drawn.
std::string frame_keys(int corner = 16) {
    std::string s;
    const std::string c = "0 0 " + std::to_string(corner) + " " + std::to_string(corner);
    for (const char* n : {"border_left", "border_right", "border_line_down", "border_line_up",
                          "border_lu_corner", "border_ld_corner", "border_ru_corner", "border_rd_corner"})
        s += std::string(n) + " : section {\n" + sprite_keys(c.c_str()) + "}\n";
    return s + "scale_mode : u8 = 3\ncolor : color, u32 = 0xFF102030\n";
}

// A move group as the base sees one: it answers the group query and keeps its members.
class test_group final : public ui_control {
  public:
    using ui_control::ui_control;
    // Layout tells a group from a plain control by this answer and not by the name alone, so it
    // must stay null for other queries.
    ui_control* query(uint32_t q) override { return q == ui_q_move_group ? this : nullptr; }
    // Plain pointers that the group does not own. As a set, it holds a control that is added twice
    // just once, and erasing a stranger does nothing.
    std::set<ui_control*> members;

  protected:
    void add_member(ui_control* m) override { members.insert(m); }
    void remove_member(ui_control* m) override { members.erase(m); }
};

using controls = control_fixture;

// Compares whole lines, so a test can require that a message came exactly once and not merely that
// it appeared somewhere.
int count_lines(const test_support::log_recorder& log, const std::string& line) {
    int n = 0;
    for (const std::string& l : log.lines())
        n += l == line ? 1 : 0;
    return n;
}

// ---- the base ---------------------------------------------------------------------------------

TEST_F(controls, aGroupMemberSitsAtItsOffsetFromTheGroupAndLeavesItOnReload) {
    // Follows one control through joining, saving, reloading and leaving. The group sits at (100,
    // 200) and the control's local offset is (10, 20), so layout must give (110, 220); after the
    // reload without a group the same offset is the position itself.
    test_group group(&menu);
    group.name = str_shared("slide");
    group.set_position(vec2f{100.0f, 200.0f});
    menu.controls.push_back(&group);
    ui_control c(&menu);
    reader r("c : section {\n" + base_keys("label", 10, 20, 50, 10, "", 0, "slide") + "}\n");
    ref_ptr<archive_stream> s = (*r).open_section(0, "c");
    ASSERT_TRUE(s && c.load(*s));
    // The group is looked up by name among the menu's controls, so it has to be in that list
    // before this call.
    c.layout();
    EXPECT_FLOAT_EQ(c.get_position().x, 110.0f);
    EXPECT_FLOAT_EQ(c.get_position().y, 220.0f);
    EXPECT_EQ(group.members.count(&c), 1u);
    storage_ref out;
    ref_ptr<archive_stream> back = round_trip(c, out);
    ui_control written(&menu);
    ASSERT_TRUE(written.load(*back));
    EXPECT_STREQ(written.group_name.c_str(), "slide");

    reader again("c : section {\n" + base_keys("label", 10, 20, 50, 10) + "}\n");
    ref_ptr<archive_stream> s2 = (*again).open_section(0, "c");
    ASSERT_TRUE(s2 && c.load(*s2));
    // Checked before the next layout on purpose: the load itself must drop the membership, or the
    // group would keep a pointer to a control that no longer names it.
    EXPECT_EQ(group.members.count(&c), 0u) << "loading leaves the group";
    c.layout();
    EXPECT_FLOAT_EQ(c.get_position().x, 10.0f);
    EXPECT_FLOAT_EQ(c.get_position().y, 20.0f);
    // No layout runs between this assignment and the save, so the control has a group name but no
    // group. The saved record must follow the membership and come out empty.
    c.group_name = str_shared("slide"); // what it was once loaded with does not count
    ref_ptr<archive_stream> back2 = round_trip(c, out);
    ui_control written2(&menu);
    ASSERT_TRUE(written2.load(*back2));
    EXPECT_TRUE(written2.group_name.empty()) << "the group it joined, not a name it was loaded with";
}

// Covers two ways for the lookup to fail: "plain" is found but is no move group, and "nobody" is
// not found. The plain control stands at (300, 300), so taking it for a group by mistake would
// give x = 305 instead of 5.
TEST_F(controls, aGroupOfNoSuchNameOrNotAGroupLeavesTheLocalPosition) {
    ui_control other(&menu);
    other.name = str_shared("plain");
    other.set_position(vec2f{300.0f, 300.0f});
    menu.controls.push_back(&other);
    for (const char* group : {"plain", "nobody"}) {
        ui_control c(&menu);
        c.group_name = str_shared(group);
        c.local_position[0] = 5, c.local_position[1] = 6;
        c.layout();
        EXPECT_EQ(c.group_of(), nullptr) << group;
        EXPECT_FLOAT_EQ(c.get_position().x, 5.0f) << group;
    }
}

// The size is added in UI units without scaling, so 100 wide stays 100 on a 1920 screen. Alignment
// shifts the rectangle against its point: 0 starts there, 1 ends there (-100 to 0) and 2 is
// centred (-50 to 50), and the vertical values work the same way. For align_screen 2 the 240 is
// the margin beside a 4:3 area: (1920 - 1080 * 4 / 3) / 2.
TEST_F(controls, theScreenRectangleAddsUiUnitsToPixelsByAlignment) {
    renderer.shown = screen(1920, 1080);
    const struct {
        uint8_t align_screen, h, v;
        float left, right, top, bottom;
    } cases[] = {
        {2, 2, 0, 190.0f, 290.0f, 0.0f, 40.0f}, // centred third: 240 - 50
        {0, 0, 0, 0.0f, 100.0f, 0.0f, 40.0f},
        {0, 1, 1, -100.0f, 0.0f, -40.0f, 0.0f},
        {0, 2, 2, -50.0f, 50.0f, -20.0f, 20.0f},
    };
    for (const auto& k : cases) {
        ui_control c;
        c.align_screen = k.align_screen, c.h_alignment = k.h, c.v_alignment = k.v;
        c.set_size(100.0f, 40.0f);
        // The rectangle is read after draw because drawing is what fills it in here; no layout or
        // update is needed first.
        c.draw(1.0f);
        EXPECT_FLOAT_EQ(c.screen_rect[0], k.left) << int(k.align_screen) << int(k.h);
        EXPECT_FLOAT_EQ(c.screen_rect[2], k.right) << int(k.align_screen) << int(k.h);
        EXPECT_FLOAT_EQ(c.screen_rect[1], k.top) << int(k.v);
        EXPECT_FLOAT_EQ(c.screen_rect[3], k.bottom) << int(k.v);
    }
}

// Each row sets one flag and the surroundings it depends on. Flags 0x8 and 0x2000 hide the control
// and make update return false, while 0x20000 and 0x200000 hide it under their conditions with
// update still returning true. Flag 0x80000 leaves it visible and just switches whether it is
// enabled.
TEST_F(controls, updateRulesHideUnusableControlsAndEnablePadOnesWithThePad) {
    const struct {
        uint32_t flags;
        bool pad, world, game, hides;
        // active is the value update() returns; the other two are read from the control
        // afterwards.
        bool active, enabled, visible;
    } cases[] = {
        {0x8, false, false, false, false, false, true, false},
        {0x2000, false, false, false, false, false, true, false},
        {0x80000, false, false, false, false, true, false, true},
        {0x80000, true, false, false, false, true, true, true},
        {0x20000, false, true, false, false, true, true, false},
        {0x20000, false, false, false, false, true, true, true},
        {0x200000, false, false, true, true, true, true, false},
        {0x200000, false, false, false, true, true, true, true}, // no game: not asked
    };
    for (const auto& k : cases) {
        // A new control for each row, so a state left by one rule cannot decide the result of the
        // next.
        ui_control c(&menu);
        c.flags = k.flags;
        env.pad = k.pad, menu.world = k.world, env.game = k.game, env.hides = k.hides;
        EXPECT_EQ(c.update(), k.active) << std::hex << k.flags;
        EXPECT_EQ(c.is_enabled(), k.enabled) << std::hex << k.flags;
        EXPECT_EQ(c.is_visible(), k.visible) << std::hex << k.flags;
    }
}

// The edges differ by axis. Across, 100 is inside and 150 is outside; down, both 100 and 120 are
// outside, so a pointer exactly on the top edge does not count.
TEST_F(controls, thePointerIsOverFromTheLeftEdgeToJustBeforeTheRight) {
    ui_control c;
    c.set_position(vec2f{100.0f, 100.0f});
    c.set_size(50.0f, 20.0f);
    const struct {
        float x, y;
        bool over;
    } cases[] = {{100.0f, 110.0f, true},  {150.0f, 110.0f, false}, {149.9f, 110.0f, true},
                 {120.0f, 100.0f, false}, {120.0f, 120.0f, false}, {99.9f, 110.0f, false}};
    for (const auto& k : cases) {
        env.cursor = vec2f{k.x, k.y};
        EXPECT_EQ(c.is_pointer_over(), k.over) << k.x << "," << k.y;
    }
    // The hot-spot offset moves the point.
    env.cursor = vec2f{98.0f, 110.0f};
    // 98 + 2 = 100, which is the left edge and therefore just inside; without the offset the same
    // cursor would miss.
    env.offset = vec2f{2.0f, 0.0f};
    EXPECT_TRUE(c.is_pointer_over());
}

// to_local takes a screen pixel and gives a point in the control's UI units, returning false when
// the menu's transform cannot be undone. The pointer test relies on that result, so a world menu
// that cannot be mapped has nothing under the pointer.
TEST_F(controls, toLocalMapsThroughAWorldMenuAndASingularOneHasNoPointOver) {
    ui_control c(&menu);
    c.set_size(100.0f, 100.0f);
    menu.world = true;
    // A world placement that halves the UI units in device space, facing the view.
    menu.transform = matrix::identity();
    // One UI unit becomes 0.001 in device space, so mapping back multiplies a device coordinate by
    // 1000.
    menu.transform[0][0] = 0.001f;
    menu.transform[1][1] = 0.001f;
    vec2f q{};
    // Device (0, 0) is the centre pixel of 1024 x 768.
    ASSERT_TRUE(c.to_local(vec2f{512.0f, 384.0f}, q));
    EXPECT_NEAR(q.x, 0.0f, 1e-3f);
    EXPECT_NEAR(q.y, 0.0f, 1e-3f);
    // 563.2 / 1024 * 2 - 1 = 0.1 in device space, and 0.1 / 0.001 = 100 units. The looser
    // tolerance allows for the float error that the division by 0.001 enlarges.
    ASSERT_TRUE(c.to_local(vec2f{563.2f, 384.0f}, q)); // device x 0.1
    EXPECT_NEAR(q.x, 100.0f, 0.05f);
    // Menus of type 1 map in 2D whatever they are shown on.
    menu.type = 1;
    // The world flag and the transform are still set, so a result of 512, and not 0 as before,
    // shows that the type decides first. On a screen 1024 wide one unit is one pixel.
    ASSERT_TRUE(c.to_local(vec2f{512.0f, 384.0f}, q));
    EXPECT_FLOAT_EQ(q.x, 512.0f);
    // The type must go back to 0 before the matrix is spoiled, since type 1 maps without it and
    // would still succeed.
    menu.type = 0;
    menu.transform = matrix{};
    env.cursor = vec2f{10.0f, 10.0f};
    EXPECT_FALSE(c.to_local(vec2f{10.0f, 10.0f}, q));
    EXPECT_FALSE(c.is_pointer_over());
}

// The placed control goes outside the anchor's rectangle on the side the anchor is aligned to, and
// its own alignment is changed to grow away from it. Its position (5, 7) serves as the gap: left
// gives 100 - 5 = 95, right 300 + 5 = 305, top 200 - 7 = 193. Centring uses the middle with no
// gap: (100 + 300) / 2 = 200 and (200 + 260) / 2 = 230.
TEST_F(controls, placeBesideTakesTheAnchorsSideForEachAlignment) {
    const float rect[4] = {100.0f, 200.0f, 300.0f, 260.0f};
    const struct {
        uint8_t ah, av;
        // The alignments the placed control is expected to end up with, next to those of the
        // anchor above.
        uint8_t ph, pv;
        float x, y;
    } cases[] = {
        {0, 0, 1, 1, 95.0f, 193.0f}, {1, 0, 0, 1, 305.0f, 193.0f}, {2, 0, 2, 1, 200.0f, 193.0f},
        {0, 1, 1, 0, 95.0f, 287.0f}, {0, 2, 1, 2, 95.0f, 230.0f},  {3, 3, 9, 9, 5.0f, 7.0f},
    };
    for (const auto& k : cases) {
        ui_control anchor, placed;
        anchor.h_alignment = k.ah, anchor.v_alignment = k.av;
        // 9 is none of the alignments handled, so the last row can show that an anchor with the
        // unknown value 3 leaves these fields alone and returns the control's own position.
        placed.h_alignment = placed.v_alignment = 9;
        placed.set_position(vec2f{5.0f, 7.0f});
        // The height matters for the row aligned to the bottom: 260 + 20 + 7 = 287. The width does
        // not enter into the row aligned to the right.
        placed.set_size(40.0f, 20.0f);
        vec2f out{};
        ui_control::place_beside(rect, anchor, placed, out);
        EXPECT_EQ(placed.h_alignment, k.ph) << int(k.ah) << int(k.av);
        EXPECT_EQ(placed.v_alignment, k.pv) << int(k.ah) << int(k.av);
        EXPECT_FLOAT_EQ(out.x, k.x) << int(k.ah) << int(k.av);
        EXPECT_FLOAT_EQ(out.y, k.y) << int(k.ah) << int(k.av);
    }
}

// ---- the factory -------------------------------------------------------------------------------

TEST_F(controls, everyTypeIdMakesItsClassAndAnswersItsQueriesOnly) {
    // An id that has no row here is expected to make nothing, so a new control type needs a row or
    // the loop below fails on it. An empty set still means that the id makes a control.
    const struct {
        uint32_t id;
        std::set<uint32_t> queries;
    } made[] = {
        {1, {ui_q_text_control}},
        {2, {ui_q_text_control, ui_q_bind}},
        {3, {ui_q_text_control, ui_q_dialog}},
        {4, {ui_q_text_control, ui_q_dialog, ui_q_check_box, ui_q_option_control}},
        {5, {ui_q_text_control, ui_q_dialog, ui_q_option_selector, ui_q_value_selector, ui_q_option_control}},
        {6,
         {ui_q_text_control, ui_q_dialog, ui_q_option_selector, ui_q_progress_selector, ui_q_option_control}},
        {7, {ui_q_icon}},
        {8, {ui_q_text_control, ui_q_dialog, ui_q_key_bind}},
        {9, {ui_q_text_box}},
        {10, {ui_q_text_box, ui_q_paged_text}},
        {13, {ui_q_frame, ui_q_framed_box}},
        {14, {ui_q_text_box, ui_q_random_text}},
        {15, {ui_q_timer}},
        {19, {ui_q_move_group}},
        {20, {ui_q_slider}},
        {22, {ui_q_box}},
        {23, {}}, // the ammunition label, rank icon, shop entry and statistics answer no query
        {24, {}},
        {25, {ui_q_bar}},
        {27, {}},
        {29, {ui_q_caption}},
        {30, {ui_q_caption, ui_q_timed_caption}},
        {31, {ui_q_sound}},
        {32, {ui_q_text_control, ui_q_edit_box}},
        {33, {ui_q_text_control, ui_q_dialog, ui_q_respawn_price}},
        {34, {ui_q_text_control, ui_q_list_box}},
        {35, {ui_q_labels_frame}},
        {36, {ui_q_player_list}},
        {37, {ui_q_text_control, ui_q_edit_box, ui_q_chat_frame}},
        {38, {}},
        {39,
         {ui_q_text_control, ui_q_dialog, ui_q_option_selector, ui_q_progress_selector, ui_q_option_control}},
        {43, {}}, // gamma icons answer no query of their own
        {44, {ui_q_text_box, ui_q_scroll_text}},
    };
    // Goes through the whole byte range, not just the ids in the table, so that an id which starts
    // making a control unnoticed is caught.
    for (uint32_t id = 0; id < 256; ++id) {
        ui_control* c = ui_control_factory_create(&menu, id);
        const std::set<uint32_t>* row = nullptr;
        for (const auto& m : made)
            if (m.id == id) row = &m.queries;
        if (!row) {
            EXPECT_EQ(c, nullptr) << id;
            // Reached with null when all is well; if the factory did make something, this frees it
            // after the failure is recorded.
            ui_control_destroy(c);
            continue;
        }
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(c->type_id(), id);
        EXPECT_EQ(c->parent, &menu);
        // Checks both directions: a listed query must be answered and an unlisted one must give
        // null. Queries above 36 are not asked, so the bound has to grow with the query ids.
        for (uint32_t q = 1; q <= 36; ++q)
            EXPECT_EQ(c->query(q) != nullptr, row->count(q) == 1) << id << " query " << q;
        ui_control_destroy(c);
    }
    // Only the low byte counts.
    ui_control* c = ui_control_factory_create(&menu, 0x101);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type_id(), 1);
    ui_control_destroy(c);
}

// Wraps keys as one array element. The type is a plain u32 here, so a test can write ids above one
// byte, such as 0x101.
std::string record(uint32_t type, const std::string& keys) {
    return "{\ntype : u32 = " + std::to_string(type) + "\n" + keys + "}\n";
}

// Nine records in all. Types 0 and 12 make no control, and their junk keys are such that no
// control could load from them; 0x101 comes last to show that the list goes on after the skipped
// ones and that the id is cut to its low byte, 1.
std::string fixture_menu() {
    return "controls : array \"rec_%04d\" {\n" +
           record(1, base_keys("label", 10, 10, 100, 20,
                               "font_color : color, u32 = 0xFFFFFFFF\nfont_name : choose = \"regular\"\n"
                               "font_size : u16 = 24\ncaption : choose = \"$k\"\n")) +
           record(7,
                  base_keys("icon", 0, 0, 32, 32,
                            "texture : stringz = \"ui\\\\t\"\nshader : stringz = \"ui_base\"\n"
                            "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 16 16\n"
                            "color : color, u32 = 0xFFFFFFFF\nscale : u32 = 1\nforce_ready : bool = true\n"
                            "icon_scale : vec2f = 1 1\nrotate_speed : fp32 = 0\nflip_tc : u8 = 0\n"
                            "rotate : fp32 = 90\nfading_speed : fp32 = 0\nfaded_color : color, u32 = 0\n")) +
           record(0, "junk : u32 = 5\n") + record(12, "junk : u32 = 6\n") +
           record(13, base_keys("box", 0, 0, 100, 100,
                                (frame_keys() + "center : section {\n" + sprite_keys() + "}\n").c_str())) +
           record(22, base_keys("fill", 0, 0, 10, 10,
                                "lines_color : vec4i = 1 2 3 4\ncenter_color : vec4i = 5 6 7 8\n"
                                "line_width : fp32 = 1\ndraw_lines : bool = false\n")) +
           record(29,
                  base_keys(
                      "caption", 0, 0, 200, 30,
                      "font_text_size : fp32 = 24\nfont_sym_size : fp32 = 24\nfont_symt_size : fp32 = 24\n"
                      "font_text_color : color, u32 = 0xFFFFFFFF\nfont_sym_color : color, u32 = 0xFFFFFFFF\n"
                      "font_symt_color : color, u32 = 0xFFFFFFFF\ncaption : choose = \"$k\"\n")) +
           record(30,
                  base_keys(
                      "timed", 0, 0, 200, 30,
                      "font_text_size : fp32 = 24\nfont_sym_size : fp32 = 24\nfont_symt_size : fp32 = 24\n"
                      "font_text_color : color, u32 = 0xFFFFFFFF\nfont_sym_color : color, u32 = 0xFFFFFFFF\n"
                      "font_symt_color : color, u32 = 0xFFFFFFFF\ncaption : choose = \"$k\"\n"
                      "accrue : fp32 = 0.5\nttl : fp32 = 2\nfalloff : fp32 = 0.5\n")) +
           record(0x101, base_keys("again", 0, 0, 1, 1,
                                   "font_color : color, u32 = 0xFFFFFFFF\nfont_name : choose = \"regular\"\n"
                                   "font_size : u16 = 10\ncaption : choose = \"\"\n")) +
           "}\n";
}

TEST_F(controls, aControlListSkipsIdsThatMakeNothingAndLoadsTheRest) {
    reader r(fixture_menu());
    // The list holds plain pointers, and the test destroys each control itself at the end.
    u_vector<ui_control*> list;
    test_support::log_recorder log;
    EXPECT_EQ(ui_load_controls(&menu, "menu", list, *r), 7u);
    // Skipping an id that makes nothing is normal and must not be logged as an error, unlike a
    // record that is refused.
    EXPECT_FALSE(log.contains("! "));
    ASSERT_EQ(list.size(), 7u);
    const uint8_t ids[] = {1, 7, 13, 22, 29, 30, 1};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(list[i]->type_id(), ids[i]) << i;
    EXPECT_STREQ(list[6]->name.c_str(), "again");
    // The source has 5 6 7 8, read as red, green, blue, alpha: the last number moves to the top
    // byte and gives 0x08050607.
    EXPECT_EQ(static_cast<ui_box*>(list[3])->center_color, 0x08050607u) << "vec4i packs as ARGB";
    for (ui_control* c : list)
        ui_control_destroy(c);
}

// Type 1 makes a control, but tab_index is a string where a number belongs, so its load fails.
// That control must be left out of the list and the next record still loaded, which is why the
// count is 1 and the first entry has type 22.
TEST_F(controls, aRecordThatCannotBeReadIsDroppedWithALine) {
    std::string body = "controls : array \"rec_%04d\" {\n" +
                       record(1, "name : stringz = \"cut\"\ntab_index : stringz = \"bad\"\n") +
                       record(22, base_keys("fill", 0, 0, 10, 10,
                                            "lines_color : vec4i = 1 2 3 4\ncenter_color : vec4i = 5 6 7 8\n"
                                            "line_width : fp32 = 1\ndraw_lines : bool = false\n")) +
                       "}\n";
    reader r(body);
    u_vector<ui_control*> list;
    // Has to exist before the load, or the refusal would be logged with nobody listening. The line
    // names the record by its index and the list by the name passed in, "main".
    test_support::log_recorder log;
    EXPECT_EQ(ui_load_controls(&menu, "main", list, *r), 1u);
    EXPECT_TRUE(log.has_line("! [ui] control 0 of \"main\": record refused"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->type_id(), 22);
    for (ui_control* c : list)
        ui_control_destroy(c);
}

// ---- texts ------------------------------------------------------------------------------------

struct texts_table : control_test::table_scope {
    // The "_xbox" entry is what a caption with the key "$k" turns into while the pad is active;
    // two different words make the choice visible in the printed text.
    texts_table() : table_scope({{"$k", "plain"}, {"$k_xbox", "pad"}, {"$long", "one two three four"}}) {}
};

// Answers the text lookup's question about the pad, separately from env.pad, which the control
// rules read. Destruction installs null and does not restore an earlier environment, so two of
// these must not overlap.
class pad_text_env final : public text_env {
  public:
    pad_text_env() { text_env_install(this); }
    ~pad_text_env() { text_env_install(nullptr); }
    bool pad_active() override { return pad; }
    bool pad = false;
};

// The font colour has alpha 0x80 on purpose, so tests can see that drawing replaces it and saving
// keeps it. The c_str() of the temporary string is valid here because the temporary lives until
// the whole return expression is done.
std::string label_source(uint32_t flags, const char* font = "regular", const char* key = "$k") {
    return "c : section {\n" +
           base_keys("label", 100, 100, 200, 30,
                     (std::string("font_color : color, u32 = 0x80112233\nfont_name : choose = \"") + font +
                      "\"\nfont_size : u16 = 24\ncaption : choose = \"" + key + "\"\n")
                         .c_str(),
                     flags) +
           "}\n";
}

// Every source passed here must name its section "c". A missing section and a refused load both
// give false, and the stream is tested first so that null is not dereferenced.
bool load_from(ui_control& c, const std::string& source) {
    reader r(source);
    ref_ptr<archive_stream> s = (*r).open_section(0, "c");
    return s && c.load(*s);
}

// The record stores 24 as a whole number against a height of 768: 24 / 768 = 0.03125. On a screen
// 1080 high that is 0.03125 * 1080 = 33.75 pixels. The width of "ab" is 20 because the test font
// counts ten pixels a letter. Saving must turn the fraction back into 24, or the second load would
// give another size.
TEST_F(controls, aLabelsFontSizeIsAFractionOfTheScreenHeightSavedBackWhole) {
    renderer.shown = screen(1920, 1080);
    texts_table t;
    ui_text_control l(&menu);
    ASSERT_TRUE(load_from(l, label_source(0)));
    EXPECT_FLOAT_EQ(l.font_size, 0.03125f);
    EXPECT_FLOAT_EQ(l.measure("ab").y, 33.75f);
    EXPECT_FLOAT_EQ(l.measure("ab").x, 20.0f);
    storage_ref out;
    ref_ptr<archive_stream> back = round_trip(l, out);
    ui_text_control again(&menu);
    ASSERT_TRUE(again.load(*back));
    EXPECT_FLOAT_EQ(again.font_size, 0.03125f);
    EXPECT_EQ(again.base_font_color, 0x80112233u);
}

TEST_F(controls, aLabelsCaptionTakesThePadVariantUnlessLookedUpPlain) {
    texts_table t;
    pad_text_env pad;
    const struct {
        uint32_t flags;
        bool pad;
        const char* key;
        const char* shown; // null: nothing printed
    } cases[] = {
        {0x200, true, "$k", "plain"},
        {0, true, "$k", "pad"},
        {0, false, "$k", "plain"},
        {0, true, "$none", nullptr},
    };
    for (const auto& k : cases) {
        ui_text_control l(&menu);
        ASSERT_TRUE(load_from(l, label_source(k.flags, "regular", k.key)));
        // Set after the load, and the third row depends on that: its label loads while pad is
        // still true from the row before, yet must print "plain". The variant is therefore picked
        // when drawing, not when loading.
        pad.pad = k.pad;
        // Prints pile up over the cases, so they are cleared to count just this draw.
        env.regular.prints.clear();
        l.draw(1.0f);
        if (!k.shown) {
            EXPECT_TRUE(env.regular.prints.empty()) << k.key;
            continue;
        }
        ASSERT_EQ(env.regular.prints.size(), 1u) << k.flags << k.pad;
        EXPECT_EQ(env.regular.prints[0].text, k.shown) << k.flags << k.pad;
        EXPECT_EQ(env.regular.prints[0].colour, 0xFF112233u) << "the fade's alpha, the label's colour";
    }
}

TEST_F(controls, colourCodesSwitchTheColourForThePiecesAfterThem) {
    ui_text_control l(&menu);
    l.font_name = str_shared("regular");
    // Nothing is loaded here, so the font is bound by hand, and the name must be set first.
    l.bind_font();
    l.font_color = 0xFF00FF00u;
    // "^1" switches to red. "^c" is no colour code: its caret is dropped and the text is split
    // there, but the letter is printed and the red stays. That makes three pieces from seven
    // characters.
    l.draw_colored_text(1.0f, "a^1b^c");
    ASSERT_EQ(env.regular.prints.size(), 3u);
    EXPECT_EQ(env.regular.prints[0].text, "a");
    EXPECT_EQ(env.regular.prints[0].colour, 0xFF00FF00u);
    EXPECT_EQ(env.regular.prints[1].text, "b");
    EXPECT_EQ(env.regular.prints[1].colour, 0xFFFF0000u);
    EXPECT_EQ(env.regular.prints[2].text, "c");
    EXPECT_EQ(env.regular.prints[2].colour, 0xFFFF0000u);
    // The pen moves by the width of "b", one letter of ten pixels; the dropped caret takes no
    // room.
    EXPECT_FLOAT_EQ(env.regular.prints[2].x - env.regular.prints[1].x, 10.0f) << "the pen advances";
    env.regular.prints.clear();
    l.draw_colored_text(1.0f, "^^");
    EXPECT_TRUE(env.regular.prints.empty());
}

// Several calls here may look for the font, and each has to cope with not finding it. The message
// must still come once, or a label drawn every frame would flood the log.
TEST_F(controls, aLabelWithAnUnknownFontIsNotReadyDrawsNothingAndSaysSoOnce) {
    texts_table t;
    // Created before the load, so a line written while loading is counted too.
    test_support::log_recorder log;
    ui_text_control l(&menu);
    load_from(l, label_source(0, "nonesuch"));
    EXPECT_FALSE(l.is_ready());
    l.prefetch();
    l.draw(1.0f);
    l.bind_font();
    EXPECT_EQ(count_lines(log, "! [ui] control \"label\": no font \"nonesuch\""), 1);
}

// Serves both caption classes: the last three keys are for the timed one, and the plain caption
// loads with them present. They give a fade-in of 0.5 s, a hold of 2 s and a fade-out of 0.5 s, so
// 3 s in all. The default colour has alpha 0x40 to show that it is not used in drawing.
std::string caption_source(const char* key, const char* colour = "0x40FF0000") {
    return std::string("c : section {\n") +
           base_keys(
               "cap", 100, 100, 400, 60,
               (std::string(
                    "font_text_size : fp32 = 24\nfont_sym_size : fp32 = 24\nfont_symt_size : fp32 = 24\n"
                    "font_text_color : color, u32 = ") +
                colour +
                "\nfont_sym_color : color, u32 = 0xFFFFFFFF\nfont_symt_color : color, u32 = 0xFFFFFFFF\n"
                "caption : choose = \"" +
                key + "\"\naccrue : fp32 = 0.5\nttl : fp32 = 2\nfalloff : fp32 = 0.5\n")
                   .c_str()) +
           "}\n";
}

TEST_F(controls, aCaptionDrawsOpaqueAtFadeOneAndMeasuresWhileInvisible) {
    texts_table t;
    pad_text_env pad;
    ui_caption c(&menu);
    ASSERT_TRUE(load_from(c, caption_source("$k")));
    c.draw(1.0f);
    ASSERT_FALSE(env.regular.prints.empty());
    EXPECT_EQ(env.regular.prints[0].text, "plain") << "kind 1 without the pad";
    EXPECT_EQ(env.regular.prints[0].colour, 0xFFFF0000u) << "the colour's own alpha is ignored";
    EXPECT_FLOAT_EQ(env.regular.size, 24.0f / 768.0f);
    c.set_font_size(7, 11.0f);
    EXPECT_FLOAT_EQ(c.symt_size, 11.0f);
    // Hiding the caption before asking for its rectangle proves that measuring does not depend on
    // an earlier or visible draw. The result is the size of the text, 5 * 10 = 50 wide, not the
    // 400 of the control.
    c.set_visible(0);
    env.regular.prints.clear();
    float r[4];
    c.get_screen_rect(r);
    EXPECT_TRUE(env.regular.prints.empty()) << "measured, not drawn";
    EXPECT_FLOAT_EQ(r[0], 100.0f);
    EXPECT_FLOAT_EQ(r[1], 100.0f);
    EXPECT_NEAR(r[2] - r[0], 50.0f, 0.01f) << "five letters of ten pixels";
    EXPECT_GT(r[3], r[1]);
}

// Four runs fit the layout's inline room; the text itself is the reference's own (no table
// lookup), so what is counted is the caption's drawing.
TEST_F(controls, aCaptionOfUpToFourRunsDrawsWithoutTheHeap) {
    texts_table t;
    ui_caption c(&menu);
    ASSERT_TRUE(load_from(c, caption_source("$k")));
    choose_value own{str_shared("one two three four")};
    // Marks the text as the value's own, so that it is shown as it stands and not used as a key.
    own.set_small_field(6);
    c.set_text(own);
    // This draw stays outside the count: it checks that there really are four runs, and anything
    // set up on first use is done by then.
    c.draw(1.0f);
    ASSERT_EQ(env.regular.prints.size(), 4u) << "four runs";
    env.regular.prints.reserve(64); // the recorder's own room
    // Taken after the reserve, since that call allocates. The counter belongs to this thread, so
    // work on other threads cannot disturb the comparison.
    const uint64_t calls = global_heap::calls_on_this_thread();
    c.draw(1.0f);
    c.draw_caption(1.0f, true);
    EXPECT_EQ(global_heap::calls_on_this_thread(), calls);
}

// The phase is the time since start, and the alpha follows from it: rising until 0.5, full until
// 2.5, gone at 3. At 0.25 it is half, 255 * 0.5 cut to 127, and at 2.75 half again on the way
// down.
TEST_F(controls, aTimedCaptionFadesInHoldsAndFadesOutByItsPhase) {
    texts_table t;
    ui_timed_caption c(&menu);
    ASSERT_TRUE(load_from(c, caption_source("$k", "0xFFFFFFFF")));
    // A loaded caption counts as visible although it has not been started, so being visible does
    // not mean that something is drawn.
    EXPECT_TRUE(c.is_visible());
    env.seconds = 10.0;
    c.draw(1.0f);
    EXPECT_TRUE(env.regular.prints.empty()) << "not running";
    // Starts the run at the current time, 10.0, which the steps below add to.
    c.set_visible(1);
    const struct {
        double t;
        int alpha; // -1: nothing drawn
    } steps[] = {{0.25, 127}, {1.0, 255}, {2.75, 127}, {3.0, -1}};
    for (const auto& s : steps) {
        env.seconds = 10.0 + s.t;
        env.regular.prints.clear();
        c.draw(1.0f);
        if (s.alpha < 0) {
            EXPECT_TRUE(env.regular.prints.empty()) << s.t;
            continue;
        }
        ASSERT_FALSE(env.regular.prints.empty()) << s.t;
        EXPECT_EQ(int(env.regular.prints[0].colour >> 24), s.alpha) << s.t;
    }
    // Shown again in the hold: the hold starts over.
    env.seconds = 20.0;
    c.set_visible(1);
    env.seconds = 21.5;
    // At 21.5 the phase is 1.5, inside the hold. It is set back to 0.5, the start of the hold, so
    // start becomes 21.0 and the fade-out begins at 23.5; 23.4 is therefore still fully opaque and
    // no second fade-in is seen.
    c.set_visible(1);
    EXPECT_NEAR(c.alpha_at(23.4), 1.0f, 1e-5f) << "without the restart it would have ended at 23";
    // Hidden 0.2 s into the fade-in: 0.3 s into the fade-out.
    c.start = 0.0;
    env.seconds = 30.0;
    c.set_visible(1);
    env.seconds = 30.2;
    c.set_visible(0);
    // After 0.2 s the alpha is 0.2 / 0.5 = 0.4. The fade-out has that alpha at 0.3 s, so the phase
    // jumps to 2.5 + 0.3 = 2.8 and the caption fades on from where it was, without a flash to
    // full.
    EXPECT_NEAR(env.seconds - c.start, 2.8, 1e-6);
    EXPECT_NEAR(c.alpha_at(30.2), 0.4f, 1e-5f);
}

// ---- frames, icons, boxes and bars -------------------------------------------------------------

TEST_F(controls, aFramesCornersKeepTheirSizeAndTheEdgesStretch) {
    // Two pixels to a unit here: x = 100 and width 300 become 200 and 600 pixels. The corners stay
    // at 16 pixels and are not doubled, so the right one starts at 800 - 16 = 784 and the top edge
    // gets the 600 - 32 = 568 between them.
    renderer.shown = screen(2048, 1536);
    ui_frame f(&menu);
    ASSERT_TRUE(
        load_from(f, "c : section {\n" + base_keys("frame", 100, 0, 300, 100, frame_keys().c_str()) + "}\n"));
    f.layout();
    f.draw(1.0f);
    EXPECT_FLOAT_EQ(f.parts[ui_frame::top_left].wnd_rect[0], 200.0f);
    EXPECT_FLOAT_EQ(f.parts[ui_frame::top_right].wnd_rect[0], 784.0f);
    EXPECT_FLOAT_EQ(f.parts[ui_frame::top].wnd_rect[2], 600.0f - 32.0f);
    EXPECT_EQ(renderer.count, 8u);

    // The second frame is lower than its two corners together: 10 - 32 = -22, and the side keeps
    // that negative height. Each corner moves outward by half of it, so the top one covers 89 to
    // 105 and the bottom one starts at 105: they meet and do not overlap.
    renderer.shown = screen(1024, 768);
    ui_frame low(&menu);
    ASSERT_TRUE(
        load_from(low, "c : section {\n" + base_keys("low", 0, 100, 100, 10, frame_keys().c_str()) + "}\n"));
    low.layout();
    low.draw(1.0f);
    EXPECT_FLOAT_EQ(low.parts[ui_frame::left].wnd_rect[3], -22.0f);
    EXPECT_FLOAT_EQ(low.parts[ui_frame::top_left].wnd_rect[1], 100.0f - 11.0f);
    EXPECT_FLOAT_EQ(low.parts[ui_frame::bottom_left].wnd_rect[1], 110.0f - 16.0f + 11.0f);
}

TEST_F(controls, aFrameDrawsInItsStoredColourWithTheFadesAlpha) {
    ui_frame f(&menu);
    ASSERT_TRUE(
        load_from(f, "c : section {\n" + base_keys("frame", 0, 0, 300, 100, frame_keys().c_str()) + "}\n"));
    f.layout();
    // Recolours the parts but not the colour the frame was loaded with. The draw below goes back
    // to the stored 0x102030 and takes its alpha from the fade: 0.5 * 255 cut to 0x7F.
    f.set_color(0xFFABCDEFu);
    EXPECT_EQ(f.parts[ui_frame::left].color, 0xFFABCDEFu);
    renderer.clear();
    f.draw(0.5f);
    ASSERT_GT(renderer.count, 0u);
    EXPECT_EQ(renderer.quad(0).v[0].color, 0x7F102030u);
    // Sets the field directly, as what is tested is that draw looks at it.
    f.visible = 0;
    renderer.clear();
    f.draw(1.0f);
    EXPECT_EQ(renderer.count, 0u);
}

TEST_F(controls, aFramedBoxFillsItsInsideInTheCentresColour) {
    ui_framed_box b(&menu);
    ASSERT_TRUE(
        load_from(b, "c : section {\n" +
                         base_keys("box", 0, 0, 300, 100,
                                   (frame_keys() + "center : section {\n" + sprite_keys() + "}\n").c_str()) +
                         "}\n"));
    b.layout();
    // A third colour, neither the sprites' white nor the frame's 0xFF102030, so the drawn vertex
    // shows whose colour was used.
    b.center.color = 0xFF445566u;
    renderer.clear();
    b.draw(1.0f);
    EXPECT_EQ(renderer.count, 9u);
    // The eight border parts come first as quads 0 to 7, so the centre is the ninth. A change in
    // the drawing order would break this index.
    EXPECT_EQ(renderer.quad(8).v[0].color, 0xFF445566u);
    EXPECT_FLOAT_EQ(b.center.wnd_rect[2], 300.0f - 32.0f);
    EXPECT_EQ(b.get_color(), 0xFF445566u) << "its own colour is put back";
}

// Unlike sprite_keys this has no window rectangle: an icon on a menu loads without one and takes
// its place from the control's own position and size. The rotation is given in degrees.
std::string icon_source(const char* speed, const char* colour, const char* faded) {
    return "c : section {\n" +
           base_keys(
               "arrow", 10, 10, 32, 32,
               (std::string(
                    "texture : stringz = \"ui\\\\t\"\nshader : stringz = \"ui_base\"\n"
                    "technics : stringz = \"\"\ntex_rect : vec4i = 0 0 16 16\ncolor : color, u32 = ") +
                colour +
                "\nscale : u32 = 1\nforce_ready : bool = true\nicon_scale : vec2f = 1 1\n"
                "rotate_speed : fp32 = 0\nflip_tc : u8 = 0\nrotate : fp32 = 90\nfading_speed : fp32 = " +
                speed + "\nfaded_color : color, u32 = " + faded + "\n")
                   .c_str()) +
           "}\n";
}

// The fade moves on when on_menu_activate is called and goes by the clock, not by the number of
// calls. A speed of 255 takes a channel through its whole range in about a second.
// start_fade(false) goes towards the faded colour and start_fade(true) back.
TEST_F(controls, anIconFadesToItsFadedColourAndBackLoggingEachEnd) {
    ui_icon i(&menu);
    ASSERT_TRUE(load_from(i, icon_source("255", "0xFFFFFFFF", "0x00000000")));
    test_support::log_recorder log;
    env.ms = 10000;
    i.start_fade(false);
    env.ms = 10497;
    i.on_menu_activate();
    EXPECT_EQ(i.get_color(), 0x7F7F7F7Fu) << "half way";
    env.ms = 11003;
    i.on_menu_activate();
    EXPECT_EQ(i.get_color(), 0x00000000u);
    // One more call after the end: the fade has to be over for good, or the finishing line would
    // be logged again each time.
    i.on_menu_activate();
    EXPECT_EQ(count_lines(log, "Fading icon [arrow] is finished"), 1);
    i.start_fade(true);
    env.ms = 12003;
    i.on_menu_activate();
    EXPECT_EQ(i.get_color(), 0xFFFFFFFFu);
    EXPECT_EQ(count_lines(log, "Fading icon [arrow] is finished"), 2);

    ui_icon still(&menu);
    ASSERT_TRUE(load_from(still, icon_source("0", "0xFFFFFFFF", "0x00000000")));
    // With speed 0 the fade must not even begin, so the start time stays 0 and the colour is
    // unchanged about eight seconds later.
    still.start_fade(false);
    env.ms = 20000;
    still.on_menu_activate();
    EXPECT_EQ(still.get_color(), 0xFFFFFFFFu);
    EXPECT_EQ(still.fade_start, 0u);
}

// The angle is kept in radians but stored in degrees. If the save wrote the radians as they are,
// the next load would convert 1.5708 again and give about 0.027.
TEST_F(controls, anIconTurnsAQuarterForNinetyAndSavesNinety) {
    ui_icon i(&menu);
    ASSERT_TRUE(load_from(i, icon_source("0", "0xFFFFFFFF", "0")));
    EXPECT_NEAR(i.sprite.rotate, 1.5707964f, 1e-6f);
    storage_ref out;
    ref_ptr<archive_stream> back = round_trip(i, out);
    ui_icon again(&menu);
    ASSERT_TRUE(again.load(*back));
    EXPECT_NEAR(again.rotate, 1.5707964f, 1e-6f);
    // Without a parent the sprite's own keys are written: "wnd_rect" is one of them.
    ui_icon embedded;
    embedded.sprite.wnd_rect[0] = 3.0f;
    embedded.sprite.base_wnd_rect[0] = 3.0f;
    ref_ptr<archive_stream> plain = round_trip(embedded, out);
    ui_icon read_back;
    ASSERT_TRUE(read_back.load(*plain));
    EXPECT_FLOAT_EQ(read_back.sprite.wnd_rect[0], 3.0f);
}

TEST_F(controls, anIconsImageRectsAreItsPlaceAndWhereItDrewAndOtherControlsHaveNone) {
    renderer.shown = screen(2048, 1536);
    ui_icon i(&menu);
    ASSERT_TRUE(load_from(i, icon_source("0", "0xFFFFFFFF", "0")));
    // Drawing comes before the question because the pixel rectangle reports where the icon was
    // last drawn.
    i.update();
    i.draw(1.0f);
    float ui[4], px[4], shown[4];
    i.image_rects(ui, px);
    i.get_screen_rect(shown);
    const float want_ui[4] = {10.0f, 10.0f, 42.0f, 42.0f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(ui[k], want_ui[k]) << k;
        EXPECT_FLOAT_EQ(px[k], shown[k]) << k;
    }
    EXPECT_FLOAT_EQ(px[2] - px[0], 64.0f) << "32 units are 64 pixels on 2048 columns";

    ui_text_control label(&menu);
    label.set_size(100.0f, 40.0f);
    label.draw(1.0f);
    // Filled with ones so that rectangles left untouched would fail: a control without an image
    // has to write zeros to both. The label has a size and was drawn, so the zeros do not come
    // from an empty control.
    float lui[4] = {1, 1, 1, 1}, lpx[4] = {1, 1, 1, 1};
    label.image_rects(lui, lpx);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(lui[k] + lpx[k], 0.0f) << k;
}

// The fill takes its colour from the centre but its alpha from the fade alone: 0x00112233 is drawn
// opaque at fade 1 and with 0x7F at 0.5. With lines on there are four of them, in addition to the
// fill.
TEST_F(controls, aBoxFillsAtTheFadesAlphaAndDrawsLinesOnlyWhenAsked) {
    const struct {
        bool lines;
        uint32_t centre;
        float fade;
        size_t line_count;
        uint32_t fill;
    } cases[] = {{false, 0xFF112233u, 1.0f, 0, 0xFF112233u},
                 {false, 0x00112233u, 0.5f, 0, 0x7F112233u},
                 {true, 0x00112233u, 1.0f, 4, 0xFF112233u}};
    for (const auto& k : cases) {
        env.rects.clear(), env.lines.clear();
        ui_box b;
        b.set_position(vec2f{10.0f, 20.0f});
        b.set_size(100.0f, 50.0f);
        b.draw_lines = k.lines, b.center_color = k.centre, b.lines_color = 0xFF0000FFu;
        b.draw(k.fade);
        ASSERT_EQ(env.rects.size(), 1u);
        EXPECT_EQ(env.rects[0].colour, k.fill);
        EXPECT_FLOAT_EQ(env.rects[0].w, 100.0f);
        EXPECT_EQ(env.lines.size(), k.line_count);
    }
}

// The part up to current comes first, then a mark as wide as the difference to over: blue for a
// gain (72 - 60 = 0.12 of the range), red for a loss (60 - 50 = 0.10). An over of 0 draws no mark,
// and a current of 0 draws no first part, so the gain stands alone.
TEST_F(controls, aBarFillsToCurrentAndMarksTheGainOrLossToOver) {
    const struct {
        uint32_t min, max, current, over;
        std::vector<std::pair<float, uint32_t>> parts; // widths as fractions of the inner width, colours
    } cases[] = {
        {0, 100, 60, 72, {{0.60f, 0xFF00FF00u}, {0.12f, 0xFF0000FFu}}},
        {0, 100, 60, 50, {{0.60f, 0xFF00FF00u}, {0.10f, 0xFFFF0000u}}},
        {0, 100, 60, 0, {{0.60f, 0xFF00FF00u}}},
        {0, 100, 0, 30, {{0.30f, 0xFF0000FFu}}},
        {50, 50, 60, 72, {}}, // equal bounds: no scale, no fill
    };
    for (const auto& k : cases) {
        ui_bar bar;
        // The bar is not loaded from a record, so its sprite gets its texture and shader here.
        bar.bar.bind_resources(str_shared("ui\\t"), str_shared("ui_base"), bar.bar.tex_rect, str_shared(""));
        bar.bar.flags |= ui_sprite::flag_force_ready;
        bar.set_position(vec2f{100.0f, 100.0f});
        bar.set_size(206.0f, 20.0f);
        bar.min_value = k.min, bar.max_value = k.max, bar.current = k.current, bar.over_current = k.over;
        bar.color = 0xFF00FF00u, bar.over_color = 0xFF0000FFu, bar.over_neg_color = 0xFFFF0000u;
        renderer.clear();
        bar.draw(1.0f);
        // Must stop the test on a mismatch, as the loop below reads one quad for each expected
        // part.
        ASSERT_EQ(renderer.count, k.parts.size()) << k.current << "/" << k.over;
        // Inner width: 206 - 2 - 1 = 203 pixels.
        const float unit = 203.0f / 100.0f;
        // Bounds of 0 and 100 give 2.03 pixels a point, so 60 points are 121.8, cut to 121, and 12
        // points are 24.36, cut to 24. The tolerance of one pixel leaves room for rounding at
        // either end.
        for (size_t i = 0; i < k.parts.size(); ++i) {
            const ui_vertex* v = renderer.quad(uint32_t(i)).v;
            // The width is taken from the outermost of the quad's six vertices, so the check does
            // not depend on the order in which they are written.
            float lo = v[0].x, hi = v[0].x;
            for (int j = 0; j < 6; ++j)
                lo = std::fmin(lo, v[j].x), hi = std::fmax(hi, v[j].x);
            EXPECT_NEAR(hi - lo, std::floor(k.parts[i].first * 100.0f * unit), 1.0f) << i;
            EXPECT_EQ(v[0].color, k.parts[i].second) << i;
        }
    }
    // update() replaces both values with those the fixture supplies. The cases above set theirs by
    // hand and so draw without calling it.
    ui_bar shown;
    shown.current = 5, shown.over_current = 9;
    EXPECT_TRUE(shown.update());
    EXPECT_EQ(shown.current, 60u);
    EXPECT_EQ(shown.over_current, 72u);
}

} // namespace ui_controls_tests
