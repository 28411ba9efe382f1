// vs_npc_target: what the AI script blocks ask of a live character with a brain. The NPC entity
// implements it and hands it out through vs_script_target::as_npc(); blocks never reach the brain
// or its tasks by their own classes.
//
// Threads: the game thread, as the blocks run.
#pragma once

#include <cstdint>

#include "core/delegate/delegate.h"
#include "core/refs/object_links.h"
#include "core/strings/str_shared.h"

// A script's state for a character, by code (255: unchanged): body stand 0, crouch 1; mental
// free 0, alert 1, danger 2; movement walk_slowly 1 .. sprint 5; the action to reach (empty:
// unchanged), what to face (empty: unchanged) and the animation state's approach speed.
struct vs_npc_state {
    static constexpr uint8_t no_change = 255;
    uint8_t body = no_change, mental = no_change, movement = no_change;
    str_shared action;
    weak_ref target;
    float approach_speed = 2.0f;
};

struct lead_params;
struct follow_params;

// The lead or follow block an NPC's task reports to: the call that fires one of its outputs by
// name (empty: it has none of that name) and the call that ends it.
class vs_escort_block {
  public:
    virtual delegate escort_output(const char* name) = 0;
    virtual delegate escort_finish() = 0;

  protected:
    ~vs_escort_block() = default;
};

class vs_npc_target {
  public:
    // The lead task takes the follower along by the configuration for the block, which it reports
    // to (null: nobody); false when the brain has no lead task, or the follower or the goal point is
    // gone.
    virtual bool vs_lead(const lead_params& config, vs_escort_block* block) = 0;
    // The lead stops when it serves this block (or a block that went); a lead of another block
    // goes on.
    virtual void vs_stop_lead(const void* block) = 0;
    virtual bool vs_follow(const follow_params& config, vs_escort_block* block) = 0;
    virtual void vs_stop_follow(const void* block) = 0;
    // The block's inputs to the task that serves it: go to the wait point, resume, ignore combat
    // on or off, follow face on or off (follow only), soft stop.
    enum escort_input : uint8_t {
        escort_wait_for,
        escort_resume,
        escort_combat_on,
        escort_combat_off,
        escort_face_on,
        escort_face_off,
        escort_soft_stop
    };
    virtual void vs_escort_input(bool lead, const void* block, escort_input what) {
        (void)lead, (void)block, (void)what;
    }
    // The first running melee attack is held against stopping, or let go; false without one.
    virtual bool vs_lock_melee(bool lock) = 0;
    // Running melee attacks stop (a held one keeps going).
    virtual void vs_stop_melee() = 0;
    // The walk eases to the speed over the interval and back over the speed-up time (ms); a speed
    // and interval of 0 end a script's slowdown.
    virtual void vs_slowdown(float target_speed, uint32_t interval, uint32_t speedup) = 0;
    // The brain turns to its enemy while moving, or while standing at the turn speed: on sets the
    // named ones, off clears them.
    virtual void vs_face_enemy(bool on, bool moving, bool standing, float stand_speed) = 0;
    // The brain takes the state: what the record names changes, the rest stays.
    virtual void vs_set_state(const vs_npc_state& s) = 0;
    // Whether the brain runs scripted routines at all (a routine block needs one).
    virtual bool vs_has_scripted_task() const = 0;
    // The hand car's pumping state for a riding NPC (1 "drezina_pump", 2 "drezina_pump_ne_gonka"):
    // the three calls follow its blend start, its start and its end. False, none of them called,
    // for any other state.
    virtual bool vs_pump_state(uint32_t state, const delegate& blend_started, const delegate& started,
                               const delegate& finished) {
        (void)state, (void)blend_started, (void)started, (void)finished;
        return false;
    }

  protected:
    ~vs_npc_target() = default;
};
