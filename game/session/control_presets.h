// The game object's control presets: the key bindings the game ships with, read once from the
// "presets.controls_defaults" section of the typed data file "gamedata" when the game object is made:
// up to 8 gamepad binding presets and up to 8 popup presets (which pad keys map to which actions in
// the on-screen pad overlay, and how they are drawn), the keyboard defaults and the menus' keys on a
// PC and on a pad; and the four icons of the disk indicator. Keys and actions are the input layer's
// names, kept as read. The input preset commands read the tables; clear empties them before a
// reload and in the game object's destructor.
//
// Threads: loaded on the thread that makes the game object; read by the HUD afterwards, unlocked.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"
#include "engine/session/game_session.h"

class archive_stream;
struct ui_sprite;

struct key_action_list {
    str_shared name;
    u_vector<key_action> bindings;
    // Releases every binding, frees the vector and releases the name.
    void clear();
};

struct popup_item {
    str_shared key_in, action_in, key_out, action_out;
    uint8_t align = 0;
    uint8_t base = 0;
};

struct popup_preset {
    str_shared name;
    u_vector<popup_item> items;
};

struct control_presets {
    static constexpr uint32_t max_presets = 8;

    key_action_list gamepad[max_presets];
    uint16_t gamepad_count = 0;
    popup_preset popup[max_presets];
    uint16_t popup_count = 0;
    key_action_list keyboard_defaults;
    key_action_list menu_pc;
    key_action_list menu_xbox;
    // Owned: disk reading, disk writing, save disabled, disk background; made empty by the
    // constructor through the UI's sprite maker (null without a UI), configured from "gamedata".
    ui_sprite* disk_reading = nullptr;
    ui_sprite* disk_writing = nullptr;
    ui_sprite* save_disabled = nullptr;
    ui_sprite* disk_bg_icon = nullptr;

    control_presets();
    // Clears the tables and destroys the sprites.
    ~control_presets();
    control_presets(const control_presets&) = delete;
    control_presets& operator=(const control_presets&) = delete;

    // Reads the section: the three key lists ("menu_pc_preset", "menu_xbox_preset",
    // "keyboard_defaults"), then the gamepad and the popup presets. Presets past the eighth are not
    // kept ("!Maximum ... presets allowed"). False when a list is missing or the section is
    // damaged; what was read stays. Lists are appended to: load once (or after clear).
    bool load(archive_stream& section);

    // Releases the Xbox and PC menu presets, the keyboard defaults, the popup rows, then the
    // gamepad rows; both row counts end at 0.
    void clear();
    void destroy_sprites();

    // The items of popup slot i, as the pad overlay draws them for "gamepad_preset"; a slot past
    // the used ones (or past the eighth) gives the empty list.
    const u_vector<popup_item>& popup_items(uint32_t slot) const;

  private:
    bool read_gamepad_presets(archive_stream& ar);
    bool read_popup_presets(archive_stream& ar);
};

// Appends one binding per element of the named array to the list, which takes the name.
bool read_key_action_list(archive_stream& ar, const char* name, key_action_list& list);
