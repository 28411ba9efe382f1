// The game object's queries over its tables that other subsystems ask: the platform statistics,
// the network property declarations and their value check, and the check of the two ends of a
// physical link between objects.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "game/session/net/net_prop_store.h"

class game_tables;
class uobject;

// An entry of the platform statistics table: id, value size in bytes, name.
struct stat_desc {
    uint32_t id;
    uint32_t size;
    const char* name;
};
// The entry of the name (exact, case-sensitive); null for none.
const stat_desc* find_stat_desc(const char* name);

// A choice editors and property dialogs offer: label and value, an index and flag bits.
struct prop_choice {
    str_shared label, value;
    uint16_t index = 0xFFFF;
    uint32_t flags = 0;
};
// One choice per ammunition type name (label and value the name, index 0xFFFF, flags 0x1FE0000).
bool ammo_type_choices(const game_tables& t, u_vector<prop_choice>& out);

// The network properties by table index; an index past the table answers the absent result.
const char* net_prop_name(const game_tables& t, uint32_t id);
// Writes the default and answers the persistent flag; false when absent.
bool net_prop_default(const game_tables& t, uint32_t id, int32_t* out);
// The bit names (32 of a bitwise property, else none) and the second list, with the bitwise flag.
bool net_prop_bits(const game_tables& t, uint32_t id, const str_shared** bits, uint32_t* bit_count,
                   const str_shared** extra, uint32_t* extra_count);
// A bitwise property accepts any value; a tokenized one its tokens' values (a token of -1 never
// matches; another value takes the default); any other its range [min, max], the value clamped
// into it, with one log line when it lay outside.
bool net_prop_check(const game_tables& t, uint32_t id, int32_t* value);
// The bit names of the first player property of the name; false for none.
bool find_player_prop(const game_tables& t, const char* name, const str_shared** bits, uint32_t* bit_count);

// One end of a physical link, as its object resolved: it attaches to the object's motion
// controller, or to a physics holder (rigid or soft) with a bone.
struct link_end {
    weak_ref link;
    const char* name = "";
    const void* holder = nullptr;
    bool rigid = false;
    bool mov_control = false;
    uint16_t bone = 0xFFFF;
};
// What an end attaches to; false (logged) when it cannot take a link.
bool resolve_link_side(uobject* object, const str_shared& bone_name, link_end* out);
// The pair rule: the soft holder goes first, a motion controller second; two soft holders, two
// motion controllers and any other mix fail (logged, the caller's format after with the first
// end's name).
bool decide_link_pair(link_end& first, link_end& second, const char* failure_format);

// The game's answers about network properties, from its tables: names and the value check (the
// range, tokens or bit set a property declares).
class table_net_prop_rules final : public net_prop_rules {
  public:
    explicit table_net_prop_rules(const game_tables* tables) : tables_(tables) {}
    const char* prop_name(uint32_t prop) const override;
    uint32_t check_value(uint32_t prop, uint32_t value) const override;
    bool persistent_default(uint32_t prop, uint32_t* value) const override;
    uint32_t prop_count() const override;
    uint32_t last_index() const override;

  private:
    const game_tables* tables_;
};

// What the item names of HUD text placeholders ask of the player's inventory.
class player_inventory_view {
  public:
    virtual uobject* active_item() const = 0;
    // The item the player is about to use.
    virtual uobject* use_item() const = 0;
    virtual uint32_t count_of(const uobject* item) const = 0;
    virtual uobject* item_of_ammo_type(uint32_t ammo_type) const = 0;
    // The ammunition type of an item that is a weapon taking ammunition; false for any other.
    virtual bool weapon_ammo_type(const uobject* item, uint32_t* ammo_type) const = 0;

  protected:
    ~player_inventory_view() = default;
};
// The explosives built on the dynamite's code.
bool is_dynamite_family(uint32_t class_id);
// "active_item", "use_item" and "use_ammo": the name of the item the key stands for (for
// "use_ammo", the item about to be used when it is ammunition, a missile item or a dynamite, else
// the ammunition of the weapon about to be used; either only while the inventory holds one).
// False, the name left alone, for an unknown key, no inventory or no such item.
bool resolve_item_key(const player_inventory_view* inventory, const char* key, str_shared* name);
