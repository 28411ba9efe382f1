// gesture_motion_node ("source/gesture motion", keyed "source/gesture_motion"): layers short
// motions over each other. A graph parameter names the gesture; the node's request fires it; up to
// eight gestures play at once while earlier ones fade out. Each plays as a record of the one player
// kept for gestures (shared by every animator: it touches only the records handed to it), and the
// node joins them into one pose: full gestures before delta ones, heavier before lighter.
//
// A parameter that names another motion fades the playing gestures out (at the new motion's fall-off
// rate, the old one's when it names none; 1000 or more stops them at once) and starts nothing; the
// next request starts the named motion in a free slot, or in place of the gesture nearest its end
// by weight when all eight play. A request while the parameter names nothing starts nothing.
#pragma once

#include "animation/graph/anim_node.h"

class motion_player_node;
struct motion_player_state;

struct alignas(16) gesture_instance : anim_instance {
    static constexpr uint32_t slot_count = 8;
    void* slots[slot_count] = {};
    uint16_t cur_motion = 0xFFFF;
    uint8_t restart = 0xFF;
    uint8_t all_delta = 0xFF;
};

class gesture_motion_node final : public anim_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const gesture_motion_node& o) {
        param_ = o.param_;
        param_name_ = o.param_name_;
        request_ = o.request_;
    }
    void release_links() override { param_ = 0xFFFF; }

    uint32_t instance_size() const override { return (sizeof(gesture_instance) + 15u) & ~15u; }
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

    bool handle_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                        const delegate& begin0, const delegate& begin1, const delegate& end, uint8_t looped,
                        uint8_t direct) override;
    bool query_request(void* instance, const anim_context& ctx, const str_shared& name) override;
    bool can_handle_request(void*, const str_shared& name, bool) override {
        return !request_.empty() && name == request_;
    }

    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;
    bool evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                       pose_program& program) override;
    bool extract_root_motion(void* instance, const anim_context& ctx, bool& valid, pose_triple& out,
                             move_ideal* record, bool& absolute, pose_triple& accumulated,
                             float& cycle_length) override;
    bool collect_pose_entries(void* instance, const anim_context& ctx, const anim_bone_mask& mask,
                              void* base_lists, void* add_lists) override;
    bool phase(void* instance, const anim_context& ctx, float& fraction) override;
    bool time_to_phase(void*, float, uint32_t now, uint32_t& due) override {
        due = now;
        return true;
    }
    bool time_to_position(void*, float, uint32_t now, uint32_t& due) override {
        due = now;
        return true;
    }
    bool is_looped(void* instance, const anim_context& ctx, bool& looped) override;
    bool is_delta(void* instance, const anim_context& ctx, bool& delta) override;
    bool is_delta_static(const anim_context&, bool& delta) override {
        delta = true;
        return true;
    }
    bool can_restart(void*) override { return true; }
    bool weight(void*, const anim_context&, float& fraction) override {
        fraction = 1.0f;
        return true;
    }
    bool owns_instance(void* instance, const anim_node* other, const void* other_instance) override {
        return other == this && other_instance == instance;
    }

    // ---- what the description holds and what tests drive ------------------------------------------
    void set_param(uint16_t index, const str_shared& name) {
        param_ = index;
        param_name_ = name;
    }
    void set_request(const str_shared& r) { request_ = r; }
    const str_shared& request() const { return request_; }
    // Starts motion id in a slot (the first free one, else the one nearest its end by weight).
    void start_in_slot(gesture_instance& g, uint32_t time, const anim_context& ctx, uint16_t id,
                       uint8_t forced_looping) const;
    // Every gesture fades out at falloff per second (1000 or more: stopped at once).
    void fade_out_all(gesture_instance& g, uint32_t time, const anim_context& ctx, float falloff) const;
    // The player every gesture plays through.
    static motion_player_node& player();

  private:
    // The motion the parameter names (0xFFFF: none) and the byte after it.
    uint16_t requested(const anim_context& ctx, uint8_t& forced_looping) const;
    bool frame_pass(gesture_instance& g, bool advancing, uint32_t from, uint32_t& to, uint32_t* finished,
                    const anim_context& ctx) const;
    void refresh_all_delta(gesture_instance& g) const;
    // The playing gestures in joining order; the count.
    uint32_t gesture_list(gesture_instance& g, uint32_t* order, float* weights, bool* deltas) const;

    uint16_t param_ = 0xFFFF;
    str_shared param_name_;
    str_shared request_;
    // The keys once, for the reader (the parameter found on its skeleton) and the writer.
    bool io_config(archive_stream& ar, const skeleton* s);
};
