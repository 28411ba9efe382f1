#include "ui/ui_module.h"

#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/session/hud_interface.h"
#include "game/game_ui.h"
#include "ui/controls/ui_sprite.h"
#include "ui/hud/hud_manager.h"
#include "ui/menus/menu_mode_receiver.h"
#include "ui/menus/ui_menu.h"
#include "ui/manager/ui_manager.h"
#include "ui/text/stable.h"

namespace {

istring_table* table_load(const char* language) {
    stable* t = stable::create();
    t->load(language);
    return t;
}

istring_table* table_build(const io_bytes* data, const char* language) {
    return stable::create_and_load(data, language);
}

// Every table the engine hands back was made here.
void table_destroy(istring_table* t) {
    stable::destroy(static_cast<stable*>(t));
}

void table_install(istring_table* t) {
    stable::destroy(g_stable);
    g_stable = static_cast<stable*>(t);
}

// No state of its own: every call goes to the UI manager and the sprite makers of this module.
class module_game_ui final : public game_ui {
  public:
    imenu_mode_receiver* create_menu_mode_receiver() override { return new menu_mode_receiver; }
    void destroy_menu_mode_receiver(imenu_mode_receiver* r) override { delete r; }
    void fade_towards(bool on) override { ui_manager::instance()->fade.turn(on, g_engine.timer.real_ms); }
    ui_sprite* create_sprite() override { return ui_sprite_create(); }
    void destroy_sprite(ui_sprite* s) override { ui_sprite_destroy(s); }
    bool load_sprite(ui_sprite* s, archive_stream& section) override { return s->load(section, 0); }
    void add_sprite_flags(ui_sprite* s, uint32_t bits) override { s->flags |= bits; }
    ihud_manager* make_hud_manager() override { return hud_manager_make(); }
};

} // namespace

void ui_module_register() {
    ui_module m;
    m.table_load = &table_load;
    m.table_build = &table_build;
    m.table_destroy = &table_destroy;
    m.table_install = &table_install;
    m.subtitles_create = [] { g_subtitles = new subtitle_manager; };
    m.subtitles_reset = [] {
        if (g_subtitles) g_subtitles->reset();
    };
    m.subtitles_destroy = [] {
        delete g_subtitles;
        g_subtitles = nullptr;
    };
    m.update = [] { ui_manager::instance()->update(); };
    m.shutdown = [] { ui_manager::instance()->shutdown(); };
    m.destroy = &ui_manager::destroy;
    m.menus_load = [] { ui_manager::instance()->load(); };
    m.menu_shown = [] { return ui_manager::instance()->any_menu_open(); };
    m.current_menu_name = []() -> const char* {
        const ui_menu* menu = ui_manager::instance()->current_menu();
        return menu ? menu->menu_name.c_str() : nullptr;
    };
    m.open_menu = [](const char* name) { ui_manager::instance()->open_menu(str_shared(name ? name : "")); };
    m.hide_menus = [] { ui_manager::instance()->hide_all(); };
    m.close_menus = [] { ui_manager::instance()->reset(); };
    m.message_box = [](const char* key, bool yes_no, uint8_t* answer) {
        ui_manager::instance()->message_box(key, yes_no, answer);
    };
    m.message_box_open = [] { return ui_manager::instance()->message_box_open(); };
    g_ui_module = m;

    // The game makes the HUD manager, its menu-mode receivers and its sprites through this, before
    // its classes are registered.
    static module_game_ui game_side;
    game_ui_install(&game_side);
}
