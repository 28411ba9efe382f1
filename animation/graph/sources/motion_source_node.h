// motion_source_node ("source/motion", also keyed "source/physics"): the graph's leaf that plays one
// motion of the object's model. The node holds what was authored (the motion, looping, speed, the
// forced first and last frames); each animated object gets a motion_source_state as its record
// while the node is active for it, and the node records that motion's sample into the frame's
// pose program.
//
// The motion is named in the stored record and resolved through the skeleton the graph loads for;
// a name the skeleton lacks (or a load without a skeleton, as the content compiler's) gives id
// 0xFFFF, and such a node never starts. The name is kept, so a record saved again names the same
// motion.
//
// Speed: the playing speed is the context's scale times the cached speed; a product under 0.001
// (the stored default is -1) takes the motion's own speed, and 1 when that too is under 0.001, so
// the speed is never 0 or negative where the timing divides by it.
//
// Threads: the node is shared and read-only after loading; its records belong to their animators.
#pragma once

#include "animation/graph/anim_node.h"
#include "animation/graph/sources/motion_source_state.h"
#include "animation/pose/pose_entry.h"

class motion;
class motion_source_node;

// The view other nodes read or change a source's motion through.
class motion_source_interface {
  public:
    explicit motion_source_interface(motion_source_node* owner) : owner_(owner) {}
    virtual ~motion_source_interface() = default;
    virtual void set_motion_id(uint16_t id, uintptr_t a, uintptr_t b);
    virtual uint16_t motion_id() const;
    virtual float forced_speed() const;
    virtual anim_node* node() const;
    // The root movement of the record's motion (the node's without one) from one motion time to
    // another, across the seam when the motion loops and to lies before from.
    virtual bool root_displacement(void* instance, const anim_context& ctx, pose_triple& out, float from,
                                   float to);
    virtual bool root_path_points_from(void* instance, const anim_context& ctx, vec4f* points, float time);
    virtual bool is_looped() const;
    virtual bool is_reversed() const;

  private:
    motion_source_node* owner_;
};

// Flag byte bits.
enum : uint8_t {
    source_reversed = 0x01,
    source_cover_bit = 0x02,
    source_force_looped = 0x0C,
    source_looped = 0x10,
    source_delta = 0x20,
    source_root_wanted = 0x40,
    source_absolute_root = 0x80,
};

class motion_source_node : public anim_node {
  public:
    motion_source_node() : iface_(this) {}

    // ---- description --------------------------------------------------------------------------
    bool load_config(state_node* owner, archive_stream& ar, const anim_context& ctx) override;
    void save_config(state_node* owner, archive_stream& ar) const override;
    void prefetch(const anim_context& ctx) override;
    void add_data_size(const anim_context& ctx, uint32_t& bytes) override;
    void copy_from(const motion_source_node& o);
    anim_node* as_motion_source() override { return this; }
    void* as_motion_source2() override { return &iface_; }
    motion_source_interface& source_interface() { return iface_; }

    // ---- instances ----------------------------------------------------------------------------
    uint32_t instance_size() const override { return (sizeof(motion_source_state) + 15u) & ~15u; }
    void create_instance(void** out, const anim_context& ctx) override;
    bool init_instance(void* instance, uint32_t time, const anim_context& ctx,
                       const str_shared& start_request) override;
    bool load_instance_state(void** slot, state_node* owner, archive_stream& ar, uint16_t tag,
                             const anim_context& ctx) override;
    void save_instance_state(void* instance, state_node* owner, archive_stream& ar,
                             const anim_context& ctx) override;

    // ---- passes -------------------------------------------------------------------------------
    bool advance(void** slot, uint32_t from, uint32_t& to, uint32_t mode, uint32_t* finished,
                 const anim_context& ctx) override;
    bool update(void** slot, uint32_t from, uint32_t to, const anim_context& ctx,
                uint32_t* finished) override;
    bool evaluate_pose(void* instance, const anim_bone_mask& mask, const anim_context& ctx,
                       pose_program& program) override;
    bool extract_root_motion(void* instance, const anim_context& ctx, bool& valid, pose_triple& out,
                             move_ideal* record, bool& absolute, pose_triple& accumulated,
                             float& cycle_length) override;
    // The mask's bits are skeleton locators; the lists are pose_entry_list arrays with one list per
    // set bit, in bit order: the motion's contribution at full weight to each.
    bool collect_pose_entries(void* instance, const anim_context& ctx, const anim_bone_mask& mask,
                              void* base_lists, void* add_lists) override;

    // ---- timing and event queries -------------------------------------------------------------
    bool get_cycle_duration(void* instance, const anim_context& ctx, float& seconds) override;
    bool set_cycle_duration(void* instance, const anim_context& ctx, float seconds) override;
    bool seek_between_events(void* instance, const anim_context& ctx, const str_shared& a,
                             const str_shared& b) override;
    // The same with the events' offsets (seconds before the events the shift aims at).
    bool seek_between_events(void* instance, const anim_context& ctx, float offset_a, const str_shared& a,
                             float offset_b, const str_shared& b);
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
    bool can_restart(void*) override { return true; }
    bool weight(void*, const anim_context&, float& fraction) override {
        fraction = 1.0f;
        return true;
    }

    // ---- what the description holds -----------------------------------------------------------
    uint16_t motion_id() const { return motion_id_; }
    const str_shared& motion_name() const { return motion_name_; }
    void set_motion(uint16_t id, const str_shared& name) {
        motion_id_ = id;
        motion_name_ = name;
    }
    uint8_t flags() const { return flags_; }
    uint8_t flags2() const { return flags2_; }
    void set_flags(uint8_t f, uint8_t f2) {
        flags_ = f;
        flags2_ = f2;
    }
    float cached_speed() const { return cached_speed_; }
    void set_cached_speed(float s) { cached_speed_ = s; }
    uint8_t first_frame() const { return first_frame_; }
    uint8_t last_frame() const { return last_frame_; }
    void set_frames(uint8_t first, uint8_t last) {
        first_frame_ = first;
        last_frame_ = last;
    }
    uint16_t forced_speed_half() const { return forced_speed_; }
    // The node's motion (loaded on first use); null without one.
    const motion* node_motion(const anim_context& ctx) const;
    // The playing speed (see the file comment).
    float playing_speed(const anim_context& ctx, const motion* m) const;

  protected:
    // Whether the record's motion plays as a delta and gives its root movement: the node's bits here,
    // the motion's own flags where a record names its motion.
    virtual bool track_delta(const motion_source_state& t) const;
    virtual bool track_root_wanted(const motion_source_state& t) const;

  private:
    friend class motion_source_interface;
    // The keys after the common ones, for the reader (with the skeleton the motion is found on)
    // and the writer.
    bool io_own_config(archive_stream& ar, const skeleton* s);
    float cached_speed_ = -1.0f;
    uint16_t forced_speed_ = 0xBC00; // -1.0 in half precision
    uint8_t first_frame_ = 0, last_frame_ = 0;
    uint16_t motion_id_ = 0xFFFF;
    uint8_t flags_ = 0, flags2_ = 0;
    str_shared motion_name_;
    motion_source_interface iface_;
};

// What a motion gives one locator at motion time t: animated locators their keys (two entries of
// full weight, one per parent, when the parent changes inside the frame), the others their bind
// (the given rotation, position and part) unless the motion is a delta. Entries of a delta motion
// whose parent is the one it starts on go to additive, the rest to base. enabled: the parts that may
// take entries (0xFFFF always may); null takes every part. Sampled frames stay inside the motion.
// The number of entries added.
struct attached_locator_sample {
    const motion* mo = nullptr;
    str_shared name;
    quatf bind_rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f bind_position{0.0f, 0.0f, 0.0f, 0.0f};
    uint16_t part = 0xFFFF;
    float time = 0.0f, weight = 1.0f;
    bool looped = false, reversed = false, delta = false;
    const uint32_t* enabled = nullptr;
    const void* source = nullptr;
};
uint32_t sample_attached_locator(const attached_locator_sample& s, pose_entry_list& base,
                                 pose_entry_list& additive);

// The root movement of a motion from motion time a to b (forward), as the rotation and offset that
// take the pose at a to the pose at b in a's frame.
void motion_root_between(const motion& m, float a, float b, pose_triple& out);
