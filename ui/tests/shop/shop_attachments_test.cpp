/*
 * Checks the shop's attachment and ammo rules against small fakes of the weapon, its ammo stock
 * and the player, which answer from plain fields that a test sets beforehand. An attachment
 * appears in four forms: an id, a flag bit, a (kind, type) pair word and a field of a packed
 * layout. The first tests pin the conversions between these, and the later ones on offers,
 * defaults and upgrades mix the forms freely. Ids and flag bits are numbered differently: id 24 is
 * the pair (5, 0x20), yet bit 24 alone gives an empty layout.
 */
#include "ui/shop/attachment_classes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace {

uint32_t bits(std::initializer_list<int> list) {
    uint32_t word = 0;
    for (int b : list)
        word |= 1u << b;
    return word;
}
// Goes through attachment_flag_bit, unlike bits(), which takes raw bit numbers. The cast keeps 32
// bits, so a flag above bit 31 would be lost.
uint32_t ids(std::initializer_list<uint16_t> list) {
    uint32_t word = 0;
    for (uint16_t id : list)
        word |= uint32_t(attachment_flag_bit(id));
    return word;
}
u_vector<uint16_t> vec(std::initializer_list<uint16_t> list) {
    u_vector<uint16_t> v;
    for (uint16_t x : list)
        v.push_back(x);
    return v;
}
std::vector<uint16_t> std_of(const u_vector<uint16_t>& v) {
    return std::vector<uint16_t>(v.begin(), v.end());
}

// The two allowed masks are indexed by id but installed by flag bit, so a test writes 1ull << 8
// for the former and ids({8}) for the latter. Everything is allowed until a test narrows it, which
// lets a test tell from one mask whether the code asked loosely or strictly.
struct fake_weapon : shop_weapon {
    uint64_t allowed = ~0ull;        // ids allowed loosely
    uint64_t allowed_strict = ~0ull; // ids allowed when asked strictly
    uint64_t installed = 0;
    bool kind2_rule = false;
    uint32_t loaded = 0, capacity = 30;
    bool allows_attachment(uint16_t id, bool strict) const override {
        // The bound comes first because shifting a 64-bit value by 64 or more is undefined, and
        // ids such as 0xFFFF occur.
        return id < 64 && (((strict ? allowed_strict : allowed) >> id) & 1);
    }
    bool has_attachment(uint16_t id) const override { return (installed & attachment_flag_bit(id)) != 0; }
    uint64_t installed_attachment_flags() const override { return installed; }
    bool kind2_default_rule(uint32_t, uint8_t) const override { return kind2_rule; }
    uint32_t loaded_cartridges() const override { return loaded; }
    void set_loaded_cartridges(uint32_t c) override { loaded = c; }
    int32_t ammo_class() const override { return 7; }
    uint32_t magazine_capacity() const override { return capacity; }
};

struct fake_stock : shop_ammo_stock {
    uint32_t n = 0;
    uint32_t count() const override { return n; }
    void set_count(uint32_t c) override { n = c; }
};

struct fake_player : shop_player {
    uint64_t unseen = 0; // ids not yet seen
    bool has_stock = true;
    fake_stock stock;
    bool attachment_unseen(const shop_weapon&, uint16_t id) const override { return (unseen >> id) & 1; }
    // Class 7 matches the fake weapon's ammo_class, so a lookup with any other class finds no
    // stock.
    shop_ammo_stock* ammo_item(int32_t cls) override { return has_stock && cls == 7 ? &stock : nullptr; }
};

// Unpacks one kind from a layout: kinds 0 to 3 are four-bit numbers starting at bits 0, 6, 10 and
// 14, kind 4 is the single bit 18, and kind 5 is eight bits from 19. Kind 5 is a set, not one
// type: 0x20 and 0x01 together read as 0x21.
uint32_t kind_field(uint32_t layout, int kind) {
    static const int shift[] = {0, 6, 10, 14};
    if (kind <= 3) return (layout >> shift[kind]) & 0xF;
    if (kind == 4) return (layout >> 18) & 1;
    return (layout >> 19) & 0xFF;
}

TEST(shop_attachments, flagsGiveTheLastTypeOfEachKindInPrecedenceOrder) {
    struct flags_case {
        const char* what;
        uint32_t flags;
        int kind;
        uint32_t type;
    };
    const flags_case cases[] = {
        {"bit 12 beats bit 0", bits({12, 0}), 1, 1},
        {"bit 0 alone", bits({0}), 1, 2},
        {"bit 17 last", bits({12, 0, 17}), 1, 3},
        {"bit 13 before 17", bits({13}), 1, 4},
        {"kind 2 bit 19 last", bits({2, 19, 1}), 2, 3},
        {"kind 3 bit 25 last", bits({6, 25, 29}), 3, 11},
        {"kind 3 bit 29 over 4", bits({4, 29}), 3, 5},
        {"kind 5 independent", bits({5, 27}), 5, 0x21},
        {"kind 4 never set", ~0u, 4, 0},
    };
    for (const flags_case& c : cases)
        EXPECT_EQ(kind_field(flags_to_layout(c.flags), c.kind), c.type) << c.what;
    // These bits belong to no kind, so they leave the layout empty.
    EXPECT_EQ(flags_to_layout(bits({7, 9, 23, 24, 31})), 0u);
    // Even with every flag set, layout bits 0 to 5 and 27 to 31 stay clear, which covers the whole
    // kind 0 field.
    EXPECT_EQ(flags_to_layout(~0u) & (bits({0, 1, 2, 3, 4, 5}) | 0xF8000000u), 0u);
}

TEST(shop_attachments, everyPairedIdSurvivesEveryConversion) {
    for (uint16_t id = 0; id < 29; ++id) {
        // An arbitrary start value, so that a failed lookup can be seen to leave the output
        // untouched.
        uint16_t pair = 0xABCD;
        bool paired = attachment_pair_of_id(pair, id);
        if (id == 20 || id == 21) {
            EXPECT_FALSE(paired) << id;
            EXPECT_EQ(pair, 0xABCD) << id;
            continue;
        }
        ASSERT_TRUE(paired) << id;
        EXPECT_EQ(attachment_id_of_pair(attachment_pair_type(pair), attachment_pair_kind(pair)), id);
        uint32_t flag = ids({id});
        // The round trip holds for one flag at a time. Two flags of kind 1, such as bits 12 and 0,
        // would come back as one, since the field holds a single type.
        EXPECT_EQ(layout_to_flags(flags_to_layout(flag)), flag) << id;
    }
    for (uint16_t id : {uint16_t(29), uint16_t(34), uint16_t(0xFFFF)}) {
        uint16_t pair = 0x1234;
        EXPECT_FALSE(attachment_pair_of_id(pair, id));
        EXPECT_EQ(pair, 0x1234);
    }
    // The type comes first here, while attachment_pair_word takes the kind first.
    EXPECT_EQ(attachment_id_of_pair(10, 3), no_attachment_id);
    EXPECT_EQ(attachment_id_of_pair(4, 5), 2);
    EXPECT_EQ(attachment_id_of_pair(0, 0), no_attachment_id);
    EXPECT_EQ(layout_to_flags(1u << 18), 0u) << "kind 4 maps to no flag";
}

TEST(shop_attachments, installedPairsListKindFiveInShopOrder) {
    fake_weapon w;
    w.installed = bits({5, 27, 13});
    u_vector<uint16_t> list = vec({0x0777});
    // The last argument chooses between replacing and appending: false drops the 0x0777 entry, and
    // true below adds the kind 1 pair as a third element.
    installed_pairs(w, 5, list, false);
    EXPECT_EQ(std_of(list),
              (std::vector<uint16_t>{attachment_pair_word(5, 0x20), attachment_pair_word(5, 0x01)}));
    installed_pairs(w, 1, list, true);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2], attachment_pair_word(1, 4));
    // When nothing of the kind is installed, the list is not cleared, even though replacing was
    // asked for.
    for (uint32_t kind : {0u, 2u, 4u, 6u}) {
        u_vector<uint16_t> kept = vec({0x0777});
        installed_pairs(w, kind, kept, false);
        EXPECT_EQ(std_of(kept), std::vector<uint16_t>{0x0777}) << "nothing of kind " << kind;
    }
}

TEST(shop_attachments, idListsSkipIdsWithoutPairs) {
    u_vector<uint16_t> pairs;
    pairs_from_ids(pairs, vec({3, 20, 21, 29, 0xFFFF, 24}));
    EXPECT_EQ(std_of(pairs),
              (std::vector<uint16_t>{attachment_pair_word(1, 1), attachment_pair_word(5, 0x20)}));
}

TEST(shop_attachments, availabilityCountsOnlyStrictlyAllowedPairsOfTheKind) {
    fake_weapon w;
    fake_player p;
    w.allowed_strict = 1ull << 3; // id 3 = (1, 1)
    p.unseen = 1ull << 0;         // id 0 = (1, 2), not allowed strictly
    bool is_new = false;
    u_vector<uint16_t> list = vec({attachment_pair_word(1, 2), attachment_pair_word(2, 1)});
    // Id 0 passes the loose mask, which is still full, so only a strict question gives false.
    // Being unseen does not mark it new either, as it is not available.
    EXPECT_FALSE(pairs_available(w, p, 1, list, false, is_new));
    EXPECT_FALSE(is_new);
    list.push_back(attachment_pair_word(1, 1));
    list.push_back(attachment_pair_word(3, 10)); // no such pair
    EXPECT_TRUE(pairs_available(w, p, 1, list, false, is_new));
    EXPECT_FALSE(is_new);
    p.unseen = 1ull << 3;
    w.installed = ids({3});
    EXPECT_FALSE(pairs_available(w, p, 1, list, true, is_new)) << "installed when only new asked";
    // The two answers are separate: the installed pair no longer counts as available, yet it is
    // still reported as new.
    EXPECT_TRUE(is_new);
}

// The preset holds pair words and the block holds raw ids, so 12 here means id 12, the pair (3,
// 1). The preset's own pair is id 3, which the weapon does not allow strictly, so whatever is
// found comes from the installed pairs or the block.
TEST(shop_attachments, offersLookAtPresetThenOwnThenBlockPairs) {
    fake_weapon w;
    fake_player p;
    w.allowed_strict = (1ull << 8) | (1ull << 12); // (5, 0x01) and (3, 1)
    w.installed = ids({8});
    u_vector<uint16_t> preset = vec({attachment_pair_word(1, 1)});
    u_vector<uint16_t> block = vec({12});
    attachment_offer offer{&preset, &block, false};
    // Starts true to show that a call finding nothing resets it.
    bool is_new = true;
    EXPECT_FALSE(kind_has_offer(w, p, 5, offer, is_new, false));
    EXPECT_FALSE(is_new);
    EXPECT_TRUE(kind_has_offer(w, p, 5, offer, is_new, true)) << "its own installed pair";
    EXPECT_TRUE(kind_has_offer(w, p, 3, offer, is_new, true)) << "the block's id";
    EXPECT_FALSE(any_kind_has_offer(w, p, offer, is_new)) << "nothing in the preset";
    offer.can_sell_attaches = true;
    EXPECT_TRUE(any_kind_has_offer(w, p, offer, is_new));
    EXPECT_FALSE(is_new) << "the last kind looked at";
    p.unseen = 1ull << 12;
    EXPECT_TRUE(any_kind_has_offer(w, p, offer, is_new));
    EXPECT_TRUE(is_new) << "stops at kind 3, unseen";
}

// Only the loose mask is narrowed, so the expected words also show that the strict one is not
// consulted. With no flags and ids 9 and 21 disallowed, just 7 and 20 are added. Id 8 displaces 7
// even when 7 was already set.
TEST(shop_attachments, defaultsStandInForMissingAlternatives) {
    struct default_case {
        const char* what;
        uint32_t flags;
        uint64_t allowed;
        bool kind2_rule;
        uint32_t expected;
    };
    const uint64_t all = ~0ull;
    const default_case cases[] = {
        {"only 8: 7 stays clear", ids({8}), all, false, ids({8, 9, 20, 21})},
        {"empty, all allowed", 0, all, false, ids({7, 9, 20, 21})},
        {"empty, 9 and 21 not allowed", 0, all & ~((1ull << 9) | (1ull << 21)), false, ids({7, 20})},
        {"alternatives present", ids({8, 10, 27, 28, 7}), all, false, ids({8, 10, 27, 28})},
        {"kind-2 rule sets 5", 0, all, true, ids({5, 7, 9, 20, 21})},
        {"kind-2 rule clears 5 beside 6", ids({5, 6}), all, true, ids({6, 7, 9, 20, 21})},
        {"5 untouched without the rule", ids({5, 6}), all, false, ids({5, 6, 7, 9, 20, 21})},
    };
    for (const default_case& c : cases) {
        fake_weapon w;
        w.allowed = c.allowed;
        w.kind2_rule = c.kind2_rule;
        uint32_t flags = c.flags;
        apply_default_attachments(w, flags);
        EXPECT_EQ(flags, c.expected) << c.what;
    }
}

// Something missing is not enough: with kind 3 empty the answer is false although id 12 is on
// offer. Nor does a second type of a filled kind count, so offering id 0 beside the installed id 3
// changes nothing, while a missing kind 5 flag does.
TEST(shop_attachments, upgradeStateWantsEveryMainKindFilledAndSomethingMissing) {
    struct upgrade_case {
        const char* what;
        uint64_t allowed;
        uint32_t installed;
        bool expected;
    };
    const uint64_t main3 = (1ull << 3) | (1ull << 1) | (1ull << 12); // kinds 1, 2, 3
    const upgrade_case cases[] = {
        {"kind 3 empty but offered", main3, ids({3, 1}), false},
        {"all installed", main3, ids({3, 1, 12}), false},
        {"a kind-5 flag missing", main3 | (1ull << 8), ids({3, 1, 12}), true},
        {"another type of kind 1 offered", main3 | (1ull << 0), ids({3, 1, 12}), false},
        {"nothing offered", 0, 0, false},
    };
    for (const upgrade_case& c : cases) {
        fake_weapon w;
        w.allowed = c.allowed;
        w.installed = c.installed;
        EXPECT_EQ(attachment_upgrade_state(w), c.expected) << c.what;
    }
    fake_weapon w;
    // Id 34 has no pair, yet its flag must still be reported, so the result cannot be built from
    // pairs alone.
    w.allowed = (1ull << 8) | (1ull << 34);
    EXPECT_EQ(available_attachment_flags(w), attachment_flag_bit(8) | attachment_flag_bit(34));
}

// The requested number is the final load, not an amount to add: from 2 loaded and 40 in stock,
// asking for 12 moves 10 and leaves 30. With a stock item the sum of both stays the same, as in 10
// + 5 becoming 15 + 0 when 30 is asked for.
TEST(shop_attachments, loadingTakesFromTheStockAndNeverMoreThanThere) {
    struct load_case {
        const char* what;
        uint32_t loaded, stock, capacity, n;
        bool has_stock;
        uint32_t loaded_after, stock_after;
    };
    const load_case cases[] = {
        {"emptied into the stock", 25, 40, 30, 0, true, 0, 65},
        {"clamped to stock and loaded", 10, 5, 30, 30, true, 15, 0},
        {"above the magazine goes back", 0, 50, 30, 40, true, 30, 20},
        {"loaded from the stock", 2, 40, 30, 12, true, 12, 30},
        {"no stock item: set as asked", 3, 0, 30, 9, false, 9, 0},
    };
    for (const load_case& c : cases) {
        fake_weapon w;
        fake_player p;
        w.loaded = c.loaded;
        w.capacity = c.capacity;
        p.stock.n = c.stock;
        p.has_stock = c.has_stock;
        set_loaded_ammo(w, p, c.n);
        EXPECT_EQ(w.loaded, c.loaded_after) << c.what;
        EXPECT_EQ(p.stock.n, c.stock_after) << c.what;
    }
}

// The last argument is a factor in 128ths, so 192 is 1.5 and 128 leaves the price as it is.
// Truncating the three parts together would give 13 from 13.5 rather than 12.
TEST(shop_attachments, sellPriceTruncatesEachPartAlone) {
    const sold_attachment parts[] = {{3, false}, {3, false}, {500, true}, {3, false}};
    // 1.5 x 101 = 151.5 -> 151; each 3 -> 4.5 -> 4; the 500 is not for sale.
    EXPECT_EQ(weapon_sell_price(101, parts, 4, 192), 151u + 3 * 4);
    EXPECT_EQ(weapon_sell_price(101, nullptr, 0, 128), 101u);
    EXPECT_EQ(weapon_sell_price(5000, parts, 4, 0), 0u);
    EXPECT_EQ(weapon_sell_price(0xFFFFFFFFu, nullptr, 0, 65535), 0xFFFFFFFFu) << "saturates";
}

} // namespace
