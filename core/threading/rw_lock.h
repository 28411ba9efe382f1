// rw_lock: a reader/writer lock that a thread may take again for reading while it holds it, and
// whose waiting writers keep new readers out. Queries that run their callbacks under a read hold
// can query again from inside them, even while a writer waits for the tree.
//
// A thread that holds the lock in any way must not ask for the write lock (no upgrade, no
// re-entrant writes), and a writer must not ask for a read hold. unlock releases one hold of the
// calling thread and answers -1 when the lock was not held.
//
// sem_condition: a condition variable over two semaphores, waited on with a critical section.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os/os_sync.h"

class sem_condition {
  public:
    sem_condition();
    sem_condition(const sem_condition&) = delete;
    sem_condition& operator=(const sem_condition&) = delete;

    // Releases `guard` (held once by the caller) while it sleeps, takes it again before it returns.
    // False when the semaphore failed.
    bool wait(plat::critical_section& guard);
    // Wakes one waiter, when anybody waits. -1 when a semaphore call failed.
    int32_t signal();
    // Wakes every waiter and returns once all of them are awake.
    int32_t broadcast();

  private:
    int32_t waiters_ = 0;
    plat::critical_section guard_;
    plat::semaphore wake_;
    plat::semaphore all_woken_;
    uint32_t broadcasting_ = 0;
};

class rw_lock {
  public:
    explicit rw_lock(const char* name);
    ~rw_lock();
    rw_lock(const rw_lock&) = delete;
    rw_lock& operator=(const rw_lock&) = delete;

    void lock_read();
    void lock_write();
    // 0, or -1 when the lock was not held or waking the waiters failed.
    int32_t unlock();

    const char* name() const { return name_; }
    // Holds of the calling thread, read or write.
    uint32_t held_here() const;
    // > 0 read holds, -1 a writer, 0 free.
    int32_t state() const { return state_.load(std::memory_order_relaxed); }
    uint32_t waiting_writers() const { return waiting_writers_.load(std::memory_order_relaxed); }
    uint32_t waiting_readers() const { return waiting_readers_.load(std::memory_order_relaxed); }

  private:
    uint32_t& thread_count() const;

    plat::critical_section guard_;
    const char* name_;
    sem_condition readers_;
    std::atomic<uint32_t> waiting_readers_{0};
    sem_condition writers_;
    std::atomic<uint32_t> waiting_writers_{0};
    std::atomic<int32_t> state_{0};
};
