#include "engine/session/modules.h"
#include "core/seams/seam.h"

#include <atomic>

namespace {

// The interfaces' own bodies: what the engine talks to while no module is installed.
game_module no_game;
ui_module no_ui;
// Constant-initialised, so an install by any static initialiser is never overwritten.
ORVEL_SEAM(game_module, installed_game, "game_module");
ORVEL_SEAM(ui_module, installed_ui, "ui_module");

} // namespace

game_module& modules_game() {
    game_module* m = installed_game.load(std::memory_order_acquire);
    return m ? *m : no_game;
}

ui_module& modules_ui() {
    ui_module* m = installed_ui.load(std::memory_order_acquire);
    return m ? *m : no_ui;
}

void modules_install_game(game_module* m) {
    installed_game.store(m, std::memory_order_release);
}

void modules_install_ui(ui_module* m) {
    installed_ui.store(m, std::memory_order_release);
}

bool modules_game_installed() {
    return installed_game.load(std::memory_order_acquire) != nullptr;
}

bool modules_ui_installed() {
    return installed_ui.load(std::memory_order_acquire) != nullptr;
}
