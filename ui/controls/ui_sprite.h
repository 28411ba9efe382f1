// ui_sprite: the textured quad that controls and item icons embed. A new sprite is white, at scale
// 1, with the default rectangles and no texture or shader. The rendering arrives with the UI
// framework.
#pragma once

#include <cstdint>

#include "core/strings/str_shared.h"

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
};

// From the engine heap; null when it is exhausted.
ui_sprite* ui_sprite_create();
void ui_sprite_destroy(ui_sprite* s);
