// The difficulty's way to the player, apart from the player classes so that the console commands
// reach it without the entity base.
#pragma once

#include <cstdint>

class uobject;

// The player's class parameters of one difficulty as the price rule and the HUD read them: the
// value handed to the level's price modifier, the two price factors (in 1/128) and the flag byte.
struct player_difficulty_params {
    float price_base = 1.0f;
    uint16_t difficulty_price_factor = 128;
    uint16_t difficulty_price_factor_alt = 128;
    uint8_t difficulty_flag = 0;
};
// The parameters of a difficulty for a player entity, from its class's balance set of that
// difficulty (the last set for a higher one): the weapon and ammunition price factors, the filters'
// cost growth and the crosshair switch. A player without balance sets prices at factor 1. False for
// no player.
bool player_difficulty_params_of(const uobject* player, uint32_t difficulty, player_difficulty_params* out);
