// ui_control: the base of every widget of the menus and of the HUD's embedded texts and pictures.
// A control has a name, a place in the 1024 x 768 virtual space (its loaded local position plus
// the position of the move group it joined), a size, flags, a tab index, a layer, alignments, a
// command and a colour scheme. It loads and saves those keys (derived classes add theirs after),
// converts itself to pixels before each draw, answers visibility and enabled queries, tests the
// pointer and maps a screen point into its own space, in 2D or through a menu placed in the world.
//
// The menu that owns a control is seen through ui_container; what the controls read of the
// running game (the HUD cursor, the pad, the fonts, the clocks, the 2D transform, rectangles and
// lines) comes through the installed ui_control_env, so tests give their own.
//
// Threads: the thread that updates and draws the interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;
class sound_ref;
struct sound_params;
class text_font;
class ui_control;
class ui_option_item;

// The binding of one game action as the key controls see it.
class ui_binding {
  public:
    virtual void refresh() = 0;
    // The name of the key bound now (a text reference).
    virtual choose_value key_text() = 0;
    // Binds the key of that name (input key names) to the action.
    virtual void set_key(const str_shared& key_name) = 0;

  protected:
    ~ui_binding() = default;
};

// The respawn rules' answer to a query: the wait (ms, -1 none), whether a paid respawn is offered,
// its price and factor, and whether the respawn is instant.
struct ui_respawn_offer {
    int32_t wait_ms = -1;
    bool offer = false;
    uint32_t price = 0;
    float factor = 1.0f;
    bool instant = false;
};

// What a message menu calls back with: the button pressed.
using ui_message_callback = void (*)(void* user, uint32_t button);

// A colour scheme of the UI manager: normal, (unused), highlighted, disabled and key-name colours.
struct ui_color_scheme {
    uint32_t colors[5] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

// A font as the controls draw with it: alignment, size (a fraction of the screen height), colour,
// texts printed at pixel points, widths in pixels at the current size, and the face the text
// layout measures with.
class ui_font {
  public:
    virtual bool is_ready() = 0;
    virtual void prefetch() = 0;
    virtual void set_halign(uint8_t a) = 0;
    virtual void set_valign(uint8_t a) = 0;
    virtual void set_size(float fraction_of_height) = 0;
    virtual void set_colour(uint32_t argb) = 0;
    virtual void print(float x_pixels, float y_pixels, const char* text) = 0;
    virtual float width(const char* text) = 0;
    virtual void flush() = 0;
    virtual text_font* layout_font() = 0;

  protected:
    ~ui_font() = default;
};

// What controls read of the world. The running game's is installed by the UI module; the neutral
// one answers a 2D screen, no pad, no fonts and draws nothing.
class ui_control_env {
  public:
    // The HUD cursor in pixels and its hot-spot offset in UI units.
    virtual vec2f cursor_pixels() { return vec2f{0.0f, 0.0f}; }
    virtual vec2f cursor_offset() { return vec2f{0.0f, 0.0f}; }
    virtual bool pad_active() { return false; }
    // Whether the game's difficulty hides controls of flag 0x200000; none without a game.
    virtual bool game_present() { return false; }
    virtual bool difficulty_hides() { return false; }
    // The render front end's view direction and default 2D transform (UI units to device space).
    virtual vec3f view_direction() { return vec3f{0.0f, 0.0f, 1.0f}; }
    virtual matrix default_2d_transform();
    // The UI manager's font of that name; null when it has none.
    virtual ui_font* font(const str_shared& name) { return (void)name, nullptr; }
    // The real-time clock: milliseconds and seconds since start.
    virtual uint32_t real_ms() { return 0; }
    virtual double real_seconds() { return 0.0; }
    // A filled rectangle and a line of the given width, in pixels.
    virtual void draw_rect(float x, float y, float w, float h, uint32_t argb) {
        (void)x, (void)y, (void)w, (void)h, (void)argb;
    }
    virtual void draw_line(const vec2f& from, const vec2f& to, uint32_t argb, float width) {
        (void)from, (void)to, (void)argb, (void)width;
    }
    // The UI manager's colour scheme of that index; null when it has none.
    virtual const ui_color_scheme* color_scheme(uint8_t index) { return (void)index, nullptr; }
    // Calls the menu handler of that name with the control and the argument; false when the
    // handler table has no such name.
    virtual bool call_handler(const str_shared& handler, ui_control* from, const str_shared& args) {
        return (void)handler, (void)from, (void)args, false;
    }
    // The options menu's item of that name; null when it has none.
    virtual ui_option_item* option_item(const str_shared& option) { return (void)option, nullptr; }
    // Plays the sound the handle is bound to as an interface sound (the default request when
    // params is null); false when nothing started.
    virtual bool play_sound(sound_ref& sound, const sound_params* params) {
        return (void)sound, (void)params, false;
    }
    // The countdown the texts' "timer" tag shows: due at that real-time millisecond.
    virtual void set_countdown_due(uint32_t due_ms) { (void)due_ms; }
    // Key bindings by action name and by key code; null when there is none.
    virtual ui_binding* binding(const str_shared& action) { return (void)action, nullptr; }
    virtual ui_binding* binding_of_key(uint32_t key) { return (void)key, nullptr; }
    // The binding list made again after a change (under the UI manager's lock).
    virtual void refresh_bindings() {}
    // The input's name of a key code (empty when it has none).
    virtual str_shared key_name(uint32_t key);
    // Opens the message menu with the text of that key and the buttons of the mask; the callback
    // runs with the button pressed. False when none could open.
    virtual bool message_menu(const char* text_key, uint32_t buttons, ui_message_callback done, void* user) {
        return (void)text_key, (void)buttons, (void)done, (void)user, false;
    }
    // The platform's gamepad text input: the text entered, or false when it is not available.
    virtual bool gamepad_text(bool password, uint32_t max_chars, char* out, uint32_t capacity) {
        return (void)password, (void)max_chars, (void)out, (void)capacity, false;
    }
    // The respawn rules for the money: 0 no prompt, 1 a prompt, 2 a countdown that refuses buying.
    virtual uint32_t respawn_query(uint32_t money, ui_respawn_offer& out) {
        return (void)money, out = ui_respawn_offer{}, 0u;
    }
    virtual void count_respawn_purchase() {}
    virtual void request_respawn() {}
    virtual void allow_respawn(uint8_t on, const char* caller) { (void)on, (void)caller; }
    virtual void respawn_prompt(bool shown) { (void)shown; }
    // Sets a numbered value, saying why.
    virtual void set_ui_value(uint32_t property, uint32_t value, const char* reason) {
        (void)property, (void)value, (void)reason;
    }
    // A multiplayer session runs.
    virtual bool multiplayer() { return false; }
    // The UI manager's numbered value (the game publishes them) and a player's.
    virtual uint32_t ui_value(uint32_t property) { return (void)property, 0u; }
    virtual uint32_t player_value(uint32_t player, uint32_t property) {
        return (void)player, (void)property, 0u;
    }
    // The game's pictures and names: an ammunition type's icon, a player's rank picture and name;
    // null or empty when there is none.
    virtual const struct ui_sprite* ammo_icon(uint32_t ammo_type) { return (void)ammo_type, nullptr; }
    virtual const struct ui_sprite* rank_icon(uint32_t player) { return (void)player, nullptr; }
    virtual str_shared player_name(uint32_t player) { return (void)player, str_shared(""); }
    // The current user profile's name (empty without a profile).
    virtual str_shared profile_name() { return str_shared(""); }
    // A list's item drawer registered under that name; false when there is none.
    virtual bool draw_item(const str_shared& callback, ui_control* list, float fade, uint32_t index) {
        return (void)callback, (void)list, (void)fade, (void)index, false;
    }
    // Held-key repeat and double-click timing, in milliseconds.
    virtual uint32_t key_repeat_delay_ms() { return 250; }
    virtual uint32_t key_repeat_interval_ms() { return 30; }
    virtual uint32_t double_click_ms() { return 500; }
    // A language switch waits to be applied: options leave their keys alone meanwhile.
    virtual bool language_reload_pending() { return false; }

  protected:
    ~ui_control_env() = default;
};

// The colour's red, green and blue with the fade's alpha (its own alpha ignored).
inline uint32_t ui_with_alpha(uint32_t argb, float fade) {
    return (argb & 0x00FFFFFFu) | (uint32_t(fade * 255.0f) << 24);
}

// Null puts back the neutral one.
void ui_control_env_install(ui_control_env* env);
ui_control_env& ui_control_env_current();

// The menu that owns controls, as they see it.
class ui_container {
  public:
    virtual ui_control* find_control(const str_shared& name) = 0;
    // Shown on a live object of the world rather than on the screen.
    virtual bool on_world_object() = 0;
    virtual uint8_t container_type() = 0;
    virtual uint32_t container_flags() = 0;
    // Local UI units to device space (rows applied to row vectors).
    virtual matrix container_transform() = 0;
    // What an activated dialog button leaves for the menu's owner.
    virtual void set_dialog_result(uint32_t result) { (void)result; }
    // The menu is being activated (its buttons draw no shortcuts meanwhile).
    virtual bool activating() { return false; }

  protected:
    ~ui_container() = default;
};

// The type queries: a class answers its own number (and its bases') with itself.
enum ui_query : uint8_t {
    ui_q_text_control = 1,
    ui_q_icon = 2,
    ui_q_bind = 3,
    ui_q_dialog = 4,
    ui_q_option_selector = 5,
    ui_q_value_selector = 6,
    ui_q_progress_selector = 7,
    ui_q_check_box = 9,
    ui_q_frame = 10,
    ui_q_framed_box = 11,
    ui_q_text_box = 12,
    ui_q_paged_text = 13,
    ui_q_scroll_text = 14,
    ui_q_option_control = 15,
    ui_q_key_bind = 16,
    ui_q_timer = 17,
    ui_q_random_text = 18,
    ui_q_slider = 19,
    ui_q_box = 21,
    ui_q_bar = 22,
    ui_q_caption = 23,
    ui_q_timed_caption = 24,
    ui_q_sound = 25,
    ui_q_edit_box = 26,
    ui_q_respawn_price = 27,
    ui_q_labels_frame = 28,
    ui_q_player_list = 29,
    ui_q_chat_frame = 30,
    ui_q_list_box = 31,
    ui_q_move_group = 36,
};

class ui_control {
  public:
    static constexpr uint32_t flag_unusable = 0x8, flag_unusable2 = 0x2000, flag_passive = 0x20,
                              flag_hidden_on_world = 0x20000, flag_pad_only = 0x80000,
                              flag_initial_focus = 0x100000, flag_difficulty = 0x200000;

    // Controls live on the engine heap; a failed allocation gives null.
    static void* operator new(size_t n) noexcept;
    static void operator delete(void* p) noexcept;

    ui_control() = default;
    explicit ui_control(ui_container* owner) : parent(owner) {}
    // Leaves its group.
    virtual ~ui_control();
    ui_control(const ui_control& o);
    ui_control& operator=(const ui_control&) = delete;

    virtual vec2f get_position() const { return position; }
    virtual void set_position(const vec2f& p) { position = p; }
    virtual void set_position_xy(float x, float y) { set_position(vec2f{x, y}); }
    virtual vec2f get_local_position() const {
        return vec2f{float(local_position[0]), float(local_position[1])};
    }
    virtual void set_size(const vec2f& s) { size = s; }
    virtual void set_size_xy(float w, float h) { set_size(vec2f{w, h}); }
    void set_size(float w, float h) { set_size_xy(w, h); }
    // Copies the size into out (width, then height) and returns out; text controls answer their
    // measured size in pixels.
    virtual vec2f* get_size(vec2f* out) const {
        *out = size;
        return out;
    }
    vec2f size_now() const {
        vec2f s{};
        get_size(&s);
        return s;
    }
    // The base keys; false when a value could not be read.
    virtual bool load(archive_stream& ar);
    virtual void save(archive_stream& ar) const;
    // Joins the group named by group_name and computes the absolute position.
    virtual void layout();
    virtual bool is_ready() { return true; }
    virtual void prefetch() {}
    // The per-refresh rules; whether the control is active.
    virtual bool update();
    virtual void on_menu_deactivate() {}
    virtual void on_menu_event(uint32_t code) { (void)code; }
    virtual void on_state_changed() {}
    virtual void refresh() {}
    virtual void on_focus(bool flag) { (void)flag, set_selected(1); }
    virtual void on_blur() { set_selected(0); }
    virtual void on_menu_activate() {}
    virtual bool holds_focus() { return false; }
    virtual void set_visible(uint8_t v) { visible = v; }
    virtual bool is_visible() const;
    virtual void set_enabled(uint8_t v) {
        enabled = v;
        on_state_changed();
    }
    virtual bool is_enabled() const { return enabled != 0; }
    virtual void set_selected(uint8_t v) {
        selected = v;
        on_state_changed();
    }
    virtual bool is_selected() const { return selected != 0; }
    virtual bool can_focus() const { return false; }
    virtual bool is_usable() const { return (flags & (flag_unusable | flag_unusable2)) == 0; }
    virtual bool is_pointer_over();
    // A screen point (pixels) in the control's space (UI units), with the cursor's hot-spot offset.
    // False (and a point no control contains) when a world menu's transform cannot be inverted.
    virtual bool to_local(const vec2f& screen, vec2f& out);
    virtual matrix get_transform();
    virtual bool on_key_down(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
        return (void)action, (void)key, (void)code, (void)extra, false;
    }
    virtual bool on_key_up(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
        return (void)action, (void)key, (void)code, (void)extra, false;
    }
    virtual bool on_key_repeat(uint32_t action, uint32_t key, uint32_t code, uint32_t extra) {
        return (void)action, (void)key, (void)code, (void)extra, false;
    }
    virtual bool on_mouse(const vec4f& values) { return (void)values, false; }
    virtual bool on_stick(const vec4f& axes) { return (void)axes, false; }
    virtual void set_layer(uint8_t l) { layer = l; }
    virtual bool has_flag(uint32_t mask) const { return (flags & mask) != 0; }
    // Refreshes scale and screen_rect, then draws the content.
    virtual void draw(float fade);
    virtual void draw_content(float fade) { (void)fade; }
    // The move group's highlight bar behind a selected member.
    virtual void draw_background(float fade);
    // The factory's type id; 0 for the base, which the factory never makes.
    virtual uint8_t type_id() const { return 0; }
    virtual vec2f icon_scale() const { return vec2f{0.0f, 0.0f}; }
    // The picture's rectangles (left, top, right, bottom) in UI units and in pixels where it was
    // last drawn: a control without a picture answers zeros.
    virtual void image_rects(float (&ui)[4], float (&screen)[4]) const {
        for (int i = 0; i < 4; ++i)
            ui[i] = screen[i] = 0.0f;
    }
    virtual void get_screen_rect(float (&out)[4]);
    // (x, y, x + w, y + h) in UI units.
    virtual void get_rect(float (&out)[4]) const;
    bool has_command() const { return !command.empty(); }
    const str_shared& get_command() const { return command; }
    int32_t get_level_menu_event() const { return level_menu_event; }
    void reset_position() { set_position(get_local_position()); }
    virtual float layout_extent() const { return 0.0f; }
    // The type query number q (1 to 36); null when the class does not answer it.
    virtual ui_control* query(uint32_t q) { return (void)q, nullptr; }
    // Places the control `placed` beside rect (pixels: left, top, right, bottom) on the side the
    // anchor's alignments give; its position is read as an offset.
    static void place_beside(const float (&rect)[4], const ui_control& anchor, ui_control& placed,
                             vec2f& out);

    // Refreshes scale and screen_rect from the position and the size as get_size answers it.
    void refresh_screen_rect();
    // Leaves the move group (its member list loses the control).
    void leave_group();
    // Group membership, for move groups.
    ui_control* group_of() const { return group; }

    str_shared name;
    ui_container* parent = nullptr;
    ui_control* group = nullptr;
    str_shared group_name;
    uint8_t align_screen = 0;
    uint32_t flags = 0;
    vec2f position{0.0f, 0.0f};
    int32_t local_position[2] = {0, 0};
    vec2f size{0.0f, 0.0f};
    str_shared command;
    int32_t level_menu_event = 0;
    vec2f scale{1.0f, 1.0f};
    float screen_rect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t style = 0;
    uint8_t tab_index = 255;
    uint8_t layer = 0;
    uint8_t h_alignment = 0;
    uint8_t v_alignment = 0;
    uint8_t state_bits = 0;
    uint8_t color_scheme = 3;
    uint8_t enabled = 1;
    uint8_t visible = 1;
    uint8_t selected = 0;
    uint8_t changed = 0;
    // A move group's highlight colour (ARGB) for its selected members.
    uint32_t highlight_color = 0;

  protected:
    // Move groups keep their members; a member tells its group when it goes.
    virtual void remove_member(ui_control* member) { (void)member; }
    virtual void add_member(ui_control* member) { (void)member; }
};
