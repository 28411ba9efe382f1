// monster_combat_task: the combat task every AI brain appends at attach, after its last-resort
// task. It is a script task whose name tells what its current script is doing; the monster brains
// give it its choices of script, so in a plain brain it waits behind the task that always takes
// control.
#pragma once

#include "ai/scripts/ai_ids.h"
#include "ai/tasks/scripted_task.h"

class monster_combat_task : public scripted_task {
  public:
    const char* name() const override { return name_of_script(cur_scr_id); }

    static const char* name_of_script(uint8_t id) {
        switch (id) {
        case ai_script_ids::scr_chase_enemy:
            return "chase enemy";
        case ai_script_ids::scr_back_away_from_enemy:
            return "back away from enemy";
        case ai_script_ids::scr_melee_attack:
            return "melee attack";
        case ai_script_ids::scr_range_attack:
            return "range attack";
        default:
            return "combat idle";
        }
    }
};
