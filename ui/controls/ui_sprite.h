// ui_sprite: the textured quad that controls and item icons embed. A new sprite is white, at scale
// 1, with the default rectangles and no texture or shader. The rendering arrives with the UI
// framework.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

class archive_stream;

struct ui_sprite {
    uint32_t color = 0xFFFFFFFFu;
    float scale = 1.0f;
    float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};    // on screen, in the 1024 x 768 space
    float uv_rect[4] = {0.0f, 0.0f, 1.0f, 1.0f}; // in the texture
    str_shared texture_name;
    str_shared shader_name;
    str_shared frame_name;
    void* texture = nullptr;
    void* shader = nullptr;
    uint8_t h_alignment = 0;
    uint8_t v_alignment = 0;
    float icon_scale = 1.0f;
    float rotate_speed = 0.0f;
    // Bit 0 force ready, bit 1 flipped texture coordinates, bit 2 rotating; bits above for owners.
    uint32_t flags = 0;

    // The sprite's keys, in order: "texture", "shader", "technics", "tex_rect", "wnd_rect",
    // "color", "scale", "h_alignment", "v_alignment", "force_ready", "icon_scale",
    // "rotate_speed", "flip_tc", "rotate". load reads them from the section it is given; false
    // when one is missing or the archive failed (the sprite keeps what was read).
    bool load(archive_stream& ar, uint64_t key);
    void save(archive_stream& ar, uint64_t key) const;
    // Both, by the archive's direction.
    bool io_fields(archive_stream& ar, uint64_t key);
};

// From the engine heap; null when it is exhausted.
ui_sprite* ui_sprite_create();
void ui_sprite_destroy(ui_sprite* s);
// Clears the slot, then destroys and frees the sprite it held; an empty slot is left alone.
void ui_sprite_destroy(ui_sprite** slot);
