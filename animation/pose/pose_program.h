// pose_program: the postfix list of pose operations an animation graph records for its current
// state, and the compiler that turns a recording into the normalised program the evaluator runs
// (pose_eval.h).
//
// A recording starts with set_mask over every bone of the skeleton; its nodes push poses (sample,
// with its arguments in the following operand), combine the two, three or four on top (blends,
// additive layers) or merge two built for disjoint bone sets. The compiler keeps one fragment per
// pending pose on a stack, puts explicit mask switches (apply_mask) where fragments of different
// masks meet, drops what a weight within 0.001 of 0 or 1 makes a no-op, and runs the peephole rules
// over every fragment it finishes.
//
// Everything is bounded: a program holds at most 1024 operations, a fragment 640 and the stack 12
// fragments. A recording that would pass a bound, or that takes a pose nobody pushed, fails to
// compile instead of reading or writing outside its arrays. Pure functions over caller data.
#pragma once

#include <cstdint>
#include <cstring>

#include "animation/pose/bone_mask_types.h"
#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"

class motion;

// Operation codes. 19 to 22 appear only in recordings; 1 to 7 and 16 only in compiled programs;
// 8 to 15, 17 and 18 in both.
enum pose_code : uint8_t {
    pose_set_sample_mask = 1,
    pose_sample_motion = 2,
    pose_sampled_reference = 3,
    pose_sampled_identity = 4,
    pose_reference_pose = 5,
    pose_identity_pose = 6,
    pose_apply_mask = 7,
    pose_merge = 8,
    pose_add_to_upper = 9,
    pose_add_to_lower = 10,
    pose_blend = 11,
    pose_blend3 = 12,
    pose_blend4 = 13,
    pose_add_local = 14,
    pose_blend_plain = 15,
    pose_scale = 16,
    pose_ik_capture = 17,
    pose_ik_restore = 18,
    pose_set_mask = 19,
    pose_weight = 20,
    pose_sample = 21,
    pose_sample_args = 22,
};

// Sample argument flags.
enum : uint32_t {
    pose_sample_looped = 1,
    pose_sample_additive = 2,
    pose_sample_reversed = 4,
};

// Four 32-bit words read by each operation its own way: a mask, weights, a sample's arguments.
// Plain words (pose_operand{} is zero), so that fragments of 640 cost nothing to set up.
struct alignas(16) pose_operand {
    uint32_t w[4];

    static pose_operand of_mask(const anim_bone_mask& m) {
        pose_operand o;
        std::memcpy(o.w, m.bits, sizeof o.w);
        return o;
    }
    static pose_operand of_floats(float a, float b = 0.0f, float c = 0.0f, float d = 0.0f) {
        pose_operand o;
        const float f[4] = {a, b, c, d};
        std::memcpy(o.w, f, sizeof o.w);
        return o;
    }
    anim_bone_mask mask() const {
        anim_bone_mask m;
        std::memcpy(m.bits, w, sizeof m.bits);
        return m;
    }
    float f(int i) const {
        float v;
        std::memcpy(&v, &w[i], sizeof v);
        return v;
    }
    void set_f(int i, float v) { std::memcpy(&w[i], &v, sizeof v); }
    // Words 2 and 3 hold a pointer.
    const void* ptr() const {
        const void* p;
        std::memcpy(&p, &w[2], sizeof p);
        return p;
    }
    void set_ptr(const void* p) { std::memcpy(&w[2], &p, sizeof p); }
};
static_assert(sizeof(pose_operand) == 16);

class pose_program {
  public:
    static constexpr uint32_t max_ops = 1024;

    pose_program() = default;
    pose_program(const pose_program&) = delete;
    pose_program& operator=(const pose_program&) = delete;

    uint32_t size() const { return operands_.size(); }
    bool empty() const { return operands_.empty(); }
    uint8_t code(uint32_t k) const { return ops_[k]; }
    const pose_operand& operand(uint32_t k) const { return operands_[k]; }
    // One operation at the end; false (nothing appended, the program marked overflowed) once it
    // holds max_ops, or when the operands cannot grow.
    bool append(uint8_t code, const pose_operand& o);
    // A recording or compilation that was refused an operation.
    bool overflowed() const { return overflow_; }
    void mark_overflowed() { overflow_ = true; }
    // The first n operations kept, the later dropped (a node withdrawing what it recorded).
    void cut_back(uint32_t n) {
        if (n < operands_.size()) operands_.resize(n);
    }
    // Length 0, storage kept.
    void clear() {
        operands_.clear();
        overflow_ = false;
    }
    // Length 0, storage freed.
    void free() {
        operands_.free();
        overflow_ = false;
    }
    bool reserve(uint32_t n) { return operands_.reserve(n); }

    // The recording operations the graph's nodes call; each false when the program is full.
    bool record_set_mask(const anim_bone_mask& m) { return append(pose_set_mask, pose_operand::of_mask(m)); }
    // The bones asked for, then the motion at t seconds (flags: pose_sample_*).
    bool record_sample(const anim_bone_mask& m, const motion* mo, float t, uint32_t flags);
    bool record_weight(float w) { return append(pose_weight, pose_operand::of_floats(w)); }
    bool record_merge(const anim_bone_mask& m) { return append(pose_merge, pose_operand::of_mask(m)); }
    // add_to_upper, add_to_lower, blend, add_local, blend_plain.
    bool record_pair(uint8_t code, float w0, float w1) {
        return append(code, pose_operand::of_floats(w0, w1));
    }
    bool record_blend3(float a, float b, float c) {
        return append(pose_blend3, pose_operand::of_floats(a, b, c));
    }
    bool record_blend4(float a, float b, float c, float d) {
        return append(pose_blend4, pose_operand::of_floats(a, b, c, d));
    }

    // Where the listed chains' end bones are in the pose below the top: the request array (each
    // entry an ik_keep_request head), its count and stride.
    bool record_ik_capture(const void* locks, uint8_t count, uint8_t stride) {
        pose_operand o{};
        std::memcpy(&o.w[0], &locks, sizeof locks);
        o.w[2] = uint32_t(count) | (uint32_t(stride) << 8);
        return append(pose_ik_capture, o);
    }
    // The IK chains' return toward their recorded ends: the lock array, its count and stride, and
    // the weight.
    bool record_ik_apply(const void* locks, uint8_t count, uint8_t stride, float weight) {
        pose_operand o{};
        std::memcpy(&o.w[0], &locks, sizeof locks);
        o.w[2] = uint32_t(count) | (uint32_t(stride) << 8);
        o.set_f(3, weight);
        return append(pose_ik_restore, o);
    }

  private:
    uint8_t ops_[max_ops];
    u_vector<pose_operand> operands_;
    bool overflow_ = false;
};

// One pending pose of the compiler: its operations and the bones its result covers.
struct pose_fragment {
    static constexpr uint32_t max_ops = 640;
    // Only the count and mask start set: the arrays are written before they are read.
    pose_fragment() {}
    uint8_t ops[max_ops];
    pose_operand operands[max_ops];
    uint16_t count = 0;
    anim_bone_mask mask;
};

// The compiler's stack of fragments (ten inline, at most twelve) and its current mask.
struct pose_program_builder {
    static constexpr uint32_t max_fragments = 12;
    u_small_vector<pose_fragment, 10> fragments;
    anim_bone_mask current;
    // Every fragment dropped and the heap storage returned.
    void clear() {
        fragments.reset();
        current = anim_bone_mask{};
    }
};

// Compiles the recording into out (emptied first). The number of operations the final fragment
// gave, 0 for an empty recording and for one refused (out is then marked overflowed): a bound
// passed, a pose taken that nobody pushed, or other than one pose left at the end. The builder
// must be empty; afterwards the caller clears it.
uint32_t compile_pose_program(const pose_program& recorded, pose_program_builder& builder, pose_program& out);

// The peephole rules over one fragment, from its first operation again after every rewrite.
void peephole_optimize(pose_fragment& f);
// b's operations after a's; false (a unchanged) when together they pass 640.
bool append_fragment(pose_fragment& a, const pose_fragment& b);
void remove_operation(pose_fragment& f, uint32_t index);
// A new fragment over the builder's current mask holding only (code, operand); false when the
// stack is full.
bool push_fragment(pose_program_builder& b, uint8_t code, const pose_operand& o);

// The command that joins a node's two inputs (w: their weights, produced: whether each left a pose,
// delta: whether each pose is additive): two deltas blend (one alone is scaled), a delta meets a
// full pose as a layer on it, two full poses blend; a single full pose stands whatever its weight.
// 1 when a pose stands for the node afterwards; 0 only for two deltas of which neither produced (the
// two-input frame asks for no combine when neither input produced).
int combine_inputs(float w1, bool produced1, bool delta1, float w2, bool produced2, bool delta2,
                   pose_program& program);
// The same, but two deltas add the second onto the first.
int combine_inputs_add_mode(float w1, bool produced1, bool delta1, float w2, bool produced2, bool delta2,
                            pose_program& program);
