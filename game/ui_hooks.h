// What the game needs of the user interface above it. The UI module fills these in when it registers
// (ui_module_register); until then they are null and the game goes without.
#pragma once

#include <cstdint>

class archive_stream;
class imenu_mode_receiver;
struct ui_sprite;

struct game_ui_hooks {
    // A new menu-mode receiver from the global heap, given back through destroy_menu_mode_receiver.
    imenu_mode_receiver* (*create_menu_mode_receiver)() = nullptr;
    void (*destroy_menu_mode_receiver)(imenu_mode_receiver* r) = nullptr;
    // The UI manager's fade, turned towards on or towards off.
    void (*fade_towards)(bool on) = nullptr;
    // Sprites: a new empty one from the engine heap and its release; load reads the sprite's keys
    // from the section (false when one is missing); add_flags sets flag bits.
    ui_sprite* (*create_sprite)() = nullptr;
    void (*destroy_sprite)(ui_sprite* s) = nullptr;
    bool (*load_sprite)(ui_sprite* s, archive_stream& section) = nullptr;
    void (*add_sprite_flags)(ui_sprite* s, uint32_t bits) = nullptr;
};

extern game_ui_hooks g_game_ui;
