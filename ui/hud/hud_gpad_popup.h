// hud_gpad_popup: the game pad's devices menu. While the player holds the popup control two
// clusters of action icons stand around the d-pad and the face buttons, each drawn in the colour of
// its action's state with a count or a time beside it, and a pad button pressed meanwhile performs
// the action the current pad preset puts on it. Closed, the same icons flash up as notices when a
// device reports something. hud_devices_layout places the clusters and icons from the preset
// (game data "popup_presets", row chosen by the low byte of "gamepad_preset") and asks the player
// for each action's state.
//
// Threads: open, close, notify and the translations run in the player's input handling on the game
// thread, update and draw on the HUD's thread. The notices and the layout's items each have a lock;
// both lists are copied before drawing so no lock is held while drawing.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"
#include "sound/manager/sound_ref.h"
#include "ui/controls/ui_sprite.h"
#include "ui/controls/ui_text_control.h"

class archive_stream;
class hud_text_out;
class hud_tile_list;
class hud_sound_world;
class hud_panel_world;
struct color_anim;

// A lock a copy of its owner does not share: the copy starts free.
struct hud_copyless_lock {
    mutable spin_lock lock;
    hud_copyless_lock() = default;
    hud_copyless_lock(const hud_copyless_lock&) {}
    hud_copyless_lock& operator=(const hud_copyless_lock&) { return *this; }
};

// A list its owner's copy copies.
template <class T> struct hud_copy_list : u_vector<T> {
    hud_copy_list() = default;
    hud_copy_list(const hud_copy_list& o) : u_vector<T>() { this->assign(o.data(), o.data() + o.size()); }
    hud_copy_list& operator=(const hud_copy_list& o) {
        if (this != &o) this->assign(o.data(), o.data() + o.size());
        return *this;
    }
};

// The popup's playing sounds: a copy of the popup plays none of them.
struct hud_popup_sounds {
    sound_ref open, close, warning;
    hud_popup_sounds() = default;
    hud_popup_sounds(const hud_popup_sounds&) {}
    hud_popup_sounds& operator=(const hud_popup_sounds&) { return *this; }
};

// Input action ids the popup knows by number.
enum : int32_t {
    pad_action_wpn_4 = 27,
    pad_action_time = 33,
    pad_action_wpn_light = 34,
    pad_action_gasmask = 42,
    pad_action_nightvision = 43,
    pad_action_medkit = 44,
    pad_action_wpn_next = 47,
    pad_action_wpn_prev = 48,
    pad_action_filter = 53,
    pad_action_lighter = 66,
    pad_action_fastdrop_prev = 71,
    pad_action_fastdrop_next = 72,
    pad_action_golden_ammo = 73,
    pad_action_normal_ammo = 74,
    pad_action_pumping = 75,
    pad_action_charger = 76,
};

// The pad codes of the stick directions, for names the input knows no key of.
constexpr int32_t pad_code_up = int32_t(0x80000101u), pad_code_down = int32_t(0x80000102u),
                  pad_code_left = int32_t(0x80000103u), pad_code_right = int32_t(0x80000104u);

// What the player answers for the popup's action states, read once per draw or build.
struct hud_device_reading {
    bool player = false;
    bool active_weapon = false;
    int8_t weapon_mode4 = -1; // the active weapon's fourth-mode answer; -1 its class has none
    bool golden_ammo = false, normal_ammo = false, pumping = false;
    bool weapon_kind12 = false;     // the active weapon is of kind 12 (no pumping)
    int8_t lighter_part_state = -1; // the active weapon's lighter part state; -1 none
    bool kind12_usable = false;     // the inventory item of kind 12 reports itself usable
    bool kind19_present = false, kind19_usable = false;
    bool lighter_query = false; // the inventory's lighter query
    int8_t light = -1;          // -1 absent or blocked, 0 off, 1 lit
    bool kind5_flag0 = false;   // bit 0 of the kind-5 item's flags
    bool gasmask = false, gasmask_active = false;
    bool nightvision = false;
    bool medkits = false;
    int32_t medkit_count = 0;
    bool filters = false;
    int32_t filter_seconds = 0;
    uint32_t weapon_slots_held = 0;   // of the slots 2, 16 and 1
    uint32_t fastdrop_slots_held = 0; // of the slots 0, 3, 9, 13, 14 and 18
    bool charger = false;             // the charger query or its second charge query
    int32_t gas_seconds = 0;          // the player's gas value
};

// One row of the preset the layout is built from.
struct hud_preset_row {
    str_shared key_in, action_in, key_out, action_out;
    uint8_t align = 0;
    uint8_t base = 0;
};

// What the popup and its layout ask of the game (tests give their own).
class hud_devices_world {
  public:
    virtual uint32_t clock_ms() = 0;
    virtual hud_device_reading reading() = 0;
    // The rows of the preset the low byte of "gamepad_preset" selects; a row past the table or
    // an empty preset gives none.
    virtual void preset_rows(u_vector<hud_preset_row>& out) = 0;
    // The input's key code and action id of a name; 0 when it knows none.
    virtual int32_t key_code(const char* name) = 0;
    virtual int32_t action_id(const char* name) = 0;
    virtual uint32_t difficulty() { return 0; }

  protected:
    ~hud_devices_world() = default;
};

struct devices_item {
    str_shared key_in, action_in, action_out, key_out;
    int32_t key_in_code = 0, action_in_id = 0, key_out_code = 0, action_out_id = 0;
    uint32_t press_time = 0;
    uint32_t last_value = 0xFFFFFFFFu;
    char value_text[16] = {};
    uint8_t align = 0; // 0 left, 1 right, 2 top, 3 bottom of its cluster's segment
    uint8_t base = 0;  // 0 the left cluster, 1 the right
};

// The popup's description label. A control is never copied, so a copy of the popup takes the
// label's settings through the label's own writer and reader.
struct hud_popup_label {
    ui_text_control control;
    hud_popup_label() = default;
    hud_popup_label(const hud_popup_label& o) { *this = o; }
    hud_popup_label& operator=(const hud_popup_label& o);
    bool load(archive_stream& ar) { return loaded = control.load(ar); }
    // A label never read has no font to bind: a copy of it stays as made.
    bool loaded = false;
    void save(archive_stream& ar) const { control.save(ar); }
};

class hud_gpad_popup;

class hud_devices_layout {
  public:
    vec2f base_lctrl_pos{0, 0}, base_rctrl_pos{0, 0};
    ui_sprite left_icon, right_icon, left_back, right_back;
    float labels_indent = 0.0f;
    uint32_t fade_in_time = 0, fade_out_time = 0;
    uint8_t mode = 0;
    hud_gpad_popup* popup = nullptr;
    hud_copy_list<devices_item> items;
    hud_copyless_lock item_lock;

    // "base_lctrl_pos", "base_rctrl_pos", "labels_indent", "fade_in_time", "fade_out_time"; the
    // items go.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    void build(hud_gpad_popup& owner, const ui_sprite& left, const ui_sprite& right, uint8_t gamepad_mode,
               const ui_sprite& lback, const ui_sprite& rback, hud_devices_world& world);
    // The state of an action: 0 unavailable, 1 on, 2 off; value -1 when it shows none.
    static uint8_t action_state(int32_t action, const hud_device_reading& r, int32_t& value, bool& as_time);
    // The item bound to the key code: its output action and key; its press time is set when the
    // action is unavailable.
    bool translate(int32_t& action, int32_t& key, hud_devices_world& world);
    bool select_by_stick(float x, float y, int32_t& action, int32_t& key, uint8_t& flag);
    // The key_in code of the first item performing the action, -1 when none.
    int32_t key_of_action(int32_t action) const;
    uint32_t blink_remaining(uint32_t now) const;
    void clear_press_times();
    // The pieces drawn. single: one action only (-1 all); the colours replace the state's.
    uint32_t draw(float alpha, int32_t single, const uint32_t* icon_colour, const uint32_t* text_colour,
                  const hud_device_reading& r, uint32_t width, uint32_t height, uint32_t now,
                  hud_text_out* out);
};

struct action_icon {
    ui_sprite icon, off_icon, disable_icon;
    str_shared action;
    int32_t action_id = -1;
    uint8_t id = 0;
    bool hide_if_wpn_active = false;
};

struct device_notice {
    uint32_t action_id = 0;
    uint32_t time = 0;
    uint8_t bit = 0, warning = 0, red = 0, green = 0;
};

struct input_remap {
    uint32_t in_action = 0, in_key = 0, out_action = 0, out_key = 0;
};

struct hud_value_table {
    vec2f position{0, 0}, size{0, 0}, text_offset{0, 0};
    float font_size = 0.0f;
    uint32_t font_color = 0xFFFFFFFFu;
    str_shared font_name;
    uint32_t font = 0xFFFFFFFFu;
    ui_sprite icon, frame;
    uint32_t frame_color = 0xFFFFFFFFu;
    char value[16] = {};

    bool load(archive_stream& ar, hud_panel_world& world);
    void save(archive_stream& ar) const;
    // As time "%.2d:%.2d" of minutes and seconds; else the number.
    void set_value(uint32_t v, bool as_time);
};

class hud_gpad_popup {
  public:
    bool open = false;
    bool shown = false;
    str_shared open_sound_name, close_sound_name, warning_sound_name;
    hud_popup_sounds sounds;
    hud_tile_list* background = nullptr;
    ui_sprite central_segment, central_glow, dpad_icon, dpad_icon_back, dpad_icon_ps, dpad_icon_ps_back,
        buttons_icon, buttons_icon_back, buttons_icon_ps, buttons_icon_ps_back;
    uint32_t action_show_time = 0, action_show_fade = 0, warning_blink_time = 0;
    str_shared warning_color_anim_name, disable_color_anim_name;
    const color_anim* warning_color_anim = nullptr;
    const color_anim* disable_color_anim = nullptr;
    uint32_t fade_in = 0, fade_out = 0;
    uint32_t transition_start = 0;
    uint32_t color_on = 0xFFFFFFFFu, color_off = 0xFFFFFFFFu, color_disable = 0xFFFFFFFFu;
    uint32_t disable_blink_color = 0xFFFFFFFFu, disable_blink_time = 0;
    uint32_t font = 0xFFFFFFFFu;
    uint32_t font_color = 0xFFFFFFFFu;
    float font_size = 0.0f, text_offset = 0.0f;
    str_shared font_name;
    uint32_t devices_draw_delay = 0, draw_delay_start = 0;
    float current_alpha = 0.0f;
    hud_copy_list<device_notice> notices;
    hud_copyless_lock notice_lock;
    hud_value_table gas_table, health_table;
    ui_sprite table_frame;
    hud_copy_list<action_icon> action_icons;
    hud_copy_list<input_remap> remaps;
    hud_devices_layout layout;
    // Read and written back with the settings; drawn by none of the popup's steps.
    hud_popup_label desc_label;

    hud_gpad_popup() { remaps.reserve(32); }

    // The block "ui.ui_popup_gpad_menu" in its order; false when a value could not be read.
    bool load(archive_stream& ar, hud_panel_world& world);
    void save(archive_stream& ar) const;

    void open_with(hud_tile_list* tiles, uint8_t gamepad_mode, hud_devices_world& world);
    void set_shown(bool on, hud_devices_world& world, hud_sound_world& sounds);
    void close(bool immediate, hud_devices_world& world, hud_sound_world* sounds);
    void set_mode(uint32_t m) {
        if (open) layout.mode = uint8_t(m);
    }
    void update(hud_devices_world& world);
    // The pieces drawn.
    uint32_t draw(bool notices_allowed, bool weapon_action, hud_devices_world& world, uint32_t width,
                  uint32_t height, hud_text_out* out);
    void notify(uint8_t bit, bool warning, bool red, bool green, hud_devices_world& world,
                hud_sound_world* sounds);
    // kind 0 press, 2 release.
    bool translate_button(uint32_t& action, uint32_t& key, uint32_t kind, hud_devices_world& world);
    bool translate_stick(float x, float y, int32_t& action, int32_t& key, uint8_t& flag);
    void refresh_action_ids(hud_devices_world& world);
    bool has_remaps() const { return !remaps.empty(); }
    const action_icon* icon_of(int32_t action) const;
    // The opacity of a plain notice d ms after its report.
    static float notice_opacity(uint32_t d, uint32_t fade, uint32_t life);

  private:
    bool idle(uint32_t now) const;
    uint32_t draw_notices(bool weapon_action, hud_devices_world& world, uint32_t width, uint32_t height,
                          hud_text_out* out, const hud_device_reading& r);
};

// The action id of a device bit of the notices (1 kit, 2 mask, 4 filter, 16 charger, 32 goggles);
// -1 for any other bit.
int32_t hud_notice_action(uint8_t bit);
