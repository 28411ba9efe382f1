// sound_end_queue: the end callbacks of sounds that came to their end, waiting to be called on the
// game thread. Whoever clears a sound's end callback after it was queued takes it out here too, so
// that it is never called.
#pragma once

#include "core/containers/u_vector.h"
#include "core/delegate/delegate.h"
#include "core/threading/spin_lock.h"

class sound_end_queue {
  public:
    // Any thread. False when the list cannot grow (the call is then lost).
    bool push(const delegate& d);
    // Every queued call equal to d goes; whether there was one.
    bool remove(const delegate& d);
    // Every queued call equal to d is emptied in place (the list keeps its length; emptied entries
    // are skipped when the calls are made); how many were.
    uint32_t zero(const delegate& d);
    // Calls what is queued now, in order, outside the lock; calls queued meanwhile wait for the next
    // run.
    void run();
    // Moves what is queued now into out (emptied first), for the caller to call in order.
    void take(u_vector<delegate>& out);
    uint32_t size() const;

  private:
    mutable spin_lock lock_;
    u_vector<delegate> due_;
};
