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

// Scope guards for reader/writer locks with lock_read()/unlock_read() and lock_write()/unlock_write().
template <class L> class read_guard {
  public:
    explicit read_guard(L& l) : l_(l) { l_.lock_read(); }
    ~read_guard() { l_.unlock_read(); }
    read_guard(const read_guard&) = delete;
    read_guard& operator=(const read_guard&) = delete;

  private:
    L& l_;
};
template <class L> class write_guard {
  public:
    explicit write_guard(L& l) : l_(l) { l_.lock_write(); }
    ~write_guard() { l_.unlock_write(); }
    write_guard(const write_guard&) = delete;
    write_guard& operator=(const write_guard&) = delete;

  private:
    L& l_;
};
