// melee_attack_task: the task that runs while the NPC makes or can make a melee attack. It picks
// "scr_melee_attack" when the brain holds precond_can_melee_attack, "scr_melee_attack_wait" while an
// attack is in progress and "scr_idle_stand" otherwise (asking for a heavy update at once), lets a
// flinch or a jump back break off an attack whose entry asks for it, and tells its state to the
// replicated motion requests and plays them on the receiving side.
//
// Every brain builds one in place; it reaches the brain's attacks through melee_host.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"

class melee_host {
  public:
    // An attack is in progress: a living enemy that accepts this NPC as its attacker and a running
    // attack record.
    virtual bool melee_in_progress() const = 0;
    // The running attack's index in the attack table, -1 without one.
    virtual int32_t melee_running_index() const = 0;
    // The attack table's size, and whether an entry's flag asks for the jump-back interrupts.
    virtual uint32_t melee_table_size() const = 0;
    virtual bool melee_entry_flagged(uint32_t index) const = 0;
    // The entry's action (an animation state's name), empty past the table.
    virtual const char* melee_entry_action(uint32_t index) const = 0;
    virtual void melee_stop() = 0;
    // The brain's request sequence (five bits) and what it plays as its target action.
    virtual uint8_t melee_request_sequence() const { return 0; }
    virtual void melee_play_target_action(const char* name, bool restart) = 0;
    // The brain's own handling of replicated requests: true when it consumed the request.
    virtual bool melee_client_consumes(uint32_t request) {
        (void)request;
        return false;
    }
    virtual void melee_default_request(uint32_t request) { (void)request; }

  protected:
    ~melee_host() = default;
};

class melee_attack_task final : public scripted_task {
  public:
    explicit melee_attack_task(melee_host* h = nullptr) : host(h) {}
    void set_host(melee_host* h) { host = h; }

    // Never while the NPC walks a path; else while an attack is in progress or can be made, or its
    // attack or jump-back script still plays.
    bool can_activate(bool restricted, bool dead) override;
    uint8_t default_script_id() override;
    void adjust_interrupts(precond_mask& interrupts, precond_mask& negative) const override;
    const char* name() const override { return "melee_attack_task"; }

    // The script task's stop; a plain stop also ends the brain's attack.
    void stop(uint32_t how);
    // The replicated motion request: bits 5-12 the script id, 13-20 the part id, 21-25 the
    // sequence, 26-31 the running attack's index in "scr_melee_attack" (63: none).
    uint32_t describe_request(uint8_t sequence) const;
    void play_request(uint32_t request);
    // A finished attack is stopped, never kept for the scripts.
    bool keep_attack() const { return false; }
    // The task does not resume after a scripted motion.
    bool resume_after_scripted_motion() const { return false; }

    melee_host* host = nullptr;
};
