// Installs a module above the engine for a test's scope and puts back the one installed before
// (or none), so a test watches the calls it cares about and leaves the process as it found it.
#pragma once

#include "engine/session/modules.h"

struct ui_module_scope {
    explicit ui_module_scope(ui_module* m) : previous(modules_ui_installed() ? &modules_ui() : nullptr) {
        modules_install_ui(m);
    }
    ~ui_module_scope() { modules_install_ui(previous); }
    ui_module_scope(const ui_module_scope&) = delete;
    ui_module_scope& operator=(const ui_module_scope&) = delete;
    ui_module* previous;
};

struct game_module_scope {
    explicit game_module_scope(game_module* m)
        : previous(modules_game_installed() ? &modules_game() : nullptr) {
        modules_install_game(m);
    }
    ~game_module_scope() { modules_install_game(previous); }
    game_module_scope(const game_module_scope&) = delete;
    game_module_scope& operator=(const game_module_scope&) = delete;
    game_module* previous;
};
