// simple_skeleton: the animation controller of models without an animation graph. It plays up to
// 16 motions at once, each in a playing_motion record with its channel, bone part, time, fade
// amount, rates and callbacks. Starting a motion on a channel fades out what that channel played
// on the same bone part; motions that drive the root give the owner its root transform (absolute)
// and its root motion since the last call (delta). skeleton_sequence, made on request, plays
// the model's named sequences on channels 100 and up (entity code calls it skeleton_adv).
//
// Rates are amounts per second; 1000 or more acts at once. Motions run at 30 frames a second: n
// frames last n / 30 s when looped, max (n - 1, 1) / 30 s otherwise.
//
// Records come from one process-wide pool under a spin lock; a controller is used under its owner
// entity's lock, on the thread that updates it. Callbacks run after the record left the list.
#pragma once

#include <atomic>
#include <cstdint>

#include "animation/graph/move_ideal.h"
#include "animation/playback/anim_controller.h"
#include "animation/pose/locator_request.h"
#include "animation/pose/pose_entry.h"
#include "animation/skeleton/bone_matrices.h"
#include "animation/skeleton/skeleton.h"
#include "core/delegate/delegate.h"
#include "core/math/quaternion.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;

// playing_motion flags.
enum : uint8_t {
    pm_running = 0x1, // also "time changed" to the entity's motion control
    pm_looped = 0x2,
    pm_delta = 0x4,
    pm_sequence = 0x8,
    pm_events_off = 0x10,
    pm_root_ref = 0x20,
    pm_backwards = 0x40,
};
// playing_motion states.
enum : uint8_t { pm_released = 0, pm_playing = 1, pm_starting = 2, pm_fading = 3 };

// The rate that stands for "at once" where a rate is filled from a default.
constexpr float anim_rate_instant = 3.4028235e37f;

struct playing_motion {
    uint32_t channel = 0;
    float amount = 0.0f;
    float time_current = 0.0f; // seconds
    float length = 0.0f;       // seconds
    uint16_t m_id = 0xFFFF;
    uint16_t p_id = 0xFFFF; // 0xFFFF: the whole body
    float accrue = 0.0f;
    float falloff = 0.0f;
    float speed = 0.0f;
    // Change of speed per second toward target_speed; a set sign bit decelerates.
    float accel = 0.0f;
    float target_speed = -1.0f;
    float weight = 1.0f;
    // Called once when a non-looped motion reaches callback_fraction of its length; a sequence's
    // motion hands it callback_data.
    delegate callback;
    uint64_t callback_data = 0;
    float callback_fraction = 1.0f;
    // Called when the record is released, or when an acceleration stops the motion.
    delegate callback_on_stop;
    float e_time_to_fire = 3.4028235e38f;
    uint16_t e_id = 0;
    uint8_t state = pm_released;
    uint8_t flags = 0;
    // The inverse of the root sample of the previous root step.
    quatf mov_quat_inv{-0.0f, -0.0f, -0.0f, 1.0f};
    vec4f mov_pos_inv{-0.0f, -0.0f, -0.0f, -0.0f};
    // Whole loops a looped motion's time wrapped since its last root step (negative: backwards in
    // time): the step measures across them instead of jumping back to the wrapped time's root.
    int16_t root_loops = 0;
};

// One root-driving motion's root at its time, and the record it came from.
struct root_sample {
    quatf rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f translation{0.0f, 0.0f, 0.0f, 0.0f};
    playing_motion* record = nullptr;
    bool delta = false; // the motion is a delta motion
    // Set when the record's time wrapped since its last step: the root at the same phase whole
    // loops on (step_*), measured from the old loop's reference; the plain sample becomes the
    // next reference.
    bool seam = false;
    quatf step_rotation{0.0f, 0.0f, 0.0f, 1.0f};
    vec4f step_translation{0.0f, 0.0f, 0.0f, 0.0f};
};
// Lives on the caller's stack; samples past the capacity reuse the last slot.
struct root_sample_list {
    static constexpr uint32_t capacity = 32;
    root_sample slot[capacity];
    uint32_t count = 0;
};
// Whose motions a root query covers: the sequence's own are the sequence's root motion.
enum class root_set : uint8_t { all, without_sequence, sequence };

class root_mover_value;

// One blend as the pose pass applies it: fixed for the pass, so that every bone reads the same
// motion, time and weight. Weights are 16-bit (weight x amount x 65535, at least 1).
struct blend_descriptor {
    uint32_t bones[4] = {}; // the bones the motion covers
    const motion* m = nullptr;
    const uint8_t* part = nullptr; // the partition's byte per bone; null: every bone
    uint32_t part_size = 0;
    uint16_t m_id = 0xFFFF;
    uint16_t weight = 0;
    float time = 0.0f; // seconds, on a frame or between two of the motion
    uint32_t flags = 0;
};
enum : uint32_t {
    blend_desc_part_shift = 25, // 4 bits: the partition index
    blend_desc_looped = 1u << 29,
    blend_desc_additive = 1u << 30,
    blend_desc_backwards = 1u << 31,
};
// The time a descriptor samples at: backwards mirrored (raised by two spans until not negative),
// then split into frame k and fraction; a looped blend wraps k, a looped motion played once
// starts over at k = n, any other stops on its last frame.
float descriptor_time(float time_current, uint32_t frames, bool looped, bool motion_looped, bool backwards);
uint16_t quantise_blend_weight(float w);
// The descriptors of the records in start order: records under 1e-7 of effective weight, of no
// motion or of a partition the skeleton lacks (ids past 15 included) give none. At most
// simple_skeleton::max_playing; the count.
uint32_t build_blend_descriptors(const skeleton& s, playing_motion* const* records, uint32_t n,
                                 blend_descriptor* out);
// Full motions before additive ones, heavier before lighter; equal ones keep their order.
void sort_blend_descriptors(blend_descriptor* d, uint32_t n);
// The local pose of every bone (by id, parents first) from sorted descriptors: the full motions'
// weight-normalised average (the bind where a motion covers a bone without a track), the additive
// ones applied on top, each raised to its weight; a partition's byte / 255 scales a bone's weight. status[b]:
// 0 no blend reached the bone, 1 bind weight only, 2 a sampled pose; bones below 2 hold their bind.
void evaluate_blend_descriptors(const skeleton& s, const blend_descriptor* d, uint32_t n,
                                bone_local_pose* out, uint8_t* status);
// q raised to x: q's axis, |xyz| = sin(x asin |xyz|) by a short series, w of q's sign.
quatf quat_power(const quatf& q, float x);

class simple_skeleton final : public pose_entry_source, public anim_controller {
  public:
    static constexpr uint32_t max_playing = 16;
    // Bone parts a motion can play on (ids 0 to 15; 0xFFFF: the whole body).
    static constexpr uint16_t max_bone_parts = 16;

    explicit simple_skeleton(skeleton_instance* owner);
    ~simple_skeleton() override;
    simple_skeleton(const simple_skeleton&) = delete;
    simple_skeleton& operator=(const simple_skeleton&) = delete;

    skeleton_instance* owner() const { return owner_; }
    const skeleton* get_skeleton() const;
    // A skeleton with motions to play.
    bool accepts_motions() const;

    // Plays m_id on the channel and bone part: null for no motion, a missing or empty bone part, a
    // part id past max_bone_parts, or 16 motions playing. Zero rates take the motion's defaults (1000 or
    // more: at once).
    playing_motion* play(uint32_t channel, uint16_t p_id, uint16_t m_id, const delegate& callback,
                         uint64_t callback_data, float callback_fraction, float accrue, float falloff);
    // The body of play; the sequence starts its motions here with sequence set.
    playing_motion* start_motion(uint32_t channel, uint16_t p_id, uint16_t m_id, float accrue, float falloff,
                                 float speed, bool looped, bool locked, bool delta, const delegate& callback,
                                 uint64_t callback_data, float callback_fraction, bool sequence,
                                 bool restoring);
    // Fades the motions of the channel (-1: any) and bone part (0xFFFF: any); a falloff of 1000
    // or more releases them at once with their stop callbacks. The number faded.
    uint32_t fade_out(uint32_t channel, uint16_t p_id, float falloff, bool locked, bool group);
    void release_motion(playing_motion* r, bool call_delegates);
    // Runs a playing motion again: keep_phase takes whole lengths off its time and its next event's;
    // otherwise from time 0 with its first event next and no root reference, so that its next root
    // step is its root at the start rather than a jump back from where it was. Either way it runs.
    static void restart_motion(playing_motion& r, const motion* m, bool keep_phase);
    // Every motion released at once, no callbacks.
    void stop_all();

    uint32_t playing_count() const { return count_; }
    playing_motion* playing_at(uint32_t i) const { return i < count_ ? playing_[i] : nullptr; }
    // The first motion listed on the channel (0xFFFFFFFF: any) with exactly that bone part, or
    // null. Delta motions are skipped: steering one would disturb the step it carries.
    playing_motion* find_motion_on_channel(uint32_t channel, uint16_t p_id) const;
    bool is_active() const override { return count_ != 0; }
    // Some motion runs, or is still moved by a speed or an acceleration.
    bool has_animation() const override;
    bool can_play_more() const { return count_ < max_playing; }
    // Clears every callback equal to d, also the sequence's.
    void forget_delegates(const delegate& d);

    // Advances times, fades, speed changes and events to now_ms (the first call only takes the
    // time; nothing moves while the console's "pause" holds). Events reach the listener, and then
    // the callbacks are called, after every motion has moved.
    // True: the pose is to be computed from the tracks.
    bool update_tracks(uint32_t now_ms) override;
    // The weighted contributions of every playing motion to one bone's local pose: motions whose
    // weight times amount is under 0.001 give none; delta motions go to additive. When either list
    // is full the walk ends with "~not enough memory for additional blends" (once per call).
    void collect_pose_entries(uint16_t bone, pose_entry_list& base, pose_entry_list& additive) const;
    // The same for a locator (its id): the motions that carry the locator give its pose relative
    // to the parent their parent track names (the locator's own parent without one); partitions
    // weigh it by its parent bone's byte.
    void collect_locator_entries(uint16_t locator, pose_entry_list& base, pose_entry_list& additive) const;
    // collect_locator_entries for each locator of a request.
    bool gather_pose_entries(const uint32_t (&mask)[4], const uint16_t* locators, uint32_t n,
                             pose_entry_list* base, pose_entry_list* additive) override;
    // The locator's model-space transform from the playing motions (its bind on its parent where
    // none carries it); false for an unknown locator.
    bool evaluate_locator(uint16_t locator, matrix& out) override;
    // Every locator whose index (id - bone count) has its bit among the four words: out[index].
    // model: the bones' matrices by id (count of them) to place the entries by, else the owner's.
    void evaluate_mask(const uint32_t (&mask)[4], const matrix* model, uint32_t count, matrix* out) override;
    // The owner's bone matrices from the playing motions at their current times, parent first: one
    // descriptor per blend that counts (build_blend_descriptors), sorted, evaluated into local
    // poses, then composed with the parents' matrices directly, or bone by bone when physics places
    // some bones (those take the pose source's matrix when it has one).
    void update_pose() override;
    uint32_t last_track_time() const { return last_time_; }
    // What the last pose pass did, for the logs: how many blends it applied, the heaviest one's
    // motion (0xFFFF: none), whether it composed directly (no bone placed by physics), and how
    // many passes ran. Readable from any thread.
    struct pose_pass_report {
        uint32_t blends;
        uint16_t heaviest;
        bool direct;
        uint32_t passes;
    };
    pose_pass_report last_pose_pass() const;

    // Root-motion extraction: while on, the root bone's travel belongs to the entity.
    // Setting the mode empties the root key.
    void set_root_mode(bool on);
    bool root_mode() const { return root_mode_ != 0; }
    // The root key with the owner's bones brought up to now ("rmove_update").
    void get_root_key(quatf& q, vec3f& t);
    // The root mover's step: the owner's bones brought up to now ("movement_update"), then the
    // blended root motion of this update; false (identity, zero) while no motion drives the root.
    // Each step also refreshes the move record (move_record): the destination the three values
    // name and how far the dominant motion has come (its phase).
    bool update_root_mover(quatf& q, vec4f& t);
    // The move record of the root mover; null before the first step or set_root_values.
    const move_ideal* move_record() const { return mover_ ? &mover_->ideal : nullptr; }
    // Forgets the root mover's samples and its record.
    void release_root_mover();
    // The root mover's three script values (position target, rotation target, attach point), kept
    // as copies (null: none). A first value that changes to a live link (types 8 and 9) while a
    // motion drives the root starts the move record over: the owner's world pose, the dominant
    // motion's root at its phase now and at its marks, the start time. False when the record
    // cannot be had.
    bool set_root_values(const root_mover_value* a, const root_mover_value* b, const root_mover_value* c);
    const root_mover_value* root_value(uint32_t i) const {
        return mover_ && i < 3 ? mover_->values[i] : nullptr;
    }
    // How many root-driving motions the last sampling found.
    uint32_t root_values_sampled() const { return mover_ ? mover_->sampled : 0; }
    bool has_root_samples() const { return root_samples_; }
    // The blended root of the motions that drive it, at their current times, stored as the root
    // key; while none does, the key as it was (false).
    bool root_transform(quatf& q, vec3f& t);
    // The root motion since the previous call of the motions that drive the root (the sequence's
    // own motions excepted); false when none does. flags: alignment bits, none here.
    bool root_delta(quatf& q, vec3f& t, uint32_t& flags);
    // The same over the chosen motions.
    bool root_delta_of(root_set which, quatf& q, vec3f& t);
    // The root samples of the motions that drive the root, in list order.
    void collect_root_samples(root_sample_list& out, root_set which = root_set::all) const;
    const quatf& root_key_q() const { return key_q_; }
    const vec3f& root_key_t() const { return key_t_; }

    // The saved state: the last track time relative to now_ms, the playing motions (motions by
    // name) and the root key; delegates only when asked. load stops every motion first; a motion
    // whose name no longer resolves is dropped, and a state that fails part way leaves no motion
    // playing (false).
    void save_state(archive_stream& ar, uint32_t now_ms, bool delegates) const;
    bool load_state(archive_stream& ar, uint32_t now_ms, bool delegates);
    // Both, by the archive's direction.
    bool io_state(archive_stream& ar, uint32_t now_ms, bool delegates);
    // The controller's forms: at the animation clock, with the delegates.
    bool load_state(archive_stream& ar, uint16_t version) override;
    void save_state(archive_stream& ar) override;
    simple_skeleton* as_simple_skeleton() override { return this; }
    // The last track time becomes now minus the last frame's length.
    void restart_clock() override;
    // Every motion stopped, the sequence's too.
    void reset() override;

    // The skeleton_adv: made on first request with the model's sequence set, owned by this
    // controller. Null without a set ("Can't create sequence: %s") or memory; asked again later.
    skeleton_sequence* sequence();
    skeleton_sequence* sequence_if_any() const { return sequence_; }

    // Named animation parameters (value and a second name), as motion listeners set them.
    bool set_param(const str_shared& name, uint16_t value, const str_shared& second);
    // The value set under name, 0 when none.
    uint16_t param(const str_shared& name) const;

    // Receives the events of the playing motions after each advance (null: none); not owned.
    void set_event_listener(motion_event_receiver* l) { listener_ = l; }
    motion_event_receiver* event_listener() const { return listener_; }
    // Some motion's callback belongs to a script block (tag bit 63 alone of the tag bits).
    bool active_flag() const override;
    // Callbacks one advance can call; any further one is dropped uncalled.
    static constexpr uint32_t max_calls = 32;

  private:
    struct fired_event {
        uint32_t value;
        uint32_t motion;
    };
    using fired_list = u_small_vector<fired_event, 10>;
    // The motion's events the record's time has reached since its last one.
    static void fire_events(const motion* m, playing_motion* r, fired_list& out);
    struct param_entry {
        str_shared name;
        str_shared second;
        uint16_t value;
    };
    void remove_at(uint32_t i);

    struct alignas(16) root_mover_record {
        move_ideal ideal;
        root_mover_value* values[3] = {nullptr, nullptr, nullptr};
        uint32_t sampled = 0;
        root_mover_record();
        ~root_mover_record();
    };
    bool make_mover();
    // "move_record" (u8), then the record and its three values when set; a reader replaces the
    // record only with a whole, usable one.
    bool io_move_record(archive_stream& ar, uint32_t now_ms);
    // The destination and the progress of this step's samples.
    void target_step(const root_sample_list& list);
    void start_move(const root_sample_list& list);
    root_mover_record* mover_ = nullptr; // made by the first set_root_values

    skeleton_instance* owner_;
    skeleton_sequence* sequence_ = nullptr;
    quatf key_q_{0.0f, 0.0f, 0.0f, 1.0f};
    vec3f key_t_{0.0f, 0.0f, 0.0f};
    uint32_t last_time_ = 0xFFFFFFFFu;
    playing_motion* playing_[max_playing] = {};
    uint16_t count_ = 0;
    uint8_t root_mode_ = 0;
    bool root_samples_ = false;
    param_entry* params_ = nullptr;
    uint16_t param_count_ = 0;
    motion_event_receiver* listener_ = nullptr;
    // The pose pass may run on a worker while the owner's log reads it.
    std::atomic<uint32_t> pass_summary_{0xFFFF0000u};
    std::atomic<uint32_t> passes_{0};
};

// The root rotation and translation of a motion at time t (seconds), looped and backwards as
// given, read from its root group by the track sampling rule; the identity for a motion without
// root group or frames.
void sample_motion_root(quatf& q, vec4f& t, float time, bool looped, bool backwards, const motion& m);
// The same from one bone's tracks: identity tracks give (0, 0, 0, 1) and 0, constant ones their
// value; at a whole-frame key time, past the end of a motion that is not looped its last frame.
void sample_motion_root(quatf& q, vec4f& t, float time, bool looped, bool backwards, const motion& m,
                        uint16_t bone);
// The root of a looped motion over one whole loop: its root track at the motion's length.
void motion_loop_root(quatf& q, vec4f& t, const motion& m);
// Fills out from the records whose motion drives the root, in order, each at its time; a looped
// record whose time wrapped since its last step also gets the root its step measures to.
void collect_root_samples(const skeleton& s, playing_motion* const* records, uint32_t n,
                          root_sample_list& out);
// The root motion of this update: one sample's step alone, two full motions cross-faded by weight,
// more taken full motions first and heaviest first, delta motions applied on top by their weight.
// Every sample's record is stepped, so its reference is this update's root: the next call gives
// the motion since this one. None: (0, 0, 0, 1) and 0.
void blend_root_samples(root_sample_list& list, quatf& q, vec4f& t);
// One motion's contribution to a bone's local pose at time (seconds), as the pose update collects
// them: weight scaled by the bone's influence byte / 255 when a partition is given (no entry for a
// 0 byte); a bone the motion does not animate gives its bind pose, except from a delta motion,
// which then gives nothing. Delta motions append to additive, the others to base; source is carried.
void motion_entry_sampler(float time, bool looped, bool backwards, float weight, const motion& m,
                          const skeleton& s, uint16_t bone, pose_entry_list& base, pose_entry_list& additive,
                          const uint8_t* influence, const void* source);
// The time a motion is sampled at: backwards mirrored, looped wrapped into the motion, otherwise
// held on the last frame; non-finite or negative times are 0.
float motion_sample_time(float time, bool looped, bool backwards, const motion& m);
// A motion's length: n / 30 s looped, max (n - 1, 1) / 30 s otherwise; 0 for a motion of no
// frames.
float motion_length(uint32_t frames, bool looped);
// Among the samples' records: the heaviest (weight x amount) not fading out, the first when every
// one fades; null for none.
playing_motion* dominant_root_record(const root_sample_list& list);
// A record's phase in its motion, 0 to 1 (a looped one's within its loop).
float record_phase(const playing_motion& r);
// The root of a motion at phase p of its cycle (its loop's end at 1 when looped).
void motion_root_at_phase(quatf& q, vec4f& t, const motion& m, float p, bool looped, bool backwards);
