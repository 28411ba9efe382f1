#include "core/delayed/delayed_call_queue.h"

#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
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

namespace {

// One saved call: how long until it is due, then the call.
bool io_entry(archive_stream& ar, uint64_t key, uint32_t& time, delegate& call) {
    return io(ar, key, "time", time) && callback_ref::io(ar, key, call);
}

} // namespace

void delayed_call_queue::save(archive_stream& ar, uint64_t key, uint32_t now_ms) {
    // Copied under the lock, written without it: writing may take a while.
    u_vector<entry> saved;
    {
        std::lock_guard<spin_lock> hold(lock_);
        for (const entry& e : entries_)
            if (e.call.tags() && !saved.push_back(e)) break;
    }
    uint32_t count = saved.size();
    io(ar, key, "size", count);
    if (saved.empty()) return;
    io(ar, key, "queue", count);
    for (const entry& e : saved) {
        uint32_t time = e.due - now_ms;
        delegate call = e.call;
        io_entry(ar, key, time, call);
    }
}

bool delayed_call_queue::load(archive_stream& ar, uint64_t key, uint32_t now_ms) {
    uint32_t count = 0;
    const bool read = io(ar, key, "size", count);
    {
        std::lock_guard<spin_lock> hold(lock_);
        entries_.clear();
        // Each saved entry takes at least five bytes: a count beyond that is damage, not a reason
        // to reserve memory.
        const uint32_t plausible = ar.bytes_left(key) / 5;
        entries_.reserve(count < plausible ? count : plausible);
    }
    if (!read) return false;
    if (count == 0) return true;
    uint32_t ignored = 0;
    if (!io(ar, key, "queue", ignored)) return false;
    // Saved in queue order, latest due and among equal times newest first. Added back from the
    // other end, so calls due together still run in the order they were first added.
    u_vector<entry> restored;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        uint32_t time = 0;
        delegate d;
        ok = io_entry(ar, key, time, d);
        if (ok && d.tags() && !d.empty() && !restored.push_back(entry{now_ms + time, d}))
            log_printf("! delayed call dropped at load: list cannot grow");
    }
    for (uint32_t i = restored.size(); i-- > 0;)
        add(restored[i].call, restored[i].due);
    return ok && !ar.failed();
}
