// npc_step_walk: the steps an NPC walks by while its brain's step-planned motor carries it. Each
// step is one of the model's step motions ("idle2walk_l", "walk2walk_r", "walk2idle_l" ...) where
// it has them, else half a cycle of the walk (the left foot's half, then the right's), the run's
// half above walking pace, or a stop motion, played at the rate the motor's "step_move_speed" asks.
// A step motion's events go to the NPC as the step plays past them: its movement event, at its
// start, tells the motor which step begins. A step cut from the walk has its movement event told at
// its start in the motion's stead. The step's root motion moves the NPC, bent toward the landing the
// motor plans for the step.
//
// Threads: used only in its NPC's brain update, like the motor it serves.
#pragma once

#include <cstdint>

#include "ai/motors/ai_motor.h"

class motion;

class npc_step_walk {
  public:
    // The motions the steps are cut from; walk is the one that must be there.
    struct sources {
        const motion* walk = nullptr;
        const motion* run = nullptr;
        const motion* stop_l = nullptr; // coming to a halt with the left foot ahead
        const motion* stop_r = nullptr;
        // Whole steps: setting off and walking on by each foot.
        const motion* start_l = nullptr;
        const motion* start_r = nullptr;
        const motion* step_l = nullptr;
        const motion* step_r = nullptr;
    };
    enum kind : uint8_t { none, stand, start, walk, stop };
    // What begins a step hears: the step's movement event.
    struct listener {
        virtual void on_step_event(const char* name) = 0;

      protected:
        ~listener() = default;
    };
    // How long a step of standing lasts before the next is chosen.
    static constexpr uint32_t stand_ms = 200;

    bool active() const { return active_; }
    // Starts at now with no step; the first play chooses one.
    void begin(const sources& s, uint32_t now);
    void end();
    // The next event of the steps in (from, to]: a step's start, else the frame's end (the player's
    // own update), with its time in at; -1 while not walking by steps. Time it was not asked about
    // (frames the motor did not run) is skipped: the steps wait.
    int32_t next_event(uint32_t from, uint32_t to, uint32_t& at) const;
    // Plays ms from the player's time: steps end and begin as their times pass, each chosen by
    // move_type (0-4 walking, else coming to a halt and standing) at speed m/s. The root's move and turn
    // over the slice, in the NPC's frame (x right, z forward), are kept for sample().
    void play(uint32_t ms, float move_type, float speed, const vec3f& at, float yaw, listener& l);
    // The move kept by the last play, with the step being played; false when nothing was played.
    bool sample(root_motion_sample& out);
    // The motor's landing for the current step: the rest of it moves straight there.
    void warp(const step_record& rec);

    kind current() const { return kind_; }
    bool left_foot() const { return left_; }
    uint32_t steps_begun() const { return steps_; }
    // The farthest a bent step ended from its planned landing, over the walk (metres).
    float worst_landing() const { return worst_landing_; }
    uint32_t landings() const { return landings_; }
    const step_record& record() const { return rec_; }
    // The motion the current step plays (null while standing).
    const motion* step_motion() const { return motion_; }

  private:
    void choose(float move_type, float speed, const vec3f& at, listener& l);
    // The root's move and turn between two fractions of the current step, in the step's frame.
    void root_between(float f0, float f1, vec3f& t, float& turn) const;
    // A whole step motion's events in (from, to] of its seconds, with those at its start when
    // with_start; false when a listener ended the walk.
    bool tell_events(float from, float to, bool with_start, listener& l);

    sources src_;
    bool active_ = false;
    kind kind_ = none;
    bool left_ = true; // the foot of the current (or, before a step, the next) walking step
    bool warped_ = false;
    const motion* motion_ = nullptr;
    bool own_events_ = false;           // the step is a whole step motion that tells its own events
    float from_s_ = 0.0f, to_s_ = 0.0f; // motion seconds the step plays
    mutable uint32_t cursor_ = 0;       // game ms the steps have played up to
    mutable uint32_t step_start_ = 0, step_end_ = 0;
    step_record rec_;
    vec3f pending_{0.0f, 0.0f, 0.0f};
    float pending_turn_ = 0.0f;
    bool has_pending_ = false;
    // Where the NPC is as the slices play, for the bent part of a step.
    vec3f at_{0.0f, 0.0f, 0.0f};
    vec3f world_{0.0f, 0.0f, 0.0f}; // the world move of the slice being played
    float yaw_ = 0.0f;
    uint32_t steps_ = 0, landings_ = 0;
    float worst_landing_ = 0.0f;
};
