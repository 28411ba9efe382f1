// named_lock: a re-entrant critical section carrying a constant name ("vfs", "xmem", "taskpool" ...).
// The name only identifies the lock in reports.
//
// A lock may carry a pair of hooks run inside it: enter when a thread takes it first, leave before
// that thread lets it go last (the render device binds its GPU context to the holder this way).
// A third, wanted, is run by a thread that finds the lock held by another before it waits: a holder
// that keeps the lock while it idles is woken by it and lets the lock go while wanted() holds.
#pragma once

#include <atomic>

#include "core/threading/lock_guard.h"
#include "platform/os/os_sync.h"

class named_lock {
  public:
    explicit named_lock(const char* name = "") : name_(name) {}
    named_lock(const named_lock&) = delete;
    named_lock& operator=(const named_lock&) = delete;

    using hook = void (*)(void* argument);

    void init(const char* name) { name_ = name; }
    void lock() {
        if (!cs_.try_lock()) {
            waiting_.fetch_add(1, std::memory_order_seq_cst);
            run_wanted();
            cs_.lock();
            waiting_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (depth_++ == 0) run(enter_);
    }
    bool try_lock() {
        if (!cs_.try_lock()) return false;
        if (depth_++ == 0) run(enter_);
        return true;
    }
    void unlock() {
        if (--depth_ == 0) run(leave_);
        cs_.unlock();
    }
    // Null hooks remove them. Set while no thread holds the lock.
    void set_hooks(hook enter, hook leave, void* argument) {
        argument_.store(argument, std::memory_order_relaxed);
        enter_.store(enter, std::memory_order_release);
        leave_.store(leave, std::memory_order_release);
    }
    // Some thread waits in lock() now.
    bool wanted() const { return waiting_.load(std::memory_order_seq_cst) != 0; }
    // Null removes it; may be set while the lock is held.
    void set_wanted_hook(hook wanted, void* argument) {
        wanted_argument_.store(argument, std::memory_order_relaxed);
        wanted_.store(wanted, std::memory_order_release);
    }
    void destroy() {}
    const char* name() const { return name_; }

  private:
    void run(const std::atomic<hook>& h) {
        if (hook f = h.load(std::memory_order_acquire)) f(argument_.load(std::memory_order_relaxed));
    }

    void run_wanted() {
        if (hook f = wanted_.load(std::memory_order_acquire))
            f(wanted_argument_.load(std::memory_order_relaxed));
    }

    plat::critical_section cs_;
    const char* name_;
    uint32_t depth_ = 0; // entries of the holder, touched only by it
    std::atomic<hook> enter_{nullptr};
    std::atomic<hook> leave_{nullptr};
    std::atomic<void*> argument_{nullptr};
    std::atomic<uint32_t> waiting_{0};
    std::atomic<hook> wanted_{nullptr};
    std::atomic<void*> wanted_argument_{nullptr};
};
