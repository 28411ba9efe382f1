// Cover poses: the windows, the draw and the name tables.
#include "ai/tasks/human/cover_poses.h"

#include <cstring>

namespace cover_poses {
namespace {

// Degrees turned to radians in double, so that a direction given in degrees meets the ends exactly.
constexpr float rad(double degrees) {
    return float(degrees * 3.14159265358979323846 / 180.0);
}

// Rows follow the pose enum. Left and right side poses mirror each other in yaw, -85 to 45 degrees
// against -45 to 85, while both up poses share one window. The last field marks the four side
// poses, the ones used while firing back.
const pose_window windows[count] = {
    {rad(-85), rad(45), rad(-35), rad(40), true},  {rad(-45), rad(85), rad(-35), rad(40), true},
    {rad(-85), rad(45), rad(-45), rad(45), true},  {rad(-45), rad(85), rad(-45), rad(45), true},
    {rad(-60), rad(60), rad(-40), rad(45), false}, {rad(-60), rad(60), rad(-40), rad(45), false},
};

// Indexed [pose][action], so rows and columns must keep the order of the two enums. The up rows
// reuse the sitting names for idle, reload and forced idle, which makes those names ambiguous when
// looked up backwards.
const char* const states[count][count] = {
    {"idle_sit_left", "reload_sit_left", "lookout_sit_left", "attack_sit_left", "throw_sit_left",
     "idle_force_sit_left"},
    {"idle_sit_right", "reload_sit_right", "lookout_sit_right", "attack_sit_right", "throw_sit_right",
     "idle_force_sit_right"},
    {"idle_stand_left", "reload_stand_left", "lookout_stand_left", "attack_stand_left", "throw_stand_left",
     "idle_force_stand_left"},
    {"idle_stand_right", "reload_stand_right", "lookout_stand_right", "attack_stand_right",
     "throw_stand_right", "idle_force_stand_right"},
    {"idle_sit_left", "reload_sit_left", "lookout_up_left", "attack_up_left", "throw_up_left",
     "idle_force_sit_left"},
    {"idle_sit_right", "reload_sit_right", "lookout_up_right", "attack_up_right", "throw_up_right",
     "idle_force_sit_right"},
};

// The up poses hide sitting, so their inside names are the sitting ones.
const char* const inside[count] = {"inside_sit_left",    "inside_sit_right", "inside_stand_left",
                                   "inside_stand_right", "inside_sit_left",  "inside_sit_right"};
const char* const outside[count] = {"outside_sit_left",    "outside_sit_right", "outside_stand_left",
                                    "outside_stand_right", "outside_up_left",   "outside_up_right"};

bool offered(uint16_t mask, uint8_t pose) {
    return (mask >> pose) & 1u;
}

} // namespace

// An out-of-range pose, none included, gets the sit_left window, so the reference is valid for
// every argument.
const pose_window& window(uint8_t pose) {
    return windows[pose < count ? pose : 0];
}

bool fits(uint8_t pose, float yaw, float pitch) {
    if (pose >= count) return false;
    const pose_window& w = windows[pose];
    return yaw >= w.yaw_min && yaw <= w.yaw_max && pitch >= w.pitch_min && pitch <= w.pitch_max;
}

// Builds two sets, the offered poses and those of them whose window holds the direction, then
// draws one by rank. Fitting poses win whenever there are some. Without them any candidate may be
// drawn, unless fitting_only is set, which then gives none.
uint8_t choose(uint16_t pose_mask, float yaw, float pitch, bool fitting_only, bool side_only, uint32_t r15) {
    bool candidate[count] = {}, fitting[count] = {};
    uint32_t candidates = 0, fitting_count = 0;
    for (uint8_t p = 0; p < count; ++p) {
        if (!offered(pose_mask, p) || (side_only && !windows[p].side)) continue;
        candidate[p] = true;
        ++candidates;
        if (fits(p, yaw, pitch)) fitting[p] = true, ++fitting_count;
    }
    if (candidates == 0) {
        if (!side_only) return none;
        // Firing back from a cover that offers only up poses leans out at the matching side.
        const uint8_t p = offered(pose_mask, up_left)    ? sit_left
                          : offered(pose_mask, up_right) ? sit_right
                                                         : none;
        if (p == none) return none;
        candidate[p] = true;
        candidates = 1;
        if (fits(p, yaw, pitch)) fitting[p] = true, fitting_count = 1;
    }
    const bool* list = (fitting_only || fitting_count) ? fitting : candidate;
    const uint32_t n = (fitting_only || fitting_count) ? fitting_count : candidates;
    // Scales the 15-bit value to the number of listed poses and takes the first pose whose rank
    // reaches it. With three poses, 16384 gives about 1.5, so the second is returned; 0 gives the
    // first. The rank grows only on listed poses, since && skips the increment for the others.
    const float r = float(r15 & 0x7FFFu) * (1.0f / 32767.0f) * float(n);
    uint32_t seen = 0;
    for (uint8_t p = 0; p < count; ++p)
        if (list[p] && float(++seen) >= r) return p;
    return none;
}

uint8_t current(uint8_t selected, bool fire_back, uint16_t pose_mask, float yaw, float pitch, uint32_t r15) {
    // While firing back the pose mask is not asked, because choose() may have handed out a side
    // pose that a cover with only up poses does not offer.
    if (selected < count && windows[selected].side == fire_back &&
        (fire_back || offered(pose_mask, selected)))
        return selected;
    return choose(pose_mask, yaw, pitch, false, fire_back, r15);
}

const char* anim_state_of(uint8_t pose, uint8_t action) {
    return pose < count && action < count ? states[pose][action] : "";
}

const char* combat_pose_name_of(uint8_t pose, uint8_t action) {
    if (pose >= count || action >= count) return "";
    return action == act_lookout || action == act_attack ? outside[pose] : inside[pose];
}

// The name idle_sit_left belongs to both sit_left and up_left; pose order makes the answer
// sit_left. A null or unknown name gives none.
uint8_t pose_of_anim_state(const char* name) {
    if (!name) return none;
    for (uint8_t p = 0; p < count; ++p)
        for (uint8_t a = 0; a < count; ++a)
            if (std::strcmp(states[p][a], name) == 0) return p;
    return none;
}

bool is_cover_attack_state(const char* name) {
    if (!name) return false;
    for (uint8_t p = 0; p < count; ++p)
        if (std::strcmp(states[p][act_attack], name) == 0) return true;
    return false;
}

anim_params params_of(uint8_t pose, uint8_t action) {
    anim_params a;
    // The up poses count as crouched, in line with their sitting idle and reload states.
    a.crouch = pose == sit_left || pose == sit_right || pose == up_left || pose == up_right;
    a.inside_cover = action == act_idle || action == act_reload || action == act_idle_force;
    a.combat_pose = combat_pose_name_of(pose, action);
    return a;
}

} // namespace cover_poses
