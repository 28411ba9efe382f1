// The player's movement vocabulary: the requested and real movement flag bits, the values a frame
// carries from one movement step to the next, the record the weapons read, and the one float
// approach every blended value of the player uses.
#pragma once

#include <cstdint>

// Bits of the requested flags (what the keys ask for) and of the real movement state flags.
enum : uint32_t {
    move_forward = 0x1,
    move_back = 0x2,
    move_left = 0x4,
    move_right = 0x8,
    move_directions = 0xF,
    move_crouch = 0x10,
    move_walk = 0x20,
    move_jump = 0x40,
    move_airborne = 0x80,
    move_soft_landing = 0x100,
    move_hard_landing = 0x200,
    move_ladder = 0x400,
    move_sprint = 0x800,
    move_passed = 0x1000,
};

// A direction bit without walk: the player moves fast.
inline bool is_running_move(uint32_t state) {
    return (state & move_directions) != 0 && (state & move_walk) == 0;
}

// Moves value toward target at rate (1/s) over dt seconds; a rate x dt of 1 or more, or a
// difference below 0.001, lands on the target. 1000 / T approaches with a time constant of T ms.
void approach_value(float& value, float target, float rate, float dt, const char* name = nullptr);

// What one movement step hands the next: read at the frame's start, written back at its end.
struct player_move_carry {
    float slow_stop = 1.0f;
    float footstep_blend = 0.0f;
    float jump_timer = 0.0f;
    float landing_timer = 0.0f;
    float fall_timer = 0.0f;
    float jump_power = 1.0f;
    bool latch = false;
    bool was_jump = false;
};

// What the weapons ask of a mover: bit 0 take-off, 1 crouched, 2 airborne, 3 sprinting.
struct move_info_record {
    uint32_t flags = 0;
    float speed = 0.0f;
    float sway = 0.0f;
};

// The scripted speed-factor block (walk, run, sprint, crouch, jump, accel, brake and its options).
struct speed_factor_block {
    float factors[7] = {1, 1, 1, 1, 1, 1, 1};
    uint32_t blend_time = 0; // ms
    float mouse_inertion = 0.0f;
    bool cam_limit = false;
    float cam_limit_pitch[2] = {0.0f, 0.0f}; // low, high (radians)
    bool ignore_cam_rot = false;
    bool invert_mouse = false;
};

// The movement-change codes a held item is told, strongest first.
enum : uint32_t {
    item_move_sprint = 2048,
    item_move_direction = 15,
    item_move_take_off = 64,
    item_move_airborne = 128,
    item_move_landing = 256,
};
