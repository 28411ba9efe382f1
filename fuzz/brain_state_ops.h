// What the brain state fuzz targets and their seed writers share: the brain's owner and clock, and
// the squad the saved state names, so the seeds read into a brain the target has.
#pragma once

#include <cstdint>

#include "ai/brain/ai_brain_unit.h"
#include "ai/groups/ai_group.h"
#include "ai/groups/ai_groups.h"
#include "ai/navigation/ai_npc.h"
#include "core/refs/weak_link.h"

namespace brain_state_fuzz {

constexpr uint32_t now = 200000;

template <uint32_t Now> struct clock_at final : ai_group_world {
    uint32_t now_ms() const override { return Now; }
};

template <uint32_t Now> struct owner_at final : ai_npc {
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return true; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return Now; }
};

// A brain of the kind given attached to its owner in a squad of its own registry, at the clock's
// time given.
template <class Brain, uint32_t Now> struct squad_brain {
    clock_at<Now> world;
    ai_groups registry;
    owner_at<Now> npc;
    Brain brain;
    explicit squad_brain(const char* squad) {
        registry.set_world(&world);
        brain.attach(&npc);
        brain.group_name = str_shared(squad);
        brain.join_group(registry);
    }
    ~squad_brain() { brain.leave_group(); }
};

// A brain attached to its owner in the squad "west".
struct thinker : squad_brain<ai_brain_unit, now> {
    thinker() : squad_brain("west") {}
};

} // namespace brain_state_fuzz
