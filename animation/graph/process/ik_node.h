// ik_node ("process/replace with IKs"): a two-input node that keeps chosen limbs where its first
// input puts them while the second replaces or modifies the rest. Between evaluating the inputs
// and combining them it has the animator record the end bone of each locked chain as the first
// input's pose has it; after the combine, it has the animator pull each chain back toward the
// recorded end by the second weight (the feet stay planted while the body turns over them).
//
// The animator reads the lock array in place through the pointer the two commands carry, so the
// lock record's first three fields keep the layout of ik_keep_request, 32 bytes a record. The
// commands carry the count in one byte: a record of more than 255 locks is refused at load.
#pragma once

#include "animation/graph/double_node.h"

struct ik_lock {
    float pos_weight = 0.0f;
    float quat_weight = 0.0f;
    uint16_t chain_idx = 0xFFFF; // 0xFFFF: no chain of that name, the lock is skipped
    uint8_t pad[6] = {};
    str_shared chain_name;
    uint8_t spare[8] = {};
};

class ik_node : public double_node {
  public:
    static constexpr uint32_t max_locks = 255;

    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const ik_node& o);

    bool evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                       pose_program& program) override;

    const u_vector<ik_lock>& locks() const { return locks_; }
    // Editing: lock i removed (the later ones move down), or one appended with both weights 0 and
    // no chain.
    void remove_lock(uint32_t i);
    bool add_lock();

  private:
    u_vector<ik_lock> locks_;
};

static_assert(sizeof(ik_lock) == 32, "the animator steps through the locks 32 bytes at a time");
