// The entity interface's item casts. They follow what callers mean by each name, which is not
// always the class tree: the weapon cast leaves out the melee and thrown weapons, the magazine cast
// leaves out the weapons whose loading is their own, and the device cast takes the player's map in
// and leaves the claymore (a mine) out.
#pragma once

#include "game/devices/device_classes.h"

// Firearms and WEAPON.
inline weapon* entity_weapon_cast(uobject* o) {
    weapon* w = uobject_cast<weapon>(o);
    if (!w) return nullptr;
    const weapon_family f = w->family();
    return f == weapon_family::dagger || f == weapon_family::macheta || f == weapon_family::dynamite ? nullptr
                                                                                                     : w;
}

// The firearms fed from a box magazine.
inline weapon_magazined_base* entity_magazined_cast(uobject* o) {
    weapon_magazined_base* w = uobject_cast<weapon_magazined_base>(o);
    if (!w) return nullptr;
    if (uobject_is<weapon_abzac>(o) || uobject_is<weapon_ashot>(o) || uobject_is<weapon_uboynicheg>(o) ||
        uobject_is<weapon_duplet>(o) || uobject_is<weapon_gatling>(o) || uobject_is<weapon_pneumo>(o) ||
        uobject_is<weapon_revolver>(o))
        return nullptr;
    return w;
}

// The worn and carried devices and the player's map, as items.
inline inventory_item* entity_device_cast(uobject* o) {
    if (uobject_is<claymore>(o)) return nullptr;
    if (device* d = uobject_cast<device>(o)) return d;
    return uobject_cast<player_map>(o);
}
