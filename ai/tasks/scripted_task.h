// scripted_task: the script task that chooses its own scripts by id from the built-in ones. It
// runs a script until its preconditions interrupt it, it ends or a part fails, then takes the
// failed script's fail script (scr_fail without one) or its default script; parts switch it by id.
// Derived tasks choose the default script, map ids and adjust the interrupt masks.
// move_away_task steps aside while the player pushes the NPC.
#pragma once

#include <cstdint>

#include "ai/tasks/brain_task.h"

class scripted_task : public ai_task {
  public:
    scripted_task() { set_status(255); }

    bool can_activate(bool restricted, bool dead) override;
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;
    bool start_part(const ai_part& p) override;
    void on_path_completed() override;
    bool is_interrupted_by(uint32_t precond) const override;
    scripted_task* as_scripted_task() override { return this; }
    void reset() override;
    void after_script_change(const ai_script* next) override;
    bool select_script(uint32_t elapsed, bool restricted, bool dead) override;

    virtual uint8_t default_script_id() { return fail_default; }
    virtual uint8_t map_script_id(uint8_t id) { return id; }
    virtual uint8_t fail_script_id() const { return fail_scr_id ? fail_scr_id : fail_default; }
    virtual void adjust_interrupts(precond_mask& interrupts, precond_mask& negative) const {
        (void)interrupts, (void)negative;
    }
    virtual void after_path_completed() {}

    void switch_script(uint8_t id);
    void run_script_id(uint8_t id);
    uint8_t choose_default_script();
    bool script_may_continue() const;

    static constexpr uint8_t fail_default = 44; // scr_fail
    uint8_t cur_scr_id = 0, dest_scr_id = 0, fail_scr_id = 0;
};

class move_away_task : public scripted_task {
  public:
    bool can_activate(bool restricted, bool dead) override;
    uint8_t default_script_id() override { return 38; } // scr_move_away
};
