// The player's listener interface of the trigger blocks: a block that reacts to the player puts
// itself into one of the player's listener lists while it is active, and the player calls one of the
// two operations with an unsigned value when the event happens. The player does not own the
// listeners.
#pragma once

#include <cstdint>

class player_listener {
  public:
    virtual void first_notification(uint32_t value) = 0;
    virtual void second_notification(uint32_t value) = 0;

  protected:
    ~player_listener() = default;
};
