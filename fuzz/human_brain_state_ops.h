// What the human brain state fuzz target and its seed writer share: the brain's owner and clock and
// the squad the saved state names, so the seeds read into a brain the target has.
#pragma once

#include <cstdint>

#include "ai/brain/ai_groups.h"
#include "ai/navigation/ai_npc.h"
#include "ai/tasks/human_brain_unit.h"

namespace human_brain_state_fuzz {

constexpr uint32_t now = 300000;

struct clock final : ai_group_world {
    uint32_t now_ms() const override { return now; }
};

struct owner final : ai_npc {
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
};

// A human brain attached to its owner in the squad "fighters" of its own registry.
struct fighter {
    clock world;
    ai_groups registry;
    owner npc;
    human_brain_unit brain;
    fighter() {
        registry.set_world(&world);
        brain.attach(&npc);
        brain.group_name = str_shared("fighters");
        brain.join_group(registry);
    }
    ~fighter() { brain.leave_group(); }
};

} // namespace human_brain_state_fuzz
