#include "game/session/net/net_events.h"

#include "game/session/entities/entity_manager.h"

bool net_event_queue::push(uint8_t queue_type, const uint16_t* reserved_ids, uint32_t count) {
    event* e = events_.emplace_back();
    if (!e) return false;
    e->queue_type = queue_type;
    if (queue_type != spawn_tree && queue_type != spawn_clone) return true;
    for (uint32_t i = 0; i < count; ++i)
        if (!e->reserved.push_back(reserved_ids[i])) return false;
    return true;
}

void net_event_queue::clear(entity_manager* ids) {
    if (ids)
        for (const event& e : events_)
            for (uint16_t id : e.reserved)
                ids->free_id(id);
    events_.free();
}
