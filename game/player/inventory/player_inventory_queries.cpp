/*
 * Answers questions about one player from its held item, its use target and its inventory. The
 * inventory pointer is looked up once, at construction, and the ammunition lookups depend on it:
 * when it is null they give zero or null. The held item and the use target are instead read from
 * the player at each call.
 */
#include "game/player/inventory/player_inventory_queries.h"

#include "game/player/player_classes.h"
#include "game/player/inventory/player_inventory.h"
#include "game/weapons/weapon_classes.h"

player_inventory_queries::player_inventory_queries(cplayer& player) : player_(player), inventory_(nullptr) {
    inventory* inv = player.get_inventory();
    // The static cast relies on the inventory's own answer about its kind, so any other kind
    // leaves the pointer null.
    if (inv && inv->is_player_inventory()) inventory_ = static_cast<player_inventory*>(inv);
}

uobject* player_inventory_queries::active_item() const {
    return player_.held_item();
}

uobject* player_inventory_queries::use_item() const {
    return player_.use_target.get<uobject>();
}

uint32_t player_inventory_queries::count_of(const uobject* item) const {
    const inventory_item* i = uobject_cast<inventory_item>(item);
    if (!i || !inventory_) return 0;
    if (i->holder == inventory_) return i->get_count();
    // The search ends at the first match and gives that item's own count; further matching items
    // are not added up.
    for (const inventory_item* held : inventory_->items)
        if (held && held->class_id() == i->class_id() && held->preset_key() == i->preset_key() &&
            held->is_available())
            return held->get_count();
    return 0;
}

uobject* player_inventory_queries::item_of_ammo_type(uint32_t ammo_key) const {
    return inventory_ ? inventory_->find_preset(ammo_key, false) : nullptr;
}

bool player_inventory_queries::weapon_ammo_type(const uobject* item, uint32_t* ammo_key) const {
    const weapon* w = uobject_cast<weapon>(item);
    // On false the caller's key is left unwritten, so it may be read only after a true result.
    if (!w || w->current_ammo_key() == weapon::no_ammo_key) return false;
    *ammo_key = w->current_ammo_key();
    return true;
}
