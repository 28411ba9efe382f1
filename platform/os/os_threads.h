// platform/os: threads — starting and naming them, giving up the processor, scheduling, the
// floating-point state, and a hook that runs when a thread ends. The thread's id, the spin-wait
// hints and the locks are in os_sync.h.
//
// What Linux has no counterpart for: COM initialisation and the multimedia timer period exist as
// calls that succeed and do nothing (the scheduler already gives millisecond sleeps).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace plat {

using thread_fn = void (*)(void* arg);

// Starts a detached thread that runs fn(arg). The name is handed to the OS cut to its 15-byte
// limit (never inside a UTF-8 sequence); the caller keeps the whole name in its own records.
// stack_size 0 takes the default; sizes below the system minimum are raised to it. The C library
// keeps the thread's static TLS block inside the stack, so that size is added on top: the thread
// gets at least stack_size bytes of its own. Sanitizer builds give four times the size (their
// frames are larger). False when the OS refused to create the thread.
bool thread_start(thread_fn fn, void* arg, const char* name, size_t stack_size);

// Waits until every thread thread_start started is wholly gone (its function returned, its
// thread_local destructors and exit hooks ran, the system no longer counts it), up to wait_ms;
// answers how many are not.
uint32_t thread_join_ended(uint32_t wait_ms);

// The processor time (user and system) a live thread of this process has used, in nanoseconds, by
// its kernel id (thread_current_id); 0 for an id that names no live thread. Any thread may ask.
uint64_t thread_cpu_ns(uint32_t thread_id);

// Names the calling thread for the OS (debuggers, /proc), cut to the OS limit.
void thread_set_os_name(const char* name);

// ms > 0 sleeps that long (true). 0 gives up the time slice and returns false when no other thread
// ran meanwhile on this processor (the caller may then sleep 0 or spin); the answer comes from the
// calling thread's context-switch count, so a preemption right then also counts as "ran".
bool thread_yield(uint32_t ms);

enum class thread_priority { normal, realtime };
// Linux has no process-wide priority class: this sets the calling thread's scheduling policy
// (realtime = SCHED_RR at its lowest priority, normal = SCHED_OTHER). Real time is usually refused
// to ordinary users: that is reported as false and is not an error.
bool thread_set_priority(thread_priority p);

// Masks every floating-point exception (denormals included) on the calling thread, in both the x87
// control word and MXCSR. Only the masks change: rounding (round-to-nearest by default), x87
// precision and the flush-to-zero / denormals-are-zero bits are left as they are.
void fpu_mask_exceptions();

// COM and the 1 ms timer period: nothing to do on Linux; they succeed.
bool com_init_multithreaded();
bool timer_period_begin(uint32_t ms);
bool timer_period_end(uint32_t ms);

// A function the system runs on a thread as it ends, for threads that armed it. Made for the
// heap's per-thread caches: it is constant-initialised and neither arming nor running it allocates,
// so it may be armed by the process's very first allocation, before any static constructor has run.
// Keep it in static storage; it is never torn down.
class thread_exit_hook {
  public:
    using function = void (*)(void* value);
    explicit constexpr thread_exit_hook(function fn) : fn_(fn) {}
    thread_exit_hook(const thread_exit_hook&) = delete;
    thread_exit_hook& operator=(const thread_exit_hook&) = delete;

    // From now on fn(value) runs on the calling thread when the thread ends (after its thread_local
    // destructors), once; arming again only replaces the value. value must not be null. The thread
    // that ends the whole process (exit, or a return from main) runs no hook. False when the
    // system has no room for another hook: fn then never runs.
    bool arm(void* value);

  private:
    function fn_;
    std::atomic<uint32_t> state_{0}; // 0 untried, 1 being created, 2 ready, 3 refused
    uint32_t key_ = 0;               // the system's key, valid once ready
};

} // namespace plat
