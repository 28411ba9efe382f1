// The IK passes of an animator update that turn the bucketed requests into bent chains, in order:
// targets (a chain's requests merged, taken into the world, levelled, a planted foot held where it
// was planted and let go smoothly, targets out of reach noticed and faded out), ground and attach
// (feet put on what the world has under them, hands on what the owner holds), smoothing against
// the previous update, and the solve that bends each chain and writes its local poses back.
// Everything is in world space: the bone cache's base is the owner's world transform. Pure
// functions over caller data: the thread that updates the animator.
#pragma once

#include <cstdint>

#include "animation/playback/ik_request_buckets.h"
#include "animation/pose/ik_chain_solve.h"
#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/math/quaternion.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

struct ik_pose {
    quatf rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f third{0.0f, 0.0f, 0.0f, 0.0f};
};

// One chain's target across updates, kept by the request's slot.
struct ik_chain_state {
    ik_pose request_target; // the request's end-bone offset, relative to the animated end bone
    ik_pose model_target;   // the request taken into the world and levelled, before locking
    ik_pose target;         // after locking; the ground, attach and smoothing passes refine it
    float lock_factor = 0.0f;
    float phase = 0.0f;
    float probe_height = 0.0f;
    float height_offset = 0.0f;
    float attach_distance = 0.0f;
    float total_weight = 0.0f; // the chain acts above 0.001
    vec4f min_reach{0.0f, 0.0f, 0.0f, 0.0f};
    ik_pose lock_target, lock_delta, lock_request, request_delta;
    float previous_lock_factor = 0.0f;
    uint32_t last_update = 0;
    uint8_t locked = 0;
    uint8_t lock_valid = 0;
    uint32_t problem_time = 0;
    uint32_t fade_time = 0;
    float fade_weight = 0.0f;
    uint8_t fade_active = 0;
    uint16_t chain = 0xFFFF;
    uint8_t kind = 0;
    str_shared name;

    // The chain ends for this update, its lock re-anchored at the unlocked target.
    void cancel();
    // The target turned so that its up axis is n (unit), its heading kept.
    void align_to_normal(const vec3f& n);
};

using ik_chain_state_list = u_small_vector<ik_chain_state, 12>;

struct ik_history_entry {
    quatf rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f position{0.0f, 0.0f, 0.0f, 0.0f};
    vec4f third{0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t reset = 1;
    uint8_t touched = 0;
};

// What the passes ask of the owner and its world. Any callback may be null (no answer).
struct ik_owner_view {
    matrix world = matrix::identity(); // the owner's world transform, its scale divided out
    bool network_host = false;         // a hosted network game: feet never lock
    bool ground = false;               // the owner wants the slope under its feet
    void* user = nullptr;
    // The nearest surface along a ray (unit dir): its distance and normal; false for none.
    bool (*ray)(void* user, const vec3f& from, const vec3f& dir, float range, float& distance,
                vec3f& normal) = nullptr;
    // Where the owner holds what name names; false when it holds nothing there.
    bool (*attach)(void* user, const str_shared& name, quatf& rotation, vec3f& position) = nullptr;
    void (*foot_heights)(void* user, float low, float high) = nullptr;
    void (*ground_normal)(void* user, const vec3f& n) = nullptr;
    void (*chain_error)(void* user, float distance, float weight) = nullptr;
};

// The merge and target pass: a chain's requests merged into its state by weight, the release
// fade's requests appended, each active chain's target in the world, levelled, locked. frame_ms:
// the game's last frame, a gap between a chain's updates that keeps its lock.
void ik_chain_targets(ik_chain_state_list& states, ik_request_buckets& buckets, bone_matrix_cache& cache,
                      pose_triple* pose, const void* chains, uint32_t chain_count, const ik_owner_view& owner,
                      uint32_t now, uint32_t frame_ms = 0);
// Feet onto the ground under them and hands onto their attach poses; reports the planted feet's
// heights and the slope to the owner.
void ik_ground_targets(ik_chain_state_list& states, const ik_owner_view& owner);
// Each target against the previous update's: the rotation by the frame's length, the height by a
// share per update. A chain missing an update starts again unsmoothed.
void ik_smooth_targets(u_vector<ik_history_entry>& history, ik_chain_state_list& states, uint32_t frame_ms);
// One solve target per chain from the requests and states, each bent by the two-bone solver and
// written back into pose. The chains bent go to solved; starts the locks the targets pass asked for.
void ik_solve_chains(ik_chain_state_list& states, ik_request_buckets& buckets, bone_matrix_cache& cache,
                     pose_triple* pose, const void* chains, uint32_t chain_count, const ik_owner_view& owner,
                     u_small_vector<uint16_t, 12>& solved);
