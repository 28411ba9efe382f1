// The direction of the view ray through a point of the screen, from the camera's basis and the
// viewport: menus pick the objects of their scene with it, the HUD and the shop panels the world.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "urender/front/view_state.h"

// Screen y grows downwards: a point above the centre gives a positive up component. aspect
// stretches the horizontal, fov is in degrees, distance scales all three terms (it only matters
// for rounding), scale_x and scale_y apply to the point first. False, with out untouched, for an
// empty viewport.
bool screen_point_to_dir(vec3f& out, int32_t x, int32_t y, const vec3f& forward, const vec3f& up,
                         const vec3f& right, uint32_t width, uint32_t height, float aspect, float fov,
                         float distance, float scale_x, float scale_y);

// The camera ray through a pixel of a screen of that size: from the view's position, through the
// pixel (along the view's direction for a width of 0); nothing at all for a height of 0. The view's
// aspect of -1 is the screen's.
void screen_to_world_ray(vec3f& origin, vec3f& dir, const vec2f& pixel, const view_state& view,
                         uint32_t width, uint32_t height);
