// platform/os: locks, wait objects and what spin-waits are built from.
//
// Every lock of the engine is made of these, so this header stays small: it is part of more than
// half of all translation units. Everything is callable from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace plat {

// A small number unique among live threads of the process (the kernel thread id), never 0. Owner
// locks store it to know their holder.
uint32_t thread_current_id();

// One spin-wait hint to the processor.
void cpu_relax();

// Lets another ready thread run on this processor, if there is one (one system call, no sleep):
// for spin loops, so that a spinner never keeps the processor from a thread with work.
void thread_offer_slice();

// Re-entrant lock: the owning thread may enter again; each lock is matched by an unlock. A word
// with a futex for sleepers, so a free lock costs one atomic exchange each way and the whole lock
// fits in a quarter of a cache line beside the data it guards. A contender spins briefly before it
// sleeps.
class critical_section {
  public:
    critical_section() = default;
    ~critical_section() = default;
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
    void lock();
    bool try_lock();
    void unlock();

  private:
    void lock_contended();
    std::atomic<uint32_t> state_{0}; // 0 free, 1 held, 2 held and a thread may sleep on it
    uint32_t depth_ = 0;             // entries of the owner, written by the owner only
    std::atomic<uintptr_t> owner_{0};
};

// Counting semaphore with an initial and a maximum count. A release that would pass the maximum
// (or of n < 1) releases nothing and returns false. A maximum below 1 is taken as 1 and the initial
// count is clamped to [0, maximum]. Waiters are not served in a fixed order.
class semaphore {
  public:
    semaphore(int32_t initial = 0, int32_t maximum = 0x7fffffff);
    ~semaphore();
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;
    bool release(int32_t n = 1);
    bool wait();               // true when signalled
    bool wait_ms(uint32_t ms); // false on time-out; 0 polls, 0xffffffff waits forever
    bool try_wait();
    int32_t count() const;

  private:
    alignas(8) unsigned char storage_[128];
};

// Manual- or auto-reset event. A set of a manual-reset event releases every thread waiting at that
// moment even when reset follows at once; a set of an auto-reset event releases one waiter (or stays
// set until one comes), but a reset right after it may take the signal back first. wait_ms takes the
// same 0 / 0xffffffff conventions as the semaphore.
class event {
  public:
    explicit event(bool manual_reset = false, bool initial = false);
    ~event();
    event(const event&) = delete;
    event& operator=(const event&) = delete;
    void set();
    void reset();
    bool wait();
    bool wait_ms(uint32_t ms);

  private:
    alignas(8) unsigned char storage_[128];
};

} // namespace plat
