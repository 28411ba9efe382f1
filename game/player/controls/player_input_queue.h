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
    // The level's events: kind 0 press, 1 release, 2 hold, at game time `now`; a press or release
    // with its extra flag carries bit 31 on the action.
    bool push_press(uint32_t action, uint32_t key, uint32_t flags, uint32_t extra, uint32_t now) {
        return push(action, key, flags, extra, now, 0);
    }
    bool push_release(uint32_t action, uint32_t key, uint32_t flags, uint32_t extra, uint32_t now) {
        return push(action, key, flags, extra, now, 1);
    }
    bool push_hold(uint32_t action, uint32_t key, uint32_t flags, uint32_t now) {
        return push(action, key, flags, 0, now, 2);
    }
    // The pending events join the end of the current list in their order; the pending list then
    // owns no storage. Events that would take the current list past its limit are dropped. False
    // when nothing was pending.
    bool flush();

    u_vector<input_event> current;
    u_vector<input_event> pending;

  private:
    bool push(uint32_t action, uint32_t key, uint32_t flags, uint32_t extra, uint32_t now, int32_t kind) {
        input_event e;
        e.action = int32_t(extra ? action | 0x80000000u : action);
        e.a = int32_t(key);
        e.b = int32_t(flags);
        e.time = int32_t(now);
        e.kind = kind;
        return queue(e);
    }
};
