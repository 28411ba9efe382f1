// monster_task and monster_combat_task: the script tasks of the monsters. monster_task chooses by
// the brain's mental state and keeps the NPC's bit in its group's danger mask; the combat task is
// the default task every brain appends at attach: for a monster brain it takes the attack role the
// group's attacker model gives and turns the generic combat scripts into the monster ones. A brain
// that is no monster keeps its idle task enabled in front of it, so there it never takes control.
#pragma once

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/scripted_task.h"
#include "core/refs/object_links.h"

class ai_brain_unit;
class monster_brain_unit;

class monster_task : public scripted_task {
  public:
    // The brain whose state the choices read (the brain binds itself at attach).
    void bind(ai_brain_unit* b) { unit = b; }
    ai_brain_unit* unit = nullptr;

    const char* name() const override { return name_of_script(cur_scr_id); }
    // The task's script goes, and the NPC leaves its group's danger mask.
    void on_deactivate(brain_task* next) override;
    // A script of its own: the cover a script did not ask to keep goes back.
    void after_script_change(const ai_script* next) override;
    uint8_t default_script_id() override { return choose_script_by_mental_state(); }
    virtual uint8_t choose_script_by_mental_state();

    static const char* name_of_script(uint8_t id);

  protected:
    bool network_game() const;
    // The NPC's bit in its group's danger mask follows the danger state.
    void update_danger_mask(bool danger);
};

class monster_combat_task : public monster_task {
  public:
    ~monster_combat_task() override { remembered.reset(); }
    const char* name() const override;
    // Stopping also drops the attack role.
    void on_deactivate(brain_task* next) override;
    uint8_t default_script_id() override { return choose_script_by_role(); }
    uint8_t map_script_id(uint8_t id) override { return translate_script(id); }
    uint8_t fail_script_id() const override;
    uint8_t choose_script_by_mental_state() override;

    uint8_t choose_script_by_role();
    uint8_t translate_script(uint8_t id);
    // scr_hold_aloof_not_on_map against an enemy off the AI map, else id.
    uint8_t hold_aloof_script(uint8_t id) const;
    // The object the monster lost sight of while in danger.
    weak_ref remembered;

  private:
    monster_brain_unit* monster() const;
    uint8_t chase_script();
    bool holds(uint32_t precond) const;
};
