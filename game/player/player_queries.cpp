// What scripts and the HUD ask of the player's carried things: thin answers over its inventory.
#include "game/items/item_classes.h"
#include "game/npc/hands_request.h"
#include "game/npc/inventory.h"
#include "game/player/player_classes.h"
#include "game/player/player_movement.h"

inventory_item* cplayer::gasmask_item() {
    inventory* inv = get_inventory();
    return inv ? inv->find_kind(gasmask_slot, true) : nullptr;
}

inventory_item* cplayer::nightvision_item() {
    inventory* inv = get_inventory();
    return inv ? inv->find_kind(nightvision_slot, true) : nullptr;
}

bool cplayer::is_gasmask_on() {
    const inventory_item* mask = gasmask_item();
    return mask && mask->is_in_use();
}

bool cplayer::is_charger_on() {
    inventory* inv = get_inventory();
    const inventory_item* charger = inv ? inv->find_kind(charger_slot, true) : nullptr;
    return charger && charger->is_in_use();
}

bool cplayer::hands_item_is(uint32_t class_id) {
    const inventory_item* held = held_item();
    return held && held->class_id() == class_id;
}

bool cplayer::carries_all_throwables() {
    inventory* inv = get_inventory();
    if (!inv) return false;
    for (uint8_t kind :
         {knife_slot, grenade_slot, grenade_sticky, grenade_flame_slot, claymore_slot, c4_slot})
        if (!inv->find_kind(kind, true)) return false;
    return true;
}

bool cplayer::weapon_slots_distinct() {
    inventory* inv = get_inventory();
    if (!inv) return false;
    uint32_t ids[3];
    const uint8_t kinds[3] = {secondary_slot, primary_slot_1, primary_slot_2};
    for (uint32_t i = 0; i < 3; ++i) {
        const inventory_item* item = inv->find_kind(kinds[i], true);
        if (!item) return false;
        ids[i] = item->class_id();
    }
    return ids[0] != ids[1] && ids[0] != ids[2] && ids[1] != ids[2];
}

void cplayer::set_crouch_request() {
    if (!(move_state & move_crouch)) move_state_target |= move_crouch;
}

void cplayer::clear_crouch_request() {
    if (move_state & move_crouch) move_state_target &= ~move_crouch;
}
