#include "core/threading/rw_lock.h"

namespace {

// Per-thread holds, one slot per lock the thread holds at once; a slot whose count fell to 0 is free
// for the next lock.
struct held_slot {
    const rw_lock* lock;
    uint32_t count;
};
constexpr uint32_t held_slots = 32;
thread_local held_slot t_held[held_slots] = {};
// A thread holding more locks than that at once loses re-entrancy on the rest, never memory safety.
thread_local uint32_t t_overflow = 0;

} // namespace

// ---- sem_condition -------------------------------------------------------------------------------

sem_condition::sem_condition() : wake_(0, 0x7FFFFFFF), all_woken_(0, 0x7FFFFFFF) {}

bool sem_condition::wait(plat::critical_section& guard) {
    guard_.lock();
    ++waiters_;
    guard_.unlock();
    guard.unlock();
    const bool ok = wake_.wait();
    guard_.lock();
    --waiters_;
    const bool last = broadcasting_ && waiters_ == 0;
    guard_.unlock();
    if (last) all_woken_.release();
    guard.lock();
    return ok;
}

int32_t sem_condition::signal() {
    guard_.lock();
    const bool any = waiters_ > 0;
    guard_.unlock();
    if (any && !wake_.release()) return -1;
    return 0;
}

int32_t sem_condition::broadcast() {
    guard_.lock();
    const int32_t n = waiters_;
    if (n <= 0) {
        guard_.unlock();
        return 0;
    }
    broadcasting_ = 1;
    guard_.unlock();
    int32_t rc = 0;
    if (!wake_.release(n))
        rc = -1;
    else if (!all_woken_.wait())
        rc = -1;
    guard_.lock();
    broadcasting_ = 0;
    guard_.unlock();
    return rc;
}

// ---- rw_lock -------------------------------------------------------------------------------------

rw_lock::rw_lock(const char* name) : name_(name) {}

rw_lock::~rw_lock() = default;

uint32_t& rw_lock::thread_count() const {
    held_slot* free_slot = nullptr;
    for (held_slot& s : t_held) {
        if (s.lock == this && s.count) return s.count;
        if (!free_slot && s.count == 0) free_slot = &s;
    }
    if (!free_slot) {
        t_overflow = 0;
        return t_overflow;
    }
    free_slot->lock = this;
    return free_slot->count;
}

uint32_t rw_lock::held_here() const {
    for (const held_slot& s : t_held)
        if (s.lock == this && s.count) return s.count;
    return 0;
}

void rw_lock::lock_read() {
    guard_.lock();
    uint32_t& mine = thread_count();
    // A thread that already holds the lock never waits: its callbacks may query again.
    if (mine == 0)
        while (state() < 0 || waiting_writers() > 0) {
            waiting_readers_.fetch_add(1, std::memory_order_relaxed);
            readers_.wait(guard_);
            waiting_readers_.fetch_sub(1, std::memory_order_relaxed);
        }
    state_.fetch_add(1, std::memory_order_relaxed);
    ++mine;
    guard_.unlock();
}

void rw_lock::lock_write() {
    guard_.lock();
    while (state() != 0) {
        waiting_writers_.fetch_add(1, std::memory_order_relaxed);
        writers_.wait(guard_);
        waiting_writers_.fetch_sub(1, std::memory_order_relaxed);
    }
    state_.store(-1, std::memory_order_relaxed);
    ++thread_count();
    guard_.unlock();
}

int32_t rw_lock::unlock() {
    guard_.lock();
    const int32_t s = state();
    if (s > 0)
        state_.store(s - 1, std::memory_order_relaxed);
    else if (s == -1)
        state_.store(0, std::memory_order_relaxed);
    else {
        guard_.unlock();
        return -1;
    }
    int32_t rc = 0;
    if (waiting_writers() && state() == 0)
        rc = writers_.signal();
    else if (waiting_readers_.load(std::memory_order_relaxed) && !waiting_writers())
        rc = readers_.broadcast();
    uint32_t& mine = thread_count();
    if (mine) --mine;
    guard_.unlock();
    return rc;
}
