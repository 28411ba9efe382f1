// The engine materials' texture values from the render front end: a texture's value is its
// average colour, as the renderer's texture reports it. Without a front end every value is -1.
#pragma once

#include "game/level/game_mtl_library.h"

class render_texture_values final : public engine_texture_values {
  public:
    int32_t texture_value(const char* name) override;
};
