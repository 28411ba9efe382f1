// What the movement state fuzz target and its seed writer share: a controller of a brain on its
// owner's clock, the way it saves and what it must hold once loaded.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/brain/base_brain_unit.h"
#include "ai/navigation/ai_npc.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

namespace movement_state_fuzz {

constexpr uint32_t now = 300000;

struct owner final : ai_npc {
    uint8_t ai_cover_shape() const override { return 0; }
    bool ai_cover_test(const cover_record&, bool) const override { return false; }
    bool ai_direct_path(const map_position&) const override { return false; }
    bool ai_reachable(const map_position&, const map_position&) const override { return false; }
    weak_ref ai_self() const override { return weak_ref(); }
    vec3f ai_npc_position() const override { return vec3f{0.0f, 0.0f, 0.0f}; }
    vec3f ai_facing() const override { return vec3f{0.0f, 0.0f, 1.0f}; }
    uint32_t ai_clock_ms() const override { return now; }
};

struct walker {
    owner npc;
    base_brain_unit brain;
    walker() { brain.movement.attach(&npc); }
};

inline std::vector<uint8_t> saved(ai_animation& c, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        c.save_state(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace movement_state_fuzz
