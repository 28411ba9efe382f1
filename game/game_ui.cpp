#include "game/game_ui.h"

#include <atomic>

namespace {
std::atomic<game_ui*> installed{nullptr};
} // namespace

void game_ui_install(game_ui* ui) {
    installed.store(ui, std::memory_order_release);
}

game_ui* game_ui_installed() {
    return installed.load(std::memory_order_acquire);
}
