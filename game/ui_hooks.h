// What the game needs of the user interface above it. The UI module fills these in when it registers
// (ui_module_register); until then they are null and the game goes without.
#pragma once

class imenu_mode_receiver;

struct game_ui_hooks {
    // A new menu-mode receiver from the global heap, given back through destroy_menu_mode_receiver.
    imenu_mode_receiver* (*create_menu_mode_receiver)() = nullptr;
    void (*destroy_menu_mode_receiver)(imenu_mode_receiver* r) = nullptr;
    // The UI manager's fade, turned towards on or towards off.
    void (*fade_towards)(bool on) = nullptr;
};

extern game_ui_hooks g_game_ui;
