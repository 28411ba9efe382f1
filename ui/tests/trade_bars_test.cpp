// The shop's rows: the context menu's steps and choices, the slot bar's window of five, and the
// own-weapons and trader bars' deals over a recording trade and player.
#include "core/archive/archive_stream.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "ui/shop/bar_keys.h"
#include "ui/shop/weapon_dialog.h"
#include "ui/text/stable.h"
#include "ui/tests/control_test_support.h"
#include "ui/tests/hud_test_support.h"
#include "ui/tests/shop_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs the shop's trade windows against fakes and checks their deals by an ordered list of
// recorded effects. A block of typed data is compiled in memory and opened as an archive section,
// and the window loads its bars from it. The fixtures then send keys and move a fake clock in 50
// ms steps, since boxes, refills and repeats act in an update and not at the key press. The fake
// shop holds goods, places and purse and changes them when a bar makes a deal, so later steps see
// the result. A window needs its shop world and a loaded section before it is opened.
ref_ptr<archive_stream> bar_section_of(const std::string& block, const char* name,
                                       std::vector<uint8_t>& bytes) {
    std::vector<content::typed_data_file> files;
    content::error err;
    EXPECT_TRUE(content::compile_typed_data("data \"scripts\\\\fixture.bin\" sized {\n" + block + "}\n",
                                            "fixture", true, files, err))
        << err.text();
    // EXPECT_TRUE notes a failure and goes on, so an empty list has to be caught here, before
    // files[0] is touched. The null section returned then fails the caller's own check of s before
    // load.
    if (files.empty()) return {};
    // The reader gets a pointer into the caller's vector and not into the local file list, which
    // is gone once the section is returned. The fixtures keep that vector as a member for this.
    bytes = files[0].bytes;
    ref_ptr<archive_stream> root = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
    return root ? root->open_section(0, name) : ref_ptr<archive_stream>();
}

// The clock is a pointer to the shop stub's time, so the dialogs and the bars see the same moment
// when a test adds to shop.now. The other calls do nothing.
struct dialog_world_stub final : weapon_dialog_world {
    uint32_t* now;
    explicit dialog_world_stub(uint32_t* n) : now(n) {}
    uint32_t clock_ms() override { return *now; }
    // The comma expression only marks m as used. The caller's variable is left as it was, and
    // false says that no money was given.
    bool player_money(uint32_t& m) override { return (void)m, false; }
    void start_track(const str_shared&) override {}
    void stop_track(const str_shared&) override {}
    void show_hints(bool) override {}
    void take_input(bool) override {}
    void fire_level_event(uint32_t) override {}
};

// Both answers are plain fields, so a test picks the mode by setting one before it opens the
// window.
struct trade_stub final : trade_interface {
    bool charity = false, exchange = true;
    void dialog_left() override {}
    bool charity_mode() const override { return charity; }
    bool allow_exchange() const override { return exchange; }
    void close() override {}
};

// Sets just what a sale needs. The class and the ammunition class keep their defaults, and tests
// that compare classes or list weapons by their rounds set them afterwards.
shop_place_weapon weapon_named(const char* name, uint32_t price) {
    shop_place_weapon w;
    w.exists = true;
    w.caption = str_shared(name);
    w.sell_price = price;
    return w;
}

// The trade's goods and the player's places; the effects recorded in order.
struct shop_stub final : shop_world {
    uint32_t now = 1000, purse = 100;
    bool vorlan = false, player = true;
    std::vector<shop_goods> goods;
    std::map<uint8_t, shop_place_weapon> places;
    std::vector<std::string> effects;
    uint32_t clock_ms() override { return now; }
    bool has_player() override { return player; }
    uint32_t money() override { return purse; }
    // The purse deals are paid from, when it holds less than the money shown.
    uint32_t paying = 0xFFFFFFFFu;
    // At its default, paying is the largest value, so the minimum is the purse itself. With a
    // purse of 100 and paying at 49, money() still says 100 while a deal finds 49, which lets a
    // test pass the first check and fail at the payment.
    uint32_t purse_money() override { return std::min(purse, paying); }
    bool vorlan_mode() override { return vorlan; }
    uint32_t object_count() override { return uint32_t(goods.size()); }
    // The index is a position in goods, dead entries included. Past the end it returns false and
    // leaves out alone.
    bool object(uint32_t i, shop_goods& out) override {
        if (i >= goods.size()) return false;
        out = goods[i];
        return true;
    }
    // A place missing from the map is an empty one, so selling or taking out a weapon comes down
    // to an erase.
    bool place_weapon(uint8_t place, shop_place_weapon& out) override {
        auto it = places.find(place);
        if (it == places.end()) return false;
        out = it->second;
        return true;
    }
    void report_result(uint32_t code) override { effects.push_back("result " + std::to_string(code)); }
    void signal(shop_signal s) override {
        // Indexed by the signal's number, so the order must match the enumerators of shop_signal,
        // from 0 to 4. A signal added in the middle there would shift the names the tests compare.
        static const char* const names[] = {"first", "object browse", "context browse", "trade start",
                                            "trade finish"};
        effects.push_back(names[uint32_t(s)]);
    }
    void browse_object(uint32_t) override {}
    void sell_weapon(uint8_t place, uint32_t value) override {
        effects.push_back("sell " + std::to_string(place) + " " + std::to_string(value));
        places.erase(place);
        purse += value;
    }
    // The new weapon gets its caption alone, with no sell price from the goods. The purse is
    // unsigned and a price above it would wrap, so the bar has to compare the price with
    // purse_money() before it calls this.
    void buy_object(uint32_t index, uint8_t place, uint32_t price) override {
        effects.push_back("buy " + std::to_string(index) + " " + std::to_string(place) + " " +
                          std::to_string(price));
        shop_place_weapon w;
        w.exists = true;
        w.caption = goods[index].caption;
        places[place] = w;
        purse -= price;
    }
    void take_out_weapon(uint8_t place) override {
        effects.push_back("take out " + std::to_string(place));
        places.erase(place);
    }
    // The change is signed, and the sum is made in int32_t for it: a purse of 20 with -20 ends at
    // 0. Unlike a plain purchase, the weapon gets half the goods' price as its sell price and
    // takes over the class, which is what the exchange compares.
    void hand_over(uint32_t index, uint8_t place, int32_t money_change) override {
        effects.push_back("hand over " + std::to_string(index) + " " + std::to_string(place) + " " +
                          std::to_string(money_change));
        shop_place_weapon w = weapon_named(goods[index].caption.c_str(), goods[index].price / 2);
        w.class_id = goods[index].class_id;
        places[place] = w;
        purse = uint32_t(int32_t(purse) + money_change);
    }
    void level_event(uint32_t id) override { effects.push_back("event " + std::to_string(id)); }
    // The rounds the player carries by class, the room for each offered object.
    std::map<int32_t, uint32_t> rounds;
    std::map<uint32_t, uint32_t> room;
    bool has_box = true;
    uint16_t factor = 128;
    // operator[] adds a zero for a class not seen yet, so a test need not list the classes the
    // player has no rounds of. The same holds for the room and the kinds.
    uint32_t ammo_count(int32_t c) override { return rounds[c]; }
    bool has_ammo_item(int32_t) override { return has_box; }
    uint32_t can_take(uint32_t i) override { return room[i]; }
    uint16_t ammo_price_factor() override { return factor; }
    // One call serves both directions and the signs tell them apart: a sale of 4 rounds for 4 is
    // recorded as -4 and 4, a purchase of 3 for 6 as 3 and -6.
    void ammo_deal(int32_t c, int32_t n, int32_t money_change) override {
        effects.push_back("ammo " + std::to_string(c) + " " + std::to_string(n) + " " +
                          std::to_string(money_change));
        rounds[c] = uint32_t(int32_t(rounds[c]) + n);
        purse = uint32_t(int32_t(purse) + money_change);
    }
    // The goods traders: what the player carries by slot kind and which kinds sell back.
    std::map<uint8_t, uint32_t> kinds;
    std::map<uint8_t, bool> sells;
    uint32_t count_of_kind(uint8_t k) override { return kinds[k]; }
    bool kind_sellable(uint8_t k) override { return sells[k]; }
    // Extra is what the caller has already counted against the room, so 130 with 60 extra leaves
    // 70. The comparison comes first because the unsigned difference would wrap when extra is the
    // larger.
    uint32_t goods_room(uint32_t i, uint32_t extra) override { return room[i] > extra ? room[i] - extra : 0; }
    void buy_goods(uint32_t i, uint32_t price) override {
        effects.push_back("goods buy " + std::to_string(i) + " " + std::to_string(price));
        purse -= price;
    }
    // The count is unsigned and goes down without a check here, so the bar must refuse a kind the
    // player carries none of. The deal cases cover that with a count of 0.
    void sell_goods(uint8_t k, uint32_t value) override {
        effects.push_back("goods sell " + std::to_string(k) + " " + std::to_string(value));
        --kinds[k];
        purse += value;
    }
    // Which of the recorded effects match a prefix, in order.
    std::vector<std::string> only(const char* prefix) const {
        std::vector<std::string> out;
        // A search with rfind from position 0 can match at the very start and nowhere else, which
        // makes it a prefix test: "buy" finds "buy 1 1 50" but not "goods buy 1 12".
        for (const std::string& e : effects)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
};

shop_goods goods_named(const char* name, uint32_t price) {
    shop_goods g;
    g.alive = true;
    g.caption = str_shared(name);
    g.price = price;
    return g;
}

// The order of the members matters: dialog_world takes the address of shop.now and the window is
// built on dialog_world, so each is declared after what it refers to and destroyed before it.
struct bars_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    control_test::test_env controls;
    shop_stub shop;
    dialog_world_stub dialog_world{&shop.now};
    trade_deal_window window{dialog_world};
    trade_stub trade;
    std::vector<uint8_t> bytes;
    void SetUp() override {
        ref_ptr<archive_stream> s = bar_section_of(shop_test::trade_window_block("ui.ui_trade_deal", false),
                                                   "ui.ui_trade_deal", bytes);
        window.set_shop_world(&shop);
        // A failed ASSERT in SetUp makes the framework skip the test's body, so no test runs on a
        // window that was not loaded.
        ASSERT_TRUE(s && window.load(*s));
        shop.places[1] = weapon_named("revolver", 30);
        shop.places[2] = weapon_named("rifle", 200);
        // With a purse of 100, the first of these is out of reach and the second is not. Most
        // deals below rest on that pair, and on the order, since the recorded index is the
        // position here.
        shop.goods = {goods_named("gold", 5000), goods_named("cheap", 50)};
    }
    // Game time on in steps of 50 ms, the window updated at each.
    void run_ms(uint32_t ms) {
        // The clock moves before the update, so run_ms(50) is one update at 50 ms later. A time
        // that is no multiple of 50 is rounded up to the next step.
        for (uint32_t t = 0; t < ms; t += 50) {
            shop.now += 50;
            window.update();
        }
    }
    // The action is 0, so the key code alone picks the command. The exchange cases call on_key
    // directly when they need an action without a key.
    void key(int32_t k) { window.on_key(0, k, false, true); }
    void open() {
        window.open(&trade, nullptr);
        run_ms(400); // the first slot grows and its menu attaches
    }
    str_shared highlighted() const {
        // The bar has a menu for each mode and attaches one of them, so the choice here must
        // follow the same flag. The other menu would report a selection the player does not see.
        const context_menu& m = trade.charity ? window.own_bar.menu_charity : window.own_bar.menu;
        return m.selected_key();
    }
};

TEST(context_menu_rules, stepsSkipTheFirstEntryAndRecordsPastTheListAreDropped) {
    hud_test::recording_renderer renderer;
    control_test::test_env controls;
    std::vector<uint8_t> bytes;
    // A fourth record naming index 5 of a list of four: dropped, the entry at 3 stays empty.
    const std::string extra = "{\nindex : u8 = 5\ntext : choose = \"$x\"\nkey : stringz = \"stray\"\n}\n";
    ref_ptr<archive_stream> s =
        bar_section_of(shop_test::menu_block("menu", {"a", "b", "c"}, extra), "menu", bytes);
    context_menu m;
    ASSERT_TRUE(s && m.load(*s));
    ASSERT_EQ(m.items.size(), 4u);
    EXPECT_EQ(m.find("stray"), nullptr);
    EXPECT_TRUE(m.items[3].key.empty());
    for (const char* k : {"a", "b", "c"})
        m.enable(k, true);
    struct step_case {
        uint8_t from;
        bool back;
        uint8_t to;
    };
    // Stepping back stops at entry 1 and does not reach 0, though 0 is enabled. From 0, or from no
    // selection, a forward step lands on 1. From 2 it would land on 3, the empty entry that was
    // never enabled, so the selection stays.
    for (const step_case& c : {step_case{2, true, 1}, step_case{1, true, 1}, step_case{0, false, 1},
                               step_case{context_menu::none, false, 1}, step_case{2, false, 2}}) {
        m.selection = c.from;
        m.step(c.back);
        EXPECT_EQ(m.selection, c.to) << "from " << int(c.from) << (c.back ? " back" : " forward");
    }
    m.enable("a", false);
    m.selection = 0;
    m.validate_selection();
    EXPECT_EQ(m.selection, 1u) << "a disabled selection moves to the first enabled entry";
    for (const char* k : {"b", "c"})
        m.enable(k, false);
    // Now a, b and c are off and the fourth entry never was on. With nothing to move to, the
    // selection becomes none and does not keep the old index 1.
    m.validate_selection();
    EXPECT_EQ(m.selection, context_menu::none);
}

TEST(context_menu_rules, anUpwardListDrawsEachEntryHigherByItsHeightAndTwo) {
    hud_test::recording_renderer renderer;
    control_test::test_env controls;
    context_menu m;
    m.item_size = vec2f{140, 28};
    m.downward = false;
    m.items.resize(3);
    for (context_menu_item& e : m.items)
        e.enabled = true;
    m.draw(vec2f{100, 500}, 1.0f, 1.0f);
    // The list starts above the given y: 500 - 28 = 472. Each further entry goes up by 28 + 2 =
    // 30, to 442 and 412.
    EXPECT_FLOAT_EQ(m.items[0].y, 472.0f);
    EXPECT_FLOAT_EQ(m.items[1].y, 442.0f);
    EXPECT_FLOAT_EQ(m.items[2].y, 412.0f);
}

TEST(slot_bar_rules, theWindowOfFiveFollowsTheSelectionAndItsArrows) {
    shop_stub shop;
    trader_wpn_bar_single bar;
    bar.world = &shop;
    const auto fill = [&](uint32_t n) {
        bar.slots.assign(n, slot_record{});
        bar.first_visible = 0;
        bar.arrow_state[0] = bar.arrow_state[1] = 0;
    };
    fill(7);
    bar.selection = 6;
    // Five slots show at once, so for slot 6 to be the rightmost the window starts at 6 - 4 = 2.
    // Slots 0 and 1 are then hidden on the left, which turns the left arrow on.
    bar.make_selection_visible();
    EXPECT_EQ(bar.first_visible, 2u);
    EXPECT_EQ(bar.arrow_state[0], 1u);
    EXPECT_EQ(bar.arrow_state[1], 0u) << "nothing right of the last slot";
    fill(4);
    bar.selection = 3;
    bar.make_selection_visible();
    EXPECT_EQ(bar.arrow_state[0] + bar.arrow_state[1], 0) << "four slots fit: no arrows";
    // A step left of the leftmost visible slot scrolls and presses the left arrow for 100 ms.
    fill(7);
    bar.active = true;
    bar.first_visible = 2;
    bar.selection = 2;
    bar.step_selection(false);
    EXPECT_EQ(bar.selection, 1);
    EXPECT_EQ(bar.first_visible, 1u);
    // State 1 is an arrow that shows, and 3 is the same arrow while pressed. Slot 0 is still
    // hidden at this point, so the state falls back to 1 and not to 0 when the press ends.
    EXPECT_EQ(bar.arrow_state[0], 3u);
    EXPECT_EQ(bar.arrow_press_end[0], shop.now + 100);
    // Exactly the length of the press: it must be over when the clock equals the end time, not one
    // tick later.
    shop.now += 100;
    bar.update();
    EXPECT_EQ(bar.arrow_state[0], 1u);
}

TEST(slot_bar_rules, countsShowAsMinutesAndSecondsWithTheTimeFlag) {
    struct count_case {
        uint8_t flags;
        int32_t count;
        const char* text;
    } const cases[] = {{0x60, 125, "02:05"}, {0x20, 125, "125"}, {0x40, 59, "00:59"}, {0x20, -1, "-1"}};
    // The 0x40 bit decides the form, with or without 0x20. 125 is 2 x 60 + 5 and gives "02:05",
    // and 59 is padded to "00:59". Without the bit the number is printed as it is, a negative one
    // too.
    for (const count_case& c : cases) {
        char out[16];
        slot_count_text(c.flags, c.count, out);
        EXPECT_STREQ(out, c.text) << int(c.flags) << " " << c.count;
    }
}

TEST_F(bars_fixture, theLastWeaponCannotBeSoldAndVorlanModeKeepsTwoPlaces) {
    // A weapon in place 16 counts like one in 1 or 2, so {1, 16} may sell. The row opens on place
    // 1 in each case, so the menu examined is the one of a filled place.
    struct sell_case {
        std::vector<uint8_t> places;
        bool sell;
    } const cases[] = {{{1}, false}, {{1, 2}, true}, {{1, 16}, true}, {{1, 2, 16}, true}};
    for (const sell_case& c : cases) {
        shop.places.clear();
        for (uint8_t p : c.places)
            shop.places[p] = weapon_named("w", 10);
        open();
        const context_menu_item* e = window.own_bar.menu.find("sell");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->enabled, c.sell) << c.places.size() << " weapons";
        EXPECT_FALSE(window.own_bar.menu.find("buy")->enabled) << "a filled place buys nothing";
        window.close(false);
    }
    // The slots stay readable after the close. There are three of them whether or not their places
    // are filled, and the mode set next cuts the row to two when the window opens again.
    EXPECT_EQ(window.own_bar.slots.size(), 3u);
    shop.vorlan = true;
    open();
    ASSERT_EQ(window.own_bar.slots.size(), 2u);
    EXPECT_EQ(window.own_bar.slots[1].place, 2u);
}

TEST_F(bars_fixture, aConfirmedSalePaysThenTheEmptiedPlaceBuysTheCheapOneAndRefusesTheDearOne) {
    open();
    EXPECT_STREQ(highlighted().c_str(), "sell");
    key(bar_key_return);
    EXPECT_EQ(window.shown_dialog(), nullptr) << "the box shows at the next update";
    run_ms(50);
    ASSERT_NE(window.shown_dialog(), nullptr);
    key(bar_key_escape);
    run_ms(50);
    EXPECT_TRUE(window.is_active()) << "the box's cancel does not leave the window";
    EXPECT_TRUE(shop.only("sell").empty());
    // The cancelled box left no trace, so the same key asks again. The first press requests the
    // box, the update shows it, and the second press is the answer that makes the sale.
    key(bar_key_return);
    run_ms(50);
    key(bar_key_return);
    EXPECT_EQ(shop.only("sell"), std::vector<std::string>{"sell 1 30"});
    EXPECT_EQ(shop.only("event"), std::vector<std::string>{"event 48"});
    // The menu takes no choice until 410 ms after the deal; the slots refill at 400 ms.
    run_ms(350);
    // 350 ms after the deal, both delays are still running, so this press must be lost. Were it
    // taken, the menu would act on a slot that still shows the weapon just sold. The next 100 ms
    // pass both limits.
    key(bar_key_return);
    EXPECT_EQ(window.own_bar.child, nullptr);
    run_ms(100);
    EXPECT_STREQ(highlighted().c_str(), "buy");
    EXPECT_TRUE(window.own_bar.slots[0].empty);
    key(bar_key_return);
    ASSERT_EQ(window.own_bar.child, &window.goods_bar);
    ASSERT_EQ(window.goods_bar.slots.size(), 2u);
    EXPECT_EQ(window.goods_bar.selection, 0);
    // The purse is 130 after the sale, far below 5000.
    EXPECT_FALSE(window.goods_bar.slots[0].affordable);
    EXPECT_EQ(window.goods_bar.slots[0].marker, 2u) << "the disabled marker on what is too dear";
    // Clears the signals of opening the row and of the sale, so the exact list after the refusal
    // and the count of finished trades start from here.
    shop.effects.clear();
    key(bar_key_return);
    EXPECT_EQ(shop.effects, std::vector<std::string>{"result 3"});
    EXPECT_NE(window.blink_start, weapon_dialog::no_blink) << "the money blinks";
    // A slot that does not blink holds 0xFFFFFFFF as its start time, so any other value means the
    // blink was started. The window keeps a separate one for the money.
    EXPECT_NE(window.goods_bar.slots[0].blink_start, 0xFFFFFFFFu);
    run_ms(50);
    EXPECT_EQ(window.shown_dialog(), nullptr) << "a refusal asks nothing";
    key(bar_key_right);
    key(bar_key_e);
    run_ms(50);
    ASSERT_EQ(window.shown_dialog(), &window.goods_bar.buy_dialog);
    EXPECT_EQ(window.goods_bar.dialog_price, 50u);
    key(bar_key_pad_a);
    EXPECT_EQ(shop.only("buy"), std::vector<std::string>{"buy 1 1 50"});
    EXPECT_EQ(shop.only("result"), (std::vector<std::string>{"result 3", "result 1"}));
    EXPECT_EQ(shop.only("event"), std::vector<std::string>{"event 47"});
    EXPECT_EQ(shop.only("trade finish").size(), 1u) << "the trader's row ended its trade";
    EXPECT_EQ(window.own_bar.child, nullptr);
    EXPECT_EQ(shop.purse, 100u + 30u - 50u);
    run_ms(450);
    EXPECT_FALSE(window.own_bar.slots[0].empty);
    EXPECT_STREQ(window.own_bar.slots[0].caption.c_str(), "cheap");
}

TEST_F(bars_fixture, aConfirmedBuyThePurseCannotPayIsRefusedAndTheRowStays) {
    // With place 1 empty the row opens on the rifle in place 2. The step left reaches the empty
    // place, and the 400 ms let its slot grow and its menu attach before a key is sent to it.
    shop.places.erase(1);
    open();
    key(bar_key_left);
    run_ms(400);
    ASSERT_STREQ(highlighted().c_str(), "buy");
    key(bar_key_return);
    ASSERT_EQ(window.own_bar.child, &window.goods_bar);
    key(bar_key_right);
    key(bar_key_e);
    run_ms(50);
    ASSERT_EQ(window.shown_dialog(), &window.goods_bar.buy_dialog);
    // Money went out of the purse while the box was up.
    shop.paying = 49;
    shop.effects.clear();
    // Reset so that the blink seen afterwards can come from this refusal alone.
    window.blink_start = weapon_dialog::no_blink;
    key(bar_key_pad_a);
    EXPECT_EQ(shop.effects, std::vector<std::string>{"result 3"});
    EXPECT_NE(window.blink_start, weapon_dialog::no_blink);
    EXPECT_EQ(window.own_bar.child, &window.goods_bar) << "the trader's row stays for another choice";
    EXPECT_EQ(shop.purse, 100u);
    // Exactly the price, which must be enough. The row was not closed by the refusal, so the same
    // slot can be chosen again at once.
    shop.paying = 50;
    key(bar_key_e);
    run_ms(50);
    key(bar_key_pad_a);
    EXPECT_EQ(shop.only("buy"), std::vector<std::string>{"buy 1 1 50"});
}

TEST_F(bars_fixture, escapeInTheTradersRowClosesOnlyIt) {
    shop.places.erase(1);
    open();
    EXPECT_EQ(window.own_bar.selection, 1) << "the row opens on its first weapon";
    // A filled place does not buy, and the only weapon left cannot be sold, so the first entry
    // that is enabled is the trade.
    EXPECT_STREQ(highlighted().c_str(), "trade");
    key(bar_key_left);
    run_ms(400);
    EXPECT_STREQ(highlighted().c_str(), "buy");
    key(bar_key_return);
    ASSERT_EQ(window.own_bar.child, &window.goods_bar);
    key(bar_key_escape);
    EXPECT_EQ(window.own_bar.child, nullptr);
    EXPECT_FALSE(window.goods_bar.active);
    EXPECT_TRUE(window.is_active());
    key(bar_key_escape);
    EXPECT_FALSE(window.is_active());
}

TEST_F(bars_fixture, charityGivesForNothingWithoutAskingAndOffersReplace) {
    trade.charity = true;
    open();
    EXPECT_TRUE(window.own_bar.menu_charity.find("replace")->enabled);
    EXPECT_FALSE(window.own_bar.menu_charity.find("trade")->enabled);
    EXPECT_EQ(window.own_bar.slots[0].menu, &window.own_bar.menu_charity);
    // No box comes up in this mode, so a single press makes the deal and the value is 0 although
    // the weapon has a sell price of 30.
    key(bar_key_return);
    EXPECT_EQ(shop.only("sell"), std::vector<std::string>{"sell 1 0"}) << "given away at once";
    run_ms(450);
    key(bar_key_return);
    ASSERT_EQ(window.own_bar.child, &window.goods_bar);
    // In charity the price is 0 whatever the goods cost, so even the 5000 one is affordable and
    // the first slot can be taken without a step to the second.
    EXPECT_EQ(window.goods_bar.slots[0].price, 0u);
    EXPECT_TRUE(window.goods_bar.slots[0].affordable);
    key(bar_key_return);
    EXPECT_EQ(shop.only("buy"), std::vector<std::string>{"buy 0 1 0"});
    EXPECT_EQ(window.shown_dialog(), nullptr);
}

TEST_F(bars_fixture, closingWithinTheDelayDropsTheRefill) {
    open();
    key(bar_key_return);
    run_ms(50);
    key(bar_key_return);
    ASSERT_EQ(shop.only("sell").size(), 1u);
    window.close(false);
    // Zero means that nothing is pending. A time left standing would refill the row or give the
    // menu back at a moment that belongs to the next opening.
    EXPECT_EQ(window.own_bar.refill_at, 0u);
    EXPECT_EQ(window.own_bar.menu_return_at, 0u);
    // The menu's steps with the keys of the list and of the pad.
    shop.places[1] = weapon_named("revolver", 30);
    open();
    key(bar_key_down);
    EXPECT_STREQ(highlighted().c_str(), "sell") << "no step back onto the first entry";
    key(bar_key_up);
    EXPECT_STREQ(highlighted().c_str(), "trade");
    // Two keys were pressed but one of them moved the selection. A step that changes nothing sends
    // no signal.
    EXPECT_EQ(shop.only("context browse").size(), 1u);
    key(bar_key_left);
    EXPECT_EQ(window.own_bar.selection, 0) << "the leftmost place stays";
    key(bar_key_right);
    EXPECT_EQ(window.own_bar.selection, 1);
}

TEST_F(bars_fixture, theBarsSectionsReadBackEqual) {
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> wr =
        archive_writer_create(out.get(), archive_stream::flag_keyed | archive_stream::flag_unsized);
    window.own_bar.save(*wr);
    wr->finish();
    ref_ptr<archive_stream> r = archive_reader_create({}, out->bytes(), uint32_t(out->content_length()));
    trade_wpn_bar_single again;
    test_support::log_recorder log;
    ASSERT_TRUE(again.load(*r));
    EXPECT_EQ(r->key_mismatches(), 0u);
    EXPECT_FLOAT_EQ(again.min_scale, 0.7f);
    EXPECT_EQ(again.slot_template.draw_flags, 0x20u);
    ASSERT_EQ(again.menu_charity.items.size(), 5u);
    EXPECT_STREQ(again.menu_charity.items[1].key.c_str(), "replace");
    EXPECT_STREQ(again.sell_dialog.format_string.c_str(), "$sell_q");
    // A refused bar section keeps the bar's constructor values and says so.
    std::string block = shop_test::trade_window_block("ui.ui_trade_deal", false);
    const std::string key_text = "wpn_group : u32 = 0\n";
    // Takes out the first match in the block, and the expected log line shows that it belongs to
    // "single_trader_bar". The bar's load then misses a value it needs, while the rest of the
    // block stays valid.
    block.erase(block.find(key_text), key_text.size());
    ref_ptr<archive_stream> s = bar_section_of(block, "ui.ui_trade_deal", bytes);
    trade_deal_window fresh(dialog_world);
    fresh.set_shop_world(&shop);
    EXPECT_FALSE(s && fresh.load(*s));
    EXPECT_TRUE(log.has_line("! [ui] trade window: section \"single_trader_bar\" refused"));
    // The block says 0.7, as the own bar shows below, so 1.0 can only be the constructor's value:
    // a bar that is refused keeps nothing it has half read.
    EXPECT_FLOAT_EQ(fresh.goods_bar.min_scale, 1.0f);
    EXPECT_EQ(fresh.goods_bar.world, &shop);
    // Bit 0 stands for the own bar and bit 1 for the trader's. One refused section makes the whole
    // load return false, but it does not undo the bar that was read before it.
    EXPECT_EQ(fresh.bars_read & 0x3u, 0x1u) << "the own bar read, the trader's refused";
    EXPECT_FLOAT_EQ(fresh.own_bar.min_scale, 0.7f);
}

// The exchange row over a dead first object: the records keep the trade's own indices.
struct exchange_fixture : bars_fixture {
    void SetUp() override {
        bars_fixture::SetUp();
        shop_goods dead = goods_named("ghost", 10);
        dead.alive = false;
        // The dead object holds index 0, so the row's slots 0 and 1 stand for the trade's objects
        // 1 and 2. A bar that passed its slot number on would hand over the wrong weapon, and the
        // recorded index would show it.
        shop.goods = {dead, goods_named("gold", 5000), goods_named("cheap", 50)};
        shop.goods[2].class_id = 7;
        shop.places[1].class_id = 1;
        // Money and trade-in together are exactly the cheap one's price.
        shop.purse = 20;
    }
    void open_exchange() {
        open();
        // The menu opens on the sale, and one step forward reaches the exchange. Its key differs
        // by mode, which the check after it takes into account.
        key(bar_key_up);
        ASSERT_STREQ(highlighted().c_str(), trade.charity ? "replace" : "trade");
        key(bar_key_return);
        ASSERT_EQ(window.own_bar.child, &window.change_bar);
    }
};

TEST_F(exchange_fixture, aConfirmedExchangeTakesTheOldWeaponOutThenHandsTheRecordsObjectOver) {
    open_exchange();
    change_wpn_bar& bar = window.change_bar;
    ASSERT_EQ(bar.slots.size(), 2u);
    EXPECT_FALSE(bar.slots[0].affordable);
    EXPECT_EQ(bar.slots[0].marker, 2u);
    EXPECT_TRUE(bar.slots[1].affordable) << "trade-in 30 and money 20 pay 50";
    EXPECT_EQ(bar.slots[1].marker, 0u);
    EXPECT_EQ(bar.slots[1].goods_index, 2u);
    EXPECT_EQ(bar.old_slot.price, 30u);
    EXPECT_STREQ(bar.old_slot.caption.c_str(), "revolver");
    key(bar_key_right);
    key(bar_key_return);
    run_ms(50);
    ASSERT_EQ(window.shown_dialog(), &bar.change_dialog);
    // The field is unsigned, so the difference 30 - 50 is read back as signed to get -20. A
    // negative value is what the player pays, and it goes on to hand_over with the same sign.
    EXPECT_EQ(int32_t(bar.dialog_price), -20) << "the player pays the difference";
    shop.effects.clear();
    key(bar_key_return);
    // The exchange takes two steps. The confirmation removes the old weapon and fires the event,
    // and the new one comes with the next update. The exact list proves that the hand-over is not
    // made at once, and the place is empty in between.
    EXPECT_EQ(shop.effects, (std::vector<std::string>{"take out 1", "event 60"}));
    run_ms(50);
    EXPECT_EQ(shop.only("hand over"), std::vector<std::string>{"hand over 2 1 -20"});
    EXPECT_EQ(shop.only("result"), std::vector<std::string>{"result 1"});
    EXPECT_EQ(shop.only("trade finish").size(), 1u);
    EXPECT_EQ(shop.purse, 0u);
    EXPECT_EQ(window.own_bar.child, nullptr);
    EXPECT_FALSE(bar.active);
    run_ms(450);
    EXPECT_STREQ(window.own_bar.slots[0].caption.c_str(), "cheap");
}

TEST_F(exchange_fixture, refusalsTheSameClassCharityAndMenuOk) {
    // The chosen object costs 50 and is of class 7. A purse of 19 with the trade-in of 30 makes
    // 49, one short. With 20 the money is enough, so the second case is refused for the class
    // alone.
    struct accept_case {
        const char* name;
        bool charity;
        uint32_t own_class;
        int32_t action, key;
        std::vector<std::string> effects;
        bool dialog;
    } const cases[] = {
        {"too dear", false, 1, 0, bar_key_return, {"result 3"}, false},
        {"the same class", false, 7, 0, bar_key_e, {"result 2"}, false},
        {"menu_ok", false, 1, 78, 0, {}, true},
        {"charity", true, 1, 0, bar_key_return, {"take out 1", "event 60"}, false},
    };
    for (const accept_case& c : cases) {
        trade.charity = c.charity;
        // Set anew in each round, because the class differs by case and a completed exchange
        // leaves another weapon in the place.
        shop.places[1] = weapon_named("revolver", 30);
        shop.places[1].class_id = c.own_class;
        shop.purse = c.name == std::string("too dear") ? 19 : 20;
        open_exchange();
        change_wpn_bar& bar = window.change_bar;
        key(bar_key_right);
        shop.effects.clear();
        window.on_key(c.action, c.key, false, true);
        EXPECT_EQ(shop.effects, c.effects) << c.name;
        // State 1 is a box that has been asked for. It is set at the key press, before an update
        // shows the box, so no time has to pass here.
        EXPECT_EQ(bar.dialog_state == 1, c.dialog) << c.name;
        if (c.own_class == 7) {
            EXPECT_NE(bar.old_slot.blink_start, 0xFFFFFFFFu) << "the old weapon blinks too";
        }
        if (c.charity) {
            EXPECT_EQ(bar.slots[1].price, 0u);
            run_ms(50);
            EXPECT_EQ(shop.only("hand over"), std::vector<std::string>{"hand over 2 1 0"}) << "nothing paid";
        }
        window.close(false);
        shop.effects.clear();
    }
}

TEST_F(exchange_fixture, theOldWeaponsSlotSitsLeftOfTheRowOnItsOwnLine) {
    open_exchange();
    change_wpn_bar& bar = window.change_bar;
    // The first pass looks at the row with its first slot grown, the second after a step right.
    // The 400 ms at the top let the growth finish, as the width is checked at full size.
    for (int step = 0; step < 2; ++step) {
        run_ms(400);
        renderer.clear();
        bar.draw();
        ASSERT_GT(renderer.count, 0u);
        // The old weapon's frame is the bar's last quad: at its full size, left of the row's
        // leftmost slot by the slots' space, centred on the y of "change_wpn_slot_pos" (420; the
        // row is at 560).
        const ui_vertex* v = renderer.quad(renderer.count - 1).v;
        // The bounds are taken over all four corners, so the check does not depend on the order in
        // which the quad's vertices are written.
        float x0 = v[0].x, x1 = v[0].x, y0 = v[0].y, y1 = v[0].y;
        for (int i = 1; i < 4; ++i) {
            x0 = std::min(x0, v[i].x), x1 = std::max(x1, v[i].x);
            y0 = std::min(y0, v[i].y), y1 = std::max(y1, v[i].y);
        }
        EXPECT_NEAR(x1 - x0, 160.0f, 0.5f);
        EXPECT_NEAR((y0 + y1) / 2.0f, 420.0f, 0.5f);
        EXPECT_NEAR(x1, bar.row_anchor.x - 12.0f, 0.5f) << "step " << step;
        EXPECT_LT(bar.row_anchor.x, 980.0f - 80.0f);
        // The grown slot moves left: the row's left end and the old slot follow it.
        key(bar_key_right);
    }
}

TEST_F(exchange_fixture, nothingAliveOnOfferLeavesTheExchangeClosed) {
    // The goods are not empty, but none of them can be listed. The choice must then leave the own
    // row in charge, because an open row without slots would take the keys with nothing to select.
    shop.goods.resize(1); // the dead one
    open();
    key(bar_key_up);
    key(bar_key_return);
    EXPECT_EQ(window.own_bar.child, nullptr);
    EXPECT_FALSE(window.change_bar.active);
    EXPECT_TRUE(window.is_active());
}

// The price is for a whole box, not for one round: a box of 10 at 20 makes a round cost 2.
shop_goods rounds_named(const char* name, uint32_t price, int32_t ammo_class, uint32_t box) {
    shop_goods g = goods_named(name, price);
    g.ammo_class = ammo_class;
    g.box = box;
    return g;
}

shop_goods goods_of_kind(const char* name, uint8_t kind) {
    shop_goods g = goods_named(name, 10);
    g.slot_kind = kind;
    return g;
}

// The ammunition window over a trader of 5.45 rounds (class 5, a box of 10 at 20).
struct ammo_fixture : ::testing::Test {
    hud_test::recording_renderer renderer;
    control_test::test_env controls;
    shop_stub shop;
    dialog_world_stub dialog_world{&shop.now};
    bullet_exchange_window window{dialog_world};
    trade_stub trade;
    std::vector<uint8_t> bytes;
    stable* table = stable::create();
    // Members are initialised before SetUp runs, so this still holds the table that was current
    // before the fixture installs its own.
    stable* saved = g_stable;
    void SetUp() override {
        // The hints' wording: the window names them by their table keys.
        for (uint16_t i = 0; i < 128; ++i)
            table->chars().push_back(i);
        table->index_chars();
        // The window puts the amount in place of "<cost>", so with a price of 20 this text becomes
        // "B 20". The short wording lets the tests compare the whole label.
        table->set(str_shared("$bh"), str_shared("B <cost>"));
        table->set(str_shared("$sh"), str_shared("S <cost>"));
        g_stable = table;
        load(shop_test::trade_window_block("ui.ui_bullet_exchange", true));
    }
    void TearDown() override {
        // Put back before the fixture's table is destroyed, so the global does not point at a
        // freed table between tests.
        g_stable = saved;
        stable::destroy(table);
    }
    // Also resets the trader's goods, the rounds, the room and the rifle, so a test that loads a
    // second block has to set its own goods again afterwards.
    void load(const std::string& block) {
        ref_ptr<archive_stream> s = bar_section_of(block, "ui.ui_bullet_exchange", bytes);
        window.set_shop_world(&shop);
        ASSERT_TRUE(s && window.load(*s));
        shop.goods = {rounds_named("r545", 20, 5, 10)};
        shop.rounds[5] = 4;
        shop.room[0] = 3;
        shop.places[2] = weapon_named("rifle", 0);
        shop.places[2].ammo_class = 5;
    }
    void run_ms(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 50) {
            shop.now += 50;
            window.update();
        }
    }
    void key(int32_t k) { window.on_key(0, k, true); }
    std::vector<uint8_t> group_places() const {
        std::vector<uint8_t> out;
        for (const slot_record& r : window.group_bar.slots)
            out.push_back(r.place);
        return out;
    }
    // The trader must have rounds on offer, since their group then comes first in the row and the
    // key opens it. The effects are cleared last, so the lists compared later hold nothing of the
    // opening.
    void open_rounds() {
        window.open(&trade, nullptr);
        key(bar_key_return);
        ASSERT_EQ(window.group_bar.child, &window.ammo_bar);
        shop.effects.clear();
    }
};

TEST_F(ammo_fixture, theGroupRowListsOnlyTheGroupsTheTraderHasGoodsOf) {
    // Rounds give group 0, kind 3 gives group 1, and kinds 7 and 8 give group 2. Kind 4 belongs to
    // none of them, which is why the case with three goods lists two places. No goods at all give
    // an empty row, and that is allowed.
    struct group_case {
        std::vector<shop_goods> goods;
        std::vector<uint8_t> places;
    } const cases[] = {
        {{rounds_named("r", 1, 5, 10)}, {0}},
        {{goods_of_kind("knife", 3)}, {1}},
        {{goods_of_kind("medkit", 7)}, {2}},
        {{rounds_named("r", 1, 5, 10), goods_of_kind("filter", 8), goods_of_kind("other", 4)}, {0, 2}},
        {{}, {}},
    };
    for (const group_case& c : cases) {
        shop.goods = c.goods;
        window.open(&trade, nullptr);
        EXPECT_EQ(group_places(), c.places) << c.goods.size() << " goods";
        window.close(false);
    }
    // A fourth group has no bar behind it: listed, and choosing it does nothing.
    std::string block = shop_test::trade_window_block("ui.ui_bullet_exchange", true);
    const std::string three = shop_test::group_bar_block(3);
    // Swaps the text of the three-group list for one with four, so the two blocks differ in
    // nothing else. The search must find the exact text, as replace throws when the position is
    // past the end.
    block.replace(block.find(three), three.size(), shop_test::group_bar_block(4));
    load(block);
    shop.goods = {goods_of_kind("knife", 3)};
    window.open(&trade, nullptr);
    EXPECT_EQ(group_places(), (std::vector<uint8_t>{1, 3}));
    // The row holds places 1 and 3, so one step from the knife's group selects the fourth one.
    key(bar_key_right);
    key(bar_key_return);
    EXPECT_EQ(window.group_bar.child, nullptr);
    EXPECT_TRUE(window.is_active());
}

TEST_F(ammo_fixture, aBatchIsABoxAtMostAndSalesPayTheSellValue) {
    open_rounds();
    ammo_trader_bar& bar = window.ammo_bar;
    ASSERT_EQ(bar.slots.size(), 1u);
    EXPECT_EQ(bar.slots[0].carried, 4);
    ASSERT_EQ(bar.weapons.slots.size(), 1u) << "one weapon place filled, one weapon slot";
    EXPECT_EQ(bar.weapons.slots[0].place, 2u);
    // 4 left of a box of 10 sell for trunc(10 x 4 / 10) at half the price of 20; 3 of room buy 3
    // for trunc(3 x 20 / 10).
    shop.factor = 64;
    bar.sell_batch();
    bar.buy_batch();
    EXPECT_EQ(shop.only("ammo"), (std::vector<std::string>{"ammo 5 -4 4", "ammo 5 3 -6"}));
    // The count follows both deals: 4 - 4 + 3. The second batch is limited by the room of 3, not
    // by the box of 10.
    EXPECT_EQ(bar.slots[0].carried, 3);
    EXPECT_EQ(shop.only("event"), (std::vector<std::string>{"event 52", "event 51"}));
    // The hints carry the box's price and what the trader pays for a box at the factor.
    EXPECT_STREQ(window.labels[weapon_dialog::label_buy].text.text.c_str(), "B 20");
    EXPECT_STREQ(window.labels[weapon_dialog::label_sell].text.text.c_str(), "S 10");
}

TEST_F(ammo_fixture, refusalsLeaveRoundsAndMoneyAlone) {
    // A batch of 3 costs 3 x 20 / 10 = 6, so a purse of 5 is one short and is the only refusal
    // that makes the money blink. A box of 0 must be turned away before the price is divided by
    // it. The sale is refused although 4 rounds are carried, because there is no box of the class.
    struct refusal_case {
        const char* name;
        bool has_box;
        uint32_t room, box, purse;
        bool sell;
        const char* result;
        bool money_blinks;
    } const cases[] = {
        {"no box of the class", false, 3, 10, 100, false, "result 0", false},
        {"no room", true, 0, 10, 100, false, "result 0", false},
        {"boxes of no size", true, 3, 0, 100, false, "result 0", false},
        {"money short", true, 3, 10, 5, false, "result 4", true},
        {"nothing to sell", false, 3, 10, 100, true, "result 5", false},
    };
    for (const refusal_case& c : cases) {
        shop.has_box = c.has_box;
        shop.room[0] = c.room;
        shop.goods[0].box = c.box;
        shop.purse = c.purse;
        open_rounds();
        window.blink_start = weapon_dialog::no_blink;
        c.sell ? window.ammo_bar.sell_batch() : window.ammo_bar.buy_batch();
        // The comparison is with the whole list, so a deal recorded before or after the refusal
        // would fail it too. That is how rounds and money are shown to be untouched.
        EXPECT_EQ(shop.effects, std::vector<std::string>{c.result}) << c.name;
        EXPECT_NE(window.ammo_bar.slots[0].blink_start, 0xFFFFFFFFu) << c.name;
        EXPECT_EQ(window.blink_start != weapon_dialog::no_blink, c.money_blinks) << c.name;
        window.close(false);
    }
}

TEST_F(ammo_fixture, aHeldBuyRepeatsEveryDelayUntilARepeatKeyIsLetGo) {
    // Ample room and money, so the repeats are not stopped by a refusal and the count depends on
    // time alone.
    shop.room[0] = 1000;
    shop.purse = 100000;
    open_rounds();
    const auto buys = [&] { return shop.only("ammo").size(); };
    key(bar_key_e);
    EXPECT_EQ(buys(), 1u) << "the first batch at once";
    run_ms(150);
    EXPECT_EQ(buys(), 1u);
    // The delay is 200 ms: one batch at the press, the second at 200 ms, the third at 400 ms and
    // the fourth at 600 ms. After the release of the buy key, 600 ms more would bring three
    // batches and bring none.
    run_ms(50);
    EXPECT_EQ(buys(), 2u);
    run_ms(200);
    EXPECT_EQ(buys(), 3u);
    window.on_key_release(bar_key_return);
    run_ms(200);
    EXPECT_EQ(buys(), 4u) << "only a repeat key stops it";
    window.on_key_release(bar_key_e);
    run_ms(600);
    EXPECT_EQ(buys(), 4u);
    // Forward on the last (only) slot stays; Escape closes the row only, the group row comes back.
    key(bar_key_right);
    EXPECT_EQ(window.ammo_bar.selection, 0);
    key(bar_key_escape);
    EXPECT_EQ(window.group_bar.child, nullptr);
    EXPECT_EQ(shop.only("event 44").size(), 1u);
    EXPECT_TRUE(window.is_active());
    key(bar_key_escape);
    EXPECT_FALSE(window.is_active());
}

TEST_F(ammo_fixture, aGroupListPastWhatARowHoldsIsRefusedWithALineAndLeavesNoGroups) {
    std::string block = shop_test::trade_window_block("ui.ui_bullet_exchange", true);
    const std::string three = shop_test::group_bar_block(3);
    block.replace(block.find(three), three.size(),
                  shop_test::group_bar_block(trader_group_bar::max_groups + 1));
    ref_ptr<archive_stream> s = bar_section_of(block, "ui.ui_bullet_exchange", bytes);
    test_support::log_recorder log;
    bullet_exchange_window fresh(dialog_world);
    fresh.set_shop_world(&shop);
    EXPECT_FALSE(s && fresh.load(*s));
    // The limit is 64, and the block has one group more. The groups that did fit are thrown away
    // with the rest, so the row opens with no slots and not with a part of them.
    EXPECT_TRUE(log.has_line("! [ui] trade bar: 65 group slots refused, 64 read"));
    EXPECT_TRUE(log.has_line("! [ui] trade window: section \"base_trader_bar\" refused"));
    EXPECT_TRUE(fresh.group_bar.groups.empty());
    fresh.open(&trade, nullptr);
    EXPECT_TRUE(fresh.group_bar.slots.empty());
    // Bit 1 is the rounds' row, whose section is read after the refused one. The loading goes on
    // past a refusal, so one bad bar does not take the others with it.
    EXPECT_EQ(fresh.bars_read & 0x3u, 0x2u) << "the rounds' row read on";
}

shop_goods goods_amount(const char* name, uint8_t kind, uint32_t price, uint32_t amount) {
    shop_goods g = goods_named(name, price);
    g.slot_kind = kind;
    g.amount = amount;
    return g;
}

// The goods groups over a trader of rounds, two fast goods (a knife, a kind 13 good), a medkit and
// a filter of 100 s.
struct goods_fixture : ammo_fixture {
    void SetUp() override {
        ammo_fixture::SetUp();
        shop.goods = {rounds_named("r545", 20, 5, 10), goods_amount("knife", 0, 12, 1),
                      goods_amount("medkit", 7, 150, 3), goods_amount("filter", 8, 125, 100),
                      goods_amount("flare", 13, 5, 1)};
        for (uint32_t i = 0; i < shop.goods.size(); ++i)
            shop.room[i] = 5;
        shop.kinds[0] = 2;
        shop.sells[0] = true;
    }
    // Opens the group at the row's place (0 rounds, 1 fast, 2 survival).
    void open_group(uint32_t steps) {
        window.open(&trade, nullptr);
        for (uint32_t i = 0; i < steps; ++i)
            key(bar_key_right);
        key(bar_key_return);
        shop.effects.clear();
    }
    std::vector<std::string> captions(const slot_bar& b) const {
        std::vector<std::string> out;
        for (const slot_record& r : b.slots)
            out.push_back(r.caption.c_str());
        return out;
    }
};

TEST_F(goods_fixture, eachRowListsItsKindsOpensAndClosesWithItsEventsAndWraps) {
    open_group(1);
    ASSERT_EQ(window.group_bar.child, &window.fast_bar);
    EXPECT_EQ(captions(window.fast_bar), (std::vector<std::string>{"knife", "flare"}));
    EXPECT_EQ(window.fast_bar.slots[0].carried, 2);
    EXPECT_EQ(window.fast_bar.slots[0].draw_flags, 0x20u);
    // Forward on the last slot selects the first, back on the first the last.
    key(bar_key_right);
    EXPECT_EQ(window.fast_bar.selection, 1);
    // This row goes round at its ends, whereas the rounds' row stays on its last slot.
    key(bar_key_right);
    EXPECT_EQ(window.fast_bar.selection, 0);
    key(bar_key_left);
    EXPECT_EQ(window.fast_bar.selection, 1);
    key(bar_key_escape);
    EXPECT_EQ(window.group_bar.child, nullptr);
    EXPECT_TRUE(window.is_active()) << "Escape closes the row only";
    EXPECT_EQ(shop.only("event"), (std::vector<std::string>{"event 46"}));
    window.close(false);

    open_group(2);
    ASSERT_EQ(window.group_bar.child, &window.surv_bar);
    EXPECT_EQ(captions(window.surv_bar), (std::vector<std::string>{"medkit", "filter"}));
    // 0x60 is the plain count flag 0x20 of the other goods together with 0x40, which has the count
    // written as minutes and seconds.
    EXPECT_EQ(window.surv_bar.slots[1].draw_flags, 0x60u) << "a filter's count is a time";
    key(bar_key_escape);
    EXPECT_EQ(shop.only("event"), (std::vector<std::string>{"event 59"}));
    window.close(false);
    // Opened by hand this time, because open_group clears the effects and the opening event 58
    // would be lost.
    window.open(&trade, nullptr);
    key(bar_key_right);
    key(bar_key_right);
    key(bar_key_return);
    EXPECT_EQ(shop.only("event 58").size(), 1u);
}

TEST_F(goods_fixture, aFilterCostsThePartTheInventoryCanStillTake) {
    // The filter holds 100 and costs 125, and the part is rounded up: room for 30 gives 37.5 and
    // so 38, and 130 - 60 = 70 gives 87.5 and so 88. Room beyond 100 adds nothing. The medkit has
    // an amount of 3 too, but with room for 1 it still costs the full 150.
    struct price_case {
        uint32_t goods, room, extra, price;
    } const cases[] = {
        {3, 30, 0, 38},                     // ceil(30 x 125 / 100)
        {3, 100, 0, 125},                   // room for all of it
        {3, 150, 0, 125}, {3, 130, 60, 88}, // 70 left with 60 more counted
        {3, 0, 0, 0},     {2, 1, 0, 150},   // a medkit is priced whole
    };
    for (const price_case& c : cases) {
        shop.room[c.goods] = c.room;
        EXPECT_EQ(window.surv_bar.item_price(c.goods, c.extra), c.price)
            << "goods " << c.goods << ", room " << c.room << ", extra " << c.extra;
    }
}

TEST_F(goods_fixture, dealsPayAndRefusalsLeaveTheMoney) {
    // A purchase is recorded with the trade's index, 1 for the knife, and a sale with the slot
    // kind, 0. The knife costs 12, so 11 is one short, and at a factor of 64 it sells for 12 x 64
    // / 128 = 6. A purse short of the money shown is refused with the same result as money that is
    // short openly.
    struct deal_case {
        const char* name;
        uint32_t room, purse;
        bool sellable;
        uint32_t carried;
        bool sell;
        std::vector<std::string> effects;
        bool money_blinks;
    } const cases[] = {
        {"bought", 5, 100, true, 2, false, {"goods buy 1 12", "result 1", "event 49"}, false},
        {"no room", 0, 100, true, 2, false, {"result 0"}, false},
        {"money short", 5, 11, true, 2, false, {"result 3"}, true},
        {"purse short of the money shown", 5, 100, true, 2, false, {"result 3"}, true},
        {"sold at the factor", 5, 100, true, 2, true, {"goods sell 0 6", "result 1", "event 50"}, false},
        {"not sellable", 5, 100, false, 2, true, {"result 5"}, false},
        {"nothing carried", 5, 100, true, 0, true, {"result 5"}, false},
    };
    shop.factor = 64;
    for (const deal_case& c : cases) {
        shop.room[1] = c.room;
        shop.purse = c.purse;
        shop.paying = c.name == std::string("purse short of the money shown") ? 11 : 0xFFFFFFFFu;
        shop.sells[0] = c.sellable;
        shop.kinds[0] = c.carried;
        open_group(1);
        window.blink_start = weapon_dialog::no_blink;
        key(c.sell ? bar_key_f : bar_key_e);
        EXPECT_EQ(shop.effects, c.effects) << c.name;
        EXPECT_EQ(window.blink_start != weapon_dialog::no_blink, c.money_blinks) << c.name;
        // Slot 0 is the knife, although it is object 1 of the trade. A single recorded effect
        // means a refusal, which makes the slot blink, and three mean a deal, which moves the
        // carried count by one.
        const slot_record& s = window.fast_bar.slots[0];
        if (c.effects.size() == 1)
            EXPECT_NE(s.blink_start, 0xFFFFFFFFu) << c.name;
        else
            EXPECT_EQ(s.carried, c.sell ? int32_t(c.carried) - 1 : int32_t(c.carried) + 1) << c.name;
        window.close(false);
    }
    // The hints word the buy price and what the trader pays back.
    open_group(1);
    EXPECT_STREQ(window.labels[weapon_dialog::label_buy].text.text.c_str(), "B 12");
    EXPECT_STREQ(window.labels[weapon_dialog::label_sell].text.text.c_str(), "S 6");
}

TEST(ammo_sell_value_rule, neverBelowOne) {
    // The value is price x factor / 128, cut to a whole number and raised to 1 when nothing is
    // left. 1 at 64 gives 0.5 and so 1, and 3 at 100 gives 2.34 and so 2. A price of 0 still pays
    // 1.
    struct value_case {
        uint32_t price;
        uint16_t factor;
        uint32_t value;
    } const cases[] = {{0, 128, 1}, {1, 64, 1}, {20, 128, 20}, {20, 64, 10}, {3, 100, 2}};
    for (const value_case& c : cases)
        EXPECT_EQ(ammo_sell_value(c.price, c.factor), c.value) << c.price << " at " << c.factor;
}

} // namespace
