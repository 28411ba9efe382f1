// hud_arrow_icon: an icon with a number beside it, colours for an enabled and a disabled state and
// fade times, read from the HUD settings' "ui.ui_arrow_icon" and written back with them. Nothing
// of the HUD shows it: the block is kept so that settings files keep their layout and values.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "ui/controls/ui_sprite.h"

class archive_stream;

struct hud_arrow_icon : ui_sprite {
    // "font_size", "font_pos", "appearance" and "falloff" (seconds in the file, whole milliseconds
    // here), "color", "color_disabled", "text_color", "text_color_disabled" (vec4i), the sprite
    // section "icon". False when a value could not be read.
    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;

    int32_t value = 0;
    float font_size = 0.0f;
    vec2f font_pos{0, 0};
    uint32_t shown_at = 0, show_time = 0;
    uint32_t appearance = 0; // ms
    uint32_t falloff = 0;    // ms
    uint32_t color_enabled = 0, color_disabled = 0;
    uint32_t text_color = 0, text_color_disabled = 0;
    uint32_t current_color = 0;
    uint8_t forced = 0, enabled = 0;
};

// Seconds of a settings file to whole milliseconds (truncated, never below 0).
uint32_t hud_seconds_to_ms(float seconds);
