// multi_blender_node ("process/multi blender"): blends its sources by position in a plane driven by
// up to three animation parameters. Each source has a key point; groups of three or four keys tile
// the plane. The parameters' values make one point; the group holding it (or the nearest) gives its
// corners weights summing to one, so at most four sources are active. Every pass walks all sources
// so inactive ones keep time; evaluation and queries ask only the active ones and combine their
// answers by weight.
//
// With "move_speed" and "move_yaw"/"move_yaw_deg" among the parameters the plane is polar (speed
// along the heading); with other names the first two values are the point's x and z. A weight
// below 0.001 is kept but leaves its source out of every blend.
//
// Records of more than 32 sources, more than three parameters or groups naming keys that do not
// exist are refused when the graph loads; groups whose corners fold onto each other are skipped.
#pragma once

#include "animation/graph/sources/multi_source.h"

class skeleton;

struct blend_key {
    float values[3] = {0.0f, 0.0f, 0.0f};
    uint16_t count = 0;
};

struct blend_group {
    uint8_t k[4] = {255, 255, 255, 255};
};

// The search's answer: up to four keys, their weights and whether each counts.
struct blend_choice {
    int32_t key[4] = {-1, -1, -1, -1};
    float weight[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t active[4] = {0, 0, 0, 0};
};

struct alignas(16) multi_blender_instance : anim_instance {
    u_vector<void*> source_instances;
    uint32_t valid = 0;
    blend_choice choice;
    int32_t source_index[4] = {-1, -1, -1, -1};
    uint32_t active_mask = 0;
    float cached[3] = {0.0f, 0.0f, 0.0f};
    uint16_t cached_count = 0;
    uint32_t param_updated = 0;
};

class multi_blender_node final : public anim_node {
  public:
    static constexpr uint32_t max_sources = 32;
    static constexpr uint32_t max_params = 3;

    ~multi_blender_node() override;

    // ---- description ----------------------------------------------------------------------------
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void enum_input_pins(anim_pin_visitor& v) override { part_.enum_sources(v); }
    void release_links() override;
    void copy_from(const multi_blender_node& o);
    void* as_source_list() override { return &part_; }
    bool has_input(const anim_node* n) const override;
    void collect_inputs(u_vector<anim_node*>& list) const override;

    multi_source_part& part() { return part_; }
    const u_vector<blend_key>& keys() const { return keys_; }
    const u_vector<blend_group>& groups() const { return groups_; }
    // Builders for tests: parameters (index and name), sources with their keys, groups.
    void set_params(const uint16_t* index, const str_shared* names, uint32_t count, bool fix);
    bool set_sources(const u_vector<anim_node*>& sources, const u_vector<blend_key>& keys);
    void set_groups(const u_vector<blend_group>& groups) { groups_.assign(groups.begin(), groups.end()); }

    // ---- the weights --------------------------------------------------------------------------------
    // The point (x, z) of values v (count n) under the skeleton's parameter names.
    void blend_point(const float* v, uint32_t n, const skeleton* s, float& x, float& z) const;
    // The group search for point (x, z).
    void find_weights(float x, float z, const skeleton* s, blend_choice& out) const;
    // saved: use the instance's cached values. False with an unresolved parameter or, reading the
    // parameters, without the object's values.
    bool update_weights(multi_blender_instance* i, const anim_context& ctx, bool saved) const;
    // A fresh choice from the parameters now (no instance).
    bool current_choice(const anim_context& ctx, blend_choice& out) const;

    // ---- instances ----------------------------------------------------------------------------------
    uint32_t instance_size() const override { return (sizeof(multi_blender_instance) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    void destroy_instance(void** slot, const anim_context& ctx) override;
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

    // ---- passes, evaluation and queries -------------------------------------------------------------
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
    bool get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) override;
    bool set_cycle_duration(void* instance, const anim_context& ctx, float seconds) override;
    bool seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                             const str_shared& b) override;
    bool events_around(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                       float& before, str_shared& before_name, float& after, str_shared& after_name) override;
    bool seek_to_event(void* instance, const anim_context& ctx, float time, const str_shared& event) override;
    bool find_synch_event(void* instance, const anim_context& ctx, const u_vector<str_shared>& names,
                          float& time, str_shared& name) override;
    bool get_duration(void* instance, const anim_context& ctx, float& seconds) override;
    bool root_transform(void* instance, const anim_context& ctx, pose_triple& out, float amount) override;
    bool root_transform_static(const anim_context& ctx, pose_triple& out, float amount) override;
    bool root_path_points(void* instance, const anim_context& ctx, vec4f* points) override;
    bool root_path_points_static(const anim_context& ctx, vec4f* points) override;
    bool marker_range(void* instance, const anim_context& ctx, float& start, float& end) override;
    bool phase(void* instance, const anim_context& ctx, float& fraction) override;
    bool time_to_phase(void* instance, float phase, uint32_t now, uint32_t& due) override;
    bool current_time(void* instance, const anim_context& ctx, float& seconds) override;
    bool seek(void* instance, const anim_context& ctx, float time) override;
    bool is_looped(void* instance, const anim_context& ctx, bool& looped) override;
    bool is_delta(void* instance, const anim_context& ctx, bool& delta) override;
    bool owns_instance(void* instance, const anim_node* other, const void* other_instance) override;

  private:
    // The keys once: the reader with the context it reports to, the writer with none.
    bool io_config(archive_stream& ar, const anim_context* ctx);
    // The active sources of a choice in slot order: node, record (null without instance), weight.
    struct active_set {
        anim_node* node[4];
        void* rec[4];
        float w[4];
        uint32_t n = 0;
    };
    void actives(const multi_blender_instance& i, active_set& out) const;
    void actives_of(const blend_choice& c, active_set& out) const;
    uint32_t synchronise(multi_blender_instance& i, uint32_t flags, const anim_context& ctx);

    multi_source_part part_;
    uint16_t params_[max_params] = {0xFFFF, 0xFFFF, 0xFFFF};
    str_shared param_names_[max_params];
    uint16_t param_count_ = 0;
    uint8_t fix_param_ = 0;
    u_vector<blend_key> keys_;
    u_vector<blend_group> groups_;
};

// Folds weighted transforms as the multi blender does: one as it is, two from the first toward
// the second by the second's weight, three or four heaviest first.
void fold_weighted_poses(const pose_triple* poses, const float* weights, uint32_t n, pose_triple& out);
