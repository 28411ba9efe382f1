// The pose pipeline of a graph-driven model: the compiled pose program run on a small stack machine
// whose values are partial poses, and the passes that turn the resulting local pose into the
// instance's model-space bone matrices.
//
// A value on the stack holds only the bones of its mask, packed in ascending bone order, so a layer
// over part of the body costs only those bones. All working memory (the compiler's fragments, 12
// pose buffers of 128 bones, the 12-entry stack) lives in the call's frame. A program that needs
// more stack entries or buffers than that fails instead of overrunning them.
//
// Conventions: a bone's model matrix is its local 4 x 4 (rotation, translation as the fourth row)
// times its parent's, parents first in bone order; rotations are normalised by the refined
// reciprocal square root. Runs on the thread that updates the instance, under its owner lock.
#pragma once

#include <cstdint>

#include "animation/pose/pose_program.h"
#include "animation/pose/pose_triple.h"
#include "core/math/vec_types.h"

class skeleton;

// A bone's local transform; the third vector holds its scale minus one per axis.
using bone_transform = pose_triple;

// What the animator's pose update asks for beyond the plain evaluation.
enum : uint32_t {
    pose_pass_ik = 1,
    pose_pass_facial = 2,
    pose_pass_callback = 4,
    pose_pass_driven = 8,
    pose_pass_dynamic = 16,
    pose_pass_constrained = 32,
};

// Sees (and may change) the model matrices of the bones of its mask as the matrix pass makes them.
class pose_bone_callback {
  public:
    // rank: the bone's place among the mask's bones.
    virtual void on_bone(matrix& model, uint16_t bone, uint32_t rank) = 0;

  protected:
    ~pose_bone_callback() = default;
};

struct pose_eval_context {
    const skeleton* bones = nullptr;
    // One byte per bone: the parent, 255 for a root.
    const uint8_t* parents = nullptr;
    // Every bone after its parent.
    const uint8_t* order = nullptr;
    // The bind pose by bone, relative to the parents.
    const bone_transform* reference = nullptr;
    // Model matrices by bone, written by the matrix passes.
    matrix* bone_matrices = nullptr;
    uint32_t bone_count = 0;
    const void* ik_chains = nullptr;
    uint32_t ik_chain_count = 0;
    uint32_t flags = 0;
    // The local pose by bone (128 entries) and the bones the last evaluation produced.
    bone_transform* output = nullptr;
    uint32_t* output_count = nullptr;
    // With the IK flag: called on the local pose by bone before it becomes bone matrices.
    void (*ik_pass)(void* user, pose_eval_context& ctx) = nullptr;
    void* ik_user = nullptr;
};

// A partial pose: the bones of its owner's mask in ascending order.
struct pose_buffer {
    // The slots are written before they are read: a pool of twelve costs nothing to set up.
    pose_buffer() {}
    union {
        bone_transform bones[128];
    };
    uint16_t count = 0;
    pose_buffer* next = nullptr;
    int32_t references = 0;
};

struct pose_buffer_pool {
    static constexpr uint32_t size = 12;
    pose_buffer buffers[size];
    pose_buffer* head = nullptr;
    uint32_t taken = 0;

    pose_buffer_pool() { reset(); }
    void reset();
    // Null when every buffer is in use.
    pose_buffer* take();
    void release(pose_buffer* b);
};

// Runs a compiled program. True when a result was left: *result then holds a reference to it
// (release it to the pool). reference: the bind pose by bone.
// What the chain capture and restore read of the skeleton: parent bytes (255 for a root), the
// bone count and the IK chain table. Without it they keep the pose as it is.
struct pose_ik_inputs {
    const uint8_t* parents = nullptr;
    uint32_t bone_count = 0;
    const void* chains = nullptr;
    uint32_t chain_count = 0;
};
bool run_pose_program(const pose_program& compiled, anim_bone_mask& current, pose_buffer_pool& pool,
                      pose_buffer** result, const bone_transform* reference,
                      const pose_ik_inputs* ik = nullptr);

// Compiles and runs the recording; on success writes the local pose by bone into the context's
// output (bones the result lacks take the reference), sets the output count to the result's bone
// count and runs the matrix pass (the callback variant when the context's flags ask, clearing that
// flag). False when nothing was produced: the outputs are left as they were. overflow (may be
// null) is set when the recording or its compilation passed a bound.
bool evaluate_pose_program(pose_eval_context& ctx, const pose_program& recorded, pose_bone_callback* callback,
                           const anim_bone_mask& callback_mask, bool* overflow = nullptr);

// The model matrices of every bone from the context's output pose, rotations normalised in place.
void matrix_pass(const pose_eval_context& ctx, bone_transform* pose);
void matrix_pass_callback(const pose_eval_context& ctx, bone_transform* pose, pose_bone_callback* callback,
                          const anim_bone_mask& callback_mask);
// Each bone's model matrix has its three axis rows scaled by one plus the pose's third vector,
// unless every lane of it is within 0.001 of 0.
void scale_pass(const pose_eval_context& ctx, const bone_transform* pose);

// The rotation scaling of additive layers: a delta of angle a becomes one of about x a, from the
// fifth-order series of sin (x asin e) (no trigonometric calls).
quatf pose_scaled_rotation(const quatf& q, float x);
