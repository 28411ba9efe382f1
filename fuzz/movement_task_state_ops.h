// What the movement task state fuzz target and its seed writer share: the four tasks a script's
// movement order runs (patrol, lead, follow, play-motion), each chosen by the input's first byte,
// and the way they save.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ai/tasks/escort_tasks.h"
#include "ai/tasks/patrol_path_task.h"
#include "ai/tasks/play_motion_task.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

namespace movement_task_fuzz {

// Byte 0: bit 0 keyed, bits 1-2 the task (0 patrol, 1 lead, 2 follow, 3 play-motion).
inline std::unique_ptr<scripted_task> make(uint8_t first) {
    switch ((first >> 1) & 3u) {
    case 0:
        return std::make_unique<patrol_path_task>();
    case 1:
        return std::make_unique<lead_task>();
    case 2:
        return std::make_unique<follow_task>();
    default:
        return std::make_unique<play_motion_task>();
    }
}

inline std::vector<uint8_t> saved(const scripted_task& t, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        t.save_state(*w, nullptr);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace movement_task_fuzz
