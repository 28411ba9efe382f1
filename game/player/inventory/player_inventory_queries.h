// What the HUD's item placeholders ask of the player: its active item, the object it is about to
// use, and the ammunition its inventory holds.
#pragma once

#include "game/session/tables/game_queries.h"

class cplayer;
class player_inventory;

class player_inventory_queries final : public player_inventory_view {
  public:
    explicit player_inventory_queries(cplayer& player);
    uobject* active_item() const override;
    uobject* use_item() const override;
    // An item the inventory holds counts itself; any other item the first usable held item of its
    // class and preset.
    uint32_t count_of(const uobject* item) const override;
    uobject* item_of_ammo_type(uint32_t ammo_key) const override;
    bool weapon_ammo_type(const uobject* item, uint32_t* ammo_key) const override;

  private:
    cplayer& player_;
    player_inventory* inventory_; // none while the player runs the plain inventory
};
