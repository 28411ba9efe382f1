// game_event_list: deferred calls (object, function) that run later on the game thread, from the
// game's frame. An entity queues work there that must not run inside the notification it is in
// (the devices' attach and detach handlers queue their device calls so). A call whose object died
// before the run is dropped.
//
// Threads: queue from any thread; run on the game thread only. Calls queued while a run is under
// way wait for the next run.
#pragma once

#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/refs/weak_link.h"
#include "core/threading/spin_lock.h"

class game_event_list {
  public:
    // The call receives the object (a counted object, watched weakly). False when the list cannot
    // grow: nothing is queued then.
    template <class T> bool queue(T* object, const delegate& call) {
        weak_ref watch;
        watch.set_object(object);
        return push(static_cast<weak_ref&&>(watch), call);
    }
    // Runs the calls queued so far, oldest first; answers how many ran.
    uint32_t run();
    uint32_t size();
    void clear();

  private:
    struct entry {
        weak_ref object;
        delegate call;
    };
    bool push(weak_ref&& object, const delegate& call);

    spin_lock lock_;
    u_vector<entry> entries_;
};
