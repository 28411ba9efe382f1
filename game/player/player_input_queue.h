// player_input_queue: the input events queued for the player during a frame (by the level's input
// receiver) and handed over once a frame to the list the player's input handling reads.
//
// Main thread only (queued and flushed within the frame step): no lock.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"

struct input_event {
    int32_t action = 0; // bit 31: a flag of the operation that queued it
    int32_t a = 0, b = 0;
    int32_t time = 0; // game milliseconds when it was queued
    int32_t kind = 0; // 0, 1 or 2 by the receiver operation that queued it
};
static_assert(sizeof(input_event) == 20);

class player_input_queue {
  public:
    ~player_input_queue() {
        current.free();
        pending.free();
    }
    // False (nothing queued) when the pending list cannot grow.
    bool queue(const input_event& e) { return pending.push_back(e) != nullptr; }
    // The pending events join the end of the current list in their order; the pending list then
    // owns no storage. Events that would take the current list past its limit are dropped. False
    // when nothing was pending.
    bool flush();

    u_vector<input_event> current;
    u_vector<input_event> pending;
};
