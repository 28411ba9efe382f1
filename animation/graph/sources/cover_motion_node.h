// cover_motion_node ("source/cover_motion"): a motion source that steers its object to a destination
// while the motion plays. The destination block names the graph parameters that hold the target
// (a cover's pose, a spot the object was sent to); each animated object's record carries a move
// record that every step refreshes from the block with the motion's progress, and that
// extract_root_motion hands to the root mover while it holds valid move information.
//
// A node whose move is under way is not restarted by a request that re-enters it, unless its
// stored "flags" bit 1 allows it.
#pragma once

#include "animation/graph/destination_block.h"
#include "animation/graph/sources/motion_source_node.h"
#include "animation/graph/move_ideal.h"

struct alignas(16) cover_motion_state : motion_source_state {
    move_ideal move;
};

class cover_motion_node final : public motion_source_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const cover_motion_node& o);
    void* as_param_motion() override { return &block_; }
    destination_block& block() { return block_; }

    uint32_t instance_size() const override { return (sizeof(cover_motion_state) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;
    // The move record is the instance's own: nothing is handed out.
    void take_pose_record(void*, move_ideal**, const pose_triple&, bool, bool, bool, uint32_t,
                          const anim_context&) override {}
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;
    bool extract_root_motion(void* instance, const anim_context& ctx, bool& valid, pose_triple& out,
                             move_ideal* record, bool& absolute, pose_triple& accumulated,
                             float& cycle_length) override;
    bool can_restart(void* instance) override;

  private:
    // Keeps only the frozen bit, then takes this step's targets and progress.
    void steer(cover_motion_state& s, const anim_context& ctx);
    destination_block block_;
};
