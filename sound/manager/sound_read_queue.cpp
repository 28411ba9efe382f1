/*
 * Appends requests under the lock and counts each append in the semaphore, which a reader must win
 * before it touches the list.
 */
#include "sound/manager/sound_read_queue.h"

#include "core/threading/lock_guard.h"

bool sound_read_queue::post(const sound_read_request& r) {
    {
        lock_guard<named_lock> g(lock_);
        if (!requests_.push_back(r)) return false;
    }
    // Signalled after the append and outside the lock, so a woken reader finds the request in the
    // list.
    ready_.release(1);
    return true;
}

bool sound_read_queue::take(sound_read_request* out, uint32_t wait_ms) {
    if (!ready_.wait_ms(wait_ms)) return false;
    lock_guard<named_lock> g(lock_);
    if (requests_.empty()) return false;
    // A null out still consumes the request.
    if (out) *out = requests_[0];
    // A handful wait at a time: moving them down costs less than a ring's bookkeeping.
    for (uint32_t i = 1; i < requests_.size(); ++i)
        requests_[i - 1] = requests_[i];
    requests_.pop_back();
    return true;
}

uint32_t sound_read_queue::size() {
    lock_guard<named_lock> g(lock_);
    return requests_.size();
}
