// The game object's control presets: the gamepad and popup preset tables the game data fills (at
// most 8 rows each), the keyboard defaults, the PC and Xbox menu presets, and the four icons of the
// disk indicator. The input preset commands read the tables; clear empties them before a reload
// and in the game object's destructor.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

struct ui_sprite;

struct control_preset {
    str_shared name;
    u_vector<str_pair> pairs; // key name, action name
    // Releases every pair, frees the vector and releases the name.
    void clear();
};

struct popup_entry {
    str_shared key_in;
    str_shared action_in;
    str_shared key_out;
    str_shared action_out;
    uint8_t align = 0;
    uint8_t base = 0;
};

struct popup_preset {
    str_shared name;
    u_vector<popup_entry> entries;
};

struct control_presets {
    static constexpr uint32_t max_rows = 8;

    control_preset gamepad[max_rows];
    uint16_t gamepad_count = 0;
    popup_preset popup[max_rows];
    uint16_t popup_count = 0;
    control_preset keyboard_defaults;
    control_preset menu_pc;
    control_preset menu_xbox;
    // Owned: disk reading, disk writing, save disabled, disk background.
    ui_sprite* disk_reading = nullptr;
    ui_sprite* disk_writing = nullptr;
    ui_sprite* save_disabled = nullptr;
    ui_sprite* disk_bg_icon = nullptr;

    // The sprites come from the UI's maker (none without a UI).
    control_presets();
    // Clears the tables and destroys the sprites.
    ~control_presets();
    control_presets(const control_presets&) = delete;
    control_presets& operator=(const control_presets&) = delete;

    // Releases the Xbox and PC menu presets, the keyboard defaults, the popup rows, then the
    // gamepad rows; both row counts end at 0.
    void clear();
    void destroy_sprites();
};

// The UI hands its sprite maker over at start-up, as it does for item icons.
void control_presets_set_sprite_hooks(ui_sprite* (*create)(), void (*destroy)(ui_sprite*));
