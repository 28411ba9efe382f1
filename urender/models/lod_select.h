// Which model a pass draws for a model with levels of detail: the full model close up, its first
// level of detail farther off, its second beyond that. The measure grows with the radius and the
// size factor and falls with the square of the distance.
#pragma once

#include "core/math/vec_types.h"

class visual;

struct lod_pass {
    vec3f camera{0, 0, 0};
    float scale = 1.0f;            // 1 for the camera view, 1/3 for reflections and shadows
    float first_threshold = 0.0f;  // above it: the full model
    float second_threshold = 0.0f; // above it: the first level of detail, else the second
};

// The measure of a model drawn with the world transform (null: none).
float lod_measure(const visual& model, const matrix* world, const lod_pass& pass);
// The model to draw: the model itself when it has no levels of detail.
const visual* select_lod(const visual& model, const matrix* world, const lod_pass& pass);
// For models drawn in the user interface by the "ui_lod" setting: 0 the full model, 1 the first
// level of detail, 2 the second when there are two different ones; the full model without them.
const visual* select_ui_lod(const visual& model, int ui_lod);
// The same by the console's "ui_lod".
const visual* select_ui_lod(const visual& model);
