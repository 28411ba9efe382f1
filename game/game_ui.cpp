/*
 * Hands the UI pointer over by release store and acquire load, so its reader also sees the
 * object's earlier setup.
 */
#include "game/game_ui.h"
#include "core/seams/seam.h"

#include <atomic>

namespace {
ORVEL_SEAM(game_ui, installed, "game_ui");
} // namespace

void game_ui_install(game_ui* ui) {
    installed.store(ui, std::memory_order_release);
}

game_ui* game_ui_installed() {
    return installed.load(std::memory_order_acquire);
}
