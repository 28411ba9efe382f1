// The player's event interfaces that script triggers implement: the player keeps the lists that
// hold them (the player owns no listener), the triggers join and leave them.
#pragma once

#include <cstdint>

#include "core/refs/weak_link.h"

// Told of the player's movement state as a byte (bit 0 sprinting, 1 running, 2 walking, 3 take-off,
// 4 crouched, 5 climbing a ladder, 6 forward) whenever the real flags change.
class player_move_listener {
  public:
    virtual void on_move_state(uint8_t old_state, uint8_t new_state) = 0;

  protected:
    ~player_move_listener() = default;
};

// A script that watches the player's revival: called when the player revives. The player's loot
// heap drops only once every such listener has left the list.
class player_revive_listener {
  public:
    virtual void on_revive() = 0;

  protected:
    ~player_revive_listener() = default;
};

// A script that watches the gas-mask filters: called every second frame step with the filter time
// the player has in all (spare and mounted) and the mounted filter's, in whole seconds.
class player_filters_listener {
  public:
    virtual void on_out_of_filters(uint32_t supply, uint32_t fitted) = 0;

  protected:
    ~player_filters_listener() = default;
};

// A ladder's report of the player on it: 0 attached, 1 detached (sent first on every detach, then
// the reason), 2 left at the top, 3 left at the bottom, 4 jumped off, 5 the ladder was disabled,
// 6 the attach move ended.
class vs_ladder_listener {
  public:
    virtual void on_ladder_event(const weak_ref& player, uint8_t event) = 0;

  protected:
    ~vs_ladder_listener() = default;
};
