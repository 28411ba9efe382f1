// What the game needs of the user interface above it: the menu-mode receiver, the UI manager's
// fade, sprites, and the HUD manager. The game declares it; the UI module implements it and
// installs it when it registers (ui_module_register), before the game's classes are registered.
// Until then the game goes without: no receiver, no fade, no sprites, and "HUD_MNGR" makes nothing.
// Installed once before the game starts; read from the main thread and the game update.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;
struct ui_text_run;
struct ui_window;
class ihud_manager;
class imenu_mode_receiver;
struct ui_sprite;

// A list box of the interface as the game fills it: items of three texts and a flags word.
class ui_item_list {
  public:
    // Destroys the items and frees their storage.
    virtual void clear() = 0;
    virtual bool add(const str_shared& caption, const str_shared& second, const str_shared& third,
                     uint32_t flags) = 0;
    virtual uint32_t count() const = 0;
    virtual uint32_t flags(uint32_t index) const = 0;
    virtual void set_flags(uint32_t index, uint32_t flags) = 0;
    // Lays the list out again with the item selected.
    virtual void refresh(uint32_t selected) = 0;

  protected:
    ~ui_item_list() = default;
};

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

    // ---- texts, as the loading screen and the diary use them (neutral answers without a UI)
    // The string table's text of a key; empty when it has none.
    virtual str_shared translate(const str_shared& key) {
        (void)key;
        return str_shared();
    }
    // The text laid out into the rectangle (normalised device space): one run per line.
    virtual void layout_text(const str_shared& text, const vec4f& rect, float size, uint32_t line_spacing,
                             uint8_t align, u_vector<ui_text_run>& out) {
        (void)text, (void)rect, (void)size, (void)line_spacing, (void)align, (void)out;
    }
    // Runs drawn in a colour and size, at most `letters` characters in all.
    virtual void draw_runs(const u_vector<ui_text_run>& runs, uint32_t argb, float size, uint32_t letters) {
        (void)runs, (void)argb, (void)size, (void)letters;
    }
    // One line in the text font at pixels of the current output (a render view's target while one
    // is open), its top left at (x, y), size pixels high.
    // The named texture stretched over the pixel rectangle (x0, y0) to (x1, y1), tinted by argb.
    virtual void draw_image_px(const str_shared& texture, float x0, float y0, float x1, float y1,
                               uint32_t argb) {
        (void)texture, (void)x0, (void)y0, (void)x1, (void)y1, (void)argb;
    }
    virtual void draw_text_px(const str_shared& text, float x, float y, uint32_t argb, float size) {
        (void)text, (void)x, (void)y, (void)argb, (void)size;
    }
    // A label's text on up to three font layers (size 0: unused).
    virtual void draw_label(const str_shared& text, const vec4f& rect, uint8_t align, const float (&sizes)[3],
                            const uint32_t (&colors)[3]) {
        (void)text, (void)rect, (void)align, (void)sizes, (void)colors;
    }
    // The four interface fonts: loaded, and kept requested.
    virtual bool fonts_ready() { return true; }
    virtual void touch_fonts() {}
    // The subtitle and hint on screen in a save, after the HUD's state; false when refused.
    virtual bool saves_texts() { return false; }
    virtual void save_texts(archive_stream& ar) { (void)ar; }
    virtual bool load_texts(archive_stream& ar) { return (void)ar, true; }
    // The level goes: its hint and subtitle go with it.
    virtual void clear_texts() {}
    // The credits roller of the UI manager: started or stopped, and drawn.
    virtual void set_credits(bool on) { (void)on; }
    virtual void draw_credits() {}

    // ---- menus
    // The window's child list box of that name; null when it has none.
    virtual ui_item_list* child_list(ui_window* window, const char* name) {
        (void)window, (void)name;
        return nullptr;
    }
    // Opens the named menu unless one is shown; false when none opened.
    virtual bool open_menu_if_none(const char* name) {
        (void)name;
        return false;
    }

  protected:
    ~game_ui() = default;
};

// Null uninstalls. The game keeps the pointer: the UI outlives the game's use of it.
void game_ui_install(game_ui* ui);
game_ui* game_ui_installed();
