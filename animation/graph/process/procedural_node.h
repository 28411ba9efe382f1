// procedural_node ("procedural/driven", "procedural/dynamic", "procedural/constrained": one class,
// one stored record; the key is not kept): passes its "process" input through unchanged and,
// whenever that input produced a pose, hands its constrained bones to the animator for the frame.
// The animator places them after the pose, each from a weighted blend of other bones' positions
// and orientations (a hand turned part of the way toward its arm).
//
// The records are bound to the skeleton the graph loads for; a record whose bone the skeleton
// lacks, or that was added blank by "bones_cnt", keeps id 0xFFFF and is never handed over. What is
// handed over is the record's address: the graph outlives the frame's list, and no copy is made,
// so the hand-over touches no heap within the list's 16 inline places.
#pragma once

#include "animation/graph/blenders/redir_state_node.h"
#include "animation/skeleton/procedural_bones.h"

class procedural_node : public redir_state_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const procedural_node& o);
    bool evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                       pose_program& program) override;

    const u_vector<constrained_bone>& bones() const { return bones_; }

  private:
    u_vector<constrained_bone> bones_;
};
