// What the AI group state fuzz target and its seed writer share: the registered groups the saved
// state is read into and the clock, so the seeds name groups the target knows.
#pragma once

#include <cstdint>

#include "ai/groups/ai_group.h"

namespace ai_group_state_fuzz {

constexpr const char* names[2] = {"west", "east"};
// A human squad's group, which saves its search threat after the plain group's state.
constexpr const char* squad_name = "squad";
constexpr uint32_t now = 100000;

struct clock final : ai_group_world {
    uint32_t now_ms() const override { return now; }
};

} // namespace ai_group_state_fuzz
