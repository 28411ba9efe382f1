// What the human brain state fuzz target and its seed writer share: the brain's owner and clock and
// the squad the saved state names, so the seeds read into a brain the target has.
#pragma once

#include <cstdint>

#include "ai/tasks/human/human_brain_unit.h"
#include "fuzz/brain_state_ops.h"

namespace human_brain_state_fuzz {

constexpr uint32_t now = 300000;

// A human brain attached to its owner in the squad "fighters".
struct fighter : brain_state_fuzz::squad_brain<human_brain_unit, now> {
    fighter() : squad_brain("fighters") {}
};

} // namespace human_brain_state_fuzz
