// cover_combat_task: gets a human NPC that should fight from cover into one. While the brain wants
// cover combat and the cover task does not yet hold the NPC, it runs the scripts that find, lock
// and reach a combat cover, walking when the threat has gone quiet for five seconds and running
// otherwise.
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

  protected:
    ~cover_combat_host() = default;
};

class cover_combat_task final : public scripted_task {
  public:
    explicit cover_combat_task(cover_combat_host* h = nullptr) : host(h) {}
    void set_host(cover_combat_host* h) { host = h; }

    bool can_activate(bool restricted, bool dead) override;
    uint8_t default_script_id() override;
    const char* name() const override { return "combat"; }

    cover_combat_host* host = nullptr;
};
