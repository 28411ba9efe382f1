// motion_player_node: plays whatever motion its instance record names, with the record's forced
// speed, last frame and looping, instead of a motion fixed in the node. It has no class id and no
// authored data; the parameter and gesture sources drive their inner motions through shared
// objects of it, each with its own records, so animators on different threads share nothing
// mutable through them.
//
// subst_motion_node ("source/subst_motion"): a player whose motion is named in the node and found
// per object when it starts: the object's model may replace the name first (its motion aliases,
// searched in file order, the first pair whose motion is the name giving its alias), then the
// skeleton's motion set, then its collections and variants.
//
// A player without a playable motion never starts. Speeds under 0.001 (the default is -1) take the
// motion's own speed; forced looping 0 keeps the motion's flag, 1 loops, any other value plays once.
#pragma once

#include "animation/graph/sources/motion_source_node.h"

struct alignas(16) motion_player_state : motion_source_state {
    float forced_speed = -1.0f;
    uint16_t forced_last_frame = 0;
    uint16_t play_motion = 0xFFFF;
    uint8_t forced_looping = 0;
};

class motion_player_node : public motion_source_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void prefetch(const anim_context&) override {}
    void add_data_size(const anim_context&, uint32_t&) override {}
    anim_node* as_motion_source() override { return nullptr; }
    void* as_motion_source2() override { return nullptr; }

    uint32_t instance_size() const override { return (sizeof(motion_player_state) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    // Plays the record's motion; false when the record names none the skeleton has.
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;
    // The saved state's one statement, for the writer (the instance in *slot) and the reader.
    bool io_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                           const anim_context& ctx);

    bool get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) override;
    bool find_synch_event_static(const anim_context&, const u_vector<str_shared>&, float&,
                                 str_shared&) override {
        return false;
    }
    bool get_duration_static(const anim_context&, float&) override { return false; }
    bool root_path_points_static(const anim_context&, vec4f*) override { return false; }
    bool root_transform_static(const anim_context&, pose_triple&, float) override { return false; }
    bool marker_range_static(const anim_context&, float&, float&) override { return false; }
    bool is_looped(void* instance, const anim_context& ctx, bool& looped) override;
    bool is_delta(void* instance, const anim_context& ctx, bool& delta) override;
    bool is_delta_static(const anim_context&, bool& delta) override {
        delta = true;
        return true;
    }

    // The speed a record plays at before the context's scale.
    static float record_speed(const motion_player_state& r, const motion& m);

  protected:
    bool track_delta(const motion_source_state& t) const override;
    bool track_root_wanted(const motion_source_state& t) const override;
};

class subst_motion_node final : public motion_player_node {
  public:
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void copy_from(const subst_motion_node& o) { name_ = o.name_; }
    void prefetch(const anim_context& ctx) override;
    void add_data_size(const anim_context& ctx, uint32_t& bytes) override;
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;

    const str_shared& name() const { return name_; }
    void set_name(const str_shared& n) { name_ = n; }
    // The motion the name plays for the context's object: 0xFFFF when none.
    uint16_t resolve(const anim_context& ctx) const;

  private:
    // The record's one key, for the reader and the writer.
    bool io_name(archive_stream& ar);
    str_shared name_;
};
