// blender_node ("process/blender", "process/blender_phased", "process/blender_match_events"): blends
// a row of sources along one animation parameter. Every source has a key; all sources play, but
// only the two whose keys enclose the parameter's value blend, by where the value lies between
// them. A periodic parameter (its skeleton entry's "loop") wraps first. The three class ids share
// the record; its synch_type says how the sources keep step. The pair answers every query as the
// two inputs of a two-input node do.
//
// A record with fewer than two sources, keys not ascending or not one per source would name
// sources that do not exist and is refused when the graph loads, as is a missing source.
#pragma once

#include "animation/graph/sources/multi_source.h"
#include "animation/graph/two_input_node.h"

class skeleton;

// The pair of sources a parameter value blends, with the upper's share.
struct blend_pair {
    uint32_t lower = 0, upper = 1;
    float fraction = 0.0f;
};

// The pair for value x over ascending keys (two at least); period: the parameter's b, e and loop.
blend_pair select_blend_pair(float x, const float* keys, uint32_t n, float b, float e, float loop);

struct alignas(16) blender_instance : two_input_instance {
    u_vector<void*> children;
    uint32_t lower = 0, upper = 1;
    float value = 0.0f;
    uint32_t latched = 0;
};

class blender_node final : public two_input_node {
  public:
    // The passes reach the sources below this index only.
    static constexpr uint32_t stepped_sources = 9;

    ~blender_node() override;

    // ---- description ----------------------------------------------------------------------------
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void enum_input_pins(anim_pin_visitor& v) override { part_.enum_sources(v); }
    void release_links() override;
    void copy_from(const blender_node& o);
    anim_node* as_blender() override { return this; }
    void* as_blender2() override { return this; }
    void* as_source_list() override { return &part_; }
    bool has_input(const anim_node* n) const override;
    void collect_inputs(u_vector<anim_node*>& list) const override;

    multi_source_part& part() { return part_; }
    const multi_source_part& part() const { return part_; }
    const u_vector<float>& keys() const { return keys_; }
    uint16_t param() const { return param_; }
    bool fix_param() const { return fix_param_ != 0; }
    // Builders for tests and tools: sources and keys in pin order, the parameter by its index.
    bool set_sources(const u_vector<anim_node*>& sources, const u_vector<float>& keys);
    void set_param(uint16_t index, const str_shared& name, bool fix) {
        param_ = index;
        param_name_ = name;
        fix_param_ = fix ? 1 : 0;
    }
    // Why the stored record cannot play, or null.
    const char* record_fault() const;

    // ---- instances ------------------------------------------------------------------------------
    uint32_t instance_size() const override { return (sizeof(blender_instance) + 15u) & ~15u; }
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

    // ---- passes and the queries that differ from the two-input rules ----------------------------
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;
    bool handle_request(void* instance, const anim_context& ctx, const str_shared& name, float value,
                        const delegate& begin0, const delegate& begin1, const delegate& end, uint8_t looped,
                        uint8_t direct) override;
    bool set_cycle_duration(void* instance, const anim_context& ctx, float seconds) override;
    bool find_synch_event_static(const anim_context& ctx, const u_vector<str_shared>& names, float& time,
                                 str_shared& name) override;
    bool root_transform_static(const anim_context& ctx, pose_triple& out, float amount) override;
    bool root_path_points_static(const anim_context& ctx, vec4f* points) override;
    bool marker_range_static(const anim_context& ctx, float& start, float& end) override;
    bool is_delta_static(const anim_context& ctx, bool& delta) override;

    // The pair and weights afresh; keep: use the instance's value, not the parameter. False without
    // a parameter or (reading it) without the object's values.
    bool compute_blend(blender_instance& i, const anim_context& ctx, bool keep);
    void compute_weights(two_input_instance& i, const anim_context& ctx) override;
    // The pair for the parameter's value now (no instance); false as compute_blend.
    bool current_pair(const anim_context& ctx, blend_pair& pair) const;

    anim_node* first_node(const two_input_instance* i) const override;
    anim_node* second_node(const two_input_instance* i) const override;

  protected:
    float static_second_weight() const override { return 0.0f; }

  private:
    // The keys once: the reader with the context it reports to, the writer with none.
    bool io_config(archive_stream& ar, const anim_context* ctx);
    blend_pair pair_for(float x, const skeleton* s) const;
    // The pair's record pointers from the children (they move when the children relocate).
    static void sync_pair(blender_instance& i);

    multi_source_part part_;
    u_vector<float> keys_;
    uint16_t param_ = 0xFFFF;
    str_shared param_name_;
    uint8_t fix_param_ = 0;
};
