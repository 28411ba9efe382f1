// two_input_node: what the nodes that play two inputs at once share (the two-input process nodes
// and the transitions): the per-object weights, delta flags and dominance of the two inputs, and
// how every query combines the inputs' answers by them. An input is dominant when its flags and
// answers pass on: with inputs of one kind the first while it weighs at least 0.001 and the second
// while it does or the first does not; with one delta and one absolute input the absolute alone.
// The derived class decides the second input's weight and which nodes play the two inputs.
#pragma once

#include "animation/graph/anim_node.h"

struct pose_entry;

struct alignas(16) two_input_instance : anim_instance {
    void* first = nullptr;
    void* second = nullptr;
    uint32_t valid = 0;
    uint32_t first_delta = 0, second_delta = 0;
    float first_weight = 1.0f, second_weight = 0.0f;
    uint32_t first_mask = 1, second_mask = 1;
};

// Scales the run of entries of `owner` ending at `end` (exclusive) in a pose entry list, drops those
// under 0.001 and claims the rest for `claimer`; answers the index where the run begins.
uint32_t rescale_entry_run(u_small_vector<pose_entry, 32>& list, uint32_t end, const void* owner,
                           const void* claimer, float factor);

// What the two-input frame leaves: whether each input produced a pose, and the resolved delta
// flags.
struct two_input_results {
    bool produced1 = false, produced2 = false;
    bool delta1 = false, delta2 = false;
};

class two_input_node : public anim_node {
  public:
    ~two_input_node() override;

    const u_vector<str_shared>& events() const { return events_; }
    uint32_t synch_type() const { return synch_type_; }
    bool add_mode() const { return add_mode_ != 0; }

    // Weights from the second input's weight: delta flags asked (unanswered counts as delta) and
    // dominance decided. Uses no heap.
    void set_weights(two_input_instance& i, float second_weight, const anim_context& ctx);
    // Synchronisation before the inputs advance: the flags passed down after it.
    uint32_t synchronise(two_input_instance& i, uint32_t flags, const anim_context& ctx);

    bool handle_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                        const delegate& begin0, const delegate& begin1, const delegate& end, uint8_t looped,
                        uint8_t direct) override;
    bool query_request(void* instance, const anim_context& ctx, const str_shared& name) override;
    bool evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                       pose_program& program) override;
    bool extract_root_motion(void* instance, const anim_context& ctx, bool& valid, pose_triple& out,
                             move_ideal* record, bool& absolute, pose_triple& accumulated,
                             float& cycle_length) override;
    bool collect_pose_entries(void* instance, const anim_context& ctx, const anim_bone_mask& mask,
                              void* base_lists, void* add_lists) override;
    bool get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) override;
    bool set_cycle_duration(void* instance, const anim_context& ctx, float seconds) override;
    bool seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                             const str_shared& b) override;
    bool events_around(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                       float& before, str_shared& before_name, float& after, str_shared& after_name) override;
    bool seek_to_event(void* instance, const anim_context& ctx, float time, const str_shared& event) override;
    bool find_synch_event(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                          float& time, str_shared& name) override;
    bool find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names, float& time,
                                 str_shared& name) override;
    bool get_duration(void* instance, const anim_context& ctx, float& seconds) override;
    bool root_transform(void* instance, const anim_context& ctx, pose_triple& out, float amount) override;
    bool root_transform_static(const anim_context& ctx, pose_triple& out, float amount) override;
    bool root_path_points(void* instance, const anim_context& ctx, vec4f* points) override;
    bool root_path_points_static(const anim_context& ctx, vec4f* points) override;
    bool marker_range(void* instance, const anim_context& ctx, float& start, float& end) override;
    bool marker_range_static(const anim_context& ctx, float& start, float& end) override;
    bool phase(void* instance, const anim_context& ctx, float& fraction) override;
    bool time_to_phase(void* instance, float phase, uint32_t now, uint32_t& due) override;
    bool current_time(void* instance, const anim_context& ctx, float& seconds) override;
    bool seek(void* instance, const anim_context& ctx, float time) override;
    bool time_to_position(void* instance, float time, uint32_t now, uint32_t& due) override;
    bool is_looped(void* instance, const anim_context& ctx, bool& looped) override;
    bool is_delta(void* instance, const anim_context& ctx, bool& delta) override;
    bool is_delta_static(const anim_context& ctx, bool& delta) override;
    bool can_restart(void* instance) override;
    bool owns_instance(void* instance, const anim_node* other, const void* other_instance) override;
    anim_node* as_two_input() override { return this; }

    // The frame every node with two pose inputs runs: the first input evaluated over mask1, then the
    // second over mask2, their delta flags resolved, and the IK targets each added scaled by its
    // weight (by 1 and 0 when one is a delta over the other's full pose). No combine.
    two_input_results evaluate_inputs(two_input_instance& t, const anim_bone_mask& mask1,
                                      const anim_bone_mask& mask2, const anim_context& ctx,
                                      pose_program& program);
    // The combine of the frame's results by add_mode: 1 when a pose stands for the node.
    int combine(const two_input_instance& t, const two_input_results& r, pose_program& program) const;

    // The nodes that play the two inputs for an instance (null instance: the described ones).
    virtual anim_node* first_node(const two_input_instance* i) const { return (void)i, first_; }
    virtual anim_node* second_node(const two_input_instance* i) const { return (void)i, second_; }

    anim_node* first_link() const { return first_; }
    anim_node* second_link() const { return second_; }
    void set_links(anim_node* first, anim_node* second) {
        first_ = first;
        second_ = second;
    }
    void set_events(const u_vector<str_shared>& e) { events_.assign(e.begin(), e.end()); }
    void set_synch_type(uint32_t t) { synch_type_ = t; }
    void release_links() override {
        first_ = nullptr;
        second_ = nullptr;
    }

    // The weights afresh (process nodes from their mode, transitions from their amount).
    virtual void compute_weights(two_input_instance& i, const anim_context& ctx) = 0;

  protected:
    // The second input's weight of the queries without an instance.
    virtual float static_second_weight() const = 0;
    // Pose entries: the transition's factor rule instead of the process node's.
    virtual bool transition_entry_rule() const { return false; }
    void copy_two_input(const two_input_node& o);

    anim_node* first_ = nullptr;
    anim_node* second_ = nullptr;
    u_vector<str_shared> events_;
    uint32_t synch_type_ = 0;
    uint8_t add_mode_ = 0;
};
