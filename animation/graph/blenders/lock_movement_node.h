// lock_movement_state_node ("state/lock movement", keyed "state/lock_movement"): plays its entry
// node as any forwarding node does, but fixes where that node's root movement ends: when it starts,
// and whenever the source is re-aligned to events, the world placement the source's root motion
// will end at becomes the source's move target, so the character arrives exactly there. Without an
// entry node it does not start.
#pragma once

#include "animation/graph/forwarding_node.h"

class lock_movement_state_node final : public forwarding_node {
  public:
    void copy_from(const lock_movement_state_node& o) { process_ = o.process_; }
    uint32_t instance_size() const override { return (sizeof(forward_instance) + 15u) & ~15u; }
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    void deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) override;
    bool seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                             const str_shared& b) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override {
        return load_forward_state(slot, owner, ar, tag, ctx);
    }
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override {
        save_forward_state(instance, owner, ar, ctx);
    }
};

// The owner's world transform composed with a root pose: the pose carried from the owner's frame
// into the world. False without an owner transform.
bool owner_world_pose(const anim_context& ctx, const pose_triple& local, pose_triple& out);
