#include "game/session/cgame.h"

#include <atomic>

#include "game/session/hud_interface.h"

cgame* g_game = nullptr;

namespace {
std::atomic<hud_manager_maker> g_hud_maker{nullptr};
}

void hud_manager_set_maker(hud_manager_maker make) {
    g_hud_maker.store(make, std::memory_order_release);
}

hud_manager_maker hud_manager_get_maker() {
    return g_hud_maker.load(std::memory_order_acquire);
}
