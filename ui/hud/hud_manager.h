// hud_manager ("HUD_MNGR"): the HUD manager, made by class id by the game object. The UI module
// hands its maker to the game before the game's classes are registered. Its layout, elements and
// drawing arrive with the HUD; what is here is the object the factory makes and the hit marks it is
// told about.
#pragma once

#include <cstdint>

#include "game/session/hud_interface.h"

class hud_manager : public ihud_manager {
  public:
    void show_hit_mark(uint32_t kind, float distance, float power) override;

    // The last hit mark shown (kind, distance, power) and how many were.
    uint32_t hit_marks = 0;
    uint32_t last_kind = 0;
    float last_distance = 0.0f;
    float last_power = 0.0f;
};

// The maker the UI hands over: allocates from the engine heap (16-byte aligned), constructs and
// runs post_construct.
ihud_manager* hud_manager_make();
