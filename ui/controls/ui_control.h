// ui_control: the base of the user interface's controls. Here only its size, a pair of floats
// (width, height) in the 1024 x 768 virtual screen; the rest of the control arrives with the UI
// framework.
#pragma once

#include "core/math/vec_types.h"

class ui_control {
  public:
    virtual ~ui_control() = default;
    // Copies the size into out (width, then height) and returns out.
    virtual vec2f* get_size(vec2f* out) const {
        *out = size;
        return out;
    }
    void set_size(float w, float h) { size = vec2f{w, h}; }

    vec2f size{0.0f, 0.0f};
};
