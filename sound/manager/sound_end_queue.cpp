/*
 * Collects callbacks under a spin lock and hands them over in the order they came. push fills the
 * list, remove and zero cancel calls still in it, and run or take empties it by a swap, which
 * keeps the lock short.
 */
#include "sound/manager/sound_end_queue.h"

#include "core/threading/lock_guard.h"

bool sound_end_queue::push(const delegate& d) {
    if (d.empty()) return true;
    lock_guard<spin_lock> g(lock_);
    return due_.push_back(d) != nullptr;
}

bool sound_end_queue::remove(const delegate& d) {
    lock_guard<spin_lock> g(lock_);
    // Closes the gaps in place, so the calls that stay keep their order.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < due_.size(); ++i)
        if (!(due_[i] == d)) due_[kept++] = due_[i];
    const bool found = kept != due_.size();
    due_.resize(kept);
    return found;
}

uint32_t sound_end_queue::zero(const delegate& d) {
    if (d.empty()) return 0;
    lock_guard<spin_lock> g(lock_);
    uint32_t n = 0;
    for (delegate& e : due_)
        if (e == d) {
            e.clear();
            ++n;
        }
    return n;
}

void sound_end_queue::run() {
    u_vector<delegate> now;
    {
        lock_guard<spin_lock> g(lock_);
        if (due_.empty()) return;
        now.swap(due_);
    }
    // The lock is released by now, so a callback may itself push or remove.
    for (const delegate& d : now)
        if (!d.empty()) d.invoke();
}

void sound_end_queue::take(u_vector<delegate>& out) {
    // Emptied before the swap, or the old contents of out would be queued again.
    out.clear();
    lock_guard<spin_lock> g(lock_);
    out.swap(due_);
}

uint32_t sound_end_queue::size() const {
    lock_guard<spin_lock> g(lock_);
    return due_.size();
}
