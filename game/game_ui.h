// What the game needs of the user interface above it: the menu-mode receiver, the UI manager's
// fade, sprites, and the HUD manager. The game declares it; the UI module implements it and
// installs it when it registers (ui_module_register), before the game's classes are registered.
// Until then the game goes without: no receiver, no fade, no sprites, and "HUD_MNGR" makes nothing.
// Installed once before the game starts; read from the main thread and the game update.
#pragma once

#include <cstdint>

class archive_stream;
class ihud_manager;
class imenu_mode_receiver;
struct ui_sprite;

class game_ui {
  public:
    // A new menu-mode receiver from the global heap, given back through destroy_menu_mode_receiver.
    virtual imenu_mode_receiver* create_menu_mode_receiver() = 0;
    virtual void destroy_menu_mode_receiver(imenu_mode_receiver* r) = 0;
    // The UI manager's fade, turned towards on or towards off.
    virtual void fade_towards(bool on) = 0;
    // Sprites: a new empty one from the engine heap (white, scale 1, default rectangles, no texture
    // or shader) and its release; load reads the sprite's keys from the section (false when one is
    // missing); add_flags sets flag bits.
    virtual ui_sprite* create_sprite() = 0;
    virtual void destroy_sprite(ui_sprite* s) = 0;
    virtual bool load_sprite(ui_sprite* s, archive_stream& section) = 0;
    // Writes the keys load_sprite reads (content writers and round trips).
    virtual void save_sprite(const ui_sprite* s, archive_stream& section) = 0;
    virtual void add_sprite_flags(ui_sprite* s, uint32_t bits) = 0;
    // The HUD manager ("HUD_MNGR"), allocated from the engine heap (16-byte aligned), constructed and
    // post-constructed; null when it cannot be made.
    virtual ihud_manager* make_hud_manager() = 0;

  protected:
    ~game_ui() = default;
};

// Null uninstalls. The game keeps the pointer: the UI outlives the game's use of it.
void game_ui_install(game_ui* ui);
game_ui* game_ui_installed();
