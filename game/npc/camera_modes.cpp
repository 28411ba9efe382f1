/*
 * Keeps a camera's position and view axes, hands them from one mode to the next, and turns pitch
 * and yaw into a view direction each update.
 */
#include "game/npc/camera_modes.h"

#include <cmath>

#include "core/archive/archive_io.h"

void camera_mode::enter(camera_mode* from, uint32_t flag) {
    (void)flag;
    // A new mode starts where the old one looked from.
    if (!from) return;
    position = from->position;
    direction = from->direction;
    up = from->up;
}

void camera_mode::update(const vec3f& angles, const vec3f& eye, vec3f& delta) {
    const float pitch = angles.x, yaw = angles.y;
    position = eye;
    // Positive pitch looks down: at a quarter turn the y part is -1, while zero angles look along
    // +z.
    direction = {std::sin(yaw) * std::cos(pitch), -std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    up = {0, 1, 0};
    delta = {0, 0, 0};
}

void camera_mode::attach(const void* entity, uint16_t b, const matrix& m) {
    target = entity;
    // Without an entity the bone is marked 0xFFFF, whatever was passed.
    bone = entity ? b : uint16_t(0xFFFF);
    offset = m;
}

bool camera_mode::io_state(archive_stream& ar) {
    io(ar, "blend", blend);
    io(ar, "time", time);
    return !ar.failed();
}
