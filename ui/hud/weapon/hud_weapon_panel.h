// hud_weapon_panel: the HUD's weapon and ammunition panel, read from the block "ui.ui_weapon": the
// active boxes' places and times, the weapon ribbon ("top_ribbon"), the ammunition and item ribbon
// ("ammo_ribbon"), the quick switcher ("fastdrop_switcher") and the table of kits, filter and gas
// mask ("info_table"). A plain archive reads the block positionally, so the order of the reads
// below is the file format. Colours are read as four integers and kept packed ARGB.
//
// Loading goes into the panel in place; the HUD manager loads a copy and keeps it only when the
// whole block read, so a refused block leaves the panel as it was.
//
// Threads: the HUD's update and draw (under the HUD manager's serialisation); the pickup notices
// read only the active boxes' places.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "ui/controls/ui_sprite.h"

// The ribbons' shared tints: a closed or empty slot's grey and the warning red.
inline constexpr uint32_t hud_tint_grey = 0xFFAAAAAAu, hud_tint_alarm_red = 0xFFD61B1Au;

class archive_stream;
class shader_instance;
struct color_anim;

// What the panel asks of the engine while it loads: the camera manager's track precache, the font
// cache and the renderer's materials.
class hud_panel_world {
  public:
    virtual void precache_track(const str_shared& name) = 0;
    // The HUD's font of that name; hud_no_font when the cache does not know it.
    virtual uint32_t font_index(const str_shared& name);
    // A material of the shader over the textures (empty: none); null when there is none.
    virtual shader_instance* request_shader(const char* shader, const char* textures, const char* debug_name);

  protected:
    ~hud_panel_world() = default;
};
constexpr uint32_t hud_no_font = 0xFFFFFFFFu;
// The fonts the HUD prints with: "regular" 0, "menu" 2; any other name is unknown.
uint32_t hud_font_of_name(const str_shared& name);

// The key code of a key name, compared case-insensitively over the input's key table; 0 when it
// names no key.
uint32_t hud_key_code_of(const char* name);

// The panel's arrays take at most this many records.
constexpr uint32_t hud_array_limit = 65535;

// The three display times the ammunition ribbon and the info table share; read as show time,
// special show time, fade.
struct hud_action_show_times {
    uint32_t action_show_fade = 0;
    uint32_t action_show_time = 0;
    uint32_t special_action_show_time = 0;
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
};

class hud_weapon_panel;
class hud_text_out;
class hud_inventory_view;

// What the active boxes read of the player each refresh: the item in hand and, for a firearm, its
// rounds, its ammunition class and the carried rounds of that class.
struct hud_panel_reading {
    static constexpr uint32_t no_ammo = 0xFFFFFFFFu;
    bool player = false;
    uint8_t held_kind = 255;      // 255: nothing in hand
    int32_t loaded = -1;          // -1: unknown
    uint32_t capacity = 0;        // 0: unknown
    uint32_t ammo_type = no_ammo; // the held weapon's ammunition class
    int32_t reserve = -1;         // the inventory's rounds of that class; -1: none counted
    const ui_sprite* ammo_icon = nullptr;
    bool busy = false; // the hands are at work
};

// One frame of the active boxes: the display in pixels, the unscaled clock, the HUD's fade and
// the text output (null: sprites only).
struct hud_panel_frame {
    uint32_t width = 1024, height = 768;
    uint32_t now = 0;
    float fade = 1.0f;
    float pixel_aspect = 1.0f;
    hud_text_out* out = nullptr;
    // The player's items, whose previews the boxes draw (null: none drawn).
    hud_inventory_view* inv = nullptr;
    // A game pad is the input in use (the texts take its variants).
    bool pad_active = false;
};

// What the weapon ribbon reads of the player's inventory for one item kind.
// The ammunition item of a type as the game's item table knows it.
struct hud_ammo_item {
    bool exists = false;
    const ui_sprite* icon = nullptr;
    bool gold = false;  // counted from the player's money
    int32_t count = 0;  // the rounds the player carries
    int32_t index = -1; // in the weapons' ammunition tables
};

struct hud_kind_reading {
    bool present = false;
    bool firearm = false;
    int32_t loaded = 0;    // a firearm's loaded rounds
    uint32_t capacity = 0; // its magazine
    int32_t reserve = 0;   // a firearm's carried rounds of its class, else the item's count
};
class hud_inventory_view {
  public:
    virtual hud_kind_reading item_of_kind(uint8_t kind) = 0;
    // The ammunition item of a type; the held weapon's ammunition: whether its table takes an
    // index, the type loaded (no_ammo: none) and whether the reload key would change it; the
    // player's money. The defaults know no ammunition.
    virtual hud_ammo_item ammo_of_type(uint32_t type) { return (void)type, hud_ammo_item{}; }
    virtual bool held_accepts(int32_t index) { return (void)index, false; }
    virtual uint32_t held_loaded_type() { return 0xFFFFFFFFu; }
    virtual bool held_can_change_ammo() { return false; }
    // Whether the item in hand is a weapon with a shooter, and that shooter told to change its
    // ammunition (the reload key on the open screen).
    virtual bool held_has_shooter() { return false; }
    virtual void change_held_ammo() {}
    virtual int32_t money() { return 0; }
    // The preview of the item of a kind, centred at `at` (-1..1, y down) and fitted into `size`
    // (fractions of the screen), its model in `color` and its attachments in `color2`; false when
    // the item or its preview is missing.
    virtual bool draw_model_of_kind(uint8_t kind, const vec2f& at, const vec2f& size, const vec4f& color,
                                    const vec4f& color2, shader_instance* shader) {
        return (void)kind, (void)at, (void)size, (void)color, (void)color2, (void)shader, false;
    }

  protected:
    ~hud_inventory_view() = default;
};

struct weapon_ribbon_slot {
    uint8_t slot_id = 0;
    uint8_t slot_idx = 0;
    vec4f wpn_area{0, 0, 0, 0};
    // Copies of the ribbon's marks, taken when the ribbon loads.
    float min_alpha_mark = 0.0f, max_alpha_mark = 0.0f;
    float alpha = 0.0f;
    float min_slot_scale = 0.0f, max_slot_scale = 0.0f;
    float scale = 0.0f;
    uint32_t change_time = 0;
    vec2f ammo_loaded_off{0, 0};
    // The run time's: the change state (0 unselected, 1 selected, 2 selecting, 3 unselecting)
    // and its start, whether the slot takes part and has anything usable, and its counts.
    uint8_t state = 0;
    float progress = 0.0f;
    uint32_t change_start = 0;
    bool enabled = true;
    bool empty = false;
    int32_t loaded = 0, reserve = 0;
    float fill = 0.0f;

    // "slot_id", "slot_idx", "wpn_area".
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
};

struct hud_weapon_ribbon {
    static constexpr uint32_t max_slots = 3;

    hud_weapon_panel* owner = nullptr;
    vec2f base_position{0, 0};
    vec2f slot_size{0, 0};
    float min_alpha_mark = 0.0f, max_alpha_mark = 1.0f;
    float min_slot_scale = 1.0f, max_slot_scale = 1.0f;
    float slots_space = 0.0f;
    uint32_t change_time = 0;
    vec2f ammo_loaded_off{0, 0};
    float font_size = 0.0f;
    uint32_t change_ctrl_delay = 0;
    ui_sprite stick_icon, stick_icon_ps, stick_icon_right, stick_icon_ps_right, selector;
    float selector_offset = 0.0f;
    vec2f base_ctrl_pos{0, 0};
    str_shared sound;
    weapon_ribbon_slot slots[max_slots];
    uint16_t slot_count = 0;
    // The run time's selection: the chosen slot (-1 none) and when it was chosen.
    int32_t selected = -1;
    uint32_t selected_at = 0;

    int32_t selected_copy = -1;
    uint32_t cycle_time = 0;

    // Records past the third are read and dropped with a line.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    // ---- run time (times of the unscaled clock) -------------------------------------------
    // Mode 0 starts a selected slot shrinking, 1 an unselected one growing, other resets it.
    void set_state(weapon_ribbon_slot& s, uint32_t mode, uint32_t now);
    // The slots' growth and shrinking over `change_time` (0: at once).
    void advance(uint32_t now);
    // The slots afresh for the item in hand (255 none): the slot of its kind grows and is the
    // selection; on a reduced HUD the slot of kind 16 is left out.
    void update(hud_inventory_view& inv, uint8_t held_kind, bool reduced, uint32_t now);
    // Every slot's counts and whether it holds anything usable.
    void refresh_counts(hud_inventory_view& inv);
    // Selects display slot i; false when it is no slot, already selected or empty.
    bool select_index(int32_t i, uint32_t now);
    // The next usable slot (direction 0 forwards, 1 back, wrapping); answers its kind, 255 when
    // nothing is usable or, rate-limited, within `change_ctrl_delay` of the last step.
    uint8_t step(uint32_t direction, bool rate_limited, uint32_t now);
    // The slot of that kind becomes the selection.
    void select_kind(uint8_t kind, uint32_t now);
    bool changing() const;
    const weapon_ribbon_slot* selected_slot() const {
        return selected >= 0 && selected < int32_t(slot_count) ? &slots[selected] : nullptr;
    }
};

struct ammo_ribbon_slot {
    uint32_t sdata = 0xFFFFFFFFu;
    ui_sprite icon;
    // The count as printed (empty in a fresh record).
    char count_text[12] = {};
    uint8_t id = 0;
    uint8_t idx = 0;
    // The run time's: the rounds carried (money for the gold slot), the highlight (0.25 for a
    // type carried 0 times) and its change's start (0 none), the type's index in the weapons'
    // ammunition tables (-1 unknown), a notice's start (-1 none), whether the type is loaded,
    // the highlight's way and whether money counts it.
    int32_t count = 0;
    float progress = 0.0f;
    uint32_t change_started = 0;
    int32_t ammo_index = -1;
    int32_t notice_started = -1;
    bool selected = false;
    bool rising = false;
    bool is_gold = false;
};

struct hud_ammo_ribbon : hud_action_show_times {
    hud_weapon_panel* owner = nullptr;
    ui_sprite frame;
    vec2f slot_size{0, 0};
    vec2f slot_base{0, 0};
    float slot_indent = 0.0f;
    uint32_t select_speed = 0;
    float font_size = 0.0f;
    vec2f font_position{0, 0};
    uint32_t font_color = 0xFFFFFFFFu;
    vec2f icon_offset{0, 0};
    uint32_t selected_color = 0xFFFFFFFFu, unselected_color = 0xFFFFFFFFu;
    uint32_t action_back_color = 0;
    float gold_indent = 0.0f;
    // The reload hint's text keys, shown as key glyphs.
    str_shared action_reload, action_reload_cont;
    u_vector<ammo_ribbon_slot> ammo_slots;
    // The run time's: the action line's hold, start (0 none) and flags (0x20: the short hold),
    // and whether the held weapon can change its ammunition.
    uint32_t hold = 0;
    uint32_t action_started = 0;
    uint8_t action_flags = 0;
    bool reload_hint = false;
    // The reload hint's runs drawn by the last full draw and their texts (for the log).
    uint32_t hint_runs = 0;
    char hint_text[96] = {};

    hud_ammo_ribbon() = default;
    hud_ammo_ribbon(const hud_ammo_ribbon& o) { *this = o; }
    hud_ammo_ribbon& operator=(const hud_ammo_ribbon& o);

    // n records at most hud_array_limit: fresh ones at the end, the surplus destroyed; false and
    // nothing changed above the limit or without memory.
    bool resize(uint32_t n);
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    // ---- run time (times of the unscaled clock) -------------------------------------------
    // Each slot's icon, gold flag, count and index from its ammunition item; a type without an
    // item logs and keeps what the slot had. input_active clear: nothing highlighted.
    void refresh_items(hud_inventory_view& inv, bool input_active);
    void refresh_counts(hud_inventory_view& inv);
    // Per frame: the loaded type's slot takes the highlight over `select_speed` (0: at once)
    // from the one that had it; a type carried 0 times sits at 0.25.
    void track_selection(hud_inventory_view& inv, bool input_active, uint32_t now);
    // The action line (the gold slot and the reload hint) for `action_show_time` (flags 0x20)
    // or `special_action_show_time`; one already showing goes on at full opacity.
    void show_action(hud_inventory_view& inv, uint8_t flags, uint32_t now);
    void clear_action();
    // The first slot of the type starts a notice, unless it is the gold slot.
    void show_notice(uint32_t type, uint32_t now);
    // The first slot's centre across a row of `usable` slots `w` wide with `gap` between, in a
    // display `width` wide.
    static float row_start(float width, uint32_t usable, float w, float gap);
    // Mode 0 every usable slot, 16 the gold slot alone, 64 the slots with a running notice (ended
    // when their opacity goes below 0). Answers the pieces drawn.
    uint32_t draw(const hud_panel_frame& f, hud_inventory_view& inv, float opacity, uint32_t mode, bool full,
                  bool map_mode);
    // The closed panel's notices and, while it lasts, the action line.
    uint32_t draw_action(const hud_panel_frame& f, hud_inventory_view& inv, bool map_mode);
    // The reload key (code 31): a held weapon with a shooter changes its ammunition when its
    // magazine is not full or it can reload (`change_asked`, for the caller to tell the weapon).
    // Handled whenever a shooter is held.
    bool on_key(uint32_t code, hud_inventory_view& inv);
    bool change_asked = false;
};

struct fastdrop_slot {
    str_shared sound;
    ui_sprite icon;
    uint32_t value = 0;
    vec2f text_offset{0, 0};
    vec2f icon_offset{0, 0};
    int32_t index = -1;
    uint8_t slot_id = 0;
    uint8_t slot_position = 0;
    uint8_t slot_idx = 0;
};

// One position of the quick switcher's cross as the run time keeps it.
struct fastdrop_entry {
    uint32_t count = 0;
    uint32_t switch_started = 0;  // the switch blink; 0 none
    uint32_t disable_started = 0; // the empty press's blink and its time; 0 none
    char count_text[12] = "0";
    int32_t notice_started = -1;
    uint8_t position = 0; // 0 up, 1 down, 2 left, 3 right
    bool active = false;
    uint32_t record = 0; // its slot record
};

// What the quick switcher asks of the game as its choice changes.
class hud_switcher_events {
  public:
    // The player's quick item becomes this kind.
    virtual void quick_kind_chosen(uint8_t kind) = 0;
    // restart: stopped and started again; else left alone while it plays.
    virtual void play_sound(const str_shared& name, bool restart) = 0;
    virtual void stop_sound(const str_shared& name) = 0;

  protected:
    ~hud_switcher_events() = default;
};

struct hud_fastdrop_switcher {
    ui_sprite dpad_icon, dpad_icon_ps, mouse_icon;
    ui_sprite dpad_icon_back, dpad_icon_ps_back, mouse_icon_back;
    ui_sprite central_segment, central_glow;
    ui_sprite segment_ver, segment_hor;
    vec2f position{0, 0};
    float offset_segment = 0.0f;
    str_shared switch_color_anim_name, disable_color_anim_name;
    const color_anim* switch_color_anim = nullptr;
    const color_anim* disable_color_anim = nullptr;
    uint32_t switch_blink_time = 0;
    uint32_t disable_blink_time = 0;
    uint32_t disabled_color = 0xFFFFFFFFu;
    uint32_t mouse_icon_color = 0xFFFFFFFFu;
    uint32_t switch_mouse_time = 0;
    str_shared font_name;
    float font_size = 0.0f;
    uint32_t font = hud_no_font;
    str_shared snd_empty;
    u_vector<fastdrop_slot> slots;

    hud_fastdrop_switcher() = default;
    hud_fastdrop_switcher(const hud_fastdrop_switcher& o) { *this = o; }
    hud_fastdrop_switcher& operator=(const hud_fastdrop_switcher& o);

    bool resize(uint32_t n);
    bool load(archive_stream& ar, hud_panel_world& world);
    void save(archive_stream& ar) const;

    // ---- run time (times of the unscaled clock) -------------------------------------------
    // The active entry (-1 none) and the last switch (not 0: presses are swallowed).
    u_vector<fastdrop_entry> entries;
    int32_t current = -1;
    uint32_t switched_at = 0;

    // One entry per record in record order; a position already taken keeps its first record,
    // and a position off the cross (above 3) makes none.
    void build_entries();
    // The counts of the records' kinds and which one is the player's quick item (22 or 255:
    // none); an entry without a count is never active.
    void refresh(hud_inventory_view& inv, uint8_t quick_kind);
    // Codes 257 to 260 choose positions 0 to 3; true when the press was the switcher's. probe:
    // answers without acting. guard: an empty position pressed again within 100 ms stays silent.
    bool press(uint32_t code, bool guard, bool probe, uint32_t now, hud_switcher_events& ev);
    // The next entry with a count (forwards or back, wrapping) becomes the active one.
    void step(bool forward, uint32_t now, hud_switcher_events& ev);
    void activate(int32_t i, uint32_t now, hud_switcher_events& ev);
    void deactivate(uint32_t now, hud_switcher_events& ev);
    // The entries of that kind start a notice; every other one ends its notice.
    void show_notice(uint8_t kind, uint32_t now);
    // The entry at a position; -1 none.
    int32_t entry_at(uint8_t position) const;
    // The record of an entry of that kind; null none.
    const fastdrop_slot* record_of_kind(uint8_t kind) const;
    // The lock after a switch ends once `switch_mouse_time` has passed.
    void unlock(uint32_t now);
    // The colour of an entry's icon and count (alpha times `opacity`): blinking after a switch
    // or an empty press, lit when active, grey in map mode, red for a closed panel's notice.
    uint32_t entry_color(const fastdrop_entry& e, float opacity, bool closed, bool map_mode,
                         uint32_t now) const;
    // Open: the cross, its lit arm and every entry; closed: the entries with a running notice,
    // at the notice's opacity (`notice_alpha`, below 0 once over). Answers the pieces drawn.
    uint32_t draw(const hud_panel_frame& f, float opacity, bool closed, bool map_mode, bool pad,
                  const hud_weapon_panel& panel);
};

struct hud_info_table : hud_action_show_times {
    hud_weapon_panel* owner = nullptr;
    ui_sprite health, filter, gasmask, gasmask_empty;
    vec2f frame_pos{0, 0};
    vec2f frame_size{0, 0};
    vec2f medkit_pos{0, 0};
    vec2f filter_pos{0, 0};
    vec2f gasmask_pos{0, 0};
    str_shared font_name;
    uint32_t font = hud_no_font;
    float font_size = 0.0f;
    float text_indent = 0.0f;
    uint32_t color = 0xFFFFFFFFu;
    // The run time's: the kit and filter entries' indices, their number texts and values.
    int32_t medkit_index = -1, filter_index = -1;
    char medkit_text[12] = "0", filter_text[12] = "0";
    uint32_t shown_at = 0, medkits = 0;
    int32_t filter_seconds = 0;
    bool open = false;
    // The entries kit (flag 1), gas mask (2), filter (4) and 0x80: their start times (0 none)
    // and warnings; the hold of shown entries; the counts as last read (-1 unread).
    static constexpr uint32_t entries = 4;
    uint32_t started[entries] = {0, 0, 0, 0};
    bool warn[entries] = {false, false, false, false};
    uint32_t hold = 0;
    int32_t medkit_count = -1;
    bool has_gasmask = false;

    bool load(hud_weapon_panel& panel, archive_stream& ar, hud_panel_world& world);
    void save(archive_stream& ar) const;

    // ---- run time (times of the unscaled clock) -------------------------------------------
    // Minutes and seconds, "%.2d:%.2d"; a negative count reads "00:00".
    static void format_filter(int32_t seconds, char (&out)[12]);
    // The kits (kind 7), the filter's seconds (kind 8) and the gas mask (kind 4) carried.
    void update(hud_inventory_view& inv);
    // Flags 1 kit, 2 gas mask (ends a shown filter entry), 4 filter (ends a shown mask entry),
    // 0x80: shown alone for `action_show_time` from now.
    void show(uint32_t flags, bool warning, uint32_t now);
    void hide(uint32_t flags);
    // The closed panel's recently shown entries, each faded in and out over `action_show_fade`
    // and cleared once done; answers how many drew.
    uint32_t draw_recent(const hud_panel_frame& f);
    // The entries of `flags` (8: the frame too) at `opacity`: open, the whole table in its
    // colour, an entry without its item at half opacity; closed, red for one missing or warned.
    uint32_t draw(const hud_panel_frame& f, float opacity, uint32_t flags, bool frame, bool warning,
                  bool panel_open, bool map_mode) const;
};

class hud_weapon_panel {
  public:
    hud_weapon_panel() = default;
    hud_weapon_panel(const hud_weapon_panel& o) { *this = o; }
    // Copies the settings; the owners of the copy's sub-panels are the copy.
    hud_weapon_panel& operator=(const hud_weapon_panel& o);

    // The block in its file order; false when a value could not be read (the panel then holds
    // what was read).
    bool load(archive_stream& ar, hud_panel_world& world);
    void save(archive_stream& ar) const;
    // The run time's state back to its start: boxes hidden, selection closed.
    void reset_state();
    // The selection screen opens (civil: with "track_civil") or closes at `now` (unscaled ms);
    // false when it already was so.
    bool open_screen(bool civil_mode, uint32_t now);
    bool close_screen(uint32_t now);
    // A pressed key while the selection screen is open; true when the screen took it. A slot
    // still changing holds back every key but the screen's own (70); busy hands leave only 69;
    // 25, 26 and 64 choose slots 2, 1 and 0 while a weapon is in hand; with a pad 3 and 4 step
    // the ribbon at its rate and every key is the screen's.
    bool on_key(uint32_t code, bool busy, bool pad, uint32_t now, hud_switcher_events* ev = nullptr,
                hud_inventory_view* inv = nullptr);
    // The mouse on the open screen: movement that keeps coming every frame from the opening on
    // is ignored; once `mouse_sens` is reached across, the switcher's right or left position is
    // taken, down the lower one, up the upper one through the guarded press. Answers whether
    // the switcher's choice changed.
    bool on_mouse(float dx, float dy, uint32_t frame, uint32_t now, hud_switcher_events& ev);
    // The quick-item box's kind and count afresh; 22 or 255 hide the box.
    void refresh_quick_item(hud_inventory_view& inv, uint8_t quick_kind);
    // The slide follows the open state by the speed (per second of unscaled time; the map mode's
    // while the map is up), clamped to 0..1.
    void advance_slide(uint32_t now, bool map_mode);
    // The selection screen at its slide: the two bands slid in from the top and the bottom edges,
    // the ribbon's slots, the info table's icons; answers how many sprites were drawn. width and
    // height: the display in pixels.
    uint32_t draw_selection(uint32_t width, uint32_t height, hud_text_out* out = nullptr, uint32_t now = 0,
                            bool pad = false, hud_inventory_view* inv = nullptr);

    // ---- the active boxes (0 weapon, 1 ammunition, 2 quick item) ----------------------------
    // A box's opacity at `now` for its start and life, times the HUD's fade: fading in over
    // `active_fadein`, full for `life`, fading out over `active_fadeout`; a zero time skips its
    // phase. Below 0 once faded out.
    float box_alpha(int32_t start, uint32_t life, uint32_t now, float fade) const;
    // Kind 1 weapon, 2 ammunition, other the quick item: the box shows for `active_life_time`
    // from now, a box already fading in keeps its start, a fading one resumes its fade-in at the
    // opacity it had; then the box reads the player.
    void show_box(uint32_t kind, uint32_t now, const hud_panel_reading& r);
    // A shown box jumps to its fade-out; kind 4 stays.
    void hide_box(uint32_t kind, uint32_t now);
    // The shown boxes' values from the player's reading.
    void refresh(const hud_panel_reading& r);
    // The closed panel's boxes; answers how many were drawn. A box faded out is hidden.
    uint32_t draw_boxes(const hud_panel_frame& f);

    str_shared open_sound, close_sound;
    ui_sprite background_top, background_bottom;
    ui_sprite light_icon;
    str_shared reload_key_xpad;
    uint32_t reload_key_code = 0;
    str_shared track, track_civil;
    shader_instance* model_shader = nullptr;
    shader_instance* model_dirt_shader = nullptr;
    vec2f mouse_sens{0, 0};
    float active_right_screen_border = 0.0f;
    float active_border = 0.0f;
    vec2f active_wpn_slot_size{0, 0};
    float active_ammo_icon_height = 0.0f;
    float active_wpn_v_pos = 0.0f;
    uint32_t active_fadein = 0, active_fadeout = 0;
    uint32_t active_life_time = 0, active_short_life_time = 0;
    float ribbon_show_speed = 0.0f, map_ribbon_show_speed = 0.0f;
    uint32_t font_color = 0xFFFFFFFFu;
    float font_size = 0.0f;
    uint32_t font = hud_no_font;
    str_shared font_name;
    ui_sprite primary_frame, secondary_frame, magazine;
    ui_sprite small_glow, small_glow2, empty_icon, active_ammo_frame_icon;
    vec2f active_glow_scale{1, 1};
    uint32_t select_color = 0xFFFFFFFFu, unselect_color = 0xFFFFFFFFu;
    uint32_t select_att_color = 0xFFFFFFFFu, unselect_att_color = 0xFFFFFFFFu;
    float select_back_alpha = 0.0f, unselect_back_alpha = 0.0f;
    hud_weapon_ribbon top_ribbon;
    hud_fastdrop_switcher fastdrop_switcher;
    hud_ammo_ribbon ammo_ribbon;
    hud_info_table info_table;

    // The run time's state the pickup notices read: whether the selection screen is open, and
    // how much of the pad's pop-up shows (0 to 1).
    bool selection_open = false;
    float popup_visibility = 0.0f;
    float slide = 0.0f;
    float slide_dir = 0.0f;
    uint32_t slide_time = 0;
    bool civil = false;
    // The boxes' start times (box_hidden: not shown) and what they show.
    static constexpr int32_t box_hidden = -1;
    int32_t box_shown_at[3] = {box_hidden, box_hidden, box_hidden};
    int32_t loaded_rounds = 0, reserve_rounds = 0;
    float magazine_fill = 1.0f;
    char loaded_text[12] = "0", reserve_text[12] = "0";
    uint32_t ammo_type = hud_panel_reading::no_ammo;
    ui_sprite ammo_icon;
    uint8_t weapon_kind = 255;
    // How many pieces the last draw of the ammunition box laid down (the run's log reads it).
    uint32_t ammo_box_pieces = 0;
    // And of the weapon box, and whether it drew its weapon's preview.
    uint32_t weapon_box_pieces = 0;
    bool weapon_box_model = false;
    // The quick item's box: its kind (22 none), count and the pieces its last draw laid down.
    uint8_t quick_item_kind = 22;
    int32_t quick_item_count = -1;
    char quick_item_text[12] = "0";
    uint32_t quick_box_pieces = 0;
    // The mouse on the open screen: the frame until which its movement is ignored, and what
    // has come since the last step.
    uint32_t open_frame = 0;
    vec2f mouse_accum{0, 0};
    // The pieces the switcher laid down in the last selection draw.
    uint32_t switcher_pieces = 0;
    // And the ammunition ribbon, and the weapon previews in the ribbon's slots.
    uint32_t ammo_ribbon_pieces = 0;
    uint32_t ribbon_models = 0;
    // A slot's preview colour: `from` blended to `to` by l (packed ARGB), its alpha times opacity.
    static vec4f model_colour(uint32_t from, uint32_t to, float l, float opacity);
};
