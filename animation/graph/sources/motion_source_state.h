// motion_source_state: the per-object record of one motion a source node plays, and the event
// records its advance hands to the step's event sink.
//
// Two clocks meet here: game time in whole milliseconds drives the advance, motion time in float
// seconds indexes the motion (30 frames a second). A looped record's motion time keeps growing
// across loops (its event fire time with it) until it passes four lengths, when whole loops are
// dropped; a non-looped one stops at its length. The weight fades in by the motion's accrue rate
// while starting (state 2), stays while playing (state 1) and falls by the falloff rate in any
// other state; the advance that brings it to 0 answers false and the owner stops the record.
//
// The speed is divided by in the event timing and the time queries: a speed not above 0 is never
// divided by (those answers take no time), and float-to-millisecond conversions saturate.
//
// Threads: a record is touched only by the thread that updates its animator; nothing allocates but
// the sink's growth.
#pragma once

#include <cstdint>

#include "animation/graph/anim_node.h"
#include "animation/pose/pose_triple.h"
#include "core/containers/u_vector.h"
#include "core/math/quaternion.h"
#include "core/math/vec_types.h"
#include "core/strings/str_shared.h"

class archive_stream;
class motion;

// One event a playing motion passed (or a motion's start, event time -1).
struct motion_event_record {
    float event_time = 0.0f;
    str_shared name;
    uint32_t parameter = 0;
    float phase = 0.0f;
    // Game ms from the step's from time.
    uint32_t offset = 0;
    // The unwrapped motion time it fired at, and how far the step's motion time lies past it.
    float fire_time = 0.0f;
    float lateness = 0.0f;
    // The motion's id in its skeleton's set, for the listeners that want it (0xFFFF: unknown).
    uint16_t motion_id = 0xFFFF;
};

// The step's events: every append clears the sorted mark; the consumer (the animator) orders the
// records and drops repeats (a preview and the advance after it append the same event). A record
// the list cannot grow for is dropped.
struct motion_event_sink {
    u_vector<motion_event_record> records;
    bool sorted = false;
    void append(const motion_event_record& r) {
        records.push_back(r);
        sorted = false;
    }
};

// Flag bits of a record.
enum : uint8_t {
    track_playing = 0x01,
    track_looped = 0x02,
    track_root_seam = 0x04,
    track_root_resample = 0x08,
    track_root_taken = 0x10,
    track_root_wanted = 0x20,
    track_absolute = 0x40,
    track_reversed = 0x80,
};

constexpr float track_no_event = 3.4028235e38f;

struct alignas(16) motion_source_state : anim_instance {
    uint32_t cur_time = 0, prev_time = 0;
    float cur_time_f = 0.0f, prev_time_f = 0.0f;
    float total_time_f = 0.0f, end_time_f = 0.0f, inv_end_time_f = 0.0f;
    float amount = 0.0f, accrue = 0.0f, falloff = 0.0f, speed = 1.0f;
    uint8_t state = 0, flags = 0;
    uint16_t e_id = 0;
    float e_time_to_fire = track_no_event;
    uint16_t mark_begin = 0, mark_end = 0;
    const motion* mo = nullptr;
    // The motion's id, carried into its event records.
    uint16_t motion_id = 0xFFFF;
    uint32_t mov_time = 0;
    vec3f mov_pos{0.0f, 0.0f, 0.0f}, mov_pos_inv{-0.0f, -0.0f, -0.0f};
    vec4f mov_quat{0.0f, 0.0f, 0.0f, 1.0f}, mov_quat_inv{-0.0f, -0.0f, -0.0f, 1.0f};
    // The root movement of one whole cycle of the motion it was taken for (not saved).
    pose_triple cycle;
    const motion* cycle_of = nullptr;

    bool looped() const { return (flags & track_looped) != 0; }
    bool playing() const { return (flags & track_playing) != 0; }

    void start(const motion* m, bool root_wanted, bool absolute, bool looped, bool reversed, float speed,
               float start_time, float end_time, float begin_fraction, float end_fraction, uint32_t now);
    void reset_root(bool started_late);
    // To game time now; false once the weight has faded to 0 (the owner stops the record). from:
    // the step's from time; ctx's event_sink (a motion_event_sink) receives the passed events;
    // end_reached (when given) is set when the play ended or crossed an end-time multiple in this
    // step, or the record is not playing.
    bool advance(uint32_t from, uint32_t now, const anim_context& ctx, uint32_t* end_reached);
    // The same end test and an event preview toward target, the record unchanged.
    void peek(uint32_t from, uint32_t target, const anim_context& ctx, uint32_t* end_reached) const;
    float phase() const;
    // The motion time wrapped into one length (looped), unchanged otherwise.
    float current_time() const;
    void shift_time(float delta, const anim_node* node, const anim_context& ctx);
    void rebase(float delta);
    void drop_loops();
    void seek_events(float t);
    void rewind_events();
    bool time_at_phase(float p, uint32_t now, uint32_t& out) const;
    bool time_at_motion_time(float x, uint32_t now, uint32_t& out) const;
    // The saved fields after the common part; game times relative to now.
    bool load(archive_stream& ar, uint32_t now);
    void save(archive_stream& ar, uint32_t now) const;
    bool io(archive_stream& ar, uint32_t now);
};

// A mark fraction in 16 bits: within 1e-5 of 0 gives 0, of 1 gives 0xFFFF, else truncated.
uint16_t encode_mark(float f);
// The speed that plays length seconds in duration: 1 when they agree within 1e-5, 4 x factor for
// no duration, capped at 4 x factor and at least 0.001.
float fit_speed(float length, float duration, float factor);
// The previous (or fire) time kept at most one length behind t; a fire time t lands on stays.
float wrap_prev_time(float t, float p, float length);
float wrap_fire_time(float t, float f, float length);

// Hands the events from fire time f up to `now` to the sink (null: moved without records), moving
// the cursor: index, fire time (3.4028235e38 past a non-looped motion's last event).
struct motion_event_handler {
    motion_event_sink* sink = nullptr;
    const motion_source_state* track = nullptr;
    // The track's game time the step's events are timed from, the step's from time and the
    // previous motion time of the step.
    uint32_t base_time = 0, from = 0;
    float prev_motion_time = 0.0f;
};
void fire_motion_events(float now, float& fire_time, uint16_t& index, const motion& m, bool looped,
                        float length, const motion_event_handler& h);
// A start record named after the motion.
void append_start_record(motion_event_sink* sink, const str_shared& motion_name, uint16_t motion_id);

// The searches from the record's cursor; an empty name list takes any event. out_time is the
// unwrapped motion time, out_index the event's.
bool next_named_event(const motion_source_state& t, const u_vector<str_shared>& names, float& out_time,
                      uint32_t& out_index);
bool previous_named_event(const motion_source_state& t, const u_vector<str_shared>& names, float& out_time,
                          uint32_t& out_index);
// Time from the record's motion time to T brought into [0, L], and to at most 0.
float time_until(const motion_source_state& t, float T);
float time_since(const motion_source_state& t, float T);
