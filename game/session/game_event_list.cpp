#include "game/session/game_event_list.h"

#include "core/log/log.h"
#include "core/threading/lock_guard.h"

bool game_event_list::push(weak_ref&& object, const delegate& call) {
    lock_guard<spin_lock> hold(lock_);
    if (entries_.push_back(entry{static_cast<weak_ref&&>(object), call})) return true;
    log_printf("!G game events: out of memory, a deferred call is dropped");
    return false;
}

uint32_t game_event_list::run() {
    u_vector<entry> round;
    {
        lock_guard<spin_lock> hold(lock_);
        round.swap(entries_);
    }
    uint32_t ran = 0;
    for (const entry& e : round) {
        // Entities are destroyed on the game thread too, so a live cell stays live for the call. No
        // reference is taken: an entity nobody counts would be destroyed by its release.
        if (!e.object.is_alive()) continue;
        e.call.invoke();
        ++ran;
    }
    return ran;
}

uint32_t game_event_list::size() {
    lock_guard<spin_lock> hold(lock_);
    return entries_.size();
}

void game_event_list::clear() {
    u_vector<entry> gone;
    lock_guard<spin_lock> hold(lock_);
    gone.swap(entries_);
}
