// sky_renderer: the sky and clouds as they stand before the sky pass exists: the front end makes
// it at start-up and steps it once per prepared frame; nothing is drawn yet.
#pragma once

#include <cstdint>

class sky_renderer {
  public:
    void update() { ++updates_; }
    uint32_t updates() const { return updates_; }

  private:
    uint32_t updates_ = 0;
};
