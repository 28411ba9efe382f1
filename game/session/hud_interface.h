// The HUD manager ("HUD_MNGR") as the game sees it. The HUD lives in the UI module, above the game:
// the UI hands over its maker before the game's classes are registered (hud_manager_set_maker),
// so the factory makes the HUD manager without the game knowing its class. Without a maker (no UI
// linked) creating "HUD_MNGR" gives null.
#pragma once

#include <cstdint>

#include "game/object/game_alloc.h"

class ihud_manager {
  public:
    ihud_manager() = default;
    virtual ~ihud_manager() = default;
    ihud_manager(const ihud_manager&) = delete;
    ihud_manager& operator=(const ihud_manager&) = delete;
    static void operator delete(void* p) { game_free(p); }

    // The first operation, called once right after construction.
    virtual ihud_manager* post_construct() { return this; }
    virtual void show_hit_mark(uint32_t kind, float distance, float power) = 0;
};

// The maker allocates the HUD manager from the engine heap (16-byte aligned), constructs it and
// runs its post_construct; null when it cannot.
using hud_manager_maker = ihud_manager* (*)();
void hud_manager_set_maker(hud_manager_maker make);
hud_manager_maker hud_manager_get_maker();
