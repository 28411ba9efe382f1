/*
 * Translates weapon attachments between ids, kind/type pairs, flag words and layout words, and
 * answers the shop's questions on top of that. The id table and the flag rules are the two sources
 * of truth: pairs come from the table, layouts from the rules. The offer queries turn each list
 * into pairs, look the ids up again and ask the weapon and the player about them. The last two
 * functions handle cartridges and sell prices, and do not use the tables.
 */
#include "ui/shop/attachment_classes.h"

#include "game/weapons/weapon_classes.h"

namespace {

struct attachment_row {
    uint8_t kind, type;
};

// Kind and type per id; kind 0 marks the ids that only ever stand as defaults.
constexpr attachment_row attachment_rows[] = {
    {1, 2},    {2, 1}, {5, 0x04}, {1, 1}, {3, 6},    {2, 4},    {2, 5},    {3, 8},    {5, 1},    {3, 9},
    {5, 0x02}, {1, 4}, {3, 1},    {3, 2}, {1, 3},    {2, 2},    {2, 3},    {5, 0x80}, {3, 3},    {3, 4},
    {0, 0},    {0, 0}, {3, 11},   {3, 7}, {5, 0x20}, {5, 0x08}, {5, 0x10}, {3, 5},    {5, 0x40},
};
// 29 rows, indexed by id, so the order of the table is part of its meaning: inserting a row would
// renumber the ids after it.
constexpr uint16_t attachment_row_count = sizeof(attachment_rows) / sizeof(attachment_rows[0]);

// Kind 1 fills bits 6 to 9, kind 2 bits 10 to 13, kind 3 bits 14 to 17, kind 4 bit 18 and kind 5
// bits 19 to 26. Entry 0 only keeps the index equal to the kind.
constexpr uint32_t kind_shift[4] = {0, 6, 10, 14};
constexpr uint32_t kind4_bit = 1u << 18;
constexpr uint32_t kind5_shift = 19;

// Later entries overwrite earlier ones of the same kind: the order is the precedence.
struct flag_rule {
    // The bit is a position in the flag word, not an attachment id: bit 12 yields kind 1 type 1,
    // while the table gives that pair to id 3.
    uint8_t bit, value;
};
// With bits 2 and 19 both set, kind2 is first 4 and ends as 3.
constexpr flag_rule kind2_rules[] = {{2, 4}, {3, 5}, {1, 1}, {18, 2}, {19, 3}};
constexpr flag_rule kind3_rules[] = {{6, 6},  {15, 1}, {16, 2}, {21, 3}, {22, 4},
                                     {26, 7}, {4, 8},  {10, 9}, {29, 5}, {25, 11}};
constexpr flag_rule kind5_rules[] = {{5, 0x01},  {11, 0x02}, {8, 0x04},  {14, 0x08},
                                     {28, 0x10}, {27, 0x20}, {30, 0x40}, {20, 0x80}};
// The order kind-5 pairs are listed in.
constexpr uint8_t kind5_list_order[] = {0x20, 0x40, 0x01, 0x04, 0x02, 0x08, 0x10, 0x80};

bool bit_set(uint32_t flags, uint8_t bit) {
    return (flags >> bit) & 1u;
}

// Flags above bit 31 are cut off here, so such an id contributes nothing to a 32-bit word.
uint32_t low_flag(uint16_t id) {
    return uint32_t(attachment_flag_bit(id));
}

// Zero stands for an empty slot and is also the answer for a kind outside 1 to 5.
uint32_t kind_value(uint32_t layout, uint32_t kind) {
    if (kind >= 1 && kind <= 3) return (layout >> kind_shift[kind]) & 0xFu;
    if (kind == 4) return (layout & kind4_bit) ? 1u : 0u;
    if (kind == 5) return (layout >> kind5_shift) & 0xFFu;
    return 0;
}

void pairs_of_ids(u_vector<uint16_t>& pairs, const u_vector<uint16_t>* ids) {
    if (ids) pairs_from_ids(pairs, *ids);
}

// A null list counts as offering nothing and leaves is_new as it was.
bool list_available(const shop_weapon& weapon, const shop_player& player, uint32_t kind,
                    const u_vector<uint16_t>* list, bool& is_new) {
    return list && pairs_available(weapon, player, kind, *list, false, is_new);
}

} // namespace

uint64_t attachment_flag_bit(uint16_t id) {
    return weapon_magazined_base::attachment_mask(id);
}

uint16_t attachment_id_of_pair(uint8_t type, uint8_t kind) {
    // Without this test, type 0 of kind 0 would match the placeholder row of id 20.
    if (kind == 0) return no_attachment_id;
    for (uint16_t id = 0; id < attachment_row_count; ++id)
        if (attachment_rows[id].kind == kind && attachment_rows[id].type == type) return id;
    return no_attachment_id;
}

bool attachment_pair_of_id(uint16_t& pair, uint16_t id) {
    if (id >= attachment_row_count || attachment_rows[id].kind == 0) return false;
    // Id 2 has kind 5 and type 0x04, which makes the word 0x0405.
    pair = attachment_pair_word(attachment_rows[id].kind, attachment_rows[id].type);
    return true;
}

uint32_t flags_to_layout(uint32_t flags) {
    uint32_t kind1 = 0;
    // Kind 1 has its own precedence: bit 12 beats bit 0, bit 13 beats both and bit 17 beats them
    // all.
    if (bit_set(flags, 12))
        kind1 = 1;
    else if (bit_set(flags, 0))
        kind1 = 2;
    if (bit_set(flags, 13)) kind1 = 4;
    if (bit_set(flags, 17)) kind1 = 3;
    uint32_t kind2 = 0, kind3 = 0, kind5 = 0;
    for (const flag_rule& r : kind2_rules)
        if (bit_set(flags, r.bit)) kind2 = r.value;
    for (const flag_rule& r : kind3_rules)
        if (bit_set(flags, r.bit)) kind3 = r.value;
    // Kind-5 types are single bits that can be installed together, so they are gathered with OR
    // and the order of these rules does not matter.
    for (const flag_rule& r : kind5_rules)
        if (bit_set(flags, r.bit)) kind5 |= r.value;
    return (kind1 << kind_shift[1]) | (kind2 << kind_shift[2]) | (kind3 << kind_shift[3]) |
           (kind5 << kind5_shift);
}

// Goes back through the pair table, so whatever flags_to_layout() dropped as lower in precedence
// does not return. Kind 4 is left out: no row of the table has it.
uint32_t layout_to_flags(uint32_t layout) {
    uint32_t flags = 0;
    for (uint8_t kind = 1; kind <= 3; ++kind) {
        uint32_t type = kind_value(layout, kind);
        if (type == 0) continue;
        uint16_t id = attachment_id_of_pair(uint8_t(type), kind);
        // A 4-bit type can lack a row, as type 10 of kind 3 does; it then adds no flag.
        if (id != no_attachment_id) flags |= low_flag(id);
    }
    uint32_t kind5 = kind_value(layout, 5);
    // Each of the eight bits has a row in the table, so this lookup needs no check for a missing
    // id.
    for (uint32_t f = 1; f <= 0x80; f <<= 1)
        if (kind5 & f) flags |= low_flag(attachment_id_of_pair(uint8_t(f), 5));
    return flags;
}

void installed_pairs(const shop_weapon& weapon, uint32_t kind, u_vector<uint16_t>& list, bool append) {
    // The flag word is reduced to a layout first, so kinds 1 to 3 yield at most one pair even when
    // several of their flags are set.
    uint32_t value = kind_value(flags_to_layout(uint32_t(weapon.installed_attachment_flags())), kind);
    if (value == 0) return;
    if (!append) list.clear();
    if (kind != 5) {
        list.push_back(attachment_pair_word(uint8_t(kind), uint8_t(value)));
        return;
    }
    for (uint8_t f : kind5_list_order)
        if (value & f) list.push_back(attachment_pair_word(5, f));
}

void pairs_from_ids(u_vector<uint16_t>& pairs, const u_vector<uint16_t>& ids) {
    for (uint32_t i = 0; i < ids.size(); ++i) {
        uint16_t pair = 0;
        if (attachment_pair_of_id(pair, ids[i])) pairs.push_back(pair);
    }
}

bool pairs_available(const shop_weapon& weapon, const shop_player& player, uint32_t kind,
                     const u_vector<uint16_t>& list, bool only_not_installed, bool& is_new) {
    bool result = false;
    for (uint32_t i = 0; i < list.size(); ++i) {
        uint16_t pair = list[i];
        if (attachment_pair_kind(pair) != kind) continue;
        uint16_t id = attachment_id_of_pair(attachment_pair_type(pair), attachment_pair_kind(pair));
        if (id == no_attachment_id || !weapon.allows_attachment(id, true)) continue;
        // is_new is only raised here, not cleared, so several lists can add to one answer; the
        // caller must reset it before the first.
        if (player.attachment_unseen(weapon, id)) is_new = true;
        result = !(only_not_installed && weapon.has_attachment(id));
    }
    return result;
}

bool kind_has_offer(const shop_weapon& weapon, const shop_player& player, uint32_t kind,
                    const attachment_offer& offer, bool& is_new, bool with_alternatives) {
    is_new = false;
    bool result = list_available(weapon, player, kind, offer.preset_pairs, is_new);
    if (!with_alternatives) return result;
    u_vector<uint16_t> own;
    installed_pairs(weapon, kind, own, false);
    if (pairs_available(weapon, player, kind, own, false, is_new)) result = true;
    // The block's own ids are a last resort: when presets or installed pairs already gave an
    // offer, they are not looked at and cannot raise is_new.
    if (!result) {
        u_vector<uint16_t> block;
        pairs_of_ids(block, offer.block_ids);
        result = pairs_available(weapon, player, kind, block, false, is_new);
    }
    return result;
}

bool any_kind_has_offer(const shop_weapon& weapon, const shop_player& player, const attachment_offer& offer,
                        bool& is_new) {
    bool any = false;
    for (uint32_t kind = 1; kind <= shop_attachment_kinds; ++kind) {
        // Reset for each kind, so that news reported on return belongs to the kind that ended the
        // search.
        is_new = false;
        bool has = list_available(weapon, player, kind, offer.preset_pairs, is_new);
        if (offer.can_sell_attaches) {
            u_vector<uint16_t> own;
            installed_pairs(weapon, kind, own, false);
            if (pairs_available(weapon, player, kind, own, false, is_new)) has = true;
            if (!has) {
                u_vector<uint16_t> block;
                pairs_of_ids(block, offer.block_ids);
                has = pairs_available(weapon, player, kind, block, false, is_new);
            }
        }
        if (!has) continue;
        // An unseen attachment is news enough to stop looking.
        if (is_new) return true;
        any = true;
    }
    return any;
}

void apply_default_attachments(const shop_weapon& weapon, uint32_t& flags) {
    // Each default stands exactly where its alternative is missing.
    static constexpr uint16_t alternatives[][2] = {{7, 8}, {9, 10}, {20, 28}, {21, 27}};
    // Makes the two flags exclusive: with 8 present, 7 is cleared; with 8 absent, 7 is set.
    auto stand_in = [&flags](uint16_t id, uint16_t other) {
        if (flags & low_flag(other))
            flags &= ~low_flag(id);
        else
            flags |= low_flag(id);
    };
    for (const auto& a : alternatives)
        stand_in(a[0], a[1]);
    // The rule is asked after the four pairs above are settled, so it sees their changes in the
    // flags; the second argument is bits 8 to 15.
    if (weapon.kind2_default_rule(flags, uint8_t(flags >> 8))) stand_in(5, 6);
    for (uint16_t id : {uint16_t(9), uint16_t(7), uint16_t(21), uint16_t(20)})
        if (!weapon.allows_attachment(id, false)) flags &= ~low_flag(id);
}

uint64_t available_attachment_flags(const shop_weapon& weapon) {
    uint64_t flags = 0;
    // Covers the whole id range of the flag word, which is wider than the 29 rows of the pair
    // table.
    for (uint16_t id = 0; id < 35; ++id)
        if (weapon.allows_attachment(id, false)) flags |= attachment_flag_bit(id);
    return flags;
}

bool attachment_upgrade_state(const shop_weapon& weapon) {
    uint32_t installed = flags_to_layout(uint32_t(weapon.installed_attachment_flags()));
    uint32_t available = flags_to_layout(uint32_t(available_attachment_flags(weapon)));
    for (uint32_t kind = 1; kind <= 3; ++kind)
        if (kind_value(installed, kind) == 0 && kind_value(available, kind) != 0) return false;
    return (available & installed) != available;
}

void set_loaded_ammo(shop_weapon& weapon, shop_player& player, uint32_t n) {
    shop_ammo_stock* stock = player.ammo_item(weapon.ammo_class());
    if (!stock) {
        weapon.set_loaded_cartridges(n);
        return;
    }
    // Never more than is there, or the stock would wrap into a fortune.
    uint64_t total = uint64_t(stock->count()) + weapon.loaded_cartridges();
    if (n > total) n = uint32_t(total);
    uint64_t rest = total - n;
    uint32_t capacity = weapon.magazine_capacity();
    uint32_t loaded = n < capacity ? n : capacity;
    // Cartridges beyond the magazine go back to the stock. With 100 in stock, 10 loaded, n 50 and
    // capacity 30, total is 110 and rest 60; 30 are loaded and rest becomes 80.
    rest += n - loaded;
    stock->set_count(rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(rest));
    weapon.set_loaded_cartridges(loaded);
}

uint32_t weapon_sell_price(uint32_t class_price, const sold_attachment* attachments, uint32_t count,
                           uint16_t price_factor) {
    // Whole-number arithmetic truncates exactly where the 1/128 factor would.
    auto priced = [price_factor](uint32_t price) { return uint64_t(price) * price_factor / 128u; };
    uint64_t value = priced(class_price);
    for (uint32_t i = 0; attachments && i < count; ++i)
        if (!attachments[i].not_for_sale) value += priced(attachments[i].class_price);
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value);
}
