// The level's bullet manager: the bullets in flight and their settings ("bullet_manager" typed
// data). Bullets themselves come with the weapon classes; until then the manager keeps its
// settings' presence, counts the level's clears, which the level's load and reset steps make, and
// holds the generator the impact effects draw from.
#pragma once

#include <cstdint>

class bullet_manager {
  public:
    // Drops every bullet in flight.
    void clear() { ++clears_; }
    // Reads "bullet_manager"; false (the defaults stay) when the content has none.
    bool load_settings();
    bool settings_loaded() const { return settings_loaded_; }
    uint32_t clears() const { return clears_; }

    // The impact effects' generator: the particles and wall marks of hits are picked from it.
    uint32_t effects_random = 1;

  private:
    bool settings_loaded_ = false;
    uint32_t clears_ = 0;
};
