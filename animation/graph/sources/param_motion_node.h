// param_motion_node ("source/param_motion"): plays the motion a graph parameter names, so game or
// AI code picks a motion at run time by setting one value. When the value names another motion the
// node cross-fades to it: the motion it played goes on as the from end, the new one starts on the
// to end, and the amount grows by the value's speed (or the motions' fade rates). While the new
// motion plays the node steers its object towards the destination its block names.
//
// Both ends play through two shared players; each animator's records are its own, so animators on
// several threads share nothing mutable through them. The motion that fades out raises no events
// and cannot end the node.
#pragma once

#include "animation/graph/destination_block.h"
#include "animation/graph/move_ideal.h"
#include "animation/graph/transitions/transition_node.h"

class motion_player_node;

struct alignas(16) param_motion_instance : transition_instance {
    move_ideal move;
    uint16_t cur_motion = 0xFFFF, next_motion = 0xFFFF;
    uint16_t trans_frame = 0;
    float trans_speed = -1.0f, next_trans_speed = -1.0f;
};

class param_motion_node final : public transition_base_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const param_motion_node& o);
    void enum_input_pins(anim_pin_visitor&) override {}
    void* as_param_motion() override { return &block_; }
    destination_block& block() { return block_; }
    void set_param(uint16_t index, const str_shared& name) {
        param_ = index;
        param_name_ = name;
    }

    uint32_t instance_size() const override { return (sizeof(param_motion_instance) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    void deinit_instance(void* instance, uint32_t time, const anim_context& ctx, bool silent) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;
    // The saved state's one statement, for the writer (the instance in *slot) and the reader.
    bool io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                           const anim_context& ctx);

    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;
    bool extract_root_motion(void* instance, const anim_context& ctx, bool& valid, pose_triple& out,
                             move_ideal* record, bool& absolute, pose_triple& accumulated,
                             float& cycle_length) override;
    bool seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                             const str_shared& b) override;
    bool phase(void* instance, const anim_context& ctx, float& fraction) override;
    bool time_to_phase(void* instance, float phase, uint32_t now, uint32_t& due) override;
    bool is_looped(void* instance, const anim_context& ctx, bool& looped) override;
    bool can_restart(void* instance) override;

    anim_node* from_node_of(void*) const override;
    anim_node* to_node_of(void*) const override;

    // The change-over's speed in amount per second: the value's when above 0.001, else the fade-in
    // rate of the incoming motion, else the fade-out rate of the outgoing one; rates of 1000 or
    // more are instant.
    float blend_speed(void* instance, const anim_context& ctx) const;
    // The motion the parameter names now: 0xFFFF for no id kind or no parameter.
    uint16_t requested_motion(const anim_context& ctx) const;

    static motion_player_node& from_player();
    static motion_player_node& to_player();

  private:
    // When the parameter names another motion than the current one, the current becomes the from
    // end and the named motion starts on the to end.
    void switch_motion(param_motion_instance& p, uint32_t time, const anim_context& ctx);

    destination_block block_;
    uint16_t param_ = 0xFFFF;
    str_shared param_name_;
};
