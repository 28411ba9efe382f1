// cover_combat_task: gets a human NPC that should fight from cover into one. While the brain wants
// cover combat and the cover task does not yet hold the NPC, it runs the scripts that find, lock
// and reach a combat cover, walking when the threat has gone quiet for five seconds and running
// otherwise, and changes its way when the held cover changes under it.
//
// Every human brain builds one in place; it reaches the brain through cover_combat_host. Without a
// host it never takes control.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"

class cover_combat_host {
  public:
    virtual bool cc_cover_task_wants_control(bool restricted, bool dead) = 0;
    virtual bool cc_enemy_live() const = 0;
    // The threat record: valid, its last and first perception times and its "obj_alive" byte.
    virtual bool cc_threat_valid() const = 0;
    virtual uint32_t cc_threat_level_time() const = 0;
    virtual uint32_t cc_threat_first_time() const = 0;
    virtual uint8_t cc_threat_obj_alive() const = 0;
    virtual bool cc_forced_cover_live() const = 0;
    // Bit 2 of the NPC's "human_flags".
    virtual bool cc_hold_before_run() const = 0;
    virtual void cc_hold_motors(bool on) = 0;
    virtual uint8_t cc_mental_state() const { return 0; }
    // Into the fight: the brain's animation state asked at 2 and the NPC's bit in its group's
    // combat mask; out of it the bit goes (a dead NPC keeps it), the fire request is reset and the
    // look stops aiming.
    virtual void cc_go_to_combat() {}
    virtual void cc_leave_combat() {}
    // The alert-approach timer, when running, starts again now.
    virtual void cc_touch_approach_timer() {}
    // The brain's held cover and the cover the movement goal runs to, while live (0xFFFF none),
    // and whether the animation has planned path links left.
    virtual uint16_t cc_held_cover() const { return 0xFFFF; }
    virtual uint16_t cc_goal_cover() const { return 0xFFFF; }
    virtual bool cc_path_planned() const { return false; }

  protected:
    ~cover_combat_host() = default;
};

class cover_combat_task final : public scripted_task {
  public:
    explicit cover_combat_task(cover_combat_host* h = nullptr) : host(h) {}
    void set_host(cover_combat_host* h) { host = h; }

    bool can_activate(bool restricted, bool dead) override;
    void on_activate(brain_task* previous) override;
    void on_deactivate(brain_task* next) override;
    // While it waits for its walk, a held cover that is no longer the one walked to (and no path
    // plan left) fails the wait with "cover has changed" into scr_combat_change_cover_ex.
    bool update_part(const ai_part& p) override;
    uint8_t default_script_id() override;
    const char* name() const override { return "combat"; }

    cover_combat_host* host = nullptr;
};
