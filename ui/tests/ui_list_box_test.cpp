// The list box: selection over locked rows, scrolling by keys, pointer and wheel, execution, its
// hint siblings, its rows as drawn, and its items through the menu file.
#include "core/archive/archive_io.h"
#include "core/archive/archive_stream.h"
#include "core/math/vec_types.h"
#include "core/storage/storage_data.h"
#include "core/strings/str_shared.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "ui/controls/ui_list_box.h"
#include "ui/controls/ui_space.h"
#include "ui/controls/ui_text_box.h"
#include "ui/tests/control_fixture.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/text/stable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ui_list_box_tests {

using control_test::base_keys;
using control_test::compile;
using control_test::control_fixture;
using control_test::table_scope;
using control_test::test_env;
using control_test::test_menu;

// A list box and a text box side by side in one menu, so that the list can find its hint control
// by name. The tests fill the list, drive it by keys, pointer or clock, and read back what env
// recorded.
struct lists : control_fixture {
    // The two captions alternate: even items read Alpha and odd ones Beta. Texts in the expected
    // lists can be traced back to their items this way.
    table_scope table{{"$a", "Alpha"}, {"$b", "Beta"}};
    ui_list_box box{&menu};
    ui_text_box hint{&menu};
    void SetUp() override {
        control_fixture::SetUp();
        box.name = str_shared("list");
        box.set_position(vec2f{100.0f, 100.0f});
        box.set_size(300.0f, 84.0f); // three rows of 28
        box.font_name = str_shared("regular");
        box.bind_font();
        box.font_size = 20.0f / 768.0f;
        // Both handlers share one name, so a recorded call does not tell which of them ran. Tests
        // that care blank one of the two names or clear env.calls first.
        box.on_execute_item = str_shared("on_press");
        box.on_changed_item = str_shared("on_press");
        box.hint_control = str_shared("hint");
        hint.name = str_shared("hint");
        // The hint is looked up among the menu's controls by the name in hint_control, so both
        // have to be listed here before the first update.
        menu.controls = {&box, &hint};
        env.ms = 100000;
    }
    // Items a.. with the given flags (1: shown), arguments "0", "1", ...
    void fill(const std::vector<uint32_t>& flags) {
        // Old items go first, so each call replaces the list. The visible rows are not rebuilt
        // here: update or rebuild_visible has to follow.
        box.items.free();
        for (size_t i = 0; i < flags.size(); ++i) {
            ui_list_item* it = box.append_default();
            it->caption = choose_value(str_shared(i % 2 ? "$b" : "$a"));
            it->hint = choose_value(str_shared(("hint" + std::to_string(i)).c_str()));
            it->argument = str_shared(std::to_string(i).c_str());
            it->flags = flags[i];
        }
    }
    // Counts every call that came from the list, change handler included. It equals the number of
    // executions only where the change handler is blank or env.calls was cleared with no update
    // since.
    size_t executes() const {
        size_t n = 0;
        for (const auto& c : env.calls)
            n += c.from == &box;
        return n;
    }
};

TEST_F(lists, anEmptyListSelectsNothingClearsItsHintsAndIgnoresEnter) {
    // A text is put in beforehand, so the empty one found later shows that the update cleared it.
    hint.set_text_name(str_shared("stale"));
    ASSERT_TRUE(box.update());
    EXPECT_EQ(box.selected, -1);
    EXPECT_TRUE(hint.text.text.empty()) << "the hint is cleared";
    float arrow[4];
    EXPECT_FALSE(box.up_arrow_box(arrow));
    EXPECT_FALSE(box.down_arrow_box(arrow));
    env.calls.clear();
    // The key counts as handled even though there is no row to execute.
    EXPECT_TRUE(box.on_key_down(0, 28, 0, 0));
    EXPECT_EQ(executes(), 0u);
    box.draw(1.0f);
    EXPECT_EQ(env.rects.size(), 1u) << "the scroll bar's track, no thumb";
}

TEST_F(lists, lockedRowsAreSkippedAndAllLockedSelectsNone) {
    // Bit 1 means shown and bit 2 locked, so 3 is a row that is visible but cannot be selected.
    fill({3, 3, 3});
    box.update();
    EXPECT_EQ(box.selected, -1);
    env.calls.clear();
    box.on_key_down(0, 28, 0, 0);
    EXPECT_EQ(executes(), 0u);
    const struct {
        std::vector<uint32_t> flags;
        int32_t from, step, to;
    } cases[] = {
        {{1, 3, 1}, 0, 1, 2},                        // over a locked row
        {{1, 3, 1}, 2, -1, 0}, {{1, 3, 3}, 0, 1, 0}, // only locked rows below: stays
        {{3, 1, 1}, -1, 1, 1},                       // the first selectable row
        {{1, 0, 1}, 0, 1, 1},                        // a hidden item is not a row
    };
    for (const auto& k : cases) {
        fill(k.flags);
        // move_selection works on the visible rows, so they are rebuilt after each fill. The
        // selection is then written directly, which allows a start at -1 and leaves out whatever
        // set_selection does besides.
        box.rebuild_visible();
        box.selected = k.from;
        box.first_row = 0;
        box.move_selection(k.step);
        // The selection is a row number, not an item index: with flags 1, 0, 1 the step from row 0
        // ends on row 1, which is the third item.
        EXPECT_EQ(box.selected, k.to) << k.from << " by " << k.step;
    }
}

TEST_F(lists, downOnTheLastSelectableRowStillScrollsTheRowsBelowIntoView) {
    fill({1, 1, 1, 3, 3, 3});
    box.update();
    box.set_selection(2);
    // Put back to the top in case set_selection has scrolled, so the 1 expected below is the work
    // of a single step.
    box.first_row = 0;
    box.move_selection(1);
    EXPECT_EQ(box.selected, 2);
    EXPECT_EQ(box.first_row, 1) << "the locked rows below come into view";
    float arrow[4];
    EXPECT_TRUE(box.up_arrow_box(arrow));
    EXPECT_TRUE(box.down_arrow_box(arrow));
    box.move_selection(1);
    box.move_selection(1);
    box.move_selection(1);
    // Six rows with three in view give a last first_row of 6 - 3 = 3. Four steps were made in all,
    // so the fourth has to be held at that limit.
    EXPECT_EQ(box.first_row, 3) << "down to the last window";
    EXPECT_FALSE(box.down_arrow_box(arrow));
}

// One notch is 120, and a positive turn moves up: 240 takes row 4 to row 2, then -120 goes down to
// row 3. set_selected makes the control itself the active one, while set_selection picks a row.
TEST_F(lists, theWheelMovesTwoRowsForTwoNotchesOnlyWhileSelected) {
    fill({1, 1, 1, 1, 1, 1});
    box.update();
    box.set_selection(4);
    box.on_mouse(vec4f{0, 0, 0, 240});
    EXPECT_EQ(box.selected, 4) << "not selected: the wheel is someone else's";
    box.set_selected(1);
    box.on_mouse(vec4f{0, 0, 0, 240});
    EXPECT_EQ(box.selected, 2);
    box.on_mouse(vec4f{0, 0, 0, -120});
    EXPECT_EQ(box.selected, 3);
}

TEST_F(lists, aDoubleClickExecutesOnlyOnOneRowWithinTheInterval) {
    fill({1, 1, 1});
    box.on_changed_item = str_shared(""); // every call is an execution
    box.update();
    // Rows are 28 high from y 100, so y 110 falls in row 0 and y 140 in row 1, which begins at
    // 128.
    const vec2f row0{150.0f, 110.0f}, row1{150.0f, 140.0f};
    // The executed column is a running total. Row 1 runs on its second click, 300 ms after the
    // first. The click at 200500 comes only 100 ms after the one before, but that one was on row
    // 0, so it does not count as a pair; the next comes 700 ms later and is too late.
    const struct {
        vec2f at;
        uint32_t ms;
        size_t executed;
    } clicks[] = {
        {row1, 200000, 0}, // selects row 1
        {row1, 200300, 1}, // the same row soon after
        {row0, 200400, 1}, // another row restarts the interval
        {row1, 200500, 1},
        {row1, 201200, 1},            // too late
        {{50.0f, 110.0f}, 201300, 1}, // beside the rows: nothing picked
    };
    for (const auto& k : clicks) {
        env.cursor = k.at, env.ms = k.ms;
        // A click is reported as handled even at x 50, left of the list.
        EXPECT_TRUE(box.on_key_down(0, 240, 0, 0));
        EXPECT_EQ(executes(), k.executed) << k.ms;
    }
    ASSERT_EQ(env.calls.size(), 1u);
    EXPECT_EQ(env.calls[0].args, "1") << "the item's argument";
    // The switch also stops execution by key, so the total stays at 1.
    box.execute_enabled = 0;
    box.on_key_down(0, 28, 0, 0);
    EXPECT_EQ(executes(), 1u) << "executing switched off";
}

TEST_F(lists, theChangeHandlerRunsOnEveryUpdateWithASelection) {
    fill({1, 1});
    box.on_execute_item = str_shared("");
    box.update(); // the first selects, then refreshes
    env.calls.clear();
    // The selection stays on row 0 all the time, yet each update calls the handler once. A change
    // handler therefore has to bear being run again and again for the same item.
    for (int i = 0; i < 3; ++i)
        box.update();
    ASSERT_EQ(env.calls.size(), 3u);
    EXPECT_EQ(env.calls[2].args, "0");
    EXPECT_STREQ(hint.text.text.c_str(), "hint0") << "the hint sibling shows the selected item's hint";
}

TEST_F(lists, rowsDrawInTheirStateColoursWithTheNumberAtTheRightEnd) {
    // 0x10 puts a number at the row's end. Together with 0x8 the number reads 0 whatever the value
    // is: the third item holds 42 and prints 0.
    fill({1, 3 | 0x10, 1 | 0x10 | 0x8, 1});
    box.items[1].value = 42;
    box.items[2].value = 42;
    box.active_color = 0xFF00FF00u;
    box.font_color = 0xFFFFFFFFu;
    box.locked_color = 0xFF808080u;
    // The update selects the first row that can be selected, which is why item 0 is drawn in the
    // active colour.
    box.update();
    env.regular.prints.clear();
    box.draw(1.0f);
    // Three rows fit: the fourth item is not drawn.
    std::vector<std::pair<std::string, uint32_t>> got;
    for (const auto& p : env.regular.prints)
        got.emplace_back(p.text, p.colour);
    // A locked row is drawn at half the alpha of its colour, 0xFF to 0x7F, and its number
    // likewise. The others keep their full alpha.
    const std::vector<std::pair<std::string, uint32_t>> want = {{"Alpha", 0xFF00FF00u},
                                                                {"Beta", 0x7F808080u},
                                                                {"42", 0x7F808080u},
                                                                {"Alpha", 0xFFFFFFFFu},
                                                                {"0", 0xFFFFFFFFu}};
    EXPECT_EQ(got, want);
    ASSERT_EQ(env.regular.prints.size(), 5u);
    EXPECT_FLOAT_EQ(env.regular.prints[0].x, 110.0f);
    // The first row runs from y 100 to 128, so its middle is at 114.
    EXPECT_FLOAT_EQ(env.regular.prints[0].y, 114.0f) << "centred in its row";
    // This comes to 395, 5 pixels short of the list's right edge at 400.
    EXPECT_FLOAT_EQ(env.regular.prints[2].x, 110.0f + 300.0f - 15.0f);
}

// ---- the menu file -------------------------------------------------------------------------------

// empty_items: that many records without keys instead of the three items.
std::string list_source(int degrees, uint32_t item_height, uint32_t empty_items = 0) {
    // Builds the menu text of one list as section c. Only the angle, the item height and the kind
    // of items vary; the tests compile the text and load a list from it.
    std::string s =
        "c : section {\n" + base_keys("list", 0, 0, 300, 84) +
        "font_color : color, u32 = 0xFFFFFFFF\nfont_name : choose = \"regular\"\nfont_size : u16 = 20\n"
        "caption : choose = \"\"\nitem_height : u32 = " +
        std::to_string(item_height) +
        "\nitem_offset : u32 = 10\nitem_indent : u32 = 40\nalign_items_to_right : bool = false\n"
        "show_scrollbar : bool = true\nshow_background : bool = true\nrotation_angle : s32 = " +
        std::to_string(degrees) +
        "\nhighlight_rect_color : color, u32 = 0\nactive_color : color, u32 = 0xFF00FF00\n"
        "alt_font_name : choose = \"menu\"\nalt_font_size : u16 = 24\nlocked_color : color, u32 = "
        "0xFF808080\n"
        "background_texture : choose = \"ui\\\\list\"\nbackground_shader : stringz = \"ui_base\"\n"
        "background_color : color, u32 = 0x80000000\nbackground_rect : vec4i = 0 0 300 84\n"
        "background_item_shader : stringz = \"ui_base\"\nbackground_item_color : color, u32 = 0x40FFFFFF\n"
        "purchased_texture : choose = \"\"\npurchased_shader : stringz = \"\"\npurchased_rect : vec4i = 0 0 "
        "16 16\n"
        "hint_control : choose = \"hint\"\nhint_caption_control : choose = \"\"\nhint_img_control : choose = "
        "\"\"\n"
        "on_execute_item : choose = \"start\"\non_changed_item : choose = \"\"\non_draw_item : choose = "
        "\"\"\n"
        "items : array \"item_%04d\" {\n";
    for (uint32_t i = 0; i < empty_items; ++i)
        s += "{\n}\n";
    // The items stand in the order 2, 0, 1, and each carries its number as index, hint and
    // argument. File order and index order differ, so a test can tell which of them was kept.
    for (int i : {2, 0, 1})
        if (empty_items == 0)
            s += "{\ncaption : choose = \"$a\"\nhint : choose = \"h" + std::to_string(i) +
                 "\"\nimg : choose = \"\"\nimg_coord : vec4i = 0 0 1024 1024\nargument : stringz = \"arg" +
                 std::to_string(i) + "\"\nindex : u32 = " + std::to_string(i) + "\n}\n";
    return s + "}\n}\n";
}

// Loads a list, saves it and loads the result, twice over. Reading keeps the file's order, saving
// sorts by index, and the angle has to survive being turned into radians and back each time.
TEST_F(lists, theFileKeepsItemsInIndexOrderAndTheAngleInWholeDegrees) {
    const std::vector<uint8_t> bytes = compile(list_source(-354, 28));
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ref_ptr<archive_stream> sec = ar->open_section(0, "c");
    ui_list_box l(&menu);
    // The section is tested first, so a failed open ends the test instead of being dereferenced.
    ASSERT_TRUE(sec && l.load(*sec));
    ASSERT_EQ(l.items.size(), 3u);
    EXPECT_STREQ(l.items[0].argument.c_str(), "arg2") << "read in file order";
    EXPECT_EQ(l.items[0].caption.small_field(), 3u);
    EXPECT_FLOAT_EQ(l.alt_font_size, 24.0f / 768.0f);
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    l.save(*w);
    // The writer is finished before the bytes are taken from the storage for reading.
    w->finish();
    ref_ptr<archive_stream> back = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    ui_list_box again(&menu);
    // The saved keys lie at the top level of the stream, so this load needs no section to be
    // opened, unlike the compiled source with its section c.
    ASSERT_TRUE(again.load(*back));
    ASSERT_EQ(again.items.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(again.items[i].index, i) << "written in ascending index";
    storage_ref out2(memory_writer::create());
    ref_ptr<archive_stream> w2 =
        archive_writer_create(out2.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    again.save(*w2);
    w2->finish();
    ref_ptr<archive_stream> back2 =
        archive_reader_create({}, out2->bytes(), uint32_t(out2->content_length()));
    ui_list_box third(&menu);
    ASSERT_TRUE(third.load(*back2));
    // The angle is held in radians, about -6.178 here. If a save cut -353.9999 down to -353, the
    // result would be a whole degree off, far beyond the tolerance.
    EXPECT_NEAR(third.rotation_angle * 180.0f / 3.14159265f, -354.0f, 1e-3f) << "no drift over round trips";
}

TEST_F(lists, aZeroItemHeightIsTakenAsOneWithALine) {
    const std::vector<uint8_t> bytes = compile(list_source(0, 0));
    ref_ptr<archive_stream> ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    ref_ptr<archive_stream> sec = ar->open_section(0, "c");
    ui_list_box l(&menu);
    // The recorder has to exist before the load, since the line is written while loading.
    test_support::log_recorder log;
    ASSERT_TRUE(sec && l.load(*sec));
    EXPECT_EQ(l.item_height, 1u);
    EXPECT_TRUE(log.has_line("! [ui] list \"list\": item_height 0 taken as 1"));
}

TEST_F(lists, moreItemsThanTheCountsHoldAreRefusedAndTheOldItemsStay) {
    const std::vector<uint8_t> good = compile(list_source(0, 28));
    ref_ptr<archive_stream> ar = archive_reader_create({}, good.data(), uint32_t(good.size()));
    ref_ptr<archive_stream> sec = ar->open_section(0, "c");
    ui_list_box l(&menu);
    // A good list is loaded first, so there is something to keep when the second load is refused.
    ASSERT_TRUE(sec && l.load(*sec));
    ASSERT_EQ(l.items.size(), 3u);
    // One more than the limit: 65535 + 1 = 65536 records, the smallest list that has to be
    // refused.
    const std::vector<uint8_t> bytes = compile(list_source(0, 28, ui_list_box::max_items + 1));
    ar = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    sec = ar->open_section(0, "c");
    ASSERT_TRUE(sec);
    test_support::log_recorder log;
    EXPECT_FALSE(l.load(*sec));
    EXPECT_TRUE(log.has_line("! [ui] list \"list\": 65536 items, more than 65535"));
    // All three old items are still there, so the refusal has to come before the load replaces any
    // of them.
    ASSERT_EQ(l.items.size(), 3u) << "the list is unchanged";
    EXPECT_STREQ(l.items[0].argument.c_str(), "arg2");
}

} // namespace ui_list_box_tests

namespace ui_list_box_tests {

// ---- the renderers -------------------------------------------------------------------------------

// A row text shown as it is, as the leaderboards make theirs.
choose_value literal(const std::string& text) {
    choose_value c(str_shared(text.c_str()));
    c.set_small_field(6);
    return c;
}

// The renderer splits the caption at the bars. A leading star marks the player's own row: it is
// not printed, but the row gets a filled rectangle. A fifth part, such as D, is dropped, and an
// empty part prints nothing while the later ones keep their order.
TEST_F(lists, aLeaderboardRowShowsFourColumnsAndFillsThePlayersOwn) {
    const struct {
        const char* caption;
        bool filled;
        std::vector<std::string> shown;
    } rows[] = {
        {"*3|name|120|2:05", true, {"3", "name", "120", "2:05"}},
        {"1|A|B|C|D", false, {"1", "A", "B", "C"}},
        {"7||5|", false, {"7", "5"}},
    };
    for (const auto& k : rows) {
        fill({1});
        box.items[0].caption = literal(k.caption);
        box.update();
        env.regular.prints.clear(), env.rects.clear(), env.lines.clear();
        // The renderer is called directly for item 0, so the recorded lines, rectangles and prints
        // are its own and not those of the list's frame or scroll bar.
        ui_list_draw_columns(nullptr, &box, 1.0f, 0);
        EXPECT_EQ(env.lines.size(), 7u) << "outline and three separators";
        EXPECT_EQ(env.rects.size(), k.filled ? 1u : 0u) << k.caption;
        std::vector<std::string> got;
        for (const auto& p : env.regular.prints)
            got.push_back(p.text);
        EXPECT_EQ(got, k.shown) << k.caption;
    }
    // Column bounds at 0, 0.12, 0.6, 0.75 and 1 of 300 pixels from x 100.
    fill({1});
    box.items[0].caption = literal("*3|name|120|2:05");
    box.update();
    env.regular.prints.clear();
    ui_list_draw_columns(nullptr, &box, 1.0f, 0);
    ASSERT_EQ(env.regular.prints.size(), 4u);
    // Column 0 is 36 pixels wide, from 100 to 136, so its centre is at 118. Column 1 starts 4
    // pixels inside its left bound, and the last two are placed 4 pixels inside their right
    // bounds, 325 and 400.
    EXPECT_FLOAT_EQ(env.regular.prints[0].x, 100.0f + 18.0f) << "centred in column 0";
    EXPECT_FLOAT_EQ(env.regular.prints[1].x, 136.0f + 4.0f);
    EXPECT_FLOAT_EQ(env.regular.prints[2].x, 325.0f - 4.0f);
    EXPECT_FLOAT_EQ(env.regular.prints[3].x, 400.0f - 4.0f);
}

TEST_F(lists, aSelectedCaptionTooWideScrollsAfterAPauseAndStartsOver) {
    // The room is 300 - 20 = 280 pixels: 56 characters of 10 pixels fit twice.
    std::string wide;
    // The letters repeat after 26, so character 30 is an e again.
    for (int k = 0; k < 56; ++k)
        wide += char('a' + k % 26);
    fill({1, 1});
    box.items[0].caption = literal(wide);
    box.items[1].caption = literal("short");
    env.ms = 50000;
    box.update();
    // The pause is counted from the moment of selection, which this update sets to the current
    // clock.
    ASSERT_EQ(box.selection_time, 50000u);
    // After the 2000 ms pause the text moves 100 pixels a second. At 53000 it has moved 100
    // pixels, or 10 characters, so k comes first; at 55000 it is 300 pixels, character 30, an e.
    // The last frame goes back in time, which works because the offset is worked out from the
    // clock and not added up from draw to draw.
    const struct {
        uint32_t ms;
        const char* first; // the first character drawn whole at the row's start
    } frames[] = {{51000, "a"}, {52000, "a"}, {53000, "k"}, {55000, "e"}, {53050, "l"}};
    for (const auto& k : frames) {
        env.ms = k.ms;
        env.regular.prints.clear();
        box.draw_marquee_item(1.0f, 0);
        ASSERT_FALSE(env.regular.prints.empty()) << k.ms;
        float right = 0.0f;
        const control_test::printed* whole_first = nullptr;
        for (const auto& p : env.regular.prints) {
            right = std::max(right, p.x + 10.0f * float(p.text.size()));
            // Characters are printed one by one while the caption is too wide. One that is partly
            // past the left edge has an x below 110 and is passed over; the small margin allows
            // for rounding.
            if (!whole_first && p.x >= 110.0f - 0.01f) whole_first = &p;
        }
        ASSERT_NE(whole_first, nullptr);
        EXPECT_EQ(whole_first->text, k.first) << k.ms;
        // 400 is the row's end at 390 plus one character, the one still coming in.
        EXPECT_LE(right, 110.0f + 280.0f + 10.0f) << "clipped to the row but for the one fading in";
    }
    {
        // Half a character past the edge: the one leaving is drawn at half its alpha.
        env.ms = 53050;
        env.regular.prints.clear();
        box.draw_marquee_item(1.0f, 0);
        ASSERT_FALSE(env.regular.prints.empty());
        EXPECT_EQ(env.regular.prints[0].text, "k");
        // The text has moved 105 pixels, so k, 100 pixels into the caption, stands at 110 + 100 -
        // 105 = 105.
        EXPECT_FLOAT_EQ(env.regular.prints[0].x, 105.0f);
        EXPECT_EQ(env.regular.prints[0].colour >> 24, 127u);
        env.ms = 53000;
    }
    // 2000 ms of pause, then 560 pixels at 100 a second: over after 7.6 s in all.
    env.ms = 50000 + 2000 + 5700;
    // At 5700 ms past the pause the offset is 570, more than the width of 560. The draw itself
    // then sets selection_time to the current clock, 57700, and not to the moment the text ran
    // out.
    box.draw_marquee_item(1.0f, 0);
    EXPECT_EQ(box.selection_time, 50000u + 7700u) << "moved by its whole width: a new pause";
    // 1500 ms into the new pause of 2000, so the text still stands at its start.
    env.ms = 50000 + 7700 + 1500;
    env.regular.prints.clear();
    box.draw_marquee_item(1.0f, 0);
    EXPECT_FLOAT_EQ(env.regular.prints[0].x, 110.0f) << "standing again";
    // A caption that fits never moves, selected or not.
    box.set_selection(1);
    env.ms += 10000;
    env.regular.prints.clear();
    box.draw_marquee_item(1.0f, 1);
    // The caption needs 50 of the 280 pixels, so it is printed as one string and not character by
    // character.
    ASSERT_EQ(env.regular.prints.size(), 1u);
    EXPECT_EQ(env.regular.prints[0].text, "short");
    EXPECT_FLOAT_EQ(env.regular.prints[0].x, 110.0f);
}

TEST_F(lists, theArgumentRendererShowsTheArgumentsText) {
    fill({1});
    // The caption would print Alpha, so Beta can only come from the argument, which goes through
    // the string table like a caption.
    box.items[0].argument = str_shared("$b");
    box.update();
    env.regular.prints.clear();
    ui_list_draw_argument(nullptr, &box, 1.0f, 0);
    ASSERT_EQ(env.regular.prints.size(), 1u);
    EXPECT_EQ(env.regular.prints[0].text, "Beta");
}

} // namespace ui_list_box_tests
