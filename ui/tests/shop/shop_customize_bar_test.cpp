// The row of one attachment kind: what it offers, the preview and its undoing, buying into a mixed
// and a single kind, replacing, removing with the kind's default, refusals, the price tag and the
// information key.
#include "core/archive/archive_stream.h"
#include "core/refs/ref_counted.h"
#include "core/storage/storage_data.h"
#include "testing/log_recorder.h"
#include "tools/contentc/typed_data.h"
#include "ui/shop/weapon_dialog.h"
#include "ui/tests/shop_test_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// Key codes as on_key takes them; the pad's button lies above 255, out of the keyboard's range.
constexpr int32_t cz_escape = 1, cz_e = 18, cz_left = 203, cz_right = 205, cz_dpad_down = 258;

// Kind 5 (mixed): ids 2, 8 and 10; kind 1: ids 0 and 3.
constexpr uint16_t pair_of(uint8_t kind, uint8_t type) {
    // The kind comes first here, while attachment_price() receives the type first. The tests rely
    // on these pairs: 5/0x04 is id 2, 5/0x01 is id 8, 1/1 is id 3 and 1/2 is id 0.
    return attachment_pair_word(kind, type);
}

// A weapon reduced to one 64-bit word of attachments. Previews and purchases both overwrite that
// word through set_attachment_flags(), so a set bit alone does not tell whether the attachment was
// bought; the tests close the row or look at the recorded effects to tell them apart.
struct cz_weapon final : customize_weapon {
    uint64_t flags = 0, allowed = ~0ull;
    uint32_t loaded = 0;
    // The range check comes before the shift, because shifting a 64-bit value by 64 or more is
    // undefined.
    bool allows_attachment(uint16_t id, bool) const override { return id < 64 && ((allowed >> id) & 1); }
    bool has_attachment(uint16_t id) const override { return (flags & attachment_flag_bit(id)) != 0; }
    uint64_t installed_attachment_flags() const override { return flags; }
    bool kind2_default_rule(uint32_t, uint8_t) const override { return false; }
    uint32_t loaded_cartridges() const override { return loaded; }
    // Ignored, so loaded keeps the value the test gave it.
    void set_loaded_cartridges(uint32_t) override {}
    int32_t ammo_class() const override { return 7; }
    uint32_t magazine_capacity() const override { return 30; }
    void set_attachment_flags(uint64_t f) override { flags = f; }
    // The number in the name lets the tests recognise a record by its caption: id 2 shows as
    // "att2".
    bool attachment_desc(uint16_t id, str_shared& name, str_shared& description) const override {
        name = str_shared(("att" + std::to_string(id)).c_str());
        description = str_shared(("$att_desc" + std::to_string(id)).c_str());
        return true;
    }
    str_shared caption() const override { return str_shared("rifle"); }
    bool accepts_default(uint16_t) const override { return true; }
};

// The unseen bits feed the "new" marks. Marking an attachment seen clears its bit and also logs
// the id, so a test can check both the mark and the order in which attachments were left.
struct cz_player final : shop_player {
    uint64_t unseen = 0;
    std::vector<uint16_t> seen;
    bool attachment_unseen(const shop_weapon&, uint16_t id) const override { return (unseen >> id) & 1; }
    shop_ammo_stock* ammo_item(int32_t) override { return nullptr; }
    void mark_attachment_seen(const shop_weapon&, uint16_t id) override {
        seen.push_back(id);
        if (id < 64) unseen &= ~(1ull << id);
    }
};

// The shop as the rows see it, with the calls that matter written to effects as short strings in
// the order they came. Comparing the whole list therefore checks order and absence as well as
// presence. The clock stands still at 1000.
struct cz_world final : shop_world {
    uint32_t now = 1000, purse = 500;
    // The factors are in 128ths: 128 leaves a price as it is, 64 halves it. The first applies to
    // what the player pays, the second to what is given back for a fitted attachment.
    uint16_t cost_factor = 128, price_factor = 64;
    bool sells = true;
    std::vector<uint16_t> preset;
    u_vector<uint16_t> ids;
    std::map<uint16_t, uint32_t> prices; // by pair
    weak_ref price_entity;
    std::vector<std::string> effects;
    uint32_t clock_ms() override { return now; }
    bool has_player() override { return true; }
    uint32_t money() override { return purse; }
    bool vorlan_mode() override { return false; }
    uint32_t object_count() override { return 0; }
    bool object(uint32_t, shop_goods&) override { return false; }
    bool place_weapon(uint8_t, shop_place_weapon&) override { return false; }
    void report_result(uint32_t code) override { effects.push_back("result " + std::to_string(code)); }
    // Only the browse signal is recorded; the others are dropped so that they do not disturb the
    // compared lists.
    void signal(shop_signal s) override {
        if (s == shop_signal::customize_browse) effects.push_back("browse");
    }
    void browse_object(uint32_t) override {}
    void sell_weapon(uint8_t, uint32_t) override {}
    void buy_object(uint32_t, uint8_t, uint32_t) override {}
    void take_out_weapon(uint8_t) override {}
    void hand_over(uint32_t, uint8_t, int32_t) override {}
    void level_event(uint32_t id) override { effects.push_back("event " + std::to_string(id)); }
    void preset_pairs(u_vector<uint16_t>& out) override {
        for (uint16_t p : preset)
            out.push_back(p);
    }
    bool can_sell_attaches() override { return sells; }
    u_vector<uint16_t>* attachment_ids() override { return &ids; }
    // A pair without an entry has no price: the answer is false and price is left as it was.
    bool attachment_price(uint8_t type, uint8_t kind, uint32_t& price) override {
        auto it = prices.find(pair_of(kind, type));
        if (it == prices.end()) return false;
        price = it->second;
        return true;
    }
    uint16_t weapon_cost_factor() override { return cost_factor; }
    uint16_t weapon_price_factor() override { return price_factor; }
    weak_ref customize_price_entity() override { return price_entity; }
    // The sum is done signed, since a purchase arrives as a negative amount: 500 with -100 becomes
    // 400.
    void change_money(int32_t amount, uint32_t category) override {
        effects.push_back("money " + std::to_string(amount) + " in " + std::to_string(category));
        purse = uint32_t(int32_t(purse) + amount);
    }
    // The customisation's weapon in place 2 and its player.
    customize_weapon* weapon2 = nullptr;
    shop_player* player = nullptr;
    bool ready = true;
    // Any place but 2 has no weapon.
    customize_weapon* customize_weapon_of(uint8_t place) override { return place == 2 ? weapon2 : nullptr; }
    shop_player* customize_player() override { return player; }
    void customize_begin(uint8_t place) override { effects.push_back("begin " + std::to_string(place)); }
    void customize_end(uint8_t place, uint32_t rounds) override {
        effects.push_back("end " + std::to_string(place) + " " + std::to_string(rounds));
    }
    bool customize_ready(uint8_t) override { return ready; }
    // rfind with position 0 can match only at the start, so this keeps the effects that begin with
    // the prefix. Unlike taken(), it leaves the list untouched.
    std::vector<std::string> only(const char* prefix) const {
        std::vector<std::string> out;
        for (const std::string& e : effects)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    // Hands over the effects and empties the list, so each check sees only what happened since the
    // last call. The tests also call it without using the result, to drop what opening or browsing
    // recorded.
    std::vector<std::string> taken() {
        std::vector<std::string> out;
        out.swap(effects);
        return out;
    }
};

struct cz_dialog_world final : weapon_dialog_world {
    uint32_t clock_ms() override { return 1000; }
    bool player_money(uint32_t&) override { return false; }
    void start_track(const str_shared&) override {}
    void stop_track(const str_shared&) override {}
    void show_hints(bool) override {}
    void take_input(bool) override {}
    void fire_level_event(uint32_t) override {}
};

struct cz_trade final : trade_interface {
    bool charity = false;
    void dialog_left() override {}
    bool charity_mode() const override { return charity; }
    bool allow_exchange() const override { return true; }
    void close() override {}
};

// The customisation row the customize bar hands control back to.
struct cz_parent final : slot_bar {
    int closed = 0;
    void child_closed() override { ++closed; }
    void restore_defaults() override {}
};

// Needed only as something a weak_ref can point at.
struct cz_object : ref_object {};

// Drives one customize_bar directly, without the customisation row above it. The window is built
// from dialog_world, so dialog_world has to be declared before it: members are built in order of
// declaration and destroyed in reverse.
struct customize_fixture : ::testing::Test {
    cz_dialog_world dialog_world;
    trade_deal_window window{dialog_world};
    cz_trade trade;
    cz_world shop;
    cz_weapon rifle;
    cz_player player;
    cz_parent parent;
    customize_bar bar;
    std::vector<uint8_t> bytes;
    // The row is not filled by hand: its block is compiled from text to bytes and read back
    // through the archive, so loading is exercised before each test.
    void SetUp() override {
        std::vector<content::typed_data_file> files;
        content::error err;
        ASSERT_TRUE(content::compile_typed_data("data \"scripts\\\\fixture.bin\" sized {\n" +
                                                    shop_test::customize_bar_block() + "}\n",
                                                "fixture", true, files, err))
            << err.text();
        // Kept in a member so that the buffer outlives the readers opened over it.
        bytes = files[0].bytes;
        ref_ptr<archive_stream> root = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        // A root that failed to open yields an empty reference here, and the ASSERT below tests it
        // before it is dereferenced.
        ref_ptr<archive_stream> s = root ? root->open_section(0, "customize_bar") : ref_ptr<archive_stream>();
        bar.world = parent.world = &shop;
        ASSERT_TRUE(s && bar.load(*s));
        window.open(&trade, nullptr);
        shop.prices = {{pair_of(5, 0x04), 100},
                       {pair_of(5, 0x01), 60},
                       {pair_of(5, 0x02), 80},
                       {pair_of(1, 1), 200},
                       {pair_of(1, 2), 300}};
    }
    bool open(uint8_t kind) { return bar.open_kind(&window, &parent, &rifle, &player, kind); }
    std::vector<std::string> captions() const {
        std::vector<std::string> out;
        for (const slot_record& s : bar.slots)
            out.push_back(s.caption.c_str());
        return out;
    }
    // The arguments are swapped on the way: on_key() takes the action first. Most tests need only
    // the key, so the action defaults to 0.
    void key(int32_t k, int32_t action = 0) { bar.on_key(action, k); }
    // E on the selection, then the box's confirm.
    void buy_selected() {
        key(cz_e);
        ASSERT_NE(bar.dialog, nullptr);
        // Each test here that confirms a box runs one update between opening it and answering it.
        bar.update();
        bar.on_dialog_result(1);
    }
    static uint64_t bit(uint16_t id) { return attachment_flag_bit(id); }
};

// The first case shows the order of the sources. The preset gives att2 and its 1/1 is passed over
// as another kind; the installed bit 10 adds att10; of the trade's ids, 2 is listed already, 8
// adds att8, and no_attachment_id and 20 add nothing.
TEST_F(customize_fixture, theOfferListsEachAllowedPairOnceAndSkipsThoseWithoutAnId) {
    struct offer_case {
        const char* what;
        uint8_t kind;
        std::vector<uint16_t> preset;
        std::vector<uint16_t> ids;
        uint64_t installed, disallowed;
        bool sells;
        std::vector<std::string> listed;
    } const cases[] = {
        {"preset then the installed then the trade's ids, a pair once",
         5,
         {pair_of(5, 0x04), pair_of(1, 1)},
         {2, 8, no_attachment_id, 20},
         bit(10),
         0,
         true,
         {"att2", "att10", "att8"}},
        {"the installed are not offered when the trade buys none back",
         5,
         {pair_of(5, 0x04)},
         {},
         bit(10),
         0,
         false,
         {"att2"}},
        {"a disallowed id is skipped",
         5,
         {pair_of(5, 0x04), pair_of(5, 0x01)},
         {},
         0,
         1ull << 8,
         true,
         {"att2"}},
        {"kind 4 has no id", 4, {pair_of(4, 0), pair_of(4, 1)}, {}, 0, 0, true, {}},
    };
    for (const offer_case& c : cases) {
        shop.preset = c.preset;
        shop.ids.clear();
        for (uint16_t id : c.ids)
            shop.ids.push_back(id);
        shop.sells = c.sells;
        rifle.flags = c.installed;
        rifle.allowed = ~c.disallowed;
        // The counter only grows, so it starts again from 0 for each case.
        parent.closed = 0;
        // open_kind() returns true only if the row has something to show.
        EXPECT_EQ(open(c.kind), !c.listed.empty()) << c.what;
        EXPECT_EQ(captions(), c.listed) << c.what;
        // An empty row never opens: the parent takes the keys back at once.
        EXPECT_EQ(parent.closed, c.listed.empty() ? 1 : 0) << c.what;
        // Closed after the checks, so that the next case does not start on an open row and nothing
        // closing does is counted for this one.
        bar.close();
    }
}

// Several attachments of a mixed kind can be fitted together, so buying the second neither removes
// nor refunds the first. The purse goes from 500 over 400 to 340. A purchase records event 69, the
// money and then event 55; a removal records the money and event 56, without 69.
TEST_F(customize_fixture, aMixedKindInstallsSeveralWithoutRefundAndRemovalTakesOutOnlyItsOwnBit) {
    shop.preset = {pair_of(5, 0x04), pair_of(5, 0x01)};
    ASSERT_TRUE(open(5));
    ASSERT_EQ(bar.mixed, 1);
    shop.taken();
    buy_selected(); // att2 at 100
    EXPECT_EQ(shop.taken(), (std::vector<std::string>{"event 69", "money -100 in 8", "event 55"}));
    key(cz_right);
    buy_selected(); // att8 at 60: no refund of att2
    EXPECT_EQ(shop.taken(), (std::vector<std::string>{"browse", "event 69", "money -60 in 8", "event 55"}));
    EXPECT_TRUE(rifle.has_attachment(2) && rifle.has_attachment(8));
    // No single record can stand for the fitted one in a mixed kind, so the index stays -1 even
    // with two fitted.
    EXPECT_EQ(bar.installed_index, -1);
    EXPECT_EQ(shop.purse, 340u);
    // att2 again: installed, so E asks for its removal at the sell factor (64 / 128).
    key(cz_left);
    shop.taken();
    key(cz_e);
    EXPECT_EQ(bar.dialog, &bar.removal_dialog);
    // 100 * 64 / 128 = 50.
    EXPECT_EQ(bar.dialog_price, 50u);
    bar.update();
    bar.on_dialog_result(1);
    EXPECT_EQ(shop.taken(), (std::vector<std::string>{"money 50 in 8", "event 56"}));
    // The flags are read after closing, when the weapon holds what was committed and no preview.
    bar.close();
    EXPECT_FALSE(rifle.has_attachment(2));
    EXPECT_TRUE(rifle.has_attachment(8));
}

// The row keeps the committed flags apart from the previewed ones. Starting from bit 10, the
// preview is 10 with 2, then 10 with 8, and closing writes back bit 10 alone. Id 10 stays fitted
// though it is not listed, because the trade buys nothing back.
TEST_F(customize_fixture, closingAfterBrowsingPutsBackTheCommittedFlags) {
    shop.preset = {pair_of(5, 0x04), pair_of(5, 0x01)};
    shop.sells = false;
    rifle.flags = bit(10);
    ASSERT_TRUE(open(5));
    EXPECT_TRUE(rifle.has_attachment(2)) << "the selection is previewed at once";
    key(cz_right);
    EXPECT_TRUE(rifle.has_attachment(8));
    EXPECT_FALSE(rifle.has_attachment(2)) << "a mixed kind's preview starts from the committed flags";
    bar.close();
    EXPECT_EQ(rifle.flags, bit(10));
    // Leaving an attachment marks it seen.
    EXPECT_EQ(player.seen, (std::vector<uint16_t>{2, 8}));
}

// A single kind holds one attachment at a time, so buying another is an exchange: the old one's
// refund and the new one's cost are settled in one payment, and event 57 takes the place of 55.
TEST_F(customize_fixture, aSingleKindReplacesWithARefundAndItsDefaultReturnsAfterARemoval) {
    shop.preset = {pair_of(1, 1), pair_of(1, 2)};
    rifle.flags = bit(3); // 1/1 fitted
    ASSERT_TRUE(open(1));
    EXPECT_EQ(bar.selection, 0) << "the fitted one is selected";
    EXPECT_EQ(bar.installed_index, 0);
    key(cz_right);
    key(cz_e);
    ASSERT_EQ(bar.dialog, &bar.replace_dialog);
    // The refund is 200 * 64 / 128 = 100 and the cost 300 * 128 / 128 = 300. The field is
    // unsigned, so the cast is needed to read the -200 back.
    EXPECT_EQ(int32_t(bar.dialog_price), 100 - 300) << "the refund of the old less the cost";
    bar.update();
    // Emptied only now, which shows that event 69 comes with the confirmation and not with the
    // opening of the box.
    shop.taken();
    bar.on_dialog_result(1);
    EXPECT_EQ(shop.taken(), (std::vector<std::string>{"event 69", "money -200 in 8", "event 57"}));
    EXPECT_TRUE(rifle.has_attachment(0));
    EXPECT_FALSE(rifle.has_attachment(3));
    EXPECT_EQ(bar.installed_index, 1);
    EXPECT_FALSE(bar.slots[0].current);
    // Taking 1/2 off: the kind's default (id 3 where id 0 is missing) goes back on.
    key(cz_e);
    ASSERT_EQ(bar.dialog, &bar.removal_dialog);
    bar.update();
    bar.on_dialog_result(1);
    EXPECT_EQ(bar.installed_index, -1);
    // The default is looked for after closing, so it is part of the committed flags and not a
    // preview.
    bar.close();
    EXPECT_TRUE(rifle.has_attachment(3));
    EXPECT_FALSE(rifle.has_attachment(0));
}

// Two sums are compared with the same budget of 220 + 100 = 320. The row's mark uses the list
// price, 300, which fits; pressing E uses the price with the buy factor, 300 * 192 / 128 = 450,
// which does not. A record marked affordable can therefore still be refused.
TEST_F(customize_fixture, tooLittleMoneyWithTheBuyFactorIsRefusedWithBothBlinksAndNothingElse) {
    shop.preset = {pair_of(1, 1), pair_of(1, 2)};
    rifle.flags = bit(3);
    shop.purse = 220;
    shop.cost_factor = 192; // 1.5: att0 costs 450, the refund of att3 is 100
    ASSERT_TRUE(open(1));
    // The list price 300 is within the money and the refund, so the row marks it affordable.
    key(cz_right);
    ASSERT_TRUE(bar.slots[1].affordable);
    shop.taken();
    key(cz_e);
    EXPECT_EQ(bar.dialog, nullptr);
    // All bits set means that no blink is running.
    EXPECT_NE(bar.slots[1].blink_start, 0xFFFFFFFFu);
    EXPECT_NE(window.blink_start, weapon_dialog::no_blink);
    // Not even event 69 was sent, so the refusal comes before any part of the purchase.
    EXPECT_TRUE(shop.taken().empty());
    EXPECT_TRUE(rifle.has_attachment(0)) << "still the preview only";
    bar.close();
    EXPECT_EQ(rifle.flags, bit(3));
}

// The fitted attachment adds 900 * 64 / 128 = 450 to the money, giving a budget of 460, which is
// below both prices. The fitted record is exempt from the comparison and gets marker 1; the other
// gets marker 2.
TEST_F(customize_fixture, aFittedRecordStaysAffordableAboveTheBudget) {
    shop.preset = {pair_of(1, 1), pair_of(1, 2)};
    shop.prices[pair_of(1, 1)] = 900;
    shop.prices[pair_of(1, 2)] = 900;
    rifle.flags = bit(3);
    shop.purse = 10; // budget 10 + 450
    ASSERT_TRUE(open(1));
    EXPECT_TRUE(bar.slots[0].affordable);
    EXPECT_EQ(bar.slots[0].marker, 1);
    EXPECT_FALSE(bar.slots[1].affordable);
    EXPECT_EQ(bar.slots[1].marker, 2);
}

// The tag shows the cost with the buy factor: 100 * 192 / 128 = 150 and 60 * 192 / 128 = 90. The
// second draw adds only "90", so moving the selection replaced the tag and did not add another.
TEST_F(customize_fixture, thePriceTagCarriesTheSelectedCostOnThePriceEntityOneAtATime) {
    // The world holds the entity only weakly, so this reference has to keep it alive for the whole
    // test.
    ref_ptr<cz_object> stand(new cz_object);
    shop.price_entity.set_object(stand.get());
    shop.cost_factor = 192;
    shop.preset = {pair_of(5, 0x04), pair_of(5, 0x01)};
    window.text_locator = str_shared("text_locator");
    ASSERT_TRUE(open(5));
    // Collects the printed texts in place of drawing. The locator is always found, at the identity
    // matrix, so no tag is lost for want of a position.
    struct canvas final : price_tag_canvas {
        std::vector<std::string> printed;
        bool locator_world(const weak_ref&, const str_shared&, matrix& out) override {
            out = matrix::identity();
            return true;
        }
        // The number travels in the text's large field, marked by 5 in the small one; any other
        // text comes out as "0" and would show up in the comparison.
        str_shared resolve(text_ref& c) override {
            return str_shared(std::to_string(c.small_field() == 5 ? c.large_field() : 0).c_str());
        }
        void print(const char* text, const matrix&) override { printed.push_back(text); }
        void reset_text_transform() override {}
    } c;
    window.draw_price_tags(c, matrix::identity(), matrix::identity());
    key(cz_right);
    window.draw_price_tags(c, matrix::identity(), matrix::identity());
    EXPECT_EQ(c.printed, (std::vector<std::string>{"150", "90"}));
    bar.close();
    EXPECT_EQ(window.tag_model_count(), 0u);
}

// Action 44 is the information toggle. It is taken before the key is looked at as a purchase, so E
// with this action opens no box, while the pad's down button with the same action changes nothing.
TEST_F(customize_fixture, theInformationKeyTogglesExceptFromThePadsDownButtonAndEscapeHandsBack) {
    shop.preset = {pair_of(5, 0x04)};
    ASSERT_TRUE(open(5));
    const bool before = bar.info_shown;
    key(cz_dpad_down, 44);
    EXPECT_EQ(bar.info_shown, before);
    key(cz_e, 44);
    EXPECT_EQ(bar.info_shown, !before);
    EXPECT_EQ(bar.dialog, nullptr) << "the toggle buys nothing";
    key(cz_escape);
    EXPECT_FALSE(bar.active);
    EXPECT_EQ(parent.closed, 1);
}

// Neither a box nor a price check stands in between: E alone completes the purchase. The payment
// is still made, with an amount of 0, so the effects keep the order of a paid one.
TEST_F(customize_fixture, charityFitsAtOnceForNothing) {
    trade.charity = true;
    // Opened again because SetUp() opened the window while charity was still off.
    window.open(&trade, nullptr);
    shop.preset = {pair_of(5, 0x04)};
    ASSERT_TRUE(open(5));
    shop.taken();
    key(cz_e);
    EXPECT_EQ(bar.dialog, nullptr);
    EXPECT_EQ(shop.taken(), (std::vector<std::string>{"event 69", "money 0 in 8", "event 55"}));
    EXPECT_TRUE(rifle.has_attachment(2));
}

// A list whose count passes the bytes left is refused with a line and the row keeps no records;
// the keys after it still read.
TEST_F(customize_fixture, aKindListCountPastTheBytesLeftIsRefusedAndLeavesTheListEmpty) {
    storage_ref out(memory_writer::create());
    // With flag_keyed the names of the fields are written into the bytes, which is what lets the
    // search below find the list.
    ref_ptr<archive_stream> w = archive_writer_create(out.get(), archive_stream::flag_keyed);
    bar.save(*w);
    // The writer has to finish before its bytes are copied.
    w->finish();
    std::vector<uint8_t> saved(out->bytes(), out->bytes() + out->content_length());
    // The "count" after "desc_array": two records, said to be a million.
    const std::string key = "desc_array";
    auto at = std::search(saved.begin(), saved.end(), key.begin(), key.end());
    ASSERT_NE(at, saved.end());
    const uint8_t two[4] = {2, 0, 0, 0};
    // The first little-endian 2 after the name is taken as the count.
    auto count = std::search(at, saved.end(), two, two + 4);
    ASSERT_NE(count, saved.end());
    // 02 00 00 00 becomes 02 00 0F 00, that is 983042 records.
    count[2] = 0x0F;
    customize_bar back;
    back.world = &shop;
    ref_ptr<archive_stream> r = archive_reader_create({}, saved.data(), uint32_t(saved.size()));
    test_support::log_recorder log;
    EXPECT_FALSE(r && back.load(*r));
    // The log line proves that load() ran and refused the list, since the check above would also
    // pass if the reader had not opened.
    EXPECT_TRUE(log.has_line("! [ui] trade bar: the records of \"desc_array\" refused"));
    EXPECT_TRUE(back.descs.empty());
    // The bytes as saved read back whole.
    count[2] = 0;
    // A new row, so that nothing left by the refused load can help the second one pass.
    customize_bar again;
    again.world = &shop;
    r = archive_reader_create({}, saved.data(), uint32_t(saved.size()));
    ASSERT_TRUE(r && again.load(*r));
    ASSERT_EQ(again.descs.size(), 2u);
    EXPECT_TRUE(again.descs[0].mixed);
    ASSERT_EQ(again.defaults.size(), 1u);
    // Id 3 is the default that the single-kind test sees return to the weapon; the flag has to
    // match the id.
    EXPECT_EQ(again.defaults[0].set, 3u);
    EXPECT_EQ(again.defaults[0].set_flag, uint32_t(attachment_flag_bit(3)));
}

// The group row's list the same way.
TEST(group_row_reading, aGroupCountPastTheBytesLeftIsRefusedAndLeavesNoGroups) {
    cz_world shop;
    trader_group_bar bar;
    bar.world = &shop;
    bar.groups.resize(2);
    storage_ref out(memory_writer::create());
    ref_ptr<archive_stream> w = archive_writer_create(out.get(), archive_stream::flag_keyed);
    bar.save(*w);
    w->finish();
    std::vector<uint8_t> saved(out->bytes(), out->bytes() + out->content_length());
    const std::string key = "group_slots";
    auto at = std::search(saved.begin(), saved.end(), key.begin(), key.end());
    ASSERT_NE(at, saved.end());
    const uint8_t two[4] = {2, 0, 0, 0};
    auto count = std::search(at, saved.end(), two, two + 4);
    ASSERT_NE(count, saved.end());
    count[2] = 0x0F;
    trader_group_bar back;
    back.world = &shop;
    ref_ptr<archive_stream> r = archive_reader_create({}, saved.data(), uint32_t(saved.size()));
    test_support::log_recorder log;
    EXPECT_FALSE(r && back.load(*r));
    EXPECT_TRUE(back.groups.empty());
    EXPECT_TRUE(log.has_line("! [ui] trade bar: the records of \"group_slots\" refused"));
}

// The customisation row inside the trade window, read from the window's section.
struct customization_fixture : ::testing::Test {
    cz_dialog_world dialog_world;
    trade_deal_window window{dialog_world};
    cz_trade trade;
    cz_world shop;
    cz_weapon rifle;
    cz_player player;
    cz_parent parent;
    std::vector<uint8_t> bytes;
    void SetUp() override {
        std::vector<content::typed_data_file> files;
        content::error err;
        ASSERT_TRUE(content::compile_typed_data("data \"scripts\\\\fixture.bin\" sized {\n" +
                                                    shop_test::trade_window_block("ui.ui_trade_deal", false) +
                                                    "}\n",
                                                "fixture", true, files, err))
            << err.text();
        bytes = files[0].bytes;
        ref_ptr<archive_stream> root = archive_reader_create({}, bytes.data(), uint32_t(bytes.size()));
        ref_ptr<archive_stream> s =
            root ? root->open_section(0, "ui.ui_trade_deal") : ref_ptr<archive_stream>();
        // The shop world is handed over before loading, so the rows inside the window have it from
        // then on.
        window.set_shop_world(&shop);
        parent.world = &shop;
        ASSERT_TRUE(s && window.load(*s));
        window.open(&trade, nullptr);
        // Opening the window leaves the player's own row to be dealt with; it is closed so that
        // the tests drive custom_bar alone.
        window.own_bar.close();
        shop.weapon2 = &rifle;
        shop.player = &player;
        // One pair for each kind that the tests expect, so both kinds have something to offer.
        shop.preset = {pair_of(5, 0x04), pair_of(1, 1)};
        shop.prices = {{pair_of(5, 0x04), 100}, {pair_of(1, 1), 200}};
        rifle.flags = bit(10);
    }
    static uint64_t bit(uint16_t id) { return attachment_flag_bit(id); }
    customization_wpn_bar& row() { return window.custom_bar; }
    void key(int32_t k) { row().on_key(0, k); }
};

// Control goes down one level at a time and comes back the same way: the first Escape closes the
// kind's row, the second this one. The weapon is taken to the point once and returned once, with
// the 17 rounds it had loaded.
TEST_F(customization_fixture, eachListedKindWithAnOfferGetsARecordAndKeysWaitForTheCustomizePoint) {
    rifle.loaded = 17;
    row().open(&window, &parent, 2);
    ASSERT_TRUE(row().active);
    // Kinds 5, 1, 5 in the file: kind 5 twice gives two records.
    ASSERT_EQ(row().slots.size(), 3u);
    EXPECT_EQ(row().slots[0].group, 5);
    EXPECT_EQ(row().slots[1].group, 1);
    EXPECT_EQ(row().slots[2].group, 5);
    EXPECT_EQ(shop.only("begin"), (std::vector<std::string>{"begin 2"}));
    EXPECT_EQ(window.customize_row.world, &shop);
    // While the world is not ready, even E must not open a child row.
    shop.ready = false;
    key(cz_e);
    EXPECT_EQ(row().child, nullptr) << "swallowed until the weapon hangs on the point";
    shop.ready = true;
    key(cz_e);
    ASSERT_EQ(row().child, &window.customize_row);
    EXPECT_TRUE(window.customize_row.active);
    // Escape with the kind's row open closes only that row.
    key(cz_escape);
    EXPECT_FALSE(window.customize_row.active);
    EXPECT_TRUE(row().active);
    EXPECT_EQ(row().child, nullptr);
    key(cz_escape);
    EXPECT_FALSE(row().active);
    EXPECT_EQ(parent.closed, 1);
    EXPECT_EQ(shop.only("end"), (std::vector<std::string>{"end 2 17"}));
}

// With no preset, and the fitted id 10 not bought back, no kind has an offer. The row has to find
// this out before customize_begin(), or the weapon would be moved for nothing.
TEST_F(customization_fixture, aWeaponWithNothingToFitClosesAgainAndTellsTheParent) {
    shop.preset.clear();
    shop.sells = false;
    EXPECT_FALSE(row().can_customize(2));
    row().open(&window, &parent, 2);
    EXPECT_FALSE(row().active);
    EXPECT_EQ(parent.closed, 1);
    EXPECT_TRUE(shop.only("begin").empty()) << "the weapon never left its place";
    // can_customize() works from the present offer, so one new pair turns the answer without
    // opening the row.
    shop.preset = {pair_of(5, 0x04)};
    EXPECT_TRUE(row().can_customize(2));
}

// Marker2 is 8 while a kind has an unseen attachment and 0 otherwise. Closing the child clears the
// bit of id 2 in the player, and the row above has to work out its marker again when it takes
// control back.
TEST_F(customization_fixture, theNewMarkGoesOnceTheKindsLastNewAttachmentWasSeen) {
    player.unseen = 1ull << 2; // the kind-5 pair's id
    rifle.flags = 0;
    row().open(&window, &parent, 2);
    ASSERT_TRUE(row().active);
    EXPECT_EQ(row().slots[0].marker2, 8);
    EXPECT_EQ(row().slots[1].marker2, 0);
    key(cz_e);
    ASSERT_TRUE(window.customize_row.active);
    key(cz_escape); // leaving the row marks its selection seen
    EXPECT_EQ(row().slots[0].marker2, 0);
    EXPECT_EQ(player.seen, (std::vector<uint16_t>{2}));
}

} // namespace
