// What a pickup notice of the HUD shows of rounds taken: their ammunition kind and the item's icon
// (null when the class has none; the icon belongs to the class's block).
#pragma once

#include <cstdint>

struct ui_sprite;

struct hud_ammo_pickup {
    uint32_t kind = 0;
    const ui_sprite* icon = nullptr;
};
