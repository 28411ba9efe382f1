#include "ui/ui_module.h"

#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/items/item_params.h"
#include "game/session/hud_interface.h"
#include "game/ui_hooks.h"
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

    game_ui_hooks g;
    g.create_menu_mode_receiver = []() -> imenu_mode_receiver* { return new menu_mode_receiver; };
    g.destroy_menu_mode_receiver = [](imenu_mode_receiver* r) { delete r; };
    g.fade_towards = [](bool on) { ui_manager::instance()->fade.turn(on, g_engine.timer.real_ms); };
    g.create_sprite = &ui_sprite_create;
    g.destroy_sprite = &ui_sprite_destroy;
    g.load_sprite = [](ui_sprite* s, archive_stream& section) { return s->load(section, 0); };
    g.add_sprite_flags = [](ui_sprite* s, uint32_t bits) { s->flags |= bits; };
    g_game_ui = g;
    // The game makes the HUD manager and item icons by class without knowing the UI: it is handed
    // the makers here, before its classes are registered.
    hud_manager_set_maker(&hud_manager_make);
    item_icon_set_hooks(&ui_sprite_create, &ui_sprite_destroy);
}
