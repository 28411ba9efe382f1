// named_lock: a re-entrant critical section carrying a constant name ("vfs", "xmem", "taskpool" ...).
// The name only identifies the lock in reports.
#pragma once

#include "core/threading/lock_guard.h"
#include "platform/os/os_sync.h"

class named_lock {
  public:
    explicit named_lock(const char* name = "") : name_(name) {}
    named_lock(const named_lock&) = delete;
    named_lock& operator=(const named_lock&) = delete;

    void init(const char* name) { name_ = name; }
    void lock() { cs_.lock(); }
    bool try_lock() { return cs_.try_lock(); }
    void unlock() { cs_.unlock(); }
    void destroy() {}
    const char* name() const { return name_; }

  private:
    plat::critical_section cs_;
    const char* name_;
};
