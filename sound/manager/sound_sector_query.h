// What the sound side asks the renderer of the level's sectors: the sector of a point, how many
// there are, and the throughput of a portal the renderer culls geometry by. The render front end
// installs one with sound_manager::set_sector_query at start-up and takes it back before it goes.
// Any thread.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

class sound_sector_query {
  public:
    // 0xFFFF for a point in no sector, or without a level.
    virtual uint16_t sector_at(const vec3f& p) = 0;
    virtual uint16_t sector_count() = 0;
    // The throughput (1 open, 0 closed) the renderer culls by for the portal of that index;
    // indices past the level's portals are ignored.
    virtual void portal_value(uint16_t portal, float value) = 0;

  protected:
    ~sound_sector_query() = default;
};
