// The shop's three names for a weapon attachment and the queries built on them.
//
// An attachment id (0 to 28) is what a weapon answers about; a pair (kind 1 to 5 in the low byte,
// a type in the high byte) is how the shop groups attachments into customisation slots; a layout
// word keeps one type per kind (kinds 1 to 3 a 4-bit type, kind 4 one bit, kind 5 eight flags).
// The weapon and the player are seen through small interfaces so the bars and their tests can
// hand in their own.
#pragma once

#include "core/containers/u_vector.h"

#include <cstdint>

constexpr uint16_t no_attachment_id = 0xFFFF;
constexpr uint32_t shop_attachment_kinds = 5;

// The weapon queries the shop uses.
class shop_weapon {
  public:
    virtual ~shop_weapon() = default;
    // Whether the level holds an attachment of this id that fits the weapon's class; strict also
    // asks that it is not flagged as excluded.
    virtual bool allows_attachment(uint16_t id, bool strict) const = 0;
    virtual bool has_attachment(uint16_t id) const = 0;
    // One bit per id (attachment_flag_bit); the shop works on the low 32 bits.
    virtual uint64_t installed_attachment_flags() const = 0;
    // The weapon's rule for the kind-2 default (ids 5 and 6), asked with the flags and their second
    // byte.
    virtual bool kind2_default_rule(uint32_t flags, uint8_t second_byte) const = 0;
    virtual uint32_t loaded_cartridges() const = 0;
    virtual void set_loaded_cartridges(uint32_t count) = 0;
    virtual int32_t ammo_class() const = 0;
    // The capacity of the magazine in use.
    virtual uint32_t magazine_capacity() const = 0;
};

// A carried stack of cartridges.
class shop_ammo_stock {
  public:
    virtual ~shop_ammo_stock() = default;
    virtual uint32_t count() const = 0;
    virtual void set_count(uint32_t count) = 0;
};

// The player queries the shop uses.
class shop_player {
  public:
    virtual ~shop_player() = default;
    // True until the player has seen this attachment on a weapon of this weapon's class.
    virtual bool attachment_unseen(const shop_weapon& weapon, uint16_t id) const = 0;
    // The carried stock of an ammunition class, or null.
    virtual shop_ammo_stock* ammo_item(int32_t ammo_class) = 0;
    // The player has now seen this attachment on a weapon of this weapon's class.
    virtual void mark_attachment_seen(const shop_weapon& weapon, uint16_t id) { (void)weapon, (void)id; }
};

// What a trade offers for customisation: the game's preset pairs for the trade block's preset,
// the block's own attachment ids, and whether it buys attachments back.
struct attachment_offer {
    const u_vector<uint16_t>* preset_pairs = nullptr;
    const u_vector<uint16_t>* block_ids = nullptr;
    bool can_sell_attaches = false;
};

constexpr uint16_t attachment_pair_word(uint8_t kind, uint8_t type) {
    return uint16_t(kind | (uint16_t(type) << 8));
}
constexpr uint8_t attachment_pair_kind(uint16_t pair) {
    return uint8_t(pair & 0xFF);
}
constexpr uint8_t attachment_pair_type(uint16_t pair) {
    return uint8_t(pair >> 8);
}

// The bit of an attachment id in the 64-bit flags (ids 0 to 34); 0 for any other id.
uint64_t attachment_flag_bit(uint16_t id);

uint16_t attachment_id_of_pair(uint8_t type, uint8_t kind);
// Ids without a pair (20, 21, 29 and above) leave the output as it was and answer false.
bool attachment_pair_of_id(uint16_t& pair, uint16_t id);

uint32_t flags_to_layout(uint32_t flags);
uint32_t layout_to_flags(uint32_t layout);

// The pairs of one kind the weapon has installed; without append the list is replaced when there
// are any.
void installed_pairs(const shop_weapon& weapon, uint32_t kind, u_vector<uint16_t>& list, bool append);
// One pair per id that has one; ids without a pair are skipped.
void pairs_from_ids(u_vector<uint16_t>& pairs, const u_vector<uint16_t>& ids);
// Whether a pair of the kind in the list is allowed by the weapon; new gathers whether any such
// attachment is still unseen by the player.
bool pairs_available(const shop_weapon& weapon, const shop_player& player, uint32_t kind,
                     const u_vector<uint16_t>& list, bool only_not_installed, bool& is_new);
bool kind_has_offer(const shop_weapon& weapon, const shop_player& player, uint32_t kind,
                    const attachment_offer& offer, bool& is_new, bool with_alternatives);
bool any_kind_has_offer(const shop_weapon& weapon, const shop_player& player, const attachment_offer& offer,
                        bool& is_new);

// The defaults that stand in for a missing alternative (a plain sight where no scope is, and so on).
void apply_default_attachments(const shop_weapon& weapon, uint32_t& flags);
uint64_t available_attachment_flags(const shop_weapon& weapon);
// True when the weapon can take an attachment it lacks.
bool attachment_upgrade_state(const shop_weapon& weapon);

// Loads n cartridges into the weapon from the player's stock of its class, or hands the surplus
// back; never takes more than stock and loaded together.
void set_loaded_ammo(shop_weapon& weapon, shop_player& player, uint32_t n);

// What an attachment adds to a weapon's sell value.
struct sold_attachment {
    uint32_t class_price = 0;
    bool not_for_sale = false;
};
// The class price and each saleable attachment's price, each times factor/128 truncated alone.
uint32_t weapon_sell_price(uint32_t class_price, const sold_attachment* attachments, uint32_t count,
                           uint16_t price_factor);
