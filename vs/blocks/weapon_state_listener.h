// The weapon-state listener of the trigger blocks: a block that watches a weapon puts itself into
// the weapon's state listeners while it watches, and the weapon tells it (old state, new state)
// after every change of state. The weapon does not own its listeners.
#pragma once

#include <cstdint>

class weapon_state_listener {
  public:
    virtual void on_weapon_state(uint8_t old_state, uint8_t new_state) = 0;

  protected:
    ~weapon_state_listener() = default;
};
