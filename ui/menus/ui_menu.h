// ui_menu: one screen of the user interface. A menu is read from one element of the "menus" data
// (name, callbacks, type, flags, fade-in, controls) and owned by its UI manager, which keeps the
// chain of open menus whose deepest member is the current menu. An open menu of the chain is an
// input receiver: it moves the focus between its controls by keys, pointer and pad, hands keys to
// the focused control, closes on the back keys, passes what it does not use to the level when its
// flags ask for it, pauses the game while open, slides and fades in, and draws its controls.
//
// Threads: input and chain changes on the main thread, update on the game update, render on the
// drawing side; the manager's lock keeps the chain whole while it is drawn.
#pragma once

#include <cstdint>

#include "core/console/input_receiver.h"
#include "core/containers/u_vector.h"
#include "core/refs/weak_link.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "ui/controls/ui_control.h"
#include "ui/controls/ui_list_box.h"

class archive_stream;
class vs_menu_listener;
class ui_manager;
class ui_dialog;
class ui_text_control;

// Menu flags.
enum : uint32_t {
    menu_flag_no_scene_effect = 0x4,
    menu_flag_no_pause = 0x8,          // opening and closing leave the game running
    menu_flag_pass_all_keys = 0x10,    // with 0x20: every key no control used goes to the level
    menu_flag_pass_keys = 0x20,        // keys no control used go to the level; picks the scene
    menu_flag_pick_on_move = 0x200,    // every pointer move picks the scene object under it
    menu_flag_pass_chat = 0x800,       // the chat actions go to the level
    menu_flag_slide = 0x2000,          // the slide-in moves the drawing
    menu_flag_menu_track = 0x4000,     // the menu camera track runs while the menu is open
    menu_flag_screen_space = 0x8000,   // always drawn in screen space
    menu_flag_no_back = 0x10000,       // the back key never closes it
    menu_flag_wait_ready = 0x20000,    // waits for its controls' pictures before drawing them
    menu_flag_without_level = 0x40000, // opens while no level is loaded; never closes by key
};

// Keys and actions the menus read (scan codes, pad buttons, game actions).
namespace menu_keys {
constexpr uint32_t escape = 1, tab = 15, q = 16, enter = 28, up = 200, left = 203, right = 205, down = 208,
                   numpad_enter = 156, mouse0 = 240, mouse1 = 241, go_back = 250, dpad_up = 257,
                   dpad_down = 258, dpad_left = 259, dpad_right = 260, start = 261, pad_a = 267, pad_b = 268,
                   pad_x = 269, pad_y = 270;
constexpr uint32_t forward = 1, back = 2, lstrafe = 3, rstrafe = 4, use = 35, console = 39,
                   menu_multiplayer = 54, chat = 57, team_chat = 58, rui = 67, retranslate = 90;
} // namespace menu_keys

// A menu is a window: it holds its controls.
struct ui_menu : ui_window, ui_container, input_receiver {
    ui_menu() = default;
    explicit ui_menu(ui_manager* owner) : owner(owner) {}
    ~ui_menu() override;
    ui_menu(const ui_menu&) = delete;
    ui_menu& operator=(const ui_menu&) = delete;

    static void* operator new(size_t n) noexcept;
    static void operator delete(void* p) noexcept;

    // Reads one element of the "menus" array: the keys, then the controls, which lay themselves
    // out. False when a key could not be read (the menu is then refused whole).
    bool load(archive_stream& element);

    // Opens the menu under parent as the new current menu of its owner. Without
    // menu_flag_without_level nothing opens while no level is loaded; the current menu is not
    // opened again. A pop-up only becomes active. attach places the menu on that scene object
    // (empty: on the screen).
    void activate(ui_menu* parent, bool as_popup = false, const weak_ref& attach = weak_ref());
    // Closes the menu. A chain close takes the menu's open child with it first; otherwise the
    // parent becomes the current menu again (after asking the close callback).
    void deactivate(bool close_chain);
    // Active without the chain, the log, the pause and the input (pop-ups and overlays).
    void open_quiet();
    void close_quiet();
    // Pushes or pops this menu's pause reason "ui_menu [<name>]" (none with menu_flag_no_pause).
    void pause(bool push);
    void update();
    // Draws the controls with the menu's alpha (the parent dims or hides under a child).
    void render();
    // The alpha the menu draws with now (fade-in and child rule).
    float draw_alpha() const;

    void set_focus(ui_control* c, bool with_effect);
    void focus_next();
    void focus_previous();
    // The pointer at its current place: hover and focus.
    void pointer_moved();
    // The menu may close by a back key.
    bool may_close_by_key() const;
    bool draws_in_screen_space() const;
    // Placed on a live scene object rather than on the screen.
    bool attached_live() const;
    // The object's world matrix of the last update, which the next draw uses.
    matrix attached_matrix() const;
    // The distance from the camera at view_position, looking along view_direction, to the plane of
    // the menu's "loc_up_left" locator; -1 when the menu is not on a live object or the object has
    // no such locator, 0 for a plane along the view.
    float plane_distance(const vec3f& view_position, const vec3f& view_direction) const;
    float plane_distance() const;
    // The scene object under the pointer (out empty when nothing is hit); true for a live hit.
    bool pick_object(weak_ref& out);
    // With menu_flag_pass_keys: the object under the pointer becomes `picked`. True when `picked`
    // did not change.
    bool pick_scene();
    ui_list_box* control_as_list_box(const str_shared& name);
    ui_dialog* control_as_dialog_button(const str_shared& name);
    ui_text_control* control_as_label(const str_shared& name);
    void sort_controls_by_layer();

    // The container's side, as the controls see their menu.
    ui_control* find_control(const str_shared& name) override;
    ui_list_box* find_list_box(const char* box_name) const override;
    bool on_world_object() override { return attached_live(); }
    uint8_t container_type() override { return menu_type; }
    uint32_t container_flags() override { return menu_flags; }
    matrix container_transform() override;
    void set_dialog_result(uint32_t r) override { result = r; }
    bool activating() override { return in_activation_; }

    // The input receiver's side.
    void on_key_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t repeat) override;
    void on_key_hold(uint32_t action, uint32_t key, uint32_t modifiers) override;
    void on_mouse_move(float dx, float dy, int32_t wheel, uint32_t modifiers) override;
    void on_pad_axes(float left_x, float left_y, float right_x, float right_y, float left_trigger,
                     float right_trigger) override;
    void on_activate() override {}
    void on_deactivate() override {}
    bool wants_repress(uint32_t, uint32_t) override { return false; }

    str_shared menu_name, on_activate_name, on_deactivate_name, on_confirm_close, message_payload;
    ui_message_callback on_result = nullptr;
    void* on_result_user = nullptr;
    // The script block that showed the menu hears when it closes.
    vs_menu_listener* close_listener = nullptr;
    uint8_t menu_type = 0;
    uint32_t menu_flags = 0;
    vec2f offset{0.0f, 0.0f};
    float fade_in_time = 0.0f;
    uint8_t force_on_activate = 0;
    uint32_t result = 0;
    bool active = false;
    bool is_popup = false;
    bool input_enabled = true;
    bool waiting = false;
    // The spinner shows and keys and pointer are ignored until the answer the menu waits for.
    void begin_wait() {
        waiting = true;
        input_enabled = false;
    }
    void end_wait() {
        waiting = false;
        input_enabled = true;
    }
    bool close_parent_too = false;
    bool swap_confirm_keys = false;
    bool registered = false;
    bool* result_flag = nullptr;
    int64_t stick_time_ms = 0;
    int32_t refresh_countdown = -1;
    uint32_t ready_wait_ms = 0;
    double activation_time = 0.0;
    float slide_offset = 0.0f;
    ui_manager* owner = nullptr;
    ui_menu* parent = nullptr;
    ui_menu* child = nullptr;
    // The scene object the menu is drawn on, and the one the pointer last picked through it.
    weak_ref attach;
    weak_ref picked;
    // The transform of the last draw on the object.
    matrix draw_transform = matrix::identity();
    // Whether the placing on the object, and a placing that found no locators, were told (once
    // an activation each).
    bool attach_logged = false;
    bool attach_missing_logged = false;
    ui_control* focused = nullptr;
    ui_control* hovered = nullptr;
    // Owned.
    u_vector<ui_control*> controls;

  private:
    void clear_controls();
    void prepare_controls();
    bool fading_in() const;
    void notify_all(uint32_t code);
    bool shortcut(uint32_t key);
    void forward_down(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t extra);
    void forward_up(uint32_t action, uint32_t key, uint32_t modifiers, uint32_t extra);
    void focus_candidates(u_vector<ui_control*>& out) const;
    void close_notifications();
    bool in_activation_ = false;
    // The object's world matrix: the newest (the update's) and the one drawn with.
    mutable spin_lock attach_lock_;
    matrix attach_matrix_ = matrix::identity();
    matrix attach_matrix_next_ = matrix::identity();
    void take_attached_matrix(bool at_once);
    str_shared picked_name_;
    vec2f pick_pixel_{0.0f, 0.0f};
};

// Shell sort by key with gaps 1, 4, 13, 40 ...; a strict less-than, so equal keys may change order.
template <class T, class Key> void menu_shell_sort(u_vector<T>& v, Key key) {
    const uint32_t n = v.size();
    uint32_t gap = 1;
    while (gap < n / 9)
        gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (uint32_t i = gap; i < n; ++i) {
            T t = v[i];
            uint32_t j = i;
            for (; j >= gap && key(t) < key(v[j - gap]); j -= gap)
                v[j] = v[j - gap];
            v[j] = t;
        }
}
