// What the combat task state fuzz target and its seed writer share: the three tasks a human NPC
// fights from cover and fixed spots with (cover, cover combat, static combat) and its combat cover
// evaluator, each chosen by the input's first byte, and the way they save.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ai/tasks/human/combat_cover_evaluator.h"
#include "ai/tasks/human/cover_combat_task.h"
#include "ai/tasks/human/cover_task.h"
#include "ai/tasks/human/static_combat_task.h"
#include "core/archive/archive_stream.h"
#include "core/storage/storage_data.h"

namespace combat_task_fuzz {

// Byte 0: bit 0 keyed, bit 3 the combat cover evaluator, else bits 1-2 the task (0 cover, 1 cover
// combat, else static combat).
inline bool evaluator_input(uint8_t first) {
    return (first & 8u) != 0;
}

inline std::unique_ptr<scripted_task> make(uint8_t first) {
    switch ((first >> 1) & 3u) {
    case 0:
        return std::make_unique<cover_task>();
    case 1:
        return std::make_unique<cover_combat_task>();
    default:
        return std::make_unique<static_combat_task>();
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

inline std::vector<uint8_t> saved(const combat_cover_evaluator& e, uint8_t flags) {
    storage_ref out(memory_writer::create());
    {
        ref_ptr<archive_stream> w = archive_writer_create(out.get(), flags);
        if (!w) return {};
        e.save(*w);
        w->finish();
    }
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->content_length());
}

} // namespace combat_task_fuzz
