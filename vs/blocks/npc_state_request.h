// The state an NPC is asked to take: body state, mental state, movement type, weapon state and
// action by name, a target, request flags and the approach of the animation state. Patrol points
// and script blocks fill it; the NPC's brain applies it through the codes below.
#pragma once

#include <cstdint>

#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"

class archive_stream;

struct npc_state_request {
    static constexpr uint8_t no_change = 255;

    str_shared body_state;    // "stand" or "crouch"
    str_shared anim_state;    // the mental state: "free", "alert" or "danger"
    str_shared movement_type; // "walk_slowly", "walk", "run_slowly", "run" or "sprint"
    str_shared weapon_state;  // passed on as named
    str_shared action;        // passed on as named
    uobject_link target;      // what to face or attack
    uint32_t flags = 0;
    float anim_state_approach_speed = 2.0f;
    float approaching_accel = -1.0f;

    // New references to the names, one more to the target, the values.
    void copy_from(const npc_state_request& o);

    // The record's keys in their order; the target is read as an id and bound on first use.
    // False when the archive failed.
    bool load(archive_stream& ar);
    void save(archive_stream& ar);

    // Names are matched by handle against the shared name tables; an empty or unknown name gives
    // no_change. Body: stand 0, crouch 1. Mental: free 0, alert 1, danger 2. Movement:
    // walk_slowly 1, walk 2, run_slowly 3, run 4, sprint 5.
    static uint8_t body_state_code(const str_shared& name);
    static uint8_t mental_state_code(const str_shared& name);
    static uint8_t movement_type_code(const str_shared& name);
    uint8_t body_state_code() const { return body_state_code(body_state); }
    uint8_t mental_state_code() const { return mental_state_code(anim_state); }
    uint8_t movement_type_code() const { return movement_type_code(movement_type); }
};
