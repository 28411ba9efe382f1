#include "ui/ui_module.h"

#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/session/color_anim.h"
#include "game/session/hud_interface.h"
#include "game/session/net/net_session.h"
#include "game/game_ui.h"
#include "ui/controls/ui_sprite.h"
#include "ui/hud/hud_manager.h"
#include "ui/menus/menu_mode_receiver.h"
#include "ui/menus/ui_menu.h"
#include "ui/manager/ui_manager.h"
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"
#include "game/session/loading/loading_screen_settings.h"
#include "urender/front/crender.h"
#include <string>
#include "urender/settings/render_hooks.h"
#include "ui/text/text_ref.h"
#include "engine/input/cinput.h"

namespace {

// No state of its own: the tables, the subtitles and the UI manager are this module's globals.
class ui_side final : public ui_module {
  public:
    istring_table* table_load(const char* language) override {
        stable* t = stable::create();
        t->load(language);
        return t;
    }
    istring_table* table_build(const io_bytes* data, const char* language) override {
        return stable::create_and_load(data, language);
    }
    // Every table the engine hands back was made here.
    void table_destroy(istring_table* t) override { stable::destroy(static_cast<stable*>(t)); }
    void table_install(istring_table* t) override {
        stable::destroy(g_stable);
        g_stable = static_cast<stable*>(t);
    }
    void subtitles_create() override { g_subtitles = new subtitle_manager; }
    void subtitles_reset() override {
        if (g_subtitles) g_subtitles->reset();
    }
    void subtitles_destroy() override {
        delete g_subtitles;
        g_subtitles = nullptr;
    }
    void update() override { ui_manager::instance()->update(); }
    void shutdown() override { ui_manager::instance()->shutdown(); }
    void destroy() override { ui_manager::destroy(); }
    void menus_load() override { ui_manager::instance()->load(); }
    bool menu_shown() override { return ui_manager::instance()->any_menu_open(); }
    const char* current_menu_name() override {
        const ui_menu* menu = ui_manager::instance()->current_menu();
        return menu ? menu->menu_name.c_str() : nullptr;
    }
    void open_menu(const char* name) override {
        ui_manager::instance()->open_menu(str_shared(name ? name : ""));
    }
    void hide_menus() override { ui_manager::instance()->hide_all(); }
    void refresh_texts() override { ui_manager::instance()->refresh_texts(); }
    void reset_notification() override { ui_manager::instance()->reset_notification(); }
    void show_notification(const char* text) override {
        ui_manager::instance()->show_notification(str_shared(text ? text : ""));
    }
    void close_menus() override { ui_manager::instance()->reset(); }
    void message_box(const char* key, bool yes_no, uint8_t* answer) override {
        ui_manager::instance()->message_box(key, yes_no, answer);
    }
    bool message_box_open() override { return ui_manager::instance()->message_box_open(); }
};

// No state of its own: every call goes to the UI manager and the sprite makers of this module.
class module_game_ui final : public game_ui {
  public:
    imenu_mode_receiver* create_menu_mode_receiver() override { return new menu_mode_receiver; }
    void destroy_menu_mode_receiver(imenu_mode_receiver* r) override { delete r; }
    void fade_towards(bool on) override { ui_manager::instance()->fade.turn(on, g_engine.timer.real_ms); }
    ui_sprite* create_sprite() override { return ui_sprite_create(); }
    void destroy_sprite(ui_sprite* s) override { ui_sprite_destroy(s); }
    bool load_sprite(ui_sprite* s, archive_stream& section) override { return s->load(section, 0); }
    void save_sprite(const ui_sprite* s, archive_stream& section) override { s->save(section, 0); }
    void add_sprite_flags(ui_sprite* s, uint32_t bits) override { s->flags |= bits; }
    ihud_manager* make_hud_manager() override { return hud_manager_make(); }

    str_shared translate(const str_shared& key) override {
        const str_shared* t = g_stable && !key.empty() ? g_stable->find(key) : nullptr;
        return t ? *t : str_shared();
    }
    void layout_text(const str_shared& text, const vec4f& rect, float size, uint32_t line_spacing,
                     uint8_t align, u_vector<ui_text_run>& out) override {
        ui_layout_text(text, rect, size, line_spacing, align, out);
    }
    // The interface's fonts arrive with the menus: texts go out in the console font, sizes and
    // places scaled from normalised device space to the window's pixels (to the columns the engine
    // gives texts, when it limits them).
    static float text_left() { return float(g_engine.text_output.left); }
    static float text_width() {
        return float(g_engine.text_output.width ? g_engine.text_output.width : g_engine.window.width);
    }
    void draw_runs(const u_vector<ui_text_run>& runs, uint32_t argb, float size, uint32_t letters) override {
        cfont* f = g_render ? g_render->console_font() : nullptr;
        if (!f) return;
        const float x0 = text_left(), w = text_width(), h = float(g_engine.window.height);
        for (const ui_text_run& r : runs) {
            if (letters == 0) break;
            const uint32_t chars = r.letters - (r.line_break ? 1u : 0u);
            const uint32_t shown = letters < chars ? letters : chars;
            const std::string part(r.text.empty() ? "" : r.text.c_str(), shown);
            f->output_plain(x0 + r.x * w, r.y * h, part.c_str(), argb, size * h);
            letters = letters > r.letters ? letters - r.letters : 0;
        }
    }
    void draw_label(const str_shared& text, const vec4f& rect, uint8_t align, const float (&sizes)[3],
                    const uint32_t (&colors)[3]) override {
        (void)align;
        cfont* f = g_render ? g_render->console_font() : nullptr;
        if (!f || text.empty()) return;
        const float x0 = text_left(), w = text_width(), h = float(g_engine.window.height);
        for (int i = 0; i < 3; ++i)
            if (sizes[i] > 0.0f)
                f->output_plain(x0 + rect.x * w, rect.y * h, text.c_str(), colors[i], sizes[i] * h);
    }
    // The four interface fonts are the renderer's font list, read whole at its start-up.
    bool fonts_ready() override { return true; }
    void set_credits(bool on) override { ui_manager::instance()->set_credits(on, g_engine.timer.real_ms); }
    void draw_credits() override { ui_manager::instance()->draw_credits(); }
    ui_item_list* child_list(ui_window* window, const char* name) override {
        return window ? window->find_list_box(name) : nullptr;
    }
    bool open_menu_if_none(const char* name) override {
        ui_manager* m = ui_manager::instance();
        if (m->any_menu_open()) return false;
        m->open_menu(str_shared(name ? name : ""));
        return m->any_menu_open();
    }
};

// The renderer's text side: the string tables' characters and the menus' state.
class ui_render_hooks final : public render_hooks {
  public:
    void load_color_anim() override {
        if (g_color_anims.size() == 0) g_color_anims.load_file();
    }
    void load_string_table() override {
        if (g_stable && g_stable->loaded()) return;
        stable* t = stable::create();
        if (!t) return;
        t->load(g_engine.language.c_str());
        stable::destroy(g_stable);
        g_stable = t;
    }
    uint32_t char_for_index(uint32_t index) override {
        if (!g_stable) return 0;
        const u_vector<uint16_t>& c = g_stable->chars();
        return index < c.size() ? c[index] : 0;
    }
    // Foreign fonts share one table: loading a second language replaces the first.
    void load_secondary_table(const char* language) override {
        if (!secondary_) secondary_ = stable::create();
        if (!secondary_) return;
        secondary_->clear();
        secondary_->load(language);
    }
    void release_secondary_table() override {
        stable::destroy(secondary_);
        secondary_ = nullptr;
    }
    bool menu_active() override { return ui_manager::instance()->any_menu_open(); }
    // No campaign id is kept yet, so the campaign variant of source 1 is not tried.
    str_shared resolve_text_ref(choose_value& ref) override {
        text_ref_context context;
        context.table = g_stable;
        context.pad_active = g_input && g_input->pad_in_use();
        return ::resolve_text_ref(ref, context);
    }
    void clear_hint() override {
        if (g_subtitles) g_subtitles->clear_hint();
    }

  private:
    stable* secondary_ = nullptr;
};

} // namespace

void ui_module_register() {
    static ui_render_hooks render_side;
    render_set_hooks(&render_side);

    static ui_side side;
    modules_install_ui(&side);

    // The game makes the HUD manager, its menu-mode receivers and its sprites through this, before
    // its classes are registered.
    static module_game_ui game_side;
    game_ui_install(&game_side);

    // The menus' network choices start from the own slot's values (none without a slot).
    struct own_slot_props final : menu_net_props::property_source {
        uint32_t property_count() override {
            const net_prop_store* p = g_net_session.slot_props(g_net_session.own_slot());
            return p ? p->count() : 0u;
        }
        uint32_t property_value(uint32_t index) override {
            const net_prop_store* p = g_net_session.slot_props(g_net_session.own_slot());
            return p ? p->value(index) : 0u;
        }
    };
    static own_slot_props props;
    menu_net_props::install_source(&props);
}
