/*
 * Turns a screen point into a unit direction by placing it on a plane in front of the camera and
 * adding up the three basis vectors; the second function feeds it from a view and supplies the
 * origin.
 */
#include "ui/text/screen_ray.h"

#include <cmath>

bool screen_point_to_dir(vec3f& out, int32_t x, int32_t y, const vec3f& forward, const vec3f& up,
                         const vec3f& right, uint32_t width, uint32_t height, float aspect, float fov,
                         float distance, float scale_x, float scale_y) {
    if (width == 0 || height == 0) return false;
    // Degrees to radians, then halved: t is half the plane's height at that distance.
    const float t = std::tan(fov * 3.1415927f * 0.0055555557f * 0.5f) * distance;
    const float half_h = float(height) * 0.5f, half_w = float(width) * 0.5f;
    // Row 0 gives +t, the middle 0 and the bottom edge -t.
    const float v = (half_h - float(y) * scale_y) * t / half_h;
    const float h = t * aspect * (float(x) * scale_x - half_w) / half_w;
    const vec3f d{distance * forward.x + v * up.x + h * right.x,
                  distance * forward.y + v * up.y + h * right.y,
                  distance * forward.z + v * up.z + h * right.z};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (len <= 0.0f) return false;
    out = vec3f{d.x / len, d.y / len, d.z / len};
    return true;
}

void screen_to_world_ray(vec3f& origin, vec3f& dir, const vec2f& pixel, const view_state& view,
                         uint32_t width, uint32_t height) {
    if (height == 0) return;
    origin = view.position;
    // Stays as the answer when the call below refuses a width of 0.
    dir = view.direction;
    const float aspect = view.aspect > 0.0f ? view.aspect : float(width) / float(height);
    screen_point_to_dir(dir, int32_t(pixel.x), int32_t(pixel.y), view.direction, view.normal, view.right,
                        width, height, aspect, view.vertical_fov, view.near_distance, 1.0f, 1.0f);
}
