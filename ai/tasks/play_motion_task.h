// play_motion_task: lets a script's action make its NPC play one interruptible motion. Enabled
// through the NPC, the task wants to run, and the brain's list selects it: it plays scr_play_howl
// (stop, the "howl" action). Its end, also when the script is left early, disables it, gives the
// look its free looking back, stands the brain again and tells the action the motion is over.
#pragma once

#include <cstdint>

#include "ai/tasks/scripted_task.h"
#include "core/delegate/delegate.h"

class ai_brain_unit;

class play_motion_task final : public scripted_task {
  public:
    void set_unit(ai_brain_unit* b) { unit = b; }
    // Wanting to run or not; the look is suspended while it wants to.
    void enable(bool on);
    // The motion is over: nothing unless enabled.
    void finish();

    bool can_activate(bool restricted, bool dead) override;
    // Left while enabled, the next activation starts its script afresh; the walk is left alone.
    void on_deactivate(brain_task* next) override;
    bool start_part(const ai_part& p) override;
    uint8_t default_script_id() override { return 125; } // scr_play_howl
    // After the script task's state: "_action_play_motion_int" (whether an action waits for the
    // motion's end; the level's script is not part of the brain's save) and "_enabled".
    bool load_state(archive_stream& ar, const own_script_list* npc) override;
    void save_state(archive_stream& ar, const own_script_list* npc) const override;

    // The action that enabled the task and its end call (empty: nobody to tell).
    const void* action = nullptr;
    delegate on_finish;
    bool enabled = false;
    uint32_t finishes = 0;

  private:
    ai_brain_unit* unit = nullptr;
};
