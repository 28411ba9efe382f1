// The session's replication event queue: received records waiting for their due time. A spawn
// event (queue types 4 and 5) holds the entity ids the host reserved for it; an event that never
// runs must give them back. The records, their checks and their handlers arrive with replication.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

class entity_manager;

class net_event_queue {
  public:
    static constexpr uint8_t spawn_tree = 4;
    static constexpr uint8_t spawn_clone = 5;

    ~net_event_queue() { clear(nullptr); }
    // Queues an event; the reserved ids are kept only for spawn events.
    bool push(uint8_t queue_type, const uint16_t* reserved_ids, uint32_t count);
    uint32_t size() const { return events_.size(); }
    // Drops every event; the ids reserved by spawn events go back to the manager's pools (none
    // without a manager).
    void clear(entity_manager* ids);

  private:
    struct event {
        uint8_t queue_type = 0;
        u_vector<uint16_t> reserved;
    };
    u_vector<event> events_;
};
