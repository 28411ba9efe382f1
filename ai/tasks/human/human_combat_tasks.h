// The human brain's combat tasks, in the order it builds them: static combat, cover combat, cover,
// approach, search, open combat, scare, a plain script task and being overpowered. The idle one
// declines control (its scripts are never chosen) but keeps its place in the brain's list and in
// its saved state.
#pragma once

#include "ai/tasks/approach_task.h"
#include "ai/tasks/human/common_combat_task.h"
#include "ai/tasks/human/cover_combat_task.h"
#include "ai/tasks/human/cover_task.h"
#include "ai/tasks/human/overpower_task.h"
#include "ai/tasks/human/scary_task.h"
#include "ai/tasks/scripted_task.h"
#include "ai/tasks/search_task.h"
#include "ai/tasks/human/static_combat_task.h"

template <const char* const* Name> class human_idle_combat_task final : public scripted_task {
  public:
    bool can_activate(bool restricted, bool dead) override {
        (void)restricted, (void)dead;
        return false;
    }
    const char* name() const override { return *Name; }
};

namespace human_task_names {
inline constexpr const char* static_combat = "static_combat";
inline constexpr const char* cover_combat = "combat";
inline constexpr const char* cover = "cover";
inline constexpr const char* approach = "alert: approach";
inline constexpr const char* search = "alert: search";
inline constexpr const char* common_combat = "common_combat";
inline constexpr const char* scary = "scary";
inline constexpr const char* overpower = "overpower";
} // namespace human_task_names
