// The first-person items' inertia: where the HUD places them in front of the view while it turns.
// The placement lags behind fast turns (the inertial direction follows the view's forward axis at a
// speed that falls with a narrowed field of view and shifts the items' position against the turn),
// and a turn value from the view's sideways turn and movement goes to the items' animations.
//
// The state (inertial direction, last direction and position, turn value) belongs to the HUD
// manager, which saves it; these are its steps, on plain values.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"

struct hud_inertia_settings {
    int32_t mode = 1;   // "hud_inertion": 0 tracked only, 1 also shifts the items, 2 none
    int32_t anim = 1;   // "hud_inertion_anim": the turn value
    float sick = 0.33f; // "sick_hud"
    float power = 10.0f;
    float speed = 8.0f;
    float speed_aimed = 50.0f;
    float dt_clamp = 0.045f;
    float turn_power = 1.0f;
    float turn_speed = 0.4f;
    float turn_clamp = 1.0f;
    float turn_pos_coef = 1.0f;
    float fov = 50.625f;      // the view's, degrees
    float base_fov = 50.625f; // "r_base_fov"

    // From the console variables and the current view.
    static hud_inertia_settings current(float fov);
};

// c x (0.892399 + c^2 (1.693204 + c^2 (-3.853735 + c^2 x 2.838933))): arcsine, near enough.
float hud_asin(float c);

// One frame of the inertial direction d against the view v (rows right, up, forward, position):
// the direction follows the forward axis; mode 1 moves v's position against the turn.
void hud_inertia_step(vec3f& d, matrix& v, float speed, float dt, const hud_inertia_settings& s);

// The turn value of a frame from the view's sideways turn since last_dir and its sideways move
// since last_pos (both then take the view's); attached: the player rides a parent, whose moves
// count for nothing.
float hud_turn_value(vec3f& last_dir, vec3f& last_pos, const matrix& v, float dt, bool attached,
                     const hud_inertia_settings& s);
