// The HUD manager's own small overlays: the label shown while the game is paused (handed once per
// pause to the engine's on-screen message), and the night-vision light indicator (a background
// and an icon centred on one point, lit or not).
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"
#include "ui/controls/ui_sprite.h"

class archive_stream;

struct hud_text_label {
    float x = 0.0f, y = 0.0f; // normalised device units
    float size = 0.0f;
    uint32_t color = 0;
    uint8_t h_align = 0;
    choose_value text;
    bool shown = false;

    // "x" (u32, 0..1024), "y" (u32, 0..768), "size", "color" (vec4i), "h_align", "text_key".
    bool load(archive_stream& ar);
    // The positions back in virtual units, rounded to the nearest.
    void save(archive_stream& ar) const;
};

struct nv_light_indicator {
    uint32_t lit = 0;
    vec2f icon_position{0.0f, 0.0f};
    ui_sprite background, icon_background, icon_lighted, icon_not_lighted;

    bool load(archive_stream& ar);
    void save(archive_stream& ar) const;
    // States 2 and 3 light it.
    void set_state(uint32_t state) { lit = state == 2 || state == 3 ? 1u : 0u; }
    // Background as loaded, then the icon background and the state's icon each centred on the point.
    void draw();
};
