// hud_sequence_player: the motion-sequence player part of animated objects (animated entities,
// simple NPCs, stations, animated effect objects and HUD items) that plays a queue of motions on the
// object's skeleton. It is built idle on the owner's skeleton reference (which may still be empty)
// and on list storage the owner keeps inline; its elements name their motions. It plays through the
// skeleton's skeleton_adv, advanced once a frame with the owner's parameter values.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/strings/str_shared.h"

#include "core/delegate/delegate.h"

class archive_stream;
class param_values;
class skeleton_instance;
class skeleton_sequence;
struct seq_blend;
struct sequence_link;
class sequence_player_callback;

// One step of a plan: the sequence to play and the value handed on when it starts (the overlap of
// the graph edge into it, 1.0 for a step added without one).
struct plan_step {
    int32_t seq_idx = -1;
    float callback_offset = 1.0f;
};

// The path of fewest transitions from one sequence to another over the graph's (source,
// destination, overlap) edges: the steps are appended to out (when given) from the first after
// `from` to `to`. Answers the first step's sequence (-1 when out stays empty); without out, the
// sequence after `from` on the path. With no edges, or either end -1, `to` is answered and nothing
// is appended.
int32_t find_path(const sequence_link* links, uint32_t link_count, uint32_t sequence_count, int32_t from,
                  int32_t to, u_vector<plan_step>* out);

// A channel slot: the key its blend runs under (kept when the slot is freed and reused), the blend
// (null: free), the caller's action name and mark.
struct hud_channel {
    uint32_t key = 0;
    void* blend = nullptr;
    str_shared action;
    uint32_t mark = 0;
};

struct sequence_element {
    str_shared motion;
    float weight = 1.0f;
    uint32_t flags = 0;
};

// The base part: what every sequence player answers.
class sequence_player_base {
  public:
    virtual ~sequence_player_base() = default;
    virtual bool is_playing() const { return false; }
};

class hud_sequence_player : public sequence_player_base {
  public:
    hud_sequence_player(skeleton_instance* const* skeleton_ref, void* inline_list)
        : skeleton(skeleton_ref), owner_list(inline_list) {}
    ~hud_sequence_player() override {
        pending.free();
        elements.free();
        plan.free();
        channels.free();
    }

    bool is_playing() const override { return playing != 0; }
    bool idle() const { return !playing && elements.size() == 0; }

    // The skeleton's sequence object; null while unbound or without one.
    skeleton_sequence* sequence_object() const;

    // ---- the current sequence and its plan ----------------------------------------------------
    // Forgets the current sequence and, with set_visual, the plan too (channels stay).
    void bind();
    void set_visual() {
        bind();
        plan.free();
        plan_index = destination = -1;
    }
    // Reaches sequence s over the sequence graph one transition at a time: the path of fewest
    // transitions from the current sequence is queued and its first step starts at speed (later
    // steps at 1). Asking again for the destination, or for the step now playing, does nothing
    // unless forced; force ends the playing step at once. out, when given, receives the steps
    // still to play.
    void play(int32_t s, float speed = 1.0f, bool force = false, u_vector<plan_step>* out = nullptr);
    // The sequence on layer key 0 (-1: none, which only clears the current one).
    void start_sequence(int32_t s, const delegate& on_end, float callback_offset, bool keep_phase,
                        bool force_loop, float speed);
    void stop_sequence(float fade);
    // The end callback of a plan step: the next step starts.
    void sequence_ended(int32_t s, float speed);
    // The blend's own end: the plan goes on, then the owner hears that the sequence finished.
    void sequence_end_callback(uint32_t s);
    int32_t find_sequence(const str_shared& name) const;
    int32_t find_sequence_by_action(const str_shared& action) const;
    int32_t current_seq = -1;
    seq_blend* current_blend = nullptr;
    uint32_t looped = 0; // 2 while the current blend is looped

    // ---- channels over the current sequence -------------------------------------------------
    // The sequence under a slot's own key; flag a fades it at its motions' end, flag b marks it
    // delta. The slot, or -1 (the slot freed again) when the sequence object refuses.
    int32_t start_channel(int32_t sequence, bool flag_a, bool flag_b, uint32_t mark, const delegate& on_end);
    void stop_channel(uint32_t slot, float fade);
    void stop_channels_by_mark(uint32_t mark, float fade);
    // The slot's sequence from its start.
    void restart_channel(uint32_t slot);
    seq_blend* channel_blend(uint32_t slot) const {
        return slot < channels.size() ? channel_record(slot) : nullptr;
    }
    int32_t channel_sequence(int32_t slot) const;
    int32_t find_channel(int32_t sequence) const;

    // The per-frame advance of the sequences with the owner's parameter values; channels whose
    // blends ended are freed.
    void update(const param_values& values);
    // The player's saved state after its sequence object's: the current sequence and blend, the plan
    // and the channels. The current blend's end callback is bound again on reading.
    bool io_state(archive_stream& ar);

    // ---- channels: motions played on top of the current sequence, by slot -------------------------
    // The first free slot from the free hint on, else a new one with the next key; the slot's index.
    uint32_t alloc_channel();
    // The slot is free again (its key stays with it).
    void free_channel(uint32_t slot);
    // The plan's steps and channel slots with their keys, marks and actions, and the two hints.
    // Counts above 65535 are refused with a line; a reader finds no blends again (they restart with
    // the owner's motions).
    bool io_channels(archive_stream& ar);
    u_vector<plan_step> plan;
    int32_t plan_index = -1;
    int32_t destination = -1;
    u_vector<hud_channel> channels;
    uint32_t free_hint = 0xFFFFFFFFu;
    uint32_t next_key = 1;

    // Drops the queued motions and the current sequence; the owner empties its skeleton reference
    // to unbind the player.
    void reset() {
        elements.free();
        pending.free();
        playing = 0;
        current_sequence = -1;
        current_seq = -1;
        current_blend = nullptr;
        looped = 0;
    }

    skeleton_instance* const* skeleton; // the owner's reference
    // Told when a sequence the player started reaches its end (not when a forced play cuts it
    // short); not owned, null for none.
    sequence_player_callback* callbacks = nullptr;

  private:
    void play_plan_step(float speed);
    void next_plan_step(float speed);
    seq_blend* channel_record(uint32_t slot) const { return static_cast<seq_blend*>(channels[slot].blend); }

  public:
    void* owner_list; // the owner's inline list
    u_vector<sequence_element> elements;
    uint8_t playing = 0;
    int32_t current_sequence = -1; // index into elements; -1 none
    // Motions queued while the game is not stepped: appended to the list at the next commit, in
    // the order they came; the pending storage is then freed.
    u_vector<sequence_element> pending;

    // Answers how many were moved; when the list cannot grow, everything stays pending.
    uint32_t commit_pending() {
        const uint32_t n = pending.size();
        if (!n || !elements.reserve(uint64_t(elements.size()) + n)) return 0;
        for (sequence_element& e : pending)
            elements.push_back(static_cast<sequence_element&&>(e));
        pending.free();
        return n;
    }
};

// What a sequence player tells the object that owns it (seven notifications, all ignored by
// default).
class sequence_player_callback {
  public:
    virtual void sequence_started(uint32_t index) { (void)index; }
    virtual void sequence_finished(uint32_t index) { (void)index; }
    virtual void sequence_event(uint32_t index, uint32_t event) {
        (void)index;
        (void)event;
    }
    virtual void sequence_looped(uint32_t index) { (void)index; }
    virtual void sequence_aborted(uint32_t index) { (void)index; }
    virtual bool sequence_can_start(uint32_t index) const {
        (void)index;
        return true;
    }
    virtual void sequence_emptied() {}

  protected:
    ~sequence_player_callback() = default;
};
