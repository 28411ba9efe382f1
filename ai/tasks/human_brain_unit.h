// human_brain_unit: the brain of a human NPC, made by the human's post-construct step. Its tasks
// (combat, cover, scripts) arrive with the AI tasks; it starts with the built-in ones and the
// script task idle.
#pragma once

#include "ai/brain/ai_brain_unit.h"

class human_brain_unit : public ai_brain_unit {
  public:
    human_brain_unit() : ai_brain_unit(brain_kind::human) {}
    // The task that runs the NPC's AI scripts.
    ai_task script_task;
};
