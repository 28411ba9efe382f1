#include "game/session/callback_list.h"

#include "core/archive/archive_io.h"
#include "core/callbacks/callback_ref.h"
#include "core/log/log.h"
#include "core/threading/lock_guard.h"

bool callback_list::add(const delegate& d) {
    lock_guard<spin_lock> g(lock_);
    if (!entries_.push_back(d)) return false;
    queued_.store(uint32_t(entries_.size()), std::memory_order_relaxed);
    return true;
}

void callback_list::remove(const delegate& d) {
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < entries_.size();) {
        if (entries_[i] == d) {
            entries_[i] = entries_.back();
            entries_.pop_back();
        } else {
            ++i;
        }
    }
    queued_.store(uint32_t(entries_.size()), std::memory_order_relaxed);
    // The runner reads these without the lock: the function goes first (see run).
    for (delegate& r : running_)
        if (r == d) {
            std::atomic_ref<void*>(r.function).store(nullptr, std::memory_order_seq_cst);
            std::atomic_ref<void*>(r.object).store(nullptr, std::memory_order_seq_cst);
        }
}

void callback_list::remove_object(const void* object) {
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < entries_.size();) {
        if (entries_[i].target() == object) {
            entries_[i] = entries_.back();
            entries_.pop_back();
        } else {
            ++i;
        }
    }
    queued_.store(uint32_t(entries_.size()), std::memory_order_relaxed);
    for (delegate& r : running_)
        if (r.target() == object) {
            std::atomic_ref<void*>(r.function).store(nullptr, std::memory_order_seq_cst);
            std::atomic_ref<void*>(r.object).store(nullptr, std::memory_order_seq_cst);
        }
}

bool callback_list::contains(const delegate& d) {
    lock_guard<spin_lock> g(lock_);
    for (const delegate& e : entries_)
        if (e == d) return true;
    return false;
}

uint32_t callback_list::size() {
    lock_guard<spin_lock> g(lock_);
    return uint32_t(entries_.size());
}

void callback_list::run() {
    // A stale count only delays a call just queued by another thread to the next run.
    if (queued_.load(std::memory_order_relaxed) == 0) return;
    delegate* calls = nullptr;
    uint32_t n = 0;
    {
        lock_guard<spin_lock> g(lock_);
        running_.clear();
        if (!running_.reserve(entries_.size())) {
            log_printf("! callback list: no room to run %u calls", uint32_t(entries_.size()));
            return;
        }
        running_.assign(entries_.begin(), entries_.end());
        entries_.clear();
        queued_.store(0, std::memory_order_relaxed);
        calls = running_.data();
        n = uint32_t(running_.size());
    }
    // remove clears an entry's function before its object, and this reads them the other way
    // round: a function still set means the object read before it was the one bound to it.
    for (uint32_t i = 0; i < n; ++i) {
        void* object = std::atomic_ref<void*>(calls[i].object).load(std::memory_order_seq_cst);
        void* function = std::atomic_ref<void*>(calls[i].function).load(std::memory_order_seq_cst);
        if (function) delegate(object, function).invoke();
    }
    lock_guard<spin_lock> g(lock_);
    running_.clear();
}

void callback_list::save(archive_stream& ar, uint64_t key) {
    lock_guard<spin_lock> g(lock_);
    uint32_t n = uint32_t(entries_.size());
    io(ar, key, "cb", n);
    for (const delegate& e : entries_) {
        delegate d = e;
        callback_ref::io(ar, key, d);
    }
}

bool callback_list::load(archive_stream& ar, uint64_t key) {
    clear();
    uint32_t n = 0;
    if (!io(ar, key, "cb", n)) {
        log_printf("! callback list: the saved count cannot be read");
        return false;
    }
    // Every saved entry holds at least its type byte.
    if (n > 0xFFFF || n > ar.bytes_left(key)) {
        log_printf("! callback list: %u saved calls do not fit (%u bytes left); list loaded empty", n,
                   ar.bytes_left(key));
        return false;
    }
    u_small_vector<delegate, 32> loaded;
    if (!loaded.resize(n)) {
        log_printf("! callback list: no room for %u saved calls; list loaded empty", n);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        loaded[i].clear();
        // callback_ref::load in two steps, so that the message says which part was cut.
        uint8_t type = 0;
        if (!io(ar, key, "type", type)) {
            log_printf("! callback list: saved call %u of %u is cut short; list loaded empty", i, n);
            return false;
        }
        // Only block- and entity-bound calls are restored; any other kind stays empty.
        if (type == callback_ref::type_block || type == callback_ref::type_entity) {
            if (!callback_ref::load_body(ar, key, type, loaded[i])) {
                log_printf("! callback list: saved call %u of %u is damaged; list loaded empty", i, n);
                return false;
            }
        }
    }
    // Entries that were not restored stay, empty: the run skips them.
    lock_guard<spin_lock> g(lock_);
    if (!entries_.assign(loaded.begin(), loaded.end())) {
        log_printf("! callback list: no room for %u saved calls; list loaded empty", n);
        queued_.store(0, std::memory_order_relaxed);
        return false;
    }
    queued_.store(n, std::memory_order_relaxed);
    return true;
}

void callback_list::clear() {
    lock_guard<spin_lock> g(lock_);
    entries_.clear();
    queued_.store(0, std::memory_order_relaxed);
}
