// item_model_view: an item's model as the HUD pictures it (the weapon beside the use hint's icons,
// the weapon slots, the shop). A weapon keeps its own view; drawing submits the model and what is
// attached to it at a point of the screen.
#pragma once

#include "core/math/vec_types.h"

class shader_instance;

class item_model_view {
  public:
    virtual ~item_model_view() = default;
    // at: normalised device coordinates; size: fractions of the screen; colours (0..1) of the
    // model and of its attachments; w: the UI's depth value of the sprite draws. Answers whether a model was
    // submitted.
    virtual bool draw(const vec2f& at, const vec2f& size, const vec4f& color, const vec4f& color2,
                      shader_instance* shader, float w) = 0;
};
