// The shop windows: their settings read and written back, and the weapon dialog's rules for
// opening, closing, the money panel's blink, the hint row, the stick, the corner markers and the
// cost labels.
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "ui/shop/weapon_dialog.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/tests/shop_test_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Tests set now, has_player and money directly and read the effects from calls. The fake trade and
// listener write to the same list, so one comparison checks the order across all three.
struct fake_world final : weapon_dialog_world {
    uint32_t now = 0;
    bool has_player = true;
    uint32_t money = 0;
    std::vector<std::string> calls;
    uint32_t clock_ms() override { return now; }
    // The amount is written even when has_player is false; the return value alone says whether it
    // counts.
    bool player_money(uint32_t& m) override {
        m = money;
        return has_player;
    }
    void start_track(const str_shared& n) override { calls.push_back(std::string("track ") + n.c_str()); }
    void stop_track(const str_shared& n) override { calls.push_back(std::string("stop ") + n.c_str()); }
    void show_hints(bool show) override { calls.push_back(show ? "hints on" : "hints off"); }
    void take_input(bool take) override { calls.push_back(take ? "input" : "no input"); }
    void fire_level_event(uint32_t id) override { calls.push_back("event " + std::to_string(id)); }
};

// The name goes in front of each logged line, which tells two trades apart when one replaces the
// other. The list is borrowed, so it has to outlive the trade.
struct fake_trade final : trade_interface {
    const char* name;
    std::vector<std::string>* calls;
    bool charity = false;
    fake_trade(const char* n, std::vector<std::string>* c) : name(n), calls(c) {}
    void dialog_left() override { calls->push_back(std::string(name) + " left"); }
    bool charity_mode() const override { return charity; }
    bool allow_exchange() const override { return false; }
    void close() override { calls->push_back(std::string(name) + " closed"); }
};

struct fake_listener final : weapon_dialog_listener {
    std::vector<std::string>* calls;
    explicit fake_listener(std::vector<std::string>* c) : calls(c) {}
    void dialog_shown() override { calls->push_back("shown"); }
    void dialog_hidden() override { calls->push_back("hidden"); }
    void dialog_update() override { calls->push_back("update"); }
};

// Compiles the block as a sized data file, then opens the named section of the result. The reader
// gets a pointer into bytes, which is why the caller supplies that vector and keeps it while the
// section is in use. The block has to end in a newline, as the closing brace follows directly.
ref_ptr<archive_stream> section_of(const std::string& block, const char* name, std::vector<uint8_t>& bytes) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data("data \"scripts\\\\fixture.bin\" sized {\n" + block + "}\n",
                                            "fixture", true, files, err))
        << err.text();
    // EXPECT_TRUE records a failure but doesn't leave the function, and files[0] on an empty
    // vector would be undefined. The null reference returned here makes the caller's own assertion
    // fail instead.
    if (files.empty()) return {};
    bytes = files[0].bytes;
    ref_ptr<archive_stream> root = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return root ? root->open_section(0, name) : ref_ptr<archive_stream>();
}

// Each test starts with a trade window already loaded from the standard block, so the values in
// the tests below come from shop_test's builders unless a test sets them itself.
struct shop_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    control_test::test_env controls;
    fake_world world;
    trade_deal_window window{world};
    std::vector<uint8_t> bytes;
    void SetUp() override {
        ref_ptr<archive_stream> s =
            section_of(shop_test::trade_window_block("ui.ui_trade_deal", false), "ui.ui_trade_deal", bytes);
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-loaded window.
        ASSERT_TRUE(s && window.load(*s));
    }
};

TEST_F(shop_fixture, bothWindowsReadBackWhatTheyWrote) {
    // One bit for each bar section read: the trade block has five, hence 0x1F, and the bullet
    // exchange block has four, hence 0x0F further down.
    EXPECT_EQ(window.bars_read, 0x1Fu);
    // The block gives 300 220 200 255. 300 is 0x12C and keeps 0x2C, 220 is 0xDC and 200 is 0xC8;
    // with alpha 0xFF on top this makes 0xFF2CDCC8.
    EXPECT_EQ(window.desc.text_colour, 0xFF2CDCC8u) << "a component above 255 keeps its low byte";
    EXPECT_FLOAT_EQ(window.money.position.x, 940.0f);
    EXPECT_EQ(window.money.shown_amount, 0);
    EXPECT_STREQ(window.track.c_str(), "shop_cam");
    // The builder numbers the eight corner colours 1 to 8 in their red component, so index 7 has
    // red 8. A shift in the reading order would show as another number.
    EXPECT_EQ(window.corner_colours[7], 0xFF080000u);
    EXPECT_EQ(window.blink_start, weapon_dialog::no_blink);

    // Saves one window to memory and loads a second from it. The lambda is generic because the two
    // windows are of different types. No key mismatch and no "!" line in the log mean that save
    // writes the keys load asks for, in the form it expects.
    const auto round_trip = [](const auto& w, auto& again) {
        storage_ref out(memory_writer::create());
        ref_ptr<archive_stream> wr =
            archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
        w.save(*wr);
        // Finishing comes before the bytes and their length are taken, so that the reader gets the
        // completed output.
        wr->finish();
        ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
        test_support::log_recorder log;
        EXPECT_TRUE(again.load(*r));
        EXPECT_EQ(r->key_mismatches(), 0u);
        EXPECT_FALSE(log.contains("!")) << ::testing::PrintToString(log.lines());
    };
    trade_deal_window deal(world);
    round_trip(window, deal);
    EXPECT_EQ(deal.desc.text_colour, window.desc.text_colour);
    EXPECT_EQ(deal.bars_read, 0x1Fu);
    EXPECT_FLOAT_EQ(deal.background_bottom.wnd_rect[3], 100.0f);
    EXPECT_STREQ(deal.labels[weapon_dialog::label_sell].text.text.c_str(), "$sl");
    // "undefined" is the seventh caption in the builder's list, hence index 6. The same text
    // answers an attachment caption index outside the list in a later test.
    EXPECT_STREQ(deal.captions[6].text.c_str(), "$undefined");
    EXPECT_EQ(deal.disabled_colour, window.disabled_colour);

    bullet_exchange_window exchange(world), again(world);
    // This refills the vector that SetUp's stream read from. That stream was local to SetUp and is
    // gone, so nothing still reads the old content.
    ref_ptr<archive_stream> s = section_of(shop_test::trade_window_block("ui.ui_bullet_exchange", true),
                                           "ui.ui_bullet_exchange", bytes);
    ASSERT_TRUE(s && exchange.load(*s));
    round_trip(exchange, again);
    EXPECT_STREQ(again.buy_hint.c_str(), "$bh");
    EXPECT_EQ(again.bars_read, 0x0Fu);
    // The goods rows keep their own sections and always tell what is selected.
    EXPECT_FLOAT_EQ(again.surv_bar.base_pos.x, 980.0f);
    EXPECT_FLOAT_EQ(again.fast_bar.slot_size.y, 96.0f);
    EXPECT_TRUE(again.fast_bar.has_add_info && again.surv_bar.has_add_info);
}

TEST_F(shop_fixture, aMissingSectionIsLoggedAndKeepsWhatWasThere) {
    // The bottom sprite's height is 77 here, against the 100 SetUp loaded. If the refused section
    // were applied after all, the last check would see 77.
    std::string block = shop_test::trade_window_block("ui.ui_trade_deal", false, "0 0 1024 77");
    const std::string bar = shop_test::customization_bar_block();
    // The removed text has to match what trade_window_block put in, character for character. If it
    // weren't found, find would return npos and erase would throw.
    block.erase(block.find(bar), bar.size());
    const std::string bottom = "background_bottom : section {\n";
    // Placed right after the section's opening, the extra record comes before the sprite's real
    // texture key. The loader then meets a u32 under that name and refuses the section.
    block.insert(block.find(bottom) + bottom.size(), "texture : u32 = 5\n");
    ref_ptr<archive_stream> s = section_of(block, "ui.ui_trade_deal", bytes);
    ASSERT_TRUE(s);
    test_support::log_recorder log;
    // One refused section makes load return false but doesn't stop it: the bars after the missing
    // one are still read. 0x17 is 0x1F without bit 3, the customization bar's.
    EXPECT_FALSE(window.load(*s));
    EXPECT_TRUE(log.has_line("! [ui] trade window: section \"customization_wpn_bar\" refused"));
    EXPECT_TRUE(log.has_line("! [ui] trade window: section \"background_bottom\" refused"));
    EXPECT_EQ(window.bars_read, 0x17u);
    EXPECT_FLOAT_EQ(window.background_bottom.wnd_rect[3], 100.0f) << "the refused sprite is kept";
}

TEST_F(shop_fixture, openAndCloseTellTheTradeTheListenerAndTheWorldInOrder) {
    fake_listener listener(&world.calls);
    fake_trade first("first", &world.calls), second("second", &world.calls);
    window.open(&first, &listener);
    EXPECT_TRUE(window.is_active());
    // Opening over an open window doesn't close it first. The old trade hears "left", not
    // "closed", and no stop, hidden or hints on line comes between; the opening steps then run
    // again in full.
    window.open(&second, &listener);
    const std::vector<std::string> opened = {"shown", "track shop_cam", "hints off", "input", "first left",
                                             "shown", "track shop_cam", "hints off", "input"};
    EXPECT_EQ(world.calls, opened);
    world.calls.clear();
    world.money = 180;
    window.update();
    EXPECT_EQ(window.money.shown_amount, 180);
    // The panel's text is the number itself (source 5), resolved as it is drawn.
    EXPECT_EQ(window.money.value_text.text.small_field(), 5u);
    EXPECT_EQ(window.money.value_text.text.large_field(), 180u);
    // A pending close happens at the next update and leaves the money as it was.
    window.close_pending = true;
    // A new amount is offered so that an update which read the money before closing would be
    // noticed: shown_amount would be 5 instead of 180.
    world.money = 5;
    window.update();
    EXPECT_FALSE(window.is_active());
    EXPECT_EQ(window.money.shown_amount, 180);
    // "update" belongs to the first update call; the closing one doesn't reach the listener's
    // dialog_update. Closing then undoes the opening: track, input, listener, hints, and the trade
    // is told last.
    const std::vector<std::string> closed = {"update", "stop shop_cam", "no input",
                                             "hidden", "hints on",      "second closed"};
    EXPECT_EQ(world.calls, closed);
    world.calls.clear();
    window.update();
    window.close(false);
    EXPECT_TRUE(world.calls.empty()) << "a closed window neither updates nor closes again";
}

// Escape, pad B and mouse1 are taken only on a fresh press. With default_menu true the window
// closes within the call. With false it stays active and close_pending is set, which leaves the
// closing to update. A held key and return change nothing.
TEST_F(shop_fixture, theCloseKeysFireTheEventAndCloseNowOrAtTheNextUpdate) {
    struct key_case {
        const char* what;
        int32_t key;
        bool hold, default_menu;
        bool taken, active_after, pending;
    };
    const key_case cases[] = {
        {"escape, no menu", 1, false, true, true, false, false},
        {"pad B under a menu", 268, false, false, true, true, true},
        {"mouse1", 241, false, true, true, false, false},
        {"held escape", 1, true, true, false, true, false},
        {"return", 28, false, true, false, true, false},
    };
    for (const key_case& c : cases) {
        fake_trade t("t", &world.calls);
        window.open(&t, nullptr);
        world.calls.clear();
        EXPECT_EQ(window.on_key(0, c.key, c.hold, c.default_menu), c.taken) << c.what;
        EXPECT_EQ(window.is_active(), c.active_after) << c.what;
        EXPECT_EQ(window.close_pending, c.pending) << c.what;
        // The event has to be the first call, before anything the closing logs. The empty check
        // guards the index for keys that aren't taken.
        EXPECT_EQ(!world.calls.empty() && world.calls[0] == "event 68", c.taken) << c.what;
        // The trade lives for one pass only, so the window is closed before it goes. This also
        // ends the pending case, and the next one starts without a leftover request.
        window.close(false);
    }
}

TEST_F(shop_fixture, theBlinkRunsItsTimeThenDrawsItsEndOnce) {
    uint32_t colour = 0;
    EXPECT_FALSE(window.blink_colour(100, colour));
    window.blink_time = 1000;
    window.disabled_colour = 0xFFFF2828u;
    world.now = 5000;
    // The start time comes from the world's clock, 5000 here, while blink_colour is given its time
    // by the caller. With 1000 ms to run, 5400 is inside, 6000 is the last tinted moment and
    // clears blink_start, and 6001 finds no blink.
    window.start_blink();
    EXPECT_TRUE(window.blink_colour(5400, colour));
    EXPECT_EQ(colour, 0xFFFF2828u) << "no animation: the disabled colour itself";
    EXPECT_NE(window.blink_start, weapon_dialog::no_blink);
    EXPECT_TRUE(window.blink_colour(6000, colour)) << "its last frame is still tinted";
    EXPECT_EQ(window.blink_start, weapon_dialog::no_blink);
    EXPECT_FALSE(window.blink_colour(6001, colour));
}

// A hint code becomes a label as it is queued, so the modes have to be set first. The codes 9 and
// 40 queue nothing. Charity swaps change and buy for their own variants but leaves sell, and with
// nothing to select the select hint is dropped while exit stays.
TEST_F(shop_fixture, hintLabelsFollowTheModesAndLineUpByTheirX) {
    struct hint_case {
        const char* what;
        bool charity, nothing_to_select;
        std::vector<uint32_t> codes, labels;
    };
    using w = weapon_dialog;
    const hint_case cases[] = {
        {"plain", false, false, {w::hint_change, w::hint_buy, 9, 40}, {w::label_change, w::label_buy}},
        {"charity",
         true,
         false,
         {w::hint_change, w::hint_buy, w::hint_sell},
         {w::label_change_c, w::label_buy_c, w::label_sell}},
        {"nothing to select", false, true, {w::hint_select, w::hint_exit}, {w::label_exit}},
    };
    for (const hint_case& c : cases) {
        window.hint_queue.clear();
        window.charity = c.charity;
        window.nothing_to_select = c.nothing_to_select;
        for (uint32_t code : c.codes)
            window.queue_hint_label(code);
        EXPECT_EQ(std::vector<uint32_t>(window.hint_queue.begin(), window.hint_queue.end()), c.labels)
            << c.what;
    }
    // Queued exit, buy, select: drawn by x, select (50) before buy (100) after exit (40).
    window.labels[w::label_select].local_position[0] = 300;
    // The last case left exit in the queue and nothing_to_select on, which would drop select. Both
    // are put back before the sorting check.
    window.hint_queue.clear();
    window.nothing_to_select = false;
    for (uint32_t code : {w::hint_exit, w::hint_buy, w::hint_select})
        window.queue_hint_label(code);
    u_vector<uint32_t> order;
    // Sorting fills a separate list. The x values at this point are exit 40, buy 100 and select
    // 300.
    window.sorted_hint_labels(order);
    EXPECT_EQ(std::vector<uint32_t>(order.begin(), order.end()),
              (std::vector<uint32_t>{w::label_exit, w::label_buy, w::label_select}));
}

TEST(shop_stick, aPushSendsOnceUntilTheStickComesBackBelowHalf) {
    stick_navigator n;
    std::vector<int32_t> sent;
    const auto send = [&sent](int32_t code) { sent.push_back(code); };
    const float xs[] = {0.7f, 0.9f, 0.5f, 0.7f, 0.4f, 0.5f, -0.8f};
    for (float x : xs)
        n.on_stick(x, 0.0f, send);
    // 0.5 neither sends nor releases; 0.4 releases; -0.8 then sends left.
    EXPECT_EQ(sent, (std::vector<int32_t>{260, 259}));
    sent.clear();
    n.on_stick(0.0f, 0.6f, send);
    // The swing from 0.6 to -0.6 passes no reading below half in magnitude, so the opposite push
    // isn't sent.
    n.on_stick(0.0f, -0.6f, send);
    EXPECT_EQ(sent, std::vector<int32_t>{257}) << "the y latch holds through a swing";
}

// Each marker with a sprite is a power of two whose exponent is the sprite's index: 8 is 2 to the
// 3rd, so corners[3]. 4 has none, like 0. Marker 16 also moves the position, from (10, 20) to (5,
// 25).
TEST_F(shop_fixture, cornerMarkersAndCostLabels) {
    struct marker_case {
        uint8_t marker;
        int sprite; // index into corners, -1 none
        vec2f at;
    };
    const marker_case cases[] = {{1, 0, {10, 20}}, {2, 1, {10, 20}},  {8, 3, {10, 20}},
                                 {16, 4, {5, 25}}, {0, -1, {10, 20}}, {4, -1, {10, 20}}};
    for (const marker_case& c : cases) {
        // corner_marker may change the position it is given, so every case starts from a new copy.
        vec2f at{10, 20};
        uint32_t inactive = 0, active = 0;
        const ui_sprite* s = window.corner_marker(c.marker, at, inactive, active);
        EXPECT_EQ(s, c.sprite < 0 ? nullptr : &window.corners[c.sprite]) << int(c.marker);
        EXPECT_FLOAT_EQ(at.x, c.at.x) << int(c.marker);
        EXPECT_FLOAT_EQ(at.y, c.at.y) << int(c.marker);
    }
    window.set_label_cost(5, "buy for <cost> (<cost>)", 250);
    EXPECT_STREQ(window.labels[weapon_dialog::label_buy].text.text.c_str(), "buy for 250 (250)");
    EXPECT_EQ(window.labels[weapon_dialog::label_buy].text.small_field(), 6u);
    // The text is cut to 31 characters. Forty x's fill that by themselves, so the cost after them
    // doesn't appear.
    const std::string longer(40, 'x');
    window.set_label_cost(6, (longer + "<cost>").c_str(), 7);
    EXPECT_EQ(std::string(window.labels[weapon_dialog::label_sell].text.text.c_str()), longer.substr(0, 31));
    // The first letter takes two bytes in UTF-8. With the ten digits that makes 12 bytes, well
    // inside the limit, and both of its bytes have to come through.
    window.set_label_cost(6, "\xD0\xB4<cost>", 1234567890);
    EXPECT_STREQ(window.labels[weapon_dialog::label_sell].text.text.c_str(), "\xD0\xB4"
                                                                             "1234567890");
    // Code 4 has no cost label, so the call changes nothing and the sell label still shows the
    // text set just before.
    window.set_label_cost(4, "x", 1);
    EXPECT_STREQ(window.labels[weapon_dialog::label_sell].text.text.c_str(), "\xD0\xB4"
                                                                             "1234567890");
    EXPECT_STREQ(window.attachment_caption(9).text.c_str(), "$undefined");
}

// The layout is 1024 by 768. On a 1920 by 1080 screen the bottom one's height becomes 100 * 1080 /
// 768 = 140.625 and its y is the screen's height. The top one takes the full width but keeps its
// height of 512.
TEST_F(shop_fixture, theBackgroundsSpanTheScreenAndTheBottomOneScales) {
    float top[4], bottom[4];
    window.background_rects(1920, 1080, top, bottom);
    EXPECT_FLOAT_EQ(top[2], 1920.0f);
    EXPECT_FLOAT_EQ(top[3], 512.0f);
    EXPECT_FLOAT_EQ(bottom[1], 1080.0f);
    EXPECT_FLOAT_EQ(bottom[3], 140.625f);
}

// In the width formula, 40 is the description area's left edge from the settings. A right edge of
// 800 gives 800 - 40 - 16 = 744. An edge equal to the screen's width is first cut to nine tenths:
// 921.6 - 56 = 865.6.
TEST_F(shop_fixture, theDescriptionStripDrawsWhatItHas) {
    struct desc_case {
        const char* what;
        bool name_empty, hide, desc_empty;
        float right_edge;
        bool strip, frame;
        float text_w;
    };
    // strip y 520 + h 32 + 8 = 560; width = r - 40 - 16.
    const desc_case cases[] = {
        {"no name: nothing", true, false, false, 800, false, false, 0},
        {"hidden description", false, true, false, 800, true, false, 0},
        {"empty description", false, false, true, 800, true, false, 0},
        {"inside the screen", false, false, false, 800, true, true, 744},
        {"to the screen's edge", false, false, false, 1024, true, true, 1024 * 0.9f - 56},
    };
    for (const desc_case& c : cases) {
        const wpn_desc_panel::plan p =
            window.desc.layout(c.name_empty, c.hide, c.desc_empty, c.right_edge, 1024, 1.0f, 1.0f);
        EXPECT_EQ(p.strip && p.glow && p.name && p.price, c.strip) << c.what;
        EXPECT_EQ(p.frame && p.text, c.frame) << c.what;
        if (c.frame) {
            EXPECT_FLOAT_EQ(p.text_rect.y, 560.0f) << c.what;
            EXPECT_FLOAT_EQ(p.text_rect.z, c.text_w) << c.what;
        }
    }
}

TEST_F(shop_fixture, theDescriptionPanelDrawsNothingWithoutANameAndItsFrameOnlyWhenShown) {
    ui_caption name, price;
    name.size = vec2f{200.0f, 24.0f};
    window.desc.description = text_ref(str_shared("a long barrel"));
    // The small field belongs to the text_ref, so a new assignment replaces it too. It is
    // therefore set after the text here, and again for the name on every call of the lambda.
    window.desc.description.set_small_field(6);
    const auto quads = [&](const char* shown_name, bool hide) {
        name.text = text_ref(str_shared(shown_name));
        name.text.set_small_field(6);
        // The renderer counts over the whole test, so the difference between before and after
        // gives the quads of this one draw.
        const uint32_t before = renderer.count;
        window.desc.draw(1.0f, hide, 800.0f, name, price);
        return renderer.count - before;
    };
    EXPECT_EQ(quads("", false), 0u) << "no name, nothing at all";
    const uint32_t hidden = quads("rifle", true), shown = quads("rifle", false);
    EXPECT_GE(hidden, 2u) << "the glow and the strip";
    EXPECT_EQ(shown, hidden + 1) << "the description's frame on top";
    window.desc.description = text_ref();
    EXPECT_EQ(quads("rifle", false), hidden) << "an empty description has no frame";
}

} // namespace
