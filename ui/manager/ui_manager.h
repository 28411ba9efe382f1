// The UI manager and the subtitles-and-hints manager as the shell sees them: created on first use,
// updated once per game update, shut down and deleted at exit. Menus arrive with the UI subsystem.
#pragma once

#include "sound/manager/sound_subtitles.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "ui/manager/menu_net_props.h"
#include "ui/manager/menu_conditions.h"
#include "ui/manager/option_set.h"
#include "ui/controls/ui_sprite.h"
#include "ui/menus/video_skip.h"
#include "ui/menus/credits_roll.h"
#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/refs/weak_link.h"
#include "ui/text/text_layout.h"
#include "ui/text/text_ref.h"
#include <cstdint>
#include <mutex>

struct ui_menu;
class ui_control;
class text3d_element;
class hud_text_desc;
class ui_framed_box;
class ui_option_item;
class archive_stream;
// What a message menu calls back with: the button pressed (the controls' header says the same).
using ui_message_callback = void (*)(void* user, uint32_t button);

// A menu handler by name: called with its user data, the control that asks and an argument text.
using ui_handler_fn = void (*)(void* user, ui_control* from, const str_shared& args);
struct ui_handler_entry {
    str_shared name;
    ui_handler_fn fn = nullptr;
    void* user = nullptr;
};

class iui_manager {
  public:
    virtual ~iui_manager() = default;
    virtual void update() {}
    virtual void shutdown() {}
};

// A switch with two directions that remembers when it last turned (engine real milliseconds); the
// drawing side fades the user interface in or out from then.
struct ui_fade {
    bool towards_on = true;
    uint32_t switched_ms = 0;
    void turn(bool on, uint32_t now_ms) {
        towards_on = on;
        switched_ms = now_ms;
    }
};

// A registry of named callbacks: rows sorted by the address of their name's pool entry, the
// addresses kept apart so that a lookup's binary search walks one small array. The first row of a
// name stays; an empty name is never listed, so it is never found.
template <class E> class ui_registry {
  public:
    const E* find(const str_shared& name) const {
        const uint32_t at = lower_bound(name.sort_key());
        return at < keys_.size() && keys_[at] == name.sort_key() ? &rows_[at] : nullptr;
    }
    bool insert(E&& e) {
        if (e.name.empty()) return false;
        const uint64_t key = e.name.sort_key();
        const uint32_t at = lower_bound(key);
        if (at < keys_.size() && keys_[at] == key) return false;
        if (!keys_.insert(at, key)) return false;
        if (rows_.insert(at, static_cast<E&&>(e))) return true;
        keys_.erase(at);
        return false;
    }
    uint32_t size() const { return rows_.size(); }

  private:
    // Over the eight-byte keys alone, without branches on the comparisons.
    uint32_t lower_bound(uint64_t key) const {
        uint32_t n = keys_.size();
        if (n == 0) return 0;
        const uint64_t* base = keys_.begin();
        while (n > 1) {
            const uint32_t half = n / 2;
            base = base[half] < key ? base + half : base;
            n -= half;
        }
        return uint32_t(base - keys_.begin()) + (*base < key ? 1u : 0u);
    }
    u_vector<uint64_t> keys_;
    u_vector<E> rows_;
};

class ui_manager : public iui_manager {
  public:
    static ui_manager* instance();
    // The singleton when it exists, never made here.
    static ui_manager* existing();
    static void destroy();

    // Reads the keyboard and double-click settings; the first construction in the process
    // registers "show_user_nickname" (not saved with the configuration).
    ui_manager();

    ui_fade fade;

    // The menus, owned by the manager, and the chain of open ones whose deepest member is the
    // current menu. Menus are read by load; tests add theirs through add_menu.
    ~ui_manager() override;
    // Takes ownership; false (and the menu deleted) when the list is full.
    bool add_menu(ui_menu* m);
    // The first menu whose name is the name's pool entry, or null.
    ui_menu* find_menu(const str_shared& name) const;
    uint32_t menu_count() const { return menus_.size(); }
    ui_menu* menu_at(uint32_t i) const { return i < menus_.size() ? menus_[i] : nullptr; }
    // Opens the named menu as the child of the current one; a missing menu opens nothing, silently.
    void open_menu(const str_shared& name);
    // The same with "!G menu '%s' is missing" for a missing menu; a quick hint (type 3) is not
    // shown while "g_quick_hints" is 0. The menu opened (or already current), or null: a menu
    // refused on its object opens nothing.
    ui_menu* show_menu(const str_shared& name, const weak_ref& attach = weak_ref());
    // Closes the current menu when it has that name (not as a chain close).
    void hide_menu(const str_shared& name);
    // Closes the current menu as a chain close, until none is open.
    void hide_all();
    // Closes every open menu and forgets the pop-ups.
    void reset();
    // Display-only menus drawn after the chain; they take no input.
    ui_menu* push_popup(const str_shared& name, const weak_ref& attach = weak_ref());
    void remove_popup(const str_shared& name);
    uint32_t popup_count() const { return popups_.size(); }
    bool any_menu_open() const { return current_menu_ != nullptr; }
    // Opens "message_menu" with the text in its "message", the buttons of the mask enabled (bit 0
    // "btn_ok", 1 "btn_cancel", 2 "btn_yes", 3 "btn_no"; with 0 or 1 "btn_ok" is centred), the
    // callback, the payload and the result flag. False without the menu.
    bool show_message(const choose_value& text, ui_message_callback on_result, void* user,
                      const str_shared& payload, uint32_t buttons, bool swap_keys, bool* result_flag);
    bool is_message_shown() const;
    // What the shell does for a blocking menu each turn: the clock in milliseconds, the window's
    // messages and the input (false once the player closed the program), a drawn frame with its
    // statistics, the queued tasks, and a sleep.
    class modal_frame {
      public:
        virtual uint64_t now_ms() = 0;
        virtual bool pump_input() = 0;
        virtual void draw() = 0;
        virtual void run_tasks() = 0;
        virtual void sleep_ms(uint32_t ms) = 0;

      protected:
        ~modal_frame() = default;
    };
    // Shows the menu and turns frames until it closes, paced to about 16 ms with at least 1 ms of
    // sleep (the game's start-up blocks meanwhile); a missing menu returns at once. A program
    // closed meanwhile closes the menus and returns.
    void run_modal_menu(const str_shared& name, modal_frame* frame);
    // The chain's upkeep once a game update and its drawing once a frame.
    void update() override;
    // Menus change the chain from the main thread's input and console and from the game update's
    // handlers and scripts: each change, each menu's input and the update hold this lock, taken
    // again by the handlers they run. The drawing side keeps to the spin lock around the links.
    std::recursive_timed_mutex& chain_mutex() const { return chain_mutex_; }
    void render();
    // In the scene's pass: the menus placed on live scene objects, in the chain (those not drawn
    // in screen space) and among the pop-ups, under the camera's view-projection; how many drew.
    uint32_t render_attached(const matrix& view_projection);
    // One menu on its object's "loc_up_left" and "loc_bottom_right" locators; false when it was
    // not drawn (no live object, no locators, not active).
    bool draw_attached(const matrix& view_projection, ui_menu& menu);
    // The pointer's moves as the menus receive them (the HUD's cursor follows).
    void move_pointer(float dx, float dy, int32_t wheel);
    // The camera track of the menu scene; nothing while none is named.
    void start_menu_track();
    void stop_menu_track();
    const str_shared& menu_track() const { return menu_track_; }
    const str_shared& scene_particles() const { return particles_; }
    // Menus and controls that hold texts made from the string table or the input mode make them
    // again when the generation they made them at is not this one.
    void refresh_texts() { ++text_generation_; }
    uint32_t text_generation() const { return text_generation_; }
    // The pad's two force-feedback motors as scripts set them, kept as asked (the input holds the
    // motors within 0 .. 1).
    void set_pad_vibration(float ff0, float ff1) {
        pad_vibration[0] = ff0;
        pad_vibration[1] = ff1;
    }
    float pad_vibration[2] = {0.0f, 0.0f};
    // The notification over the menus: its text (empty: none) and when it was shown (real ms).
    void reset_notification() {
        notification_ = str_shared("");
        notification_shown_ms_ = 0;
    }
    void show_notification(const str_shared& text);
    const str_shared& notification() const { return notification_; }
    uint32_t notification_shown_ms() const { return notification_shown_ms_; }
    // Reads the menu scene ("mainmenu") and every menu ("menus") from their typed data files
    // after closing what is open; a menu that fails to read is dropped, the rest load.
    void load();
    // The same from archives already open (null: that file is missing).
    void load_from(archive_stream* scene, archive_stream* menus);
    // Chain upkeep of a menu's activation and deactivation.
    void link_menu(ui_menu* m);
    void unlink_menu(ui_menu* m);
    // The scene's particles follow the menu on top: shown by a menu of type 0 without flag 0x4.
    void switch_scene_effect(const ui_menu* from, const ui_menu* to);

    // The four registries, looked up by the name's pool entry; a second entry of a name keeps
    // the first.
    bool add_handler(const str_shared& name, ui_handler_fn fn, void* user);
    const ui_handler_entry* find_handler(const str_shared& name) const { return handlers_.find(name); }
    using menu_fn = void (*)(ui_menu* menu);
    using close_fn = bool (*)(ui_menu* menu);
    bool add_menu_callback(const str_shared& name, menu_fn fn);
    bool add_close_callback(const str_shared& name, close_fn fn);
    // Runs the named menu callback; false when none is registered under the name.
    bool call_menu_callback(const str_shared& name, ui_menu* menu) const;
    // The named close callback's answer; yes without a name or an entry.
    bool may_close(const str_shared& name, ui_menu* menu) const;
    // The lists' item drawers, by exact name.
    using draw_item_fn = void (*)(void* user, ui_control* list, float fade, uint32_t index);
    bool add_draw_callback(const str_shared& name, draw_item_fn fn, void* user);
    bool draw_callback(const str_shared& name, ui_control* list, float fade, uint32_t index) const;
    // Colour schemes (enabled, highlighted, selected, disabled, key names) by id, the first record
    // of an id; id 3 is record 1 in the main-menu level, 2 in any other and none without a level.
    void set_color_scheme(uint8_t id, const uint32_t (&colors)[5]);
    const uint32_t* color_scheme(uint8_t id) const;
    uint32_t color_scheme_records() const { return schemes_.size(); }
    // The real-time millisecond the menus' countdown ends at; -1 while none runs.
    int64_t countdown_due_ms = -1;
    // Items added here (not owned) come first; then the option set's, whose item over a missing
    // variable is not handed out (it says so once). The first of that name, or null.
    bool add_option_item(const str_shared& name, ui_option_item* item);
    ui_option_item* find_option_item(const str_shared& name) const;
    // The options screens' items, made with the manager from the game's table.
    option_set options;
    // The named conditions of the menus, appended at every load.
    menu_condition_list conditions;

    void set_show_user_nickname(uint8_t on) { show_user_nickname = on; }
    void set_current_menu(ui_menu* m) { current_menu_ = m; }
    ui_menu* current_menu() const { return current_menu_; }
    // The open menu is the one named "default" (the name's pool entry, so case counts).
    bool is_default_menu() const;
    bool is_current_menu_type_7() const;
    void arm_respawn_request() { respawn_armed = 1; }
    void clear_respawn_request() {
        respawn_armed = 0;
        respawn_request = 0;
    }
    uint8_t respawn_flag() const { return respawn_flag_; }
    // The respawn services of the prompt. The rules (offer, price, countdown) arrive with the
    // multiplayer menus: until then the query offers no prompt.
    uint32_t respawn_query(uint32_t money) const { return (void)money, 0u; }
    void count_respawn_purchase() { ++respawn_purchases; }
    void request_respawn() { respawn_request = 1; }
    // Logs "Allow respawn [%d], called from [%s]" while respawn debugging is on.
    void allow_respawn(uint8_t on, const char* caller);
    // The respawn countdown's terms, as the delay blocks give them; spare and extra take no
    // part. A block while armed blocks respawn; a countdown turning active starts the purchase
    // count again.
    void respawn_setup(uint32_t delay, bool active, bool spare, bool block, bool buyable, uint32_t base,
                       float period, uint32_t extra, float rate, bool proportional, uint32_t duration);
    uint32_t respawn_delay = 0, respawn_base = 0, respawn_duration = 0, respawn_counter = 0;
    float respawn_period = 0.0f, respawn_rate = 0.0f;
    int64_t respawn_last_tick = 0;
    bool respawn_active = false, respawn_blocked = true, respawn_buyable = false,
         respawn_proportional = false;
    uint32_t respawn_purchases = 0;
    uint8_t respawn_allowed = 1;
    bool respawn_debug = false;
    bool respawn_prompt_shown = false;

    // Held-key repeat and double-click timing of the controls, in milliseconds.
    uint32_t key_repeat_delay() const { return key_repeat_delay_; }
    uint32_t key_repeat_interval() const { return key_repeat_interval_; }
    uint32_t double_click_time() const { return double_click_time_; }
    // Delay setting 0 to 3 gives 250 to 1000 ms; speed setting 0 to 31 gives 400 to 30 ms.
    static uint32_t repeat_delay_ms(uint32_t delay_setting) { return 250 + (delay_setting * 750) / 3; }
    static uint32_t repeat_interval_ms(uint32_t speed_setting) {
        return 400 - uint32_t(float(speed_setting) * 11.935484f);
    }

    // The menu's network properties. The class forms read the key from the level's per-class
    // records: a class index past them or a sub-index of 8 or more gives key 0xFFFFFFFF.
    uint32_t class_menu_prop(uint32_t class_index, uint32_t sub_index) const {
        return menu_props.get(level_key(class_index, sub_index));
    }
    void set_class_menu_prop(uint32_t class_index, uint32_t sub_index, uint32_t value) {
        menu_props.set(level_key(class_index, sub_index), value);
    }
    uint32_t menu_prop(uint32_t key) const { return menu_props.get(key); }
    void set_menu_prop(uint32_t key, uint32_t value) { menu_props.set(key, value); }
    uint32_t watch_menu_prop(uint32_t key) { return menu_props.watch(key); }
    uint32_t watched_menu_prop(uint32_t key) const { return menu_props.watched_value(key); }
    void send_menu_props() { menu_props.send(); }
    const str_shared& select_button_particles() const { return select_button; }

    // The message box: one at a time; a new one replaces the open one, whose caller gets no answer.
    // The box's drawing and buttons come with the menus; close() is what a pressed button does.
    void message_box(const char* key, bool yes_no, uint8_t* answer);
    // The same with a button mask (bit 0 the first button) and a callback run when the first,
    // confirming button is pressed.
    void message_menu(const char* key, uint32_t buttons, void (*done)(void* user, uint32_t button),
                      void* user);
    bool message_box_open() const { return box_open_; }
    void message_box_close(uint8_t button);
    const str_shared& message_box_key() const { return box_key_; }
    bool message_box_yes_no() const { return box_yes_no_; }

    // The level's per-class records of eight keys each (none without a level).
    class class_records {
      public:
        virtual uint32_t class_count() = 0;
        // Eight keys.
        virtual const uint32_t* class_record(uint32_t class_index) = 0;

      protected:
        ~class_records() = default;
    };
    // Installs the records (null: none); answers the ones replaced.
    static class_records* install_level_classes(class_records* r);
    static uint32_t level_key(uint32_t class_index, uint32_t sub_index);

    // The end credits: started and stopped by the game, drawn over videos; their look comes with
    // the menu scene.
    void set_credits(bool on, credits_host& host) {
        if (on)
            credits.start(host);
        else
            credits.stop(host);
    }
    void draw_credits(credits_host& host) { credits.draw(host); }
    credits_roll credits;

    // The shell's current input mode: the one it replaces stops first, then it starts; it is
    // updated with the menus. Null ends the current one.
    void set_input_mode(ui_input_mode* mode);
    ui_input_mode* input_mode() const { return input_mode_; }
    // The mode under a video a chapter or a script started, one for the manager's life.
    video_skip video_skipper;

    menu_net_props menu_props;
    str_shared select_button;
    uint8_t respawn_request = 0;
    uint8_t respawn_armed = 0;
    // The console variable's storage; the manager is one per process, so is the byte.
    static uint8_t show_user_nickname;

  private:
    ui_input_mode* input_mode_ = nullptr;
    struct scheme_record {
        uint32_t colors[5];
        uint8_t id;
    };
    struct menu_cb_entry {
        str_shared name;
        menu_fn fn;
    };
    struct close_cb_entry {
        str_shared name;
        close_fn fn;
    };
    void render_chain();
    void render_popups();
    ui_registry<menu_cb_entry> menu_callbacks_;
    ui_registry<close_cb_entry> close_callbacks_;
    u_vector<scheme_record> schemes_;
    u_vector<ui_menu*> popups_;
    str_shared menu_track_, particles_;
    // The scene's four sprites: lines, fills, the list boxes' arrows and the wait spinner.
    ui_sprite line_segment_, fill_segment_, list_arrow_, wait_circle_;
    mutable spin_lock lock_;
    mutable std::recursive_timed_mutex chain_mutex_;
    struct option_entry {
        str_shared name;
        ui_option_item* item;
    };
    ui_registry<ui_handler_entry> handlers_;
    struct draw_entry {
        str_shared name;
        draw_item_fn fn;
        void* user;
    };
    ui_registry<draw_entry> drawers_;
    u_vector<option_entry> options_;
    u_vector<ui_menu*> menus_;
    str_shared box_key_;
    uint8_t* box_answer_ = nullptr;
    void (*box_done_)(void*, uint32_t) = nullptr;
    void* box_user_ = nullptr;
    bool box_open_ = false;
    bool box_yes_no_ = false;
    ui_menu* current_menu_ = nullptr;
    str_shared notification_{""};
    uint32_t notification_shown_ms_ = 0;
    uint32_t text_generation_ = 0;
    uint32_t key_repeat_delay_;
    uint32_t key_repeat_interval_;
    uint32_t double_click_time_;
    uint8_t respawn_flag_ = 0;
};

// Holds a manager's chain lock for a scope; nothing without a manager.
class ui_chain_hold {
  public:
    explicit ui_chain_hold(const ui_manager* m) : m_(m) {
        if (m_) m_->chain_mutex().lock();
    }
    ~ui_chain_hold() {
        if (m_) m_->chain_mutex().unlock();
    }
    ui_chain_hold(const ui_chain_hold&) = delete;
    ui_chain_hold& operator=(const ui_chain_hold&) = delete;

  private:
    const ui_manager* m_;
};

// What the world texts need of the scene and the renderer (the game's side; tests give their own).
class world_text_host {
  public:
    // The point's index on the target's skeleton (its bones, then its locators, then its aux
    // bones); -1 when the target, its skeleton or the point is missing.
    virtual int32_t find_point(const weak_ref& target, const str_shared& name) = 0;
    // The point's model-space transform times the target's world matrix (the world matrix alone
    // for point -1); false when the target is gone.
    virtual bool point_world(const weak_ref& target, int32_t point, matrix& out) = 0;
    // The font to lay out and draw a world text with (null: none of that name).
    virtual text_font* world_font(const str_shared& name) = 0;
    // Draws what the font queued: under the transform of the 1024 x 768 drawing space into clip
    // space, or on the screen (null), in the font's render mode (0, 1 or 6).
    virtual void flush_world_font(text_font* font, const matrix* transform, uint32_t mode) = 0;
    // A video plays: world texts are not drawn.
    virtual bool video_playing() { return false; }
    // Menus placed on scene objects draw through the same side of the scene:
    // the point's model-space transform alone (false when the target or the point is gone);
    virtual bool point_local(const weak_ref& target, int32_t point, matrix& out) {
        return (void)target, (void)point, (void)out, false;
    }
    // the transform of the 1024 x 768 space into clip space that the interface's quads and texts
    // are drawn under from now on (null: the screen's again);
    virtual void set_interface_transform(const matrix* transform) { (void)transform; }
    // the nearest object a ray from origin along the unit dir meets within range, the player's own
    // left out, and its name; false when nothing live is hit.
    virtual bool pick(const vec3f& origin, const vec3f& dir, float range, weak_ref& out, str_shared& name) {
        return (void)origin, (void)dir, (void)range, (void)out, (void)name, false;
    }

  protected:
    ~world_text_host() = default;
};

// One world text as the manager draws it, made from its block at the next update after a change.
struct world_text_entry {
    matrix xform = matrix::identity();
    vec3f offset{0.0f, 0.0f, 0.0f};
    float size = 18.0f;
    float rotation = 0.0f;
    uint32_t colour = 0xFFFF0000u;
    text_ref key;
    str_shared font;
    int16_t bone = -1;
    uint8_t h_alignment = 2, v_alignment = 2;
    // [0] render mode 1, [1] the drawing pass, [2] render mode 6, [3] no target (a screen text).
    uint8_t flags[4] = {0, 0, 0, 0};
    weak_ref target;
    text3d_element* block = nullptr;
};

// The drawing matrix of a text hung on the world: the entry's frame turned by its rotation (none
// below a thousandth of a radian), moved by its offset, the 1024 x 768 drawing space mapped onto
// the frame's first two axes about its origin, then the camera's view and projection.
matrix world_text_matrix(const world_text_entry& e, const matrix& view_projection);

// The subtitles-and-hints manager. It also holds the text fonts (fetched by name at creation:
// subtitle and hint "regular", "symbols" for the pad's pictures, "menu" for key names, and "menu",
// "map" and "typewriter" for the loading screen, the HUD and the controls) and the number cache:
// the table-code texts of numbers, sorted by number, made once per language.
class subtitle_manager final : public sound_subtitles {
  public:
    // Fonts come from the font source (the renderer's by name; none without one).
    using font_source = text_font* (*)(const char* name);
    subtitle_manager();
    ~subtitle_manager();
    subtitle_manager(const subtitle_manager&) = delete;
    subtitle_manager& operator=(const subtitle_manager&) = delete;

    static void set_font_source(font_source s);
    static font_source font_source_installed();

    // Forgets the subtitles and hints on screen and the number cache (language switch).
    void reset();
    // The current hint goes, and the current subtitle with it (a video ended).
    void clear_hint();
    // The scripts' switch of whether hints are on offer; switching it off ends the hint shown.
    void set_hints_available(bool on);
    bool hints_available() const { return hints_available_; }

    // Speech's subtitle (sound_subtitles, from the sound update): only while "_show_subtitles" is
    // on, the sound's name becomes the subtitle's key, shown from now for its length plus a second.
    // A stop of the sound shown ends it a second from now.
    void show_subtitle(const str_shared& sound_name, uint32_t length_ms) override;
    void end_subtitle(const str_shared& sound_name) override;
    // The subtitle's key while one is shown at `now_ms` (else empty), and the time it goes (0 none).
    str_shared subtitle_key(uint32_t now_ms);
    uint32_t subtitle_due_ms();
    // The millisecond clock subtitles are timed on (the platform's; tests give their own).
    using clock_source = uint32_t (*)();
    void set_clock(clock_source c) { clock_ = c; }

    // The number's text in the current table's code, from the cache or made and cached.
    str_shared number_text(int32_t number);
    uint32_t number_cache_size() const { return numbers_.size(); }

    // The seven fonts: subtitle, hint, symbols, key names, then menu, map and typewriter.
    static constexpr uint32_t font_count = 7;
    text_font* font(uint32_t i) const { return i < font_count ? fonts_[i] : nullptr; }
    text_font* subtitle_font() const { return fonts_[0]; }
    text_font* hint_font() const { return fonts_[1]; }
    text_font* symbols_font() const { return fonts_[2]; }
    text_font* key_font() const { return fonts_[3]; }
    text_font* menu_font() const { return fonts_[4]; }
    text_font* map_font() const { return fonts_[5]; }
    text_font* typewriter_font() const { return fonts_[6]; }

    // Sizes in units of the 768-high space (stored divided by 768) and ARGB colours.
    float subtitle_size = 32.0f / 768.0f, hint_size = 32.0f / 768.0f;
    float symbol_size = 32.0f / 768.0f, symbol_text_size = 32.0f / 768.0f;
    uint32_t subtitle_colour = 0xFFFFFFFFu, hint_colour = 0xFFFFFFFFu;
    uint32_t symbol_colour = 0xFFFFFFFFu, symbol_text_colour = 0xFFFFFFFFu;
    void apply_font_colours();
    void apply_symbol_size();

    // Reads "subtitle_manager" (hint font, subtitle rectangle and colours); what a section lacks
    // or gives badly keeps its default.
    void load_settings();
    void load_settings(archive_stream& root);

    // Once a frame from the HUD's drawing: the hint's fade and drawing, then the subtitle's unless
    // the HUD hides subtitles.
    void update(bool subtitles_hidden = false);
    void update_hint(uint32_t frame_ms);
    void draw_subtitle(uint32_t now_ms);
    // The subtitle goes (not while a video plays: its subtitles run on the video's clock).
    void clear_subtitle();
    // Fades subtitles out or back in over 200 ms; `instant` skips the fade.
    void set_subtitles_shown(bool shown, bool instant);
    // A script's hint in a rectangle of the 1024 x 768 space, fading in over "accrue" ms; only
    // while "show_game_ui" is on. At the hardest difficulties the "vorlan_" variant of the key is
    // shown, and nothing when the table lacks it.
    void show_hint(const text_ref& text, const vec4f& ui_rect, bool show_background);
    // The hint fades out over "falloff" ms when the key is the one shown.
    void hide_hint(const str_shared& key);
    // The manager's state in a save, and back.
    void save_state(archive_stream& ar);
    bool load_state(archive_stream& ar);

    // The scripts' world texts. A block is listed once and only with a font; the entries follow
    // the list at the next update. Clearing tells every block it was dropped.
    static void set_world_host(world_text_host* h);
    static world_text_host* world_host();
    void add_world_text(text3d_element* block);
    void remove_world_text(text3d_element* block);
    void clear_world_texts();
    // The game object's reset: the list goes without telling the blocks.
    void forget_world_texts();
    // Game thread, once a frame: rebuilds the entries after a change and follows the bones.
    void update_world_texts();
    // In the game's drawing passes with the pass's camera: the entries of that pass, each texts
    // laid out about its anchor and drawn; how many were drawn.
    uint32_t draw_world_texts(const matrix& view_projection, uint32_t pass);
    uint32_t world_text_count();
    uint32_t world_entry_count();
    // A copy of the entries (what the drawing works on).
    void world_entries(u_vector<world_text_entry>& out);
    bool world_texts_changed() const { return world_texts_changed_; }

    // The flat texts over the view: each fades in over its appearance time, stays its time to
    // live (0: until taken off) and fades out over its fall-off time; then it goes, and its
    // "Hide text" fires at the next update.
    void show_hud_text(hud_text_desc* d);
    void hide_hud_text(hud_text_desc* d);
    uint32_t hud_text_count();
    // The text's opacity 0 to 1 at `now` for the record's times, shown at `since`; below 0 once
    // it has gone.
    static float hud_text_alpha(const hud_text_desc& d, uint32_t since, uint32_t now);
    // Draws the flat texts (from the HUD's drawing) and, at the update, ends the ones gone, on the
    // manager's clock.
    void draw_hud_texts();
    void end_hud_texts();

    // What the drawing and the tests read.
    const vec4f& subtitle_rect() const { return subtitle_rect_; }
    const vec4f& hint_rect() const { return hint_rect_; }
    const vec4f& hint_ui_rect() const { return hint_ui_rect_; }
    const text_ref& hint_text() const { return hint_text_; }
    const text_ref& subtitle_text() const { return subtitle_text_; }
    float hint_alpha() const { return hint_alpha_; }
    uint32_t subtitle_mode() const { return subtitle_mode_; }
    uint32_t subtitle_length_ms() const { return subtitle_length_; }
    uint32_t subtitle_start_ms() const { return subtitle_start_ms_; }
    int32_t falloff_timer() const { return falloff_timer_; }
    // Where the hint's frame goes (x, y, w, h in the 1024 x 768 space), and whether it waits for
    // the next layout to be placed.
    const vec4f& hint_frame() const { return hint_frame_; }
    bool hint_frame_pending() const { return hint_frame_pending_; }
    // The frame drawn behind the hint ("ui.hint_frame" of the settings); the HUD may hide it.
    ui_framed_box* hint_frame_box() const { return hint_frame_box_; }
    bool hint_frame_hidden = false;
    uint32_t accrue_ms = 100, falloff_ms = 300;
    uint32_t hint_line_spacing = 5, subtitle_line_spacing = 5;
    // The difficulty hints are chosen by (the session's; tests give their own).
    using difficulty_source = int32_t (*)();
    void set_difficulty(difficulty_source d) { difficulty_ = d; }

  private:
    uint32_t now_ms() const;
    void clear_hint_locked();
    void clear_subtitle_locked();
    spin_lock hint_lock_;
    bool hints_available_ = false;
    vec4f subtitle_rect_{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f hint_rect_{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f hint_ui_rect_{0.0f, 0.0f, 0.0f, 0.0f};
    vec2f hint_block_{0.0f, 0.0f};
    vec4f hint_frame_{0.0f, 0.0f, 0.0f, 0.0f};
    text_layout hint_layout_;
    text_layout subtitle_layout_;
    text_ref hint_text_;
    text_ref subtitle_text_;
    float hint_alpha_ = 0.0f;
    uint32_t hint_lines_ = 0;
    uint32_t subtitle_length_ = 0;
    uint32_t mode_change_ms_ = 0;
    uint32_t subtitle_mode_ = 0;
    int32_t accrue_timer_ = 0;
    int32_t falloff_timer_ = 0;
    uint32_t last_update_ms_ = 0;
    bool show_background_ = true;
    bool world_texts_changed_ = false;
    bool hint_frame_pending_ = false;
    // The world lock: the blocks, the entries and the flat texts.
    spin_lock world_lock_;
    ui_framed_box* hint_frame_box_ = nullptr;
    u_vector<text3d_element*> world_blocks_;
    u_vector<world_text_entry> world_entries_;
    struct hud_text_entry {
        hud_text_desc* desc;
        uint32_t since;
        bool logged;
    };
    u_vector<hud_text_entry> hud_texts_;
    // The drawing's copy of the entries, its storage kept from frame to frame.
    u_vector<world_text_entry> draw_work_;
    text_layout draw_layout_;
    uint32_t drawn_logged_[2] = {0, 0};
    bool rehang_ = false;
    void rebuild_world_entries_locked();
    void save_world_texts(archive_stream& ar);
    bool load_world_texts(archive_stream& ar);
    difficulty_source difficulty_ = nullptr;

    struct number_entry {
        int32_t key;
        str_shared text;
    };
    spin_lock lock_;
    // The subtitle's own lock: the sound update and the drawing read it at different times.
    spin_lock subtitle_lock_;
    str_shared subtitle_key_;
    uint32_t subtitle_due_ms_ = 0;
    uint32_t subtitle_start_ms_ = 0;
    clock_source clock_ = nullptr;
    text_font* fonts_[font_count] = {};
    u_vector<number_entry> numbers_;
};

extern subtitle_manager* g_subtitles;
