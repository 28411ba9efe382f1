// ik_chain_solve: two-bone chains (root, middle, end) bent analytically toward a target, and the
// capture and restore around a blend that keep chosen chains' end bones where the base pose put
// them (a hand stays on a rail while another motion plays over the arm).
//
// Matrices are row-vector model matrices: rows 0 to 2 the bone's X, Y and Z axes, row 3 its
// position; a bone's X axis points along it toward its child. A bone's model matrix is its local
// matrix times its parent's. Pure functions over caller data: any thread.
#pragma once

#include <cstdint>

#include "animation/pose/bone_mask_types.h"
#include "animation/pose/pose_triple.h"
#include "core/math/vec_types.h"

// Model matrices of a pose's bones, each computed on first request with its missing ancestors, so
// that a few chains touch a handful of bones. With a source the matrices are the instance's
// current ones (times base) instead of the pose's.
struct bone_matrix_cache {
    matrix base = matrix::identity();
    anim_bone_mask mask;
    const uint8_t* parents = nullptr; // 255 for a root
    uint32_t bone_count = 0;
    const matrix* source = nullptr; // by bone, or null: from the pose
    uint64_t computed[2] = {0, 0};  // by rank in the mask
    uint32_t computations = 0;
    matrix matrices[128];
};

// The model matrix of bone (its slots in pose by rank in the cache's mask; the rotation is
// normalised in place), null when the bone or an ancestor is outside the mask or the skeleton.
matrix* bone_model_matrix(bone_matrix_cache& cache, uint32_t bone, pose_triple* pose);

// X := normalise(X); Y := normalise(Z x X); Z := X x Y.
void orthonormalize_from_x(matrix& m);
// Bends root, middle and end toward target with the knee toward pole: a target beyond 0.9998 of the
// chain's reach is taken at that reach, one closer than 1.01 |L1 - L2| pushed out to it. False,
// the matrices unchanged, when the chain cannot bend (a degenerate bone or target).
bool solve_two_bone(matrix& root, matrix& middle, matrix& end, vec3f target, vec3f pole);
// The same with the pole from the chain's current bend; false for a chain nearly straight.
bool solve_two_bone_keep_bend(matrix& root, matrix& middle, matrix& end, vec3f target);
// The local rotation and translation of a bone whose model matrix is given (parent null: a root);
// the third vector is left alone.
void local_from_model(const matrix& m, const matrix* parent, pose_triple& local);

// What an IK node hands over per chain (entries at the node's own stride begin with these).
struct ik_keep_request {
    float position_weight;
    float rotation_weight;
    uint16_t chain; // 0xFFFF: none
};

// The end bones of up to four chains (group g for chain g), up to four captures each.
struct ik_capture_list {
    struct capture {
        quatf rotation;
        vec4f position;
        vec4f spare;
        uint16_t chain, request;
        uint8_t kind;
    };
    struct group {
        capture captures[4];
        uint16_t count = 0;
    };
    group groups[4];
    uint16_t group_count = 0;
};

// The chain table as the skeleton keeps it: root, middle, end and the knee direction.
struct ik_chain_view {
    const void* chains = nullptr; // skeleton::ik_chain records
    uint32_t count = 0;
};

// Bends the chain (a skeleton::ik_chain: its end bone, the end's parent and grandparent) of pose
// toward goal by position_weight of the way, the end bone turned toward orientation by
// rotation_weight, and writes the three bones' local poses back. distance (may be null): the end
// bone's distance from goal before. False, the pose unchanged, when the bones have no matrices or the
// chain cannot bend toward goal (straight, or a degenerate bone).
bool ik_bend_chain(bone_matrix_cache& cache, pose_triple* pose, const void* chain, vec3f goal,
                   const quatf& orientation, float position_weight, float rotation_weight, float* distance);

// Rebuilds list from the base pose (over mask): each request's chain end bone in model space.
void ik_capture(const void* requests, uint32_t count, uint32_t stride, pose_triple* base,
                const anim_bone_mask& mask, const uint8_t* parents, uint32_t bone_count, ik_chain_view chains,
                ik_capture_list& list);
// Bends the captured chains of pose back toward their captured ends, by weight times each
// request's weights; nothing for an empty list.
void ik_restore(const void* requests, uint32_t count, uint32_t stride, float weight, pose_triple* pose,
                const anim_bone_mask& mask, const uint8_t* parents, uint32_t bone_count, ik_chain_view chains,
                const ik_capture_list& list);
