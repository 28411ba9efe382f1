#pragma once

// Scope guard for any lock with lock()/unlock().
template <class L> class lock_guard {
  public:
    explicit lock_guard(L& l) : l_(l) { l_.lock(); }
    ~lock_guard() { l_.unlock(); }
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;

  private:
    L& l_;
};
