// Driving a character that another peer simulates: once per network update the character takes
// the replicated state 50 ms in the past, moves its body towards it and turns towards the
// received heading.
#pragma once

#include <cstdint>

#include "core/math/vec_types.h"
#include "game/object/net_interpolator.h"

class iphysics_character;
class base_npc;

// What the step reads and writes of a character.
struct net_actor {
    net_interpolator* history = nullptr; // null until the first replicated state
    bool attached = false;               // on a live parent's bone
    bool dead = false;
    uint32_t* flags = nullptr;          // bit 1: not driven by replicated states
    iphysics_character* body = nullptr; // the physics skeleton's body (null: none could be made)
    vec3f* body_angles = nullptr;       // pitch, heading, roll
    vec3f* head_angles = nullptr;
};

inline constexpr uint32_t npc_flag_not_driven = 2;

// Returns 1 when the state was applied or the character is not driven, 0 when nothing was done.
// dt in seconds (the update's elapsed time clamped to [0.002, 1]). transform: the character's
// world transform, changed in place.
uint32_t apply_net_actor_state(net_actor& a, float dt, matrix& transform, net_interp::npc_state& previous,
                               net_interp::npc_state& current, int& extrapolated);
uint32_t apply_net_actor_state(base_npc& c, float dt, matrix& transform, net_interp::npc_state& previous,
                               net_interp::npc_state& current, int& extrapolated);
