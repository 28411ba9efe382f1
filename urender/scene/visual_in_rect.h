// A model drawn into a rectangle of the screen, outside any scene view: the item models of the
// inventory screens and the models on HUD items. An orthographic projection, the model placed in
// front of the camera and scaled so its box fits the rectangle (the model's own transform moves
// and turns it but never changes the fit), a tint, the "ui_lod" level of detail, and two draws a
// half pixel apart. Recording thread, inside the overlay or a scene-less frame.
#pragma once

#include <cstdint>

#include "core/math/matrix.h"
#include "core/math/vec_types.h"

class list_drawer;
class render_cmd_list;
class shader_instance;
class visual;

// The camera of the frame and the interface target the rectangle lies in.
struct rect_camera {
    vec3f position{0, 0, 0};
    vec3f axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    matrix view = matrix::identity();
    float near_distance = 0.1f, far_distance = 300.0f;
    float aspect = 4.0f / 3.0f;
    float target_width = 1024.0f, target_height = 768.0f;
};

struct rect_fit {
    float s = 1.0f;
    float cx = 0.0f, cy = 0.0f;
};

// The scale and offset that fit the box of that size into a rectangle of that width and height;
// s 1 and no offset while "ui_center" is 0.
rect_fit fit_box_in_rect(const rect_camera& cam, const vec4f& box_min, const vec4f& box_max, float size,
                         bool mirrored, float rect_width, float rect_height, bool centre);

// Records the model's children into the list (rect: x, y, width, height in clip units); answers the
// draws made over both passes. The projection in force before is put back.
uint32_t draw_visual_in_rect(render_cmd_list& list, list_drawer& drawer, const rect_camera& cam,
                             const vec4f& box_min, const vec4f& box_max, const matrix& transform, float size,
                             bool mirrored, const visual& model, shader_instance* techniques,
                             const vec4f& colour, const vec4f& rect, float scale);
