// What the motor state fuzz target and its seed writer share: a step-planned motor on a controller
// with a three-point walk, and the bytes it saves.
#pragma once

#include <cstdint>
#include <vector>

#include "ai/motors/ai_animation.h"
#include "ai/motors/ai_step_planned_motor.h"
#include "core/storage/storage_data.h"
#include "fuzz/movement_state_ops.h"

namespace motor_state_fuzz {

struct stepper {
    movement_state_fuzz::owner npc;
    base_brain_unit brain;
    ai_step_planned_motor motor{&brain, &brain.movement};
    stepper() {
        brain.movement.attach(&npc);
        for (int i = 0; i < 3; ++i) {
            waypoint* w = brain.movement.goal.waypoints.push_empty();
            w->pos = vec4f{0.0f, 0.0f, float(3 - i) * 2.0f, 0.0f};
        }
        motor.bind(&npc);
    }
};

inline std::vector<uint8_t> saved(ai_step_planned_motor& m, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        m.save_state(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace motor_state_fuzz
