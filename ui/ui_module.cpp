/*
 * Connects the UI to the rest of the program by implementing the interfaces through which the
 * engine, game, renderer, scripts and controls reach it. ui_module_register creates one adapter of
 * most kinds as a static object and installs it, so it has to run before those callers need the
 * UI. Most adapters hold no state and pass calls on to ui_manager, the HUD of g_game, g_subtitles
 * or g_input, checking for null where such a global may be absent. The string table g_stable is
 * made, replaced and destroyed here, and so is the subtitle manager, which must be detached from
 * the sound before it goes. Font adapters look their renderer font up on first use, because they
 * can be made before the renderer exists.
 */
#include "ui/ui_module.h"

#include "core/log/log.h"
#include "engine/session/modules.h"
#include "engine/shell/cengine.h"
#include "game/session/cgame.h"
#include "game/session/color_anim.h"
#include "game/session/hud_interface.h"
#include "game/session/net/net_session.h"
#include "game/session/entities/entity_manager.h"
#include "game/entity/uobject/uobject.h"
#include "game/game_ui.h"
#include "game/level/igame_level.h"
#include "ui/controls/ui_front_renderer.h"
#include "ui/controls/ui_space.h"
#include "ui/controls/ui_sprite.h"
#include "ui/controls/ui_control.h"
#include "ui/controls/ui_text_box.h"
#include "ui/hud/hud_manager.h"
#include "game/weapons/bullets/bullet_manager.h"
#include "ui/menus/menu_mode_receiver.h"
#include "ui/menus/ui_menu.h"
#include "ui/manager/ui_manager.h"
#include "ui/manager/menu_handlers.h"
#include "ui/menus/video_skip.h"
#include "engine/shell/loading/map_loader.h"
#include "sound/manager/sound_manager.h"
#include "sound/manager/sound_ref.h"
#include "ui/text/stable.h"
#include "ui/text/text_layout.h"
#include "game/session/loading/loading_screen_settings.h"
#include "urender/front/crender.h"
#include <string>
#include "urender/settings/render_hooks.h"
#include "ui/text/text_ref.h"
#include "vs/blocks/menu_blocks.h"
#include "vs/blocks/actions/hud_text_actions.h"
#include "engine/input/cinput.h"
#include "engine/window/main_window.h"
#include "core/console/console.h"
#include "core/strings/str_helpers.h"
#include "core/console/console_var.h"
#include "core/taskpool/taskpool.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_threads.h"
#include "platform/window/window.h"
#include "engine/startup/core_globals.h"
#include "urender/fonts/cfont.h"
#include <cstdio>
#include <cstring>

extern console_var<int32_t> g_quick_hints;

namespace {

// A renderer font as the text layout measures it and the interface draws with it. Sizes are kept
// in units of the 768-high space and turned into pixels of the window when used.
class render_text_font final : public text_font {
  public:
    explicit render_text_font(const char* name) : name_(name) {}
    // The lookup waits until the renderer exists and is repeated at each call while it has given
    // nothing; after that font_ keeps the result. Callers must expect null.
    cfont* get() {
        if (!font_ && g_render) font_.assign(g_render->font_by_name(name_));
        return font_.get();
    }
    float text_width(const char* text) override {
        cfont* f = get();
        return f && text ? f->text_width_at(text, pixel_size()) : 0.0f;
    }
    // In the layout's 768-high units, whatever the window's size: the starting size 32/768 gives
    // 32.
    float line_height() override { return size_ > 0.0f ? size_ * 768.0f : 0.0f; }
    uint32_t placement() override { return 0; }
    const char* language() override {
        cfont* f = get();
        return f && f->language().c_str() ? f->language().c_str() : "";
    }
    void set_colour(uint32_t argb) override { colour_ = argb; }
    // Japanese texts are drawn a fifth larger.
    void set_size(float size) override { size_ = size * (g_engine.japanese ? 1.2f : 1.0f); }
    uint32_t colour() const { return colour_; }
    // The stored fraction times the window's height: 32/768 in a window 1080 high gives 45 pixels.
    float pixel_size() const { return size_ * float(g_engine.window.height); }
    // The layout's coordinates run from -1 to 1 and are mapped to pixels here: x = 0 in a window
    // 1920 wide becomes 960, and y = -1 becomes 0.
    void draw_text(float x, float y, const char* text) override {
        cfont* f = get();
        if (!f || !text) return;
        const float w = float(g_engine.window.width), h = float(g_engine.window.height);
        f->output_plain((x + 1.0f) * 0.5f * w, (y + 1.0f) * 0.5f * h, text, colour_, pixel_size());
    }
    void flush() override {
        if (cfont* f = get()) f->draw(0, false);
    }

  private:
    str_shared name_;
    font_ref font_;
    uint32_t colour_ = 0xFFFFFFFFu;
    // Kept as a fraction of the window's height, so a resize needs no new call of set_size.
    float size_ = 32.0f / 768.0f;
};

// The end credits' side in the running game: the engine's clock, the installed campaign, the
// current string table, the console's queue and the subtitles' font.
class game_credits final : public credits_host {
  public:
    uint32_t now_ms() override { return plat::milliseconds(); }
    int64_t now_us() override {
        const uint64_t f = plat::counter_frequency(), c = plat::counter();
        // Whole seconds and the rest are converted apart. At 10 MHz, multiplying the full counter
        // by a million would overflow 64 bits after about 21 days. 25,000,000 counts at that rate
        // give 2,000,000 + 500,000 microseconds.
        return f ? int64_t(c / f * 1000000u + c % f * 1000000u / f) : 0;
    }
    bool first_campaign() override { return str_iequal(g_core.campaign_marker.c_str(), "ulmar"); }
    // The hit flag is returned apart from the text, so an entry with an empty text can be told
    // from a missing one.
    str_shared lookup(const char* key, bool& found) override {
        int32_t hit = 0;
        const str_shared t = g_stable ? g_stable->lookup(str_shared(key), hit) : str_shared();
        found = hit != 0;
        return t;
    }
    // Passed as an argument and not as the format, so a percent sign in the credits' line stays
    // text.
    void queue_command(const char* line) override { console::instance()->queue("%s", line); }
    text_font* font() override { return g_subtitles ? g_subtitles->subtitle_font() : nullptr; }
};
credits_host& credits_side() {
    static game_credits side;
    return side;
}

// The fonts the subtitle manager asks for, one object per name for the process.
text_font* render_font_by_name(const char* name) {
    static const char* const names[] = {"regular", "symbols", "menu", "map", "typewriter", "console"};
    static render_text_font* fonts[sizeof names / sizeof names[0]] = {};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (std::strcmp(names[i], name) == 0) {
            if (!fonts[i]) fonts[i] = new render_text_font(names[i]);
            return fonts[i];
        }
    return nullptr;
}

// What resolving texts needs of the running game.
class game_text_env final : public text_env {
  public:
    bool pad_active() override { return g_input && g_input->pad_in_use(); }
    const char* campaign() override { return ""; }
    // This environment leaves key_override at the base's -1, so action_glyph gets its code from
    // here. Without an input the answer is the same "no key".
    int32_t key_for_action(uint32_t action, bool pad) override {
        return g_input ? g_input->key_for_action(action, pad) : -1;
    }
    uint32_t action_by_name(const char* name) override {
        return g_input ? g_input->action_by_name(name) : 0u;
    }
    void key_display_name(uint32_t code, bool active_layout, uint16_t* out) override {
        out[0] = 0;
        if (!g_input) return;
        // Cleared first because the copy below takes all 260 units, also those after a short
        // name's end.
        char16_t name[260] = {};
        g_input->key_display_name(code, name, active_layout);
        for (uint32_t i = 0; i < 260; ++i)
            out[i] = uint16_t(name[i]);
        out[259] = 0;
    }
    const char* layout_language() override { return g_input ? g_input->layout_id() : "us"; }
    // A language counts when it is in the engine's list and enabled there; key_name_text falls
    // back to the US key names otherwise.
    bool language_available(const char* language) override {
        for (const language_entry& e : g_engine.languages)
            if (e.enabled && e.name == language) return true;
        return false;
    }
    bool sticks_swapped() override { return g_input && g_input->sticks_swapped(); }
    // A negative due time means no countdown and stays apart from one that has run out, which
    // gives 0. Due at 12,000 with the clock at 9,500 leaves 2,500, shown as 3 seconds.
    int64_t countdown_left_ms() override {
        const int64_t due = ui_manager::instance()->countdown_due_ms;
        if (due < 0) return -1;
        const int64_t left = due - int64_t(g_engine.timer.real_ms);
        return left > 0 ? left : 0;
    }
    // True without an input, which agrees with the base class and gives the unswapped trigger
    // pictures.
    bool triggers_not_swapped() override { return !g_input || g_input->triggers_not_swapped(); }
    float load_progress() override { return float(g_engine.loading_percent.load()); }
    str_shared number_text(int32_t number, stable* table) override {
        // The subtitle manager's numbers serve the current table. For another table, such as the
        // font table, the digits have to be encoded with that table by the base method.
        if (g_subtitles && (!table || table == g_stable)) return g_subtitles->number_text(number);
        return text_env::number_text(number, table);
    }
    text_font* symbols_font() override { return g_subtitles ? g_subtitles->symbols_font() : nullptr; }
    text_font* key_font() override { return g_subtitles ? g_subtitles->key_font() : nullptr; }
};

// A renderer font as the controls draw with it: points in pixels of the window, sizes as
// fractions of its height; the text layout measures it through the same-named subtitle font.
class render_ui_font final : public ui_font {
  public:
    // The names passed by game_control_env::font are also in render_font_by_name's list, so each
    // finds its measuring partner. The two lists must be kept alike.
    explicit render_ui_font(const char* name) : name_(name), layout_(render_font_by_name(name)) {}
    cfont* get() {
        if (!font_ && g_render) font_.assign(g_render->font_by_name(name_));
        return font_.get();
    }
    bool is_ready() override {
        cfont* f = get();
        // A font not found yet counts as not ready, so a control that waits for its font goes on
        // waiting.
        return f && f->texture_complete();
    }
    void prefetch() override {
        if (cfont* f = get()) f->request_texture();
    }
    void set_halign(uint8_t a) override {
        if (cfont* f = get()) f->set_halign(a);
    }
    void set_valign(uint8_t a) override {
        if (cfont* f = get()) f->set_valign(a);
    }
    void set_size(float fraction) override {
        // Kept beside the renderer font's own size because width() measures with it, and kept even
        // while the font cannot be found.
        size_ = fraction;
        if (cfont* f = get()) f->set_size_fraction(fraction, false);
    }
    void set_colour(uint32_t argb) override {
        if (cfont* f = get()) f->set_colour(argb);
    }
    void print(float x, float y, const char* text) override {
        cfont* f = get();
        // The sizes 1024 and 768 stand in while the window has none, which keeps the divisions
        // below from dividing by zero.
        const float w = float(g_engine.window.width ? g_engine.window.width : 1024u);
        const float h = float(g_engine.window.height ? g_engine.window.height : 768u);
        // Pixels become the -1 to 1 range: x = 480 in a window 1920 wide gives -0.5. The text goes
        // through "%s", so a percent sign in it is printed as it is.
        if (f && text) f->print_ndc(x / w * 2.0f - 1.0f, y / h * 2.0f - 1.0f, "%s", text);
    }
    float width(const char* text) override {
        cfont* f = get();
        const float h = float(g_engine.window.height ? g_engine.window.height : 768u);
        return f && text ? f->text_width_at(text, size_ * h) : 0.0f;
    }
    void flush() override {
        if (cfont* f = get()) f->draw(0, false);
    }
    text_font* layout_font() override { return layout_; }

  private:
    str_shared name_;
    font_ref font_;
    text_font* layout_;
    float size_ = 32.0f / 768.0f;
};

// The binding of one action in the input's table: its first keyboard key (any key when it has
// none there).
class input_binding final : public ui_binding {
  public:
    explicit input_binding(uint32_t a) : action(a) {}
    void refresh() override {}
    // The keyboard is asked first and any device second. With no key at all the result is an empty
    // text, not a null reference.
    choose_value key_text() override {
        int32_t k = g_input ? g_input->first_key_for_action(action, true) : -1;
        if (k < 0 && g_input) k = g_input->key_for_action(action, false);
        choose_value c(k >= 0 ? key_name_text(uint32_t(k), true) : str_shared(""));
        // The name is already in the table's code: shown as it is.
        c.set_small_field(6);
        return c;
    }
    void set_key(const str_shared& key_name) override {
        if (!g_input || key_name.empty()) return;
        const uint32_t key = g_input->key_by_name(key_name.c_str());
        // An unknown key name ends here, before the unbinding, so the action keeps the key it had.
        if (!key) return;
        // The old keys are released before the new one is bound, so the unbinding cannot reach the
        // new key.
        g_input->unbind_action(action, true);
        g_input->bind(key, action);
        // The options screens show the new binding and save it when they close.
        option_set& options = ui_manager::instance()->options;
        options.reload_all();
        options.set_modified(true);
    }
    // Fixed for the object's life: game_control_env::entry finds the object again by this number.
    const uint32_t action;
};

// What the controls read of the running game.
class game_control_env final : public ui_control_env {
  public:
    vec2f cursor_pixels() override {
        // The cast down is valid because the game's HUD is made by this module, in
        // module_game_ui::make_hud_manager. A missing game or HUD puts the cursor at 0, 0.
        hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr;
        return hud ? hud->cursor_pixel_position() : vec2f{0.0f, 0.0f};
    }
    vec2f cursor_offset() override {
        hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr;
        return hud ? hud->cursor_offset() : vec2f{0.0f, 0.0f};
    }
    bool pad_active() override { return g_input && g_input->pad_in_use(); }
    // The difficulty's rule for such controls comes with the game's difficulties: none hides yet.
    bool game_present() override { return g_game != nullptr; }
    // Separate objects from those of render_font_by_name, though over the same names. Controls
    // asking for one name share one object, so each must set its own size and colour before it
    // prints. An empty or unknown name gives null.
    ui_font* font(const str_shared& name) override {
        static const char* const names[] = {"regular", "symbols", "menu", "map", "typewriter", "console"};
        static render_ui_font* fonts[sizeof names / sizeof names[0]] = {};
        if (name.empty()) return nullptr;
        for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
            if (std::strcmp(names[i], name.c_str()) == 0) {
                if (!fonts[i]) fonts[i] = new render_ui_font(names[i]);
                return fonts[i];
            }
        return nullptr;
    }
    uint32_t real_ms() override { return g_engine.timer.real_ms; }
    double real_seconds() override { return double(g_engine.timer.real_ms) * 0.001; }
    // The colours are copied into the one scheme_ member, so the pointer shows the latest request:
    // use or copy the colours before asking for another index.
    const ui_color_scheme* color_scheme(uint8_t index) override {
        const uint32_t* c = ui_manager::instance()->color_scheme(index);
        if (!c) return nullptr;
        for (int i = 0; i < 5; ++i)
            scheme_.colors[i] = c[i];
        return &scheme_;
    }
    // False tells the caller that no function stood behind the name; the handler's own outcome is
    // not reported.
    bool call_handler(const str_shared& name, ui_control* from, const str_shared& args) override {
        const ui_handler_entry* h = ui_manager::instance()->find_handler(name);
        if (!h || !h->fn) return false;
        h->fn(h->user, from, args);
        return true;
    }
    ui_option_item* option_item(const str_shared& name) override {
        return ui_manager::instance()->find_option_item(name);
    }
    bool play_sound(sound_ref& sound, const sound_params* p) override {
        // Without parameters of its own the sound plays with default ones. Without a sound system
        // the answer is false.
        return g_sound && g_sound->play(sound, p ? *p : sound_params{});
    }
    bool multiplayer() override { return g_net_session.running(); }
    uint32_t respawn_query(uint32_t money, ui_respawn_offer& out) override {
        out = ui_respawn_offer{};
        return ui_manager::instance()->respawn_query(money);
    }
    void count_respawn_purchase() override { ui_manager::instance()->count_respawn_purchase(); }
    void request_respawn() override { ui_manager::instance()->request_respawn(); }
    void allow_respawn(uint8_t on, const char* caller) override {
        ui_manager::instance()->allow_respawn(on, caller);
    }
    void respawn_prompt(bool shown) override { ui_manager::instance()->respawn_prompt_shown = shown; }
    void set_ui_value(uint32_t property, uint32_t value, const char* reason) override {
        (void)reason;
        ui_manager::instance()->set_menu_prop(property, value);
    }
    uint32_t ui_value(uint32_t property) override { return ui_manager::instance()->menu_prop(property); }
    bool draw_item(const str_shared& callback, ui_control* list, float fade, uint32_t index) override {
        return ui_manager::instance()->draw_callback(callback, list, fade, index);
    }
    uint32_t key_repeat_delay_ms() override { return ui_manager::instance()->key_repeat_delay(); }
    uint32_t key_repeat_interval_ms() override { return ui_manager::instance()->key_repeat_interval(); }
    uint32_t double_click_ms() override { return ui_manager::instance()->double_click_time(); }
    void set_countdown_due(uint32_t due_ms) override { ui_manager::instance()->countdown_due_ms = due_ms; }
    // An unknown action gets number 0 from the input, which entry() turns into null.
    ui_binding* binding(const str_shared& action) override {
        if (!g_input || action.empty()) return nullptr;
        return entry(g_input->action_by_name(action.c_str()));
    }
    ui_binding* binding_of_key(uint32_t key) override {
        uint32_t count = 0;
        // The input's table is indexed by key and holds action numbers, with 0 for a free key. The
        // key is tested against the count before the table is read.
        const uint32_t* b = g_input ? g_input->bindings(&count) : nullptr;
        return b && key < count && b[key] ? entry(b[key]) : nullptr;
    }
    bool message_menu(const char* text_key, uint32_t buttons, ui_message_callback done, void* user) override {
        ui_manager::instance()->message_menu(text_key, buttons, done, user);
        return true;
    }
    str_shared key_name(uint32_t key) override {
        const char* n = g_input ? g_input->key_name(key) : nullptr;
        return str_shared(n ? n : "");
    }
    // Rectangles and axis-aligned lines through one white sprite in pixels: a line starts at its
    // first point and runs its width down (or right); slanted lines are not drawn.
    void draw_rect(float x, float y, float w, float h, uint32_t argb) override {
        // One sprite serves all fills: place and colour are set and drawn at once, so nothing
        // carries over to the next call.
        ui_sprite& s = fill_sprite();
        s.wnd_rect[0] = x, s.wnd_rect[1] = y, s.wnd_rect[2] = w, s.wnd_rect[3] = h;
        s.color = argb;
        s.draw(1.0f);
    }
    void draw_line(const vec2f& a, const vec2f& b, uint32_t argb, float width) override {
        // The lengths are taken without sign, so the end points may come in either order. From
        // (10, 50) to (10, 20) with width 2 the rectangle starts at (10, 20) and is 2 wide and 30
        // high.
        const float dx = a.x < b.x ? b.x - a.x : a.x - b.x, dy = a.y < b.y ? b.y - a.y : a.y - b.y;
        if (dx < 0.001f)
            draw_rect(a.x, a.y < b.y ? a.y : b.y, width, dy, argb);
        else if (dy < 0.001f)
            draw_rect(a.x < b.x ? a.x : b.x, a.y, dx, width, argb);
    }

  private:
    // One entry per action, made on first use and kept for the run.
    ui_binding* entry(uint32_t action) {
        // Zero is the input's "no such action" and must not get an entry.
        if (!action) return nullptr;
        for (input_binding* e : bindings_)
            if (e->action == action) return e;
        input_binding* e = new input_binding(action);
        // On a failed push the new object is deleted, since nothing else would hold it. The vector
        // stores pointers, so entries already handed out stay where they are when it grows.
        if (!bindings_.push_back(e)) {
            delete e;
            return nullptr;
        }
        return e;
    }
    u_vector<input_binding*> bindings_;
    ui_color_scheme scheme_;
    static ui_sprite& fill_sprite() {
        static ui_sprite s;
        // Bound on the first draw and not at start-up, and tried again at later draws as long as
        // no material is there.
        if (!s.material) {
            const float rect[4] = {0.0f, 0.0f, 4.0f, 16.0f};
            s.bind_resources(str_shared("ui\\hud_bar"), str_shared("ui_base"), rect, str_shared(""));
            s.set_scale_mode(3);
            s.flags |= ui_sprite::flag_force_ready;
        }
        return s;
    }
};

} // namespace

void menu_videos_continue() {
    if (g_render) g_render->play_video(nullptr);
}

namespace {

// No state of its own: the tables, the subtitles and the UI manager are this module's globals.
// The shell's turn around a blocking menu, run before the main loop takes over: the window's
// messages, the input, a frame drawn without a scene, the queued tasks.
class shell_modal_frame final : public ui_manager::modal_frame {
  public:
    // Multiplied before it is divided, which keeps the part below a second: 25,000,000 counts at
    // 10 MHz give 2,500 ms. The plain order has far more headroom here than in now_us, where the
    // factor is a thousand times larger.
    uint64_t now_ms() override { return plat::counter() * 1000 / plat::counter_frequency(); }
    bool pump_input() override {
        plat::window::message msg;
        // A bounded number a turn: a flood of messages must not starve the drawing.
        for (int i = 0; i < 256 && plat::window::poll_message(&msg); ++i)
            if (!main_window_dispatch(msg)) {
                // The main loop, not running yet, ends on the queued quit once it starts.
                console::instance()->queue("quit");
                return false;
            }
        // Runs after the turn's messages have been dispatched. A turn ended by the quit above
        // leaves the input as it was.
        if (g_input) g_input->update();
        return true;
    }
    void draw() override {
        // Without a renderer the turn still handles messages and tasks, it just shows nothing.
        if (!g_render) return;
        g_render->sample_frame_rate();
        g_render->render(-1);
    }
    void run_tasks() override { g_engine.tasks.drain(); }
    void sleep_ms(uint32_t ms) override { plat::thread_yield(ms); }
};

// The engine's way into the UI. The string tables pass through it as istring_table, and the casts
// back to stable rely on their having been made by the methods below. Menu calls go straight to
// the UI manager, with null names turned into empty strings first.
class ui_side final : public ui_module {
  public:
    istring_table* table_create() override { return stable::create(); }
    istring_table* table_load(const char* language) override {
        // A table made for a language knows it even when its file is missing.
        stable* t = stable::create();
        if (t && !t->load(language)) t->set_name(language);
        return t;
    }
    istring_table* table_build(const io_bytes* data, const char* language) override {
        return stable::create_and_load(data, language);
    }
    // Every table the engine hands back was made here.
    void table_destroy(istring_table* t) override { stable::destroy(static_cast<stable*>(t)); }
    // Takes the table over and destroys the one before it, so the installed table must not be
    // passed in again. Null removes the current table, and the code here that reads g_stable tests
    // for that.
    void table_install(istring_table* t) override {
        stable::destroy(g_stable);
        g_stable = static_cast<stable*>(t);
        // Copied at this moment, so the engine's language flag has to be set before the table is
        // installed.
        text_layout_world_current().japanese = g_engine.japanese != 0;
    }
    void subtitles_create() override {
        g_subtitles = new subtitle_manager;
        // The settings are read before the sound learns of the manager, so the first subtitle from
        // the sound meets a configured one.
        g_subtitles->load_settings();
        if (g_sound) g_sound->set_subtitles(g_subtitles);
    }
    void subtitles_reset() override {
        if (g_subtitles) g_subtitles->reset();
    }
    void subtitles_destroy() override {
        // An update already queued may still tell of a subtitle: it runs before the manager goes.
        if (g_sound && g_sound->subtitles() == g_subtitles) {
            g_sound->set_subtitles(nullptr);
            g_sound->finish_update();
        }
        delete g_subtitles;
        g_subtitles = nullptr;
    }
    void update() override { ui_manager::instance()->update(); }
    void shutdown() override { ui_manager::instance()->shutdown(); }
    void destroy() override { ui_manager::destroy(); }
    void menus_load() override { ui_manager::instance()->load(); }
    void run_modal_menu(const char* name) override {
        // Lives on the stack, which suffices because run_modal_menu blocks until the menu is done
        // with it.
        shell_modal_frame frame;
        ui_manager::instance()->run_modal_menu(str_shared(name ? name : ""), &frame);
    }
    bool menu_shown() override { return ui_manager::instance()->any_menu_open(); }
    // The characters belong to the menu, so copy the name if it has to outlast the menu; null
    // means no menu is open.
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

// The loading screen's font at the size the screen gives: its rectangles run from 0 to 1 across
// the window, where the layout's span -1 to 1, so widths count half and a line is the size.
class sized_text_font final : public text_font {
  public:
    // Borrows the font and keeps its own size, so measuring for the loading screen does not
    // disturb the size the subtitles have set on the shared font.
    sized_text_font(render_text_font* font, float size) : font_(font), size_(size) {}
    float text_width(const char* text) override {
        cfont* f = font_ ? font_->get() : nullptr;
        // Measured in pixels of the real size and then halved. With size 0.05 in a window 1080
        // high the text is measured at 54 pixels, and 300 pixels of width are reported as 150.
        return f && text ? f->text_width_at(text, size_ * float(g_engine.window.height)) * 0.5f : 0.0f;
    }
    // Halved like the widths: size 0.05 gives 19.2 of the layout's 768 units.
    float line_height() override { return size_ * 768.0f * 0.5f; }
    uint32_t placement() override { return 0; }
    const char* language() override { return font_ ? font_->language() : ""; }

  private:
    render_text_font* font_;
    float size_;
};

// Counts characters, not bytes: a byte of 224 or more starts a two-byte character, so the bytes
// 65, 224, 5, 66 make three. Null counts as empty.
uint32_t table_code_chars(const char* t) {
    uint32_t n = 0;
    // The test of p[1] keeps a lead byte at the very end from stepping over the closing zero.
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(t ? t : ""); *p; ++n)
        p += *p >= 224 && p[1] ? 2 : 1;
    return n;
}

// The text's runs with their lines' tops, for the loading screen's drawing and typing: a run that
// ends a line counts one letter more, and lines reaching past the rectangle's bottom are cut.
void loading_layout(const str_shared& text, const vec4f& rect, float size, uint32_t line_spacing,
                    uint8_t align, u_vector<ui_text_run>& out) {
    // The cast relies on the manager's fonts coming from render_font_by_name, set as its font
    // source at registration. Without a manager the base is null and each width measures 0.
    render_text_font* base = g_subtitles ? static_cast<render_text_font*>(g_subtitles->menu_font()) : nullptr;
    sized_text_font font(base, size);
    text_layout_world& world = text_layout_world_current();
    // The layout world is shared with the other texts, so its viewport width is changed for this
    // one build and put back right after it.
    const float saved_width = world.viewport_width;
    world.viewport_width = float(g_engine.window.width ? g_engine.window.width : 1024u);
    text_layout layout;
    uint32_t lines = 0;
    vec2f extent{0.0f, 0.0f};
    // Alignments 1 and 2 pass through and any other value becomes 0.
    text_layout::build(text.c_str(), &font, rect, layout, lines, true, extent, float(line_spacing),
                       align == 1   ? 1u
                       : align == 2 ? 2u
                                    : 0u,
                       0);
    world.viewport_width = saved_width;
    // The distance from one line's top to the next, in window heights: size 0.05 with a spacing of
    // 6 gives 0.05 + 6/768, about 0.058.
    const float step = size + float(line_spacing) / 768.0f;
    ui_text_run* last = nullptr;
    for (const text_run& r : layout.runs) {
        if (r.kind == text_kind_break) {
            // The extra letter makes typing spend one step on the line's end; draw_runs takes it
            // off again before it counts characters. A break with no run before it, as in an empty
            // line, has nothing to mark.
            if (last) {
                last->line_break = true;
                ++last->letters;
            }
            // Cleared so that a second break in a row does not count another letter on the same
            // run.
            last = nullptr;
            continue;
        }
        if (r.text.empty()) continue;
        if (rect.y + float(r.line) * step + size > rect.y + rect.w + 1e-6f) break;
        ui_text_run u;
        u.text = r.text;
        u.x = r.x;
        u.y = r.y - size;
        u.letters = table_code_chars(r.text.c_str());
        // When the vector cannot grow, the runs stored so far are kept and the rest is left out.
        if (!out.push_back(static_cast<ui_text_run&&>(u))) break;
        // Taken anew after each push because growing may move the elements. No push comes between
        // this and its use at the next break.
        last = &out.back();
    }
}

// No state of its own: every call goes to the UI manager and the sprite makers of this module.
class module_game_ui final : public game_ui {
  public:
    imenu_mode_receiver* create_menu_mode_receiver() override { return new menu_mode_receiver; }
    // Receivers go back to the module that made them with new, so that creation and deletion stay
    // together.
    void destroy_menu_mode_receiver(imenu_mode_receiver* r) override { delete r; }
    void fade_towards(bool on) override { ui_manager::instance()->fade.turn(on, g_engine.timer.real_ms); }
    ui_sprite* create_sprite() override { return ui_sprite_create(); }
    void destroy_sprite(ui_sprite* s) override { ui_sprite_destroy(s); }
    bool load_sprite(ui_sprite* s, archive_stream& section) override { return s->load(section, 0); }
    void save_sprite(const ui_sprite* s, archive_stream& section) override { s->save(section, 0); }
    void add_sprite_flags(ui_sprite* s, uint32_t bits) override { s->flags |= bits; }
    ihud_manager* make_hud_manager() override { return hud_manager_make(); }
    bool saves_texts() override { return g_subtitles != nullptr; }
    void save_texts(archive_stream& ar) override {
        if (g_subtitles) g_subtitles->save_state(ar);
    }
    // Having no manager counts as success, in step with save_texts, which writes nothing then;
    // saves_texts tells the caller beforehand which case holds.
    bool load_texts(archive_stream& ar) override { return !g_subtitles || g_subtitles->load_state(ar); }
    // Clears what is on screen and also drops the pointers to the world's texts, which would
    // otherwise outlive the level's objects.
    void clear_texts() override {
        if (!g_subtitles) return;
        g_subtitles->clear_hint();
        g_subtitles->clear_subtitle();
        // The level's blocks may be gone already: they are not told.
        g_subtitles->forget_world_texts();
    }

    str_shared translate(const str_shared& key) override {
        int32_t found = 0;
        const str_shared t = g_stable && !key.empty() ? g_stable->lookup(key, found) : str_shared();
        // The found flag is tested and not the text, and a missing key gives an empty text, not
        // the key itself.
        return found ? t : str_shared();
    }
    // The loading screen's texts are laid out in its text font ("menu") at the size it gives (a
    // line per size, in the screen's 0 to 1 space); lines that reach past the rectangle's bottom
    // are cut.
    void layout_text(const str_shared& text, const vec4f& rect, float size, uint32_t line_spacing,
                     uint8_t align, u_vector<ui_text_run>& out) override {
        loading_layout(text, rect, size, line_spacing, align, out);
    }
    static render_text_font* loading_font() {
        return g_subtitles ? static_cast<render_text_font*>(g_subtitles->menu_font()) : nullptr;
    }
    // The runs in the text font at the window's pixels; a typed text shows its first letters.
    void draw_runs(const u_vector<ui_text_run>& runs, uint32_t argb, float size, uint32_t letters) override {
        render_text_font* rf = loading_font();
        cfont* f = rf ? rf->get() : nullptr;
        if (!f) return;
        const float w = float(g_engine.window.width), h = float(g_engine.window.height);
        for (const ui_text_run& r : runs) {
            if (letters == 0) break;
            // The letter loading_layout added for a line's end has no character behind it.
            const uint32_t chars = r.letters - (r.line_break ? 1u : 0u);
            const uint32_t shown = letters < chars ? letters : chars;
            char part[font_text_limit + 1];
            uint32_t at = 0;
            const char* p = r.text.empty() ? "" : r.text.c_str();
            char one[3];
            for (uint32_t i = 0; i < shown; ++i) {
                // Copies whole characters of one or two bytes, so a partly typed text does not end
                // in half a character. A zero length means the text is used up, and the limit
                // leaves the last byte of part for the zero.
                const uint32_t n = stable::copy_first_char(p, one);
                if (n == 0 || at + n > font_text_limit) break;
                std::memcpy(part + at, one, n);
                at += n;
                p += n;
            }
            part[at] = 0;
            f->output_plain(r.x * w, r.y * h, part, argb, size * h);
            // Subtracts the run's full count with its line end, and stops at 0 because an unsigned
            // difference would wrap to a huge budget.
            letters = letters > r.letters ? letters - r.letters : 0;
        }
    }
    void draw_image_px(const str_shared& texture, float x0, float y0, float x1, float y1,
                       uint32_t argb) override {
        if (texture.empty()) return;
        ui_renderer& r = ui_renderer_current();
        char definition[300];
        std::snprintf(definition, sizeof definition, "t_base=%s", texture.c_str());
        // Static so that the shader's name is built once and not for each image.
        static const str_shared shader("ui_base");
        shader_instance* m = r.material(shader, texture, definition);
        // A missing material or a refused quad draws nothing, and end_quad is then not called,
        // since it closes a quad that was begun.
        ui_vertex* out = m ? r.begin_quad(m, nullptr) : nullptr;
        if (!out) return;
        const float off = r.pixel_offset();
        // The corners run clockwise from the top left, and us and vs follow the same numbering.
        // Change the three together with order, or the image is distorted.
        const float px[4] = {x0, x1, x1, x0}, py[4] = {y0, y0, y1, y1};
        const float us[4] = {0.0f, 1.0f, 1.0f, 0.0f}, vs[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        // (top-left, top-right, bottom-right), (top-left, bottom-right, bottom-left).
        static constexpr uint8_t order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) {
            const uint8_t k = order[i];
            out[i] = ui_vertex{px[k] - off, py[k] - off, float(k), 1.0f, argb, us[k], vs[k]};
        }
        r.end_quad();
    }
    void draw_text_px(const str_shared& text, float x, float y, uint32_t argb, float size) override {
        render_text_font* rf = loading_font();
        cfont* f = rf ? rf->get() : nullptr;
        if (f && !text.empty()) f->output_plain(x, y, text.c_str(), argb, size);
    }
    void draw_label(const str_shared& text, const vec4f& rect, uint8_t align, const float (&sizes)[3],
                    const uint32_t (&colors)[3]) override {
        render_text_font* rf = loading_font();
        cfont* f = rf ? rf->get() : nullptr;
        if (!f || text.empty()) return;
        const float w = float(g_engine.window.width), h = float(g_engine.window.height);
        const float x = rect.x * w, right = (rect.x + rect.z) * w;
        // Up to three passes over one place, each with its own size and colour, the later ones
        // over the earlier. A size of zero or less skips its pass.
        for (int i = 0; i < 3; ++i) {
            if (sizes[i] <= 0.0f) continue;
            const float px = sizes[i] * h;
            const float tw = f->text_width_at(text.c_str(), px);
            // Worked out for each pass because the width changes with the size. With the rectangle
            // from 250 to 750 and a text 100 wide, the text starts at 650 for align 1, 450 for
            // align 2 and 250 otherwise.
            const float at = align == 1 ? right - tw : align == 2 ? (x + right - tw) * 0.5f : x;
            f->output_plain(at, rect.y * h, text.c_str(), colors[i], px);
        }
    }
    // The four interface fonts are the renderer's font list, read whole at its start-up.
    bool fonts_ready() override { return true; }
    // The credits reach the game through credits_side(), one object made on first use; both calls
    // pass the same one.
    void set_credits(bool on) override { ui_manager::instance()->set_credits(on, credits_side()); }
    void draw_credits() override { ui_manager::instance()->draw_credits(credits_side()); }
    ui_item_list* child_list(ui_window* window, const char* name) override {
        return window ? window->find_list_box(name) : nullptr;
    }
    // True means this call opened a menu. The state is asked again after opening, so a name that
    // leads to no open menu gives false, as does a menu already there.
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
        // Read while the list is empty, so a repeated call costs nothing once it has entries.
        if (g_color_anims.size() == 0) g_color_anims.load_file();
    }
    const color_anim* find_color_anim(const str_shared& name) override { return g_color_anims.find(name); }
    // The render device waits for a switch under way (its table read on the I/O threads); without
    // one the table of the current language is read here.
    void load_string_table() override {
        // Comes before the test below, because the switch being waited for may itself provide the
        // loaded table.
        g_engine.wait_pending_stable();
        if (g_stable && g_stable->loaded()) return;
        stable* t = stable::create();
        if (!t) return;
        // The new table is filled before the old one is destroyed and replaced, and a failed
        // creation above leaves the old one in place.
        t->load(g_engine.language.c_str());
        stable::destroy(g_stable);
        g_stable = t;
    }
    uint32_t char_for_index(uint32_t index) override {
        if (!g_stable) return 0;
        const u_vector<uint16_t>& c = g_stable->chars();
        // An index past the table's end gives 0, as does having no table, so callers can treat 0
        // as no character.
        return index < c.size() ? c[index] : 0;
    }
    // Foreign fonts share one table (font_stable): loading a second language replaces the first.
    void load_secondary_table(const char* language) override {
        if (!g_font_stable) g_font_stable = stable::create();
        if (!g_font_stable) return;
        // The table already holds this language, so the file is not read again.
        if (g_font_stable->name() == (language ? language : "")) return;
        // The object is reused, so the first language's contents have to go before the next is
        // loaded into it.
        g_font_stable->clear();
        g_font_stable->load(language);
    }
    void release_secondary_table() override {
        // Set to null because resolve_text_ref and load_secondary_table decide by this pointer
        // whether a font table exists.
        stable::destroy(g_font_stable);
        g_font_stable = nullptr;
    }
    bool menu_active() override { return ui_manager::instance()->any_menu_open(); }
    // No campaign id is kept yet, so the campaign variant of source 1 is not tried.
    str_shared resolve_text_ref(choose_value& ref) override { return ::resolve_text_ref(ref, false); }
    void clear_hint() override {
        if (!g_subtitles) return;
        g_subtitles->clear_hint();
        g_subtitles->clear_subtitle();
    }
    // The game's HUD is the one this module made; the menus draw over it, the cursor over both.
    void draw_views() override {
        cgame* game = g_game;
        if (hud_manager* hud = game ? static_cast<hud_manager*>(game->hud) : nullptr) hud->draw_views();
    }
    void draw_hud() override {
        cgame* game = g_game;
        hud_manager* hud = game ? static_cast<hud_manager*>(game->hud) : nullptr;
        if (hud) hud->draw();
        // Drawn whether or not there is a game, so menus show without a HUD; the cursor comes from
        // the HUD and is missing then.
        ui_manager::instance()->render();
        if (hud) hud->draw_cursor();
    }
    // Leaves name and flags untouched when it returns false, so the caller must test the result
    // before it reads them.
    bool current_menu(str_shared& name, uint32_t& flags) override {
        const ui_menu* m = ui_manager::instance()->current_menu();
        if (!m) return false;
        name = m->menu_name;
        flags = m->menu_flags;
        return true;
    }
    // Without a level there is no HUD: the menus and the pointer alone.
    void draw_menus() override {
        cgame* game = g_game;
        hud_manager* hud = game ? static_cast<hud_manager*>(game->hud) : nullptr;
        ui_manager::instance()->render();
        if (hud) hud->draw_cursor();
    }
};

// The scripts' way to the menus: a block that shows a menu hears when it closes.
class script_menus final : public vs_ui_ops {
  public:
    void open_trade_dialog(uint8_t which, trade_listener* listener) override {
        if (hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr)
            hud->open_trade_dialog(which, listener);
    }
    void close_trade_dialog(uint8_t which) override {
        if (hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr)
            hud->close_trade_dialog(which);
    }
    void reset_item_panels() override {
        if (hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr)
            hud->reset_item_panels();
    }
    bool show_menu(const str_shared& name, vs_menu_listener* listener) override {
        return show_menu_on(name, listener, weak_ref());
    }
    // The menu keeps the listener's bare pointer, so the listener has to be taken back through
    // hide_menu before it is destroyed. A null listener leaves the one already set in place.
    bool show_menu_on(const str_shared& name, vs_menu_listener* listener, const weak_ref& object) override {
        ui_menu* m = ui_manager::instance()->show_menu(name, object);
        if (m && listener) m->close_listener = listener;
        return m != nullptr;
    }
    // An empty name hides nothing and just withdraws the listener. The loop goes through all menus
    // because one listener may have been set on several. Hiding comes first, while the listener is
    // still registered.
    void hide_menu(const str_shared& name, vs_menu_listener* listener) override {
        ui_manager* ui = ui_manager::instance();
        if (!name.empty()) ui->hide_menu(name);
        for (uint32_t i = 0; i < ui->menu_count(); ++i)
            if (ui_menu* m = ui->menu_at(i); m->close_listener == listener) m->close_listener = nullptr;
    }
    void allow_respawn(uint8_t on, const char* caller) override {
        ui_manager::instance()->allow_respawn(on, caller);
    }
    void set_respawn_timer(const respawn_timer& t) override {
        // The countdown's fields in the order the respawn state takes them; the allowance and
        // the coefficient of the purchase count take no part there.
        ui_manager::instance()->respawn_setup(t.remaining_ms, t.locked, t.allowed, t.finished, t.buyable,
                                              t.cost, t.buy_time, t.buy_coeff, t.buy_cost_coeff, t.ctf,
                                              t.length_ms);
    }
    void catch_video_input() override {
        ui_manager* ui = ui_manager::instance();
        // The skipper is a member of the UI manager, so the pointer stays good as long as the
        // manager does.
        ui->set_input_mode(&ui->video_skipper);
    }
    void set_boss(const weak_ref& boss) override {
        if (!g_game || !g_game->hud) return;
        g_game->hud->set_boss(boss);
        const uobject* o = boss.get<uobject>();
        // The reference is weak, so the object may be gone or unset; the log then says "none", as
        // it does for an object without a name.
        log_printf("* [hud] boss: %s", o && o->name.c_str() ? o->name.c_str() : "none");
    }
    // Asks the input's pad_active, where the text and control environments above ask pad_in_use.
    // The two are separate questions to the input, so do not swap one for the other.
    bool pad_active() override { return g_input && g_input->pad_active(); }
    bool hints_allowed() override { return g_quick_hints.get() != 0; }
    void show_hint(const str_shared& key, const float rect[4], bool background) override {
        if (!g_subtitles) return;
        text_ref text{key};
        // Source 1 makes the hint follow the device: the key with "_xbox" is tried first while the
        // pad is in use, then the key itself.
        text.set_small_field(1);
        g_subtitles->show_hint(text, vec4f{rect[0], rect[1], rect[2], rect[3]}, background);
        // Asks the manager what hint it holds now, so nothing is logged when it has none after the
        // call.
        if (!g_subtitles->hint_text().text.empty())
            log_printf("* [hint] %s shown", g_subtitles->hint_text().text.c_str());
    }
    void hide_hint(const str_shared& key) override {
        if (g_subtitles) g_subtitles->hide_hint(key);
    }
    void set_hints_available(bool on) override {
        if (g_subtitles) g_subtitles->set_hints_available(on);
    }
    void set_newest_diary_entry(int32_t entry) override {
        if (!g_game) return;
        g_game->diary_note_id = entry;
        log_printf("* [diary] entry %d is the newest", entry);
    }
    void show_death_menu(const str_shared& prefix, uint8_t range) override {
        ui_manager* ui = ui_manager::instance();
        ui_menu* m = ui->find_menu(str_shared("die_in_game"));
        ui_control* c = m ? m->find_control(str_shared("random_hints_00")) : nullptr;
        // query serves as the type test: it gives null when the control is not a random text, and
        // the cast is made on its answer alone.
        ui_random_text* hints = c ? static_cast<ui_random_text*>(c->query(ui_q_random_text)) : nullptr;
        if (!hints) {
            log_printf("! death menu: no 'die_in_game' with its 'random_hints_00', nothing opened");
            return;
        }
        // The hints are reordered and updated before the menu is shown, so it opens with a text
        // from the new set.
        hints->reset_order(prefix, range);
        hints->update();
        ui->show_menu(str_shared("die_in_game"));
    }
    // The next listing selects the newest entry; a menu already open keeps the screen.
    void open_diary_by_script() override {
        if (!g_game) return;
        g_game->diary_select_by_id = true;
        // The flag above is set even when a menu is open, so it still holds for a diary opened
        // later.
        if (ui_manager::instance()->current_menu()) return;
        ui_manager::instance()->show_menu(str_shared("diary_menu"));
    }
};

// The HUD's list of the scripts' 3D texts, in the order they were shown. Game thread.
class script_texts final : public vs_hud_texts {
  public:
    void show_news(const weak_ref& entity) override {
        if (hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr)
            hud->news_start(entity);
    }
    void hide_news() override {
        if (hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr) hud->news_stop();
    }
    bool attach_to_hud(const weak_ref& entity, const str_shared& point, const matrix_43T& offset) override {
        hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr;
        // False without a HUD, so the script can tell that the object was not attached.
        return hud && hud->attach_object(entity, point, offset);
    }
    bool detach_from_hud(const weak_ref& entity) override {
        hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr;
        return hud && hud->detach_object(entity);
    }
    void show_hit_mark(uint32_t kind, float power) override {
        if (hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr)
            hud->show_hit_mark(kind, 0.0f, power);
    }
    // Hands the caller's own element to the manager, so the caller has to take it out with
    // remove_text3d before the element goes. Without a manager the call does nothing.
    void add_text3d(text3d_element* e) override {
        if (g_subtitles) g_subtitles->add_world_text(e);
    }
    void remove_text3d(text3d_element* e) override {
        if (g_subtitles) g_subtitles->remove_world_text(e);
    }
    void show_hud_text(hud_text_desc* d) override {
        if (g_subtitles) g_subtitles->show_hud_text(d);
    }
    void hide_hud_text(hud_text_desc* d) override {
        if (g_subtitles) g_subtitles->hide_hud_text(d);
    }
    // Resolved through the current table and not the font table, like the renderer's texts.
    str_shared resolve_text(choose_value& ref) override { return resolve_text_ref(ref, false); }
    void team_marker_set(team_marker_desc* d) override {
        if (!d) return;
        const uobject* o = d->marked.get<uobject>();
        log_printf("* [hud] team marker '%s' of team %u on %s",
                   d->marker_id.c_str() ? d->marker_id.c_str() : "", unsigned(d->team),
                   o && o->name.c_str() ? o->name.c_str() : "none");
    }
    void comm_marker_set(uint8_t icon_type, int32_t player) override {
        log_printf("* [hud] communication marker %u over player %d", unsigned(icon_type), int(player));
    }
    void start_hud_particles(const str_shared& name, uint8_t kind, bool constrained, bool world_axes,
                             const weak_ref& owner) override {
        if (hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr)
            hud->start_overlay_particle_for(name, kind, constrained ? 1 : 0, world_axes ? 1 : 0, owner);
    }
    void stop_hud_particles(const str_shared& name, bool deferred) override {
        if (hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr)
            hud->overlay_particles.stop_name(name, deferred);
    }
    void stop_hud_particles_kind(uint8_t kind, bool deferred) override {
        hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr;
        if (!hud) return;
        // Effects that were already stopping are counted first, so the log gives just those this
        // call added: 2 before and 5 after among 8 logs "3 of 8".
        const uint32_t before = stopping(*hud);
        // The HUD's flag has the opposite sense of deferred, hence the negation.
        hud->stop_overlay_particles_kind(kind, !deferred);
        if (hit_log_enabled())
            log_printf("* [hud] overlay particles of kind %u stopped: %u of %u", unsigned(kind),
                       stopping(*hud) - before, hud->overlay_particles.count());
    }
    void wipe_hud_particles() override {
        hud_manager* hud = g_game ? static_cast<hud_manager*>(g_game->hud) : nullptr;
        if (!hud) return;
        hud->stop_overlay_particles_kind(hud_particles::kind_controlled, true);
        // Read before the clear, which would leave 0 to log. The controlled kind has been stopped
        // through the HUD by then, so the count covers what the list still holds.
        const uint32_t wiped = hud->overlay_particles.count();
        hud->overlay_particles.clear();
        if (hit_log_enabled()) log_printf("* [hud] overlay particles wiped: %u", wiped);
    }
    // The overlay effects already asked to stop.
    static uint32_t stopping(const hud_manager& hud) {
        uint32_t n = 0;
        hud_particle_entry e;
        // entry() fills e and returns false past the last one, which ends the loop.
        for (uint32_t i = 0; hud.overlay_particles.entry(i, e); ++i)
            n += e.stop != 0 ? 1u : 0u;
        return n;
    }
};

} // namespace

// Installs the adapters. They are function statics, so the pointers handed out stay valid after
// the call, and calling it again would install the same objects once more.
void ui_module_register() {
    static script_menus menus_for_scripts;
    vs_set_ui_ops(&menus_for_scripts);
    static script_texts texts_for_scripts;
    vs_set_hud_texts(&texts_for_scripts);
    static game_text_env env;
    text_env_install(&env);
    static game_control_env controls;
    ui_control_env_install(&controls);
    // Set here so that a subtitle manager made later through subtitles_create can find its fonts;
    // they come out as render_text_font objects, which the loading screen's code relies on.
    subtitle_manager::set_font_source(&render_font_by_name);
    subtitle_manager::set_world_host(&hud_world_texts());
    // The text layout gets the same environment as the resolver, so glyphs in laid-out text and in
    // single references follow the same input state.
    text_layout_world_current().env = &env;

    static ui_render_hooks render_side;
    render_set_hooks(&render_side);
    // Sprites draw through the render front end's command list. Never destroyed: its materials
    // are the renderer's, which may already be gone when static objects are.
    static ui_front_renderer* sprite_renderer = new ui_front_renderer;
    ui_renderer_install(sprite_renderer);

    static ui_side side;
    modules_install_ui(&side);

    // The game makes the HUD manager, its menu-mode receivers and its sprites through this, before
    // its classes are registered.
    static module_game_ui game_side;
    game_ui_install(&game_side);

    // The menus' network choices start from the own slot's values (none without a slot).
    struct own_slot_props final : menu_net_props::property_source {
        uint32_t property_count() override {
            // The own slot is looked up at each call, so a change of slot or session is followed
            // without installing the source again.
            const net_prop_store* p = g_net_session.slot_props(g_net_session.own_slot());
            return p ? p->count() : 0u;
        }
        uint32_t property_value(uint32_t index) override {
            const net_prop_store* p = g_net_session.slot_props(g_net_session.own_slot());
            return p ? p->value(index) : 0u;
        }
        uint32_t own_slot() override { return g_net_session.own_slot(); }
        bool network_running() override { return g_engine.network != 0; }
        void write_own(uint32_t id, uint32_t value) override {
            g_net_session.set_slot_value(g_net_session.own_slot(), id, value);
        }
        void send_changes(const id_value* pairs, uint32_t count) override {
            u_vector<uint32_t> ids, values;
            // Pairs are split into two parallel lists, the form send_own_values takes. If either
            // list cannot grow, nothing is sent, so no id goes out without its value.
            for (uint32_t i = 0; i < count; ++i)
                if (!ids.push_back(pairs[i].id) || !values.push_back(pairs[i].value)) return;
            g_net_session.send_own_values(ids.data(), values.data(), count);
        }
        void set_host_prop(const char* owner, uint32_t id, uint32_t value) override {
            const u_vector<net_session::player_slot>& slots = g_net_session.slots();
            // The host is the player in slot 0. The list is tested for emptiness before that slot
            // is read, and a negative id means the slot has no entity yet.
            if (slots.empty() || slots[0].entity_id < 0 || !g_entity_manager) return;
            uobject* player = g_entity_manager->get_by_id(uint16_t(slots[0].entity_id)).get<uobject>();
            // The lookup gives a weak reference, and the entity may be gone although the slot
            // still names it.
            if (!player) return;
            uobject::set_net_prop(player, owner, id, -1, int32_t(value), player->name, 0);
        }
    };
    static own_slot_props props;
    menu_net_props::install_source(&props);

    // The video skip over the renderer's videos and the input stack; its deadline is the one the
    // loading screen's skip hint reads.
    struct engine_video_skip final : video_skip::services {
        bool video_playing() override { return g_render && g_render->video_in_progress(); }
        void skip_video() override {
            if (g_render) g_render->skip_video();
        }
        bool pad_active() override { return g_input && g_input->pad_in_use(); }
        void push(input_receiver* r) override {
            if (g_input) g_input->push_receiver(r, 0);
        }
        void remove_if_top(input_receiver* r) override {
            // Another receiver may have been pushed since; the skip then stays where it is, and no
            // line is logged.
            if (!g_input || !g_input->is_top(r)) return;
            g_input->remove_receiver(r);
            // Keys pressed before this line meet the skip; the ones after it reach the game.
            log_printf("* [video] the skip lets the keys go");
        }
        // The same clock as the loader's, because the deadline below is shared with the loading
        // screen and both must compare against one time.
        uint32_t now_ms() override { return loader_now_ms(); }
        // Stored and loaded through the field's own atomic-style calls, so a reader on another
        // thread sees a whole value.
        void set_deadline(uint32_t ms) override { g_loader.video_skip_until_ms.store(ms); }
        uint32_t deadline() override { return g_loader.video_skip_until_ms.load(); }
    };
    static engine_video_skip skips;
    video_skip::install_services(&skips);

    // The menus' class choices are keyed by the level's player classes, eight keys each (none
    // without a level).
    struct level_player_classes final : ui_manager::class_records {
        uint32_t class_count() override { return g_level ? g_level->tables.class_type_table.size() : 0u; }
        const uint32_t* class_record(uint32_t index) override {
            // The level and the index are tested again here because the level may have changed
            // since class_count was asked. The pointer leads into the level's tables, so it must
            // not be kept beyond the level.
            if (!g_level || index >= g_level->tables.class_type_table.size()) return nullptr;
            return g_level->tables.class_record(index).net_props;
        }
    };
    static level_player_classes classes;
    ui_manager::install_level_classes(&classes);
}
