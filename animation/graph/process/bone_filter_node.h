// bone_filter_node ("filter/bone_filter"): a two-input blend restricted to a set of bones and
// locators. The bones in the set take the blend of "other" (the first input) and "filtered" (the
// second); every other bone takes "other" alone, so a wave plays on the upper body while the legs
// go on with what the rest of the body does. Root motion, timing and events are "other"'s.
//
// The sets are rebuilt from the stored names against the skeleton the graph loads for (the stored
// id words are the editor's and are discarded): a bone sets its id in the bone set, a locator its id
// there and its number (id minus the bone count) in the locator set, a name that is neither is
// dropped. An id the sets cannot hold (256 and above, a locator number from 128) is skipped with a
// line. Without a skeleton (the content compiler) the names are kept as stored and the sets stay
// empty.
#pragma once

#include "animation/graph/double_node.h"

class bone_filter_node : public double_node {
  public:
    const char* first_input() const override { return "other"; }
    const char* second_input() const override { return "filtered"; }

    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const bone_filter_node& o);

    bool handle_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                        const delegate& begin0, const delegate& begin1, const delegate& end, uint8_t looped,
                        uint8_t direct) override;
    bool query_request(void* instance, const anim_context& ctx, const str_shared& name) override;
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                       pose_program& program) override;
    bool extract_root_motion(void* instance, const anim_context& ctx, bool& valid, pose_triple& out,
                             move_ideal* record, bool& absolute, pose_triple& accumulated,
                             float& cycle_length) override;
    bool collect_pose_entries(void* instance, const anim_context& ctx, const anim_bone_mask& mask,
                              void* base_lists, void* add_lists) override;

    // Timing and events: "other"'s.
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
    bool get_duration_static(const anim_context& ctx, float& seconds) override;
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

    const u_vector<str_shared>& bone_names() const { return names_; }
    // Bit i: skeleton id i (bones, then locators).
    const uint32_t (&bone_set() const)[8] { return bones_; }
    // Bit i: locator number i.
    const uint32_t (&locator_set() const)[4] { return locs_; }
    bool filtered_matters() const { return filtered_matters_; }
    bool loc_add_mode() const { return loc_add_mode_; }

  private:
    // The bones of the set the pose pass can ask for (ids below 128).
    anim_bone_mask filtered_bones() const;
    anim_bone_mask filtered_locators() const;
    void rebuild_sets(const skeleton& s);

    uint32_t bones_[8] = {};
    uint32_t locs_[4] = {};
    // The keys after the double node's, for the reader (the sets built on its skeleton) and the writer.
    bool io_own_config(archive_stream& ar, const skeleton* s);
    u_vector<str_shared> names_;
    bool filtered_matters_ = false;
    bool loc_add_mode_ = false;
};
