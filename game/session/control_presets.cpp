#include "game/session/control_presets.h"

namespace {
ui_sprite* (*g_sprite_create)() = nullptr;
void (*g_sprite_destroy)(ui_sprite*) = nullptr;

ui_sprite* make_sprite() {
    return g_sprite_create ? g_sprite_create() : nullptr;
}

// Clears the slot first, so a destructor that reaches the record again finds it empty.
void drop_sprite(ui_sprite*& s) {
    ui_sprite* p = s;
    if (!p) return;
    s = nullptr;
    if (g_sprite_destroy) g_sprite_destroy(p);
}
} // namespace

void control_presets_set_sprite_hooks(ui_sprite* (*create)(), void (*destroy)(ui_sprite*)) {
    g_sprite_create = create;
    g_sprite_destroy = destroy;
}

void control_preset::clear() {
    pairs.free();
    name.release();
}

control_presets::control_presets()
    : disk_reading(make_sprite()), disk_writing(make_sprite()), save_disabled(make_sprite()),
      disk_bg_icon(make_sprite()) {}

control_presets::~control_presets() {
    clear();
    destroy_sprites();
}

void control_presets::clear() {
    menu_xbox.clear();
    menu_pc.clear();
    keyboard_defaults.clear();
    for (uint32_t i = 0; i < popup_count; ++i) {
        popup[i].entries.free();
        popup[i].name.release();
    }
    popup_count = 0;
    for (uint32_t i = 0; i < gamepad_count; ++i)
        gamepad[i].clear();
    gamepad_count = 0;
}

void control_presets::destroy_sprites() {
    drop_sprite(disk_reading);
    drop_sprite(disk_writing);
    drop_sprite(save_disabled);
    drop_sprite(disk_bg_icon);
}
