// skeleton_sequence (entity code calls it skeleton_adv): plays the named sequences of a model's
// sequence_set over its simple skeleton. Each playing sequence holds one of 32 channel records
// (seq_blend); a record drives one playing motion per grid corner of its sequence, on player
// channels of its own (100 and up, so they never meet the channels game code uses directly).
//
// A sequence is a motion, or a grid of motions over up to four animation parameters: the owner's
// parameter values pick a cell, the cell's corners are blended by their weights, and the corners'
// motions play at speeds that give all of them one common cycle (phase synchronisation). A
// channel fades in by its accrue and out by its falloff (rates per second; 1000 or more: at once).
// Its callback is called once, with (object, sequence index), when the channel begins to fade out,
// or when its motions end.
//
// Used on the game update thread under the owner entity's lock, like its player; no lock of its
// own. update advances nothing when called twice for one animation millisecond.
#pragma once

#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/math/quaternion.h"
#include "core/math/vec_types.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"

class archive_stream;
class param_values;
class sequence_set;
class simple_skeleton;
class skeleton_instance;
struct playing_motion;
struct sequence_record;
struct seq_blend;

// One grid corner's motion of a channel: the player's record (null: none), its player channel.
struct motion_slot {
    playing_motion* motion = nullptr;
    uint32_t channel = 0;
    seq_blend* owner = nullptr;
};

struct param_override {
    uint8_t use_value = 0;
    float value = 0.0f;
};

// seq_blend flags.
enum : uint8_t {
    seq_fade_at_end = 0x01, // fade out when the motions end (set by the caller)
    seq_looped = 0x02,
    seq_delta = 0x08,
    seq_frozen = 0x10,       // the update leaves amount and state alone
    seq_last_running = 0x20, // the last slot's motion is playing
    seq_last_ended = 0x40,   // the last slot's motion reached its end or does not play
    seq_updated = 0x80,      // handled in the current pass
};
// seq_blend states.
enum : uint16_t { seq_free = 0, seq_playing = 1, seq_fading_in = 2, seq_fading_out = 3 };

struct seq_blend {
    uint32_t seq_idx = 0xFFFFFFFFu;
    uint32_t channel = 0;
    uint16_t part_id = 0xFFFF;
    uint16_t state = seq_free;
    float amount = 0.0f;
    float progress = 0.0f; // position in the current cycle, 0..1
    float accrue = 0.0f;
    float falloff = 0.0f;
    float speed = 1.0f;
    float weight = 1.0f;
    delegate callback; // called with (object, seq_idx)
    float callback_offset = 0.0f;
    u_small_vector<motion_slot, 1> slots;
    u_vector<param_override> overrides; // by skeleton parameter index
    uint8_t flags = 0;
};

// Up to 16 weighted motion names: the corners of one grid cell.
struct motion_blend_list {
    static constexpr uint32_t capacity = 16;
    struct entry {
        str_shared name;
        float weight = 0.0f;
    };
    entry e[capacity];
    uint16_t count = 0;
};

class skeleton_sequence {
  public:
    static constexpr uint32_t channel_count = 32;
    static constexpr uint32_t first_channel = 100;
    static constexpr uint32_t none = 0xFFFFFFFFu;
    static constexpr uint32_t max_params = 4;

    // The simple skeleton's sequence() makes it with the model's set.
    skeleton_sequence(simple_skeleton* player, sequence_set* set);
    // Every record stopped, the set released.
    virtual ~skeleton_sequence();
    skeleton_sequence(const skeleton_sequence&) = delete;
    skeleton_sequence& operator=(const skeleton_sequence&) = delete;

    simple_skeleton* player() const { return player_; }
    skeleton_instance* owner() const { return owner_; }
    sequence_set* set() const { return set_.get(); }

    // ---- the sequences ----------------------------------------------------------------------
    // Makes the sequence ready, loading its motion; false for an index past the set or a sequence
    // still without its motion.
    virtual bool prepare_sequence(uint32_t index);
    virtual const u_vector<sequence_record>& sequences() const;
    // The index by name, none when absent.
    virtual uint32_t find_sequence(const str_shared& name) const;
    // The empty name past the set.
    virtual str_shared sequence_name(uint32_t index) const;
    // The first sequence whose action is that name (the same handle), none when none.
    virtual uint32_t find_sequence_by_action(const str_shared& action) const;
    bool has_action(const str_shared& action) const { return find_sequence_by_action(action) != none; }

    // ---- the channels -----------------------------------------------------------------------
    // Restarts what the channel plays of that sequence; else a new record (null when none is
    // free), which with keep_progress takes over the progress of the record it replaced.
    virtual seq_blend* play(uint32_t channel, uint32_t sequence, const delegate& callback,
                            float callback_offset, bool keep_progress, float speed_factor);
    // A new record on the channel, fading out what the channel played with the sequence's
    // falloff; null when all records are in use.
    virtual seq_blend* start_channel(uint32_t channel, uint32_t sequence, const delegate& callback,
                                     float callback_offset, float speed_factor);
    // Every active record of the channel playing sequence (none: any) restarts; the others fade out
    // (progress reports the last one's). The last restarted record, or null.
    seq_blend* restart_channel(uint32_t channel, uint32_t sequence, const delegate& callback,
                               float callback_offset, float* progress, float speed_factor);
    // Frees the record at once, stopping its motions.
    void stop_channel(seq_blend* b);
    // The active records of the channel (none: any) fade out at rate (1000 or more: stopped at
    // once); the number affected.
    virtual uint32_t fade_out_channels(uint32_t channel, float rate);
    virtual seq_blend* find_channel(uint32_t channel);
    virtual seq_blend* find_playing(uint32_t sequence);
    uint32_t index_of(const seq_blend* b) const;
    seq_blend* record_at(uint32_t index);
    uint32_t record_count() const { return count_; }
    // Every channel callback equal to d is cleared.
    virtual void forget_delegates(const delegate& d);

    // The per-frame entry with the owner's parameter values.
    virtual void update(const param_values& values);
    // The advance of the channels by dt seconds (at most four passes in one update).
    void update_channels(float dt, const param_values& values);
    // Every record stopped, the clock forgotten, the player stopped.
    virtual void stop_all();

    // ---- queries ----------------------------------------------------------------------------
    // A cycle's time between the fractions t0 and t1 of the sequence at the values (seconds).
    virtual bool sequence_time_span(uint32_t sequence, float t0, float t1, const param_values& values,
                                    float& out);
    virtual bool sequence_root_delta(uint32_t sequence, float t0, float t1, const param_values& values,
                                     quatf& q, vec4f& t);
    virtual bool sequence_root_velocity(uint32_t sequence, float t0, float t1, const param_values& values,
                                        quatf& q, vec4f& t);
    // The largest key of the sequence's axis over the parameter; 0 when it has none.
    virtual float max_param_key(uint32_t param, uint32_t sequence) const;
    // The key of the parameter at which one motion has the whole weight.
    virtual bool param_full_weight_key(uint32_t param, const param_values& values, uint32_t sequence,
                                       float& out);
    // Seconds left of the longest one-shot sequence playing (0 for none).
    virtual float longest_remaining_time() const;
    // The root motion of its own motions since the previous call; false when none drives the root.
    bool root_delta(quatf& q, vec3f& t, uint32_t& flags);

    // The grid corners of the sequence at the values (overrides may be null); d: the largest weight.
    void grid_blend(const sequence_record& r, const param_values& values,
                    const u_vector<param_override>* overrides, motion_blend_list& out, float& d) const;
    bool motion_time_span(const str_shared& name, float t0, float t1, float& out) const;
    bool motion_root_delta(const str_shared& name, float t0, float t1, quatf& q, vec4f& t) const;

    // ---- saved state ------------------------------------------------------------------------
    virtual bool load_state(archive_stream& ar);
    virtual void save_state(archive_stream& ar);

    // The player's end callbacks of a corner's motion (data: the slot).
    void on_seq_end(uint64_t slot);
    void on_motion_end(uint64_t slot);

    uint32_t last_update_time() const { return last_time_; }

  private:
    bool io_state(archive_stream& ar);
    void init();
    void init_channel(seq_blend& b, uint32_t log2_slots, uint32_t& counter);
    float initial_amount(float accrue, float falloff) const;
    void evaluate(seq_blend& b, const param_values& values);
    void apply_slots(seq_blend& b, const motion_blend_list& list, float w, float d);
    void sync_slot(motion_slot& slot, const str_shared& name, float weight, uint16_t part, bool delta,
                   bool looped, float offset, float progress, bool tiny);
    bool attach_callbacks(motion_slot& slot, bool delta, bool channel_looped);
    uint16_t motion_id(const str_shared& name) const;
    uint16_t bone_part_of(const sequence_record& r) const;
    void call_channel_callback(seq_blend& b);
    bool full_weight_key(uint32_t param, uint32_t axis, param_values& scratch, const sequence_record& r,
                         float& out) const;

    skeleton_instance* owner_ = nullptr;
    simple_skeleton* player_ = nullptr;
    ref_ptr<sequence_set> set_;
    uint32_t last_time_ = 0xFFFFFFFFu;
    seq_blend records_[channel_count];
    uint16_t count_ = 0;
};
