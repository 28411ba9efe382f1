#include "core/delayed/delayed_call_queue.h"

#include "core/log/log.h"
#include <mutex>

namespace {
delayed_call_queue* g_queue = nullptr;
} // namespace

delayed_call_queue* delayed_call_queue::instance() {
    return g_queue;
}
void delayed_call_queue::set_instance(delayed_call_queue* q) {
    g_queue = q;
}

void delayed_call_queue::add(const delegate& d, uint32_t due_ms) {
    std::lock_guard<spin_lock> hold(lock_);
    // First entry whose due time is not greater than the new one.
    uint32_t lo = 0, hi = entries_.size();
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (entries_[mid].due > due_ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (!entries_.insert(lo, entry{due_ms, d})) log_printf("! delayed call dropped: queue cannot grow");
}

bool delayed_call_queue::remove(const delegate& d) {
    std::lock_guard<spin_lock> hold(lock_);
    bool removed = false;
    for (uint32_t i = entries_.size(); i-- > 0;)
        if (entries_[i].call == d) {
            entries_.erase(i);
            removed = true;
        }
    return removed;
}

bool delayed_call_queue::remove_object(const void* object) {
    std::lock_guard<spin_lock> hold(lock_);
    bool removed = false;
    for (uint32_t i = entries_.size(); i-- > 0;)
        if (entries_[i].call.target() == object) {
            entries_.erase(i);
            removed = true;
        }
    return removed;
}

void delayed_call_queue::run_due(uint32_t now_ms) {
    for (;;) {
        lock_.lock();
        if (entries_.empty() || entries_.back().due >= now_ms) {
            lock_.unlock();
            return;
        }
        const delegate d = entries_.back().call;
        entries_.pop_back();
        lock_.unlock();
        d.invoke();
    }
}

void delayed_call_queue::clear() {
    std::lock_guard<spin_lock> hold(lock_);
    entries_.clear();
}
