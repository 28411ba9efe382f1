// overpower_task: a human NPC overpowered in close combat runs its overpower reaction, or steps
// back from an enemy too close in melee, as its brain's conditions ask; the overpower motion's
// shooting stages, told by animation events, choose how long the reaction it plays lasts. The
// body's movement events have the NPC cry out as it falls and as it rises.
// Threads: the game thread inside the brain's think step.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"
#include "core/strings/str_shared.h"

class overpower_host {
  public:
    // The NPC has no path to walk.
    virtual bool op_no_path() const = 0;
    virtual bool op_alive() const = 0;
    virtual bool op_wounded() const = 0;
    virtual void op_say(uint32_t activity) = 0;
    // The flinch task's pending wounded request: taken (true) and cleared.
    virtual bool op_take_wounded_request() = 0;
    virtual void op_set_wounded() = 0;

  protected:
    ~overpower_host() = default;
};

class overpower_task : public scripted_task {
  public:
    // The reaction by the stage reached: short, medium, long (stage 3 plays the long one too).
    static const char* const stage_actions[3];

    explicit overpower_task(overpower_host* h = nullptr) : host(h) {}
    void set_host(overpower_host* h) { host = h; }

    bool can_activate(bool restricted, bool dead) override;
    uint8_t default_script_id() override;
    const char* name() const override { return "overpower"; }
    void on_deactivate(brain_task* next) override;
    void pre_update(uint32_t elapsed) override;
    bool start_part(const ai_part& p) override;
    bool update_part(const ai_part& p) override;
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;

    // "shoot_stage_1" .. "shoot_stage_3" set the stage, unless clamped.
    void on_animation_event(const char* name);
    // "overpower_fallen" says 54, "overpower_rise" 26 wounded or else 55, "jump_crit_stop" ends the stage.
    void on_movement_event(const char* name);
    const char* stage_action() const { return stage_actions[stage < 2 ? stage : 2]; }

    overpower_host* host = nullptr;
    bool clamping = false;
    uint8_t stage = 0;

  private:
    ai_part stage_part() const;
};
