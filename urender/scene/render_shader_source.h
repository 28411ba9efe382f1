// render_shader_source: where the scene's small surfaces (lens flares, the sun sprite) get their
// shader instances. The renderer's shader manager answers it; tests answer with their own.
#pragma once

#include "core/refs/ref_counted.h"

class render_shader_source {
  public:
    virtual ~render_shader_source() = default;
    // A counted shader instance of that shader with that texture in the render category (empty:
    // none); null when none can be made.
    virtual ref_ptr<ref_counted> make_shader(const char* shader, const char* texture,
                                             const char* category) = 0;
};
