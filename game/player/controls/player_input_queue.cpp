/*
 * Moves the events queued in pending to the end of current, then frees pending's storage either
 * way.
 */
#include "game/player/controls/player_input_queue.h"

bool player_input_queue::flush() {
    if (pending.empty()) return false;
    if (uint64_t(current.size()) + pending.size() <= 0xFFFF &&
        current.reserve(uint64_t(current.size()) + pending.size()))
        for (const input_event& e : pending)
            current.push_back(e);
    pending.free();
    return true;
}
