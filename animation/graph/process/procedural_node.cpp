/*
 * Keeps a list of constrained bones beside a pass-through node. Evaluation lets the base class
 * produce the pose first, then appends pointers to the matching records to the frame's list in
 * ctx, so the node's list must not change while that list is in use.
 */
#include "animation/graph/process/procedural_node.h"

#include "animation/graph/node_container.h"
#include "core/archive/archive_stream.h"

bool procedural_node::load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) {
    if (!anim_node::load_config(owner, ar, ctx)) return false;
    bones_.free();
    if (!io_constrained_list(ar, bones_, ctx.skeleton_desc))
        return anim_load_fail(ctx, "a procedural node's constrained bones are damaged");
    return !ar.failed();
}

void procedural_node::save_config(state_node* owner, archive_stream& ar) const {
    anim_node::save_config(owner, ar);
    // The list's writer only reads the records.
    io_constrained_list(ar, const_cast<u_vector<constrained_bone>&>(bones_), nullptr);
}

// Copies record by record, giving each its own position and orientation lists. If the resize
// fails, the copy stops there.
void procedural_node::copy_from(const procedural_node& o) {
    redir_state_node::copy_from(o);
    bones_.free();
    if (!bones_.resize(o.bones_.size())) return;
    for (uint32_t i = 0; i < o.bones_.size(); ++i) {
        constrained_bone& b = bones_[i];
        const constrained_bone& from = o.bones_[i];
        b.bone = from.bone;
        b.bone_id = from.bone_id;
        b.axis = from.axis;
        b.position.bones.assign(from.position.bones.begin(), from.position.bones.end());
        b.orientation.bones.assign(from.orientation.bones.begin(), from.orientation.bones.end());
    }
}

bool procedural_node::evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                                    pose_program& program) {
    if (!redir_state_node::evaluate_pose(instance, mask, ctx, program)) return false;
    // With no list in ctx the pose still counts as produced; the bones are just not handed over.
    if (u_small_vector<const constrained_bone*, 16>* out = ctx.procedural_bones) {
        // Reserves for the worst case, before the mask drops any: 10 entries plus 4 bones asks for
        // 14.
        out->reserve(out->size() + bones_.size());
        for (const constrained_bone& b : bones_)
            if (b.bone_id != 0xFFFF && mask.test(b.bone_id)) out->push_back(&b);
    }
    return true;
}
