// A human's speech activities: the three danger-activity slots a taken activity fills, the queue of
// primary ones a busy NPC keeps for later, and the request the speech manager is given.
#include <cstdint>

#include "core/log/log.h"
#include "game/level/igame_level.h"
#include "game/npc/npc_classes.h"
#include "sound/speech/speech_manager.h"

namespace {

constexpr uint32_t no_due = 0xFFFFFFFFu;

// now + duration, short of the "none" mark.
uint32_t due_after(uint32_t now, uint32_t duration) {
    const uint64_t due = uint64_t(now) + duration;
    return due >= no_due ? no_due - 1 : uint32_t(due);
}

} // namespace

speech::actor* human::speech_actor() {
    return g_level ? g_level->speakers.speaker_of(this) : nullptr;
}

human::activity_start human::start_activity(uint32_t id, bool primary, uint32_t mode) {
    if (!g_level) return activity_start::none;
    return start_activity_in(g_level->speech, speech_actor(), id, primary, mode);
}

human::activity_start human::start_activity_in(speech::manager& m, speech::actor* who, uint32_t id,
                                               bool primary, uint32_t mode) {
    const speech::activity* record = nullptr;
    for (const speech::activity& a : m.activities)
        if (a.id == id) record = &a;
    if (!record) return activity_start::none;
    const uint32_t now = ai_clock_ms();
    if (!primary || mode == 0) {
        // A table may name a slot past the three: it takes the last one.
        danger_activity& slot = danger_activities[record->priority < 3 ? record->priority : 2];
        // The fight says the same thing every update: told only when the slot takes it anew.
        if (slot.name != record->name || slot.due == no_due || int32_t(now - slot.due) >= 0)
            log_printf("NPC [%s] takes speech activity %u \"%s\"", name.c_str() ? name.c_str() : "?",
                       unsigned(id), record->name.c_str() ? record->name.c_str() : "");
        slot.name = record->name;
        slot.due = due_after(now, record->period_ms);
        if (who) m.request_activity(*who, record->name, record->priority, false, record->delay_ms);
        return activity_start::started;
    }
    const bool busy = primary_dialog && dialog_name.empty();
    if (busy) {
        if (mode == 2)
            return activities_queue.push_back(uint8_t(id)) ? activity_start::queued : activity_start::none;
        if (mode != 1) return activity_start::none;
    }
    danger_activities[0].name = record->name;
    danger_activities[0].due = due_after(now, record->period_ms);
    if (who) m.request_activity(*who, record->name, record->priority, true, record->delay_ms);
    return activity_start::started_primary;
}

void human::ai_activity(uint8_t activity) {
    start_activity(activity, false, 0);
}

void human::next_queued_activity() {
    if (!activities_queue.empty()) {
        const uint8_t id = activities_queue[0];
        activities_queue.erase(0);
        start_activity(id, true, 1);
    }
    broadcast(5, 0, 0);
}
