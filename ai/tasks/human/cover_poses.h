// The six ways a human NPC shoots from a cover, the angle windows in which each reaches the enemy,
// the cover actions, and the animation states and combat pose names a pose and action play.
#pragma once

#include <cstdint>

namespace cover_poses {

enum : uint8_t { sit_left, sit_right, stand_left, stand_right, up_left, up_right, none };
enum : uint8_t { act_idle, act_reload, act_lookout, act_attack, act_throw, act_idle_force };
constexpr uint8_t count = 6;

struct pose_window {
    float yaw_min, yaw_max, pitch_min, pitch_max; // radians, both ends inside
    bool side;
};
const pose_window& window(uint8_t pose);
bool fits(uint8_t pose, float yaw, float pitch);

// The draw among the poses a cover offers (bits 0..5 of its pose mask) for the direction to the
// enemy; r15 is a 15-bit value of the random step. none when nothing may be drawn.
uint8_t choose(uint16_t pose_mask, float yaw, float pitch, bool fitting_only, bool side_only, uint32_t r15);
// The selected pose is kept while it matches fire_back (side poses only while firing back) and the
// cover offers it or fire_back holds; else a new one is drawn.
uint8_t current(uint8_t selected, bool fire_back, uint16_t pose_mask, float yaw, float pitch, uint32_t r15);

// Empty past the tables.
const char* anim_state_of(uint8_t pose, uint8_t action);
const char* combat_pose_name_of(uint8_t pose, uint8_t action);
// The first pose whose cover animation state has the name (pose order, then action order).
uint8_t pose_of_anim_state(const char* name);
bool is_cover_attack_state(const char* name);

// What the animation is told while a cover action runs.
struct anim_params {
    bool crouch, inside_cover;
    const char* combat_pose;
};
anim_params params_of(uint8_t pose, uint8_t action);

} // namespace cover_poses
