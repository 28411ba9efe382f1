// view_state: a published camera. The engine keeps the current one, which the camera manager
// writes; the render front end copies it each frame, so that what it turns or changes for its own
// frame never reaches the camera the game measures from.
#pragma once

#include <cstdint>

#include "core/math/frustum.h"
#include "core/math/vec_types.h"
#include "urender/front/camera_effects.h"

// The view as the camera manager leaves it: what distance tests of the world measure from.
// Until a camera publishes one, the view stands at the origin with the default field of view and
// no frustum planes, so every sphere counts as seen.
struct view_state {
    vec3f position{0.0f, 0.0f, 0.0f};
    float vertical_fov = 50.625f; // degrees
    camera_effects effects;
    frustum planes{}; // outward normals, from the view-projection matrix
    // The camera's axes and matrices (row vectors; projection left-handed, depth 0 to 1): the
    // direction looked in and the up vector are the renderer's camera.
    vec3f direction{0.0f, 0.0f, 1.0f};
    vec3f normal{0.0f, 1.0f, 0.0f};
    vec3f right{1.0f, 0.0f, 0.0f};
    matrix view_matrix = matrix::identity();
    matrix projection = matrix::identity();
    matrix view_projection = matrix::identity();
    // The camera tracks' summed offset (angles and position), applied by the view code.
    matrix camera_offset = matrix::identity();
    // Handed over by the viewed entity with its camera.
    vec3f point_a{0.0f, 0.0f, 0.0f};
    vec3f point_b{0.0f, 0.0f, 0.0f};
    float near_distance = 0.1f;
    float far_distance = 100.0f;
    float aspect = -1.0f; // -1: the window's

    // The turn-around shown while a counter runs down from n to 1: at a = 1 and 2 the view looks
    // straight up, else it turns about the vertical by (a - 2) / (n - 2) of a full turn. The axes,
    // view, view-projection (from this record's projection) and frustum are rebuilt.
    void turn_around(uint32_t a, uint32_t n);
    // The bounding sphere (centre, radius) is at least partly inside the view.
    bool sees_sphere(const vec4f& sphere) const {
        return planes.count == 0 || !planes.sphere_test || planes.sphere_test(planes, sphere);
    }
};
