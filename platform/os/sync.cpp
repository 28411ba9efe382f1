// Locks and wait objects: the critical section, the semaphore and the event are 32-bit words over
// the futex call, so an uncontended lock, release or set costs no system call. Also the thread id
// that owner locks store and the spin-wait hints.
#include "platform/os/os_sync.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <climits>
#include <new>

namespace plat {

namespace {

constexpr uint32_t wait_forever = 0xffffffffu;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "futex words must be plain 32-bit words");

// Sleeps while *word == expected, until the absolute CLOCK_MONOTONIC deadline (null: none). False
// only on time-out; spurious returns and value changes come back as true for the caller to re-check.
bool futex_wait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* deadline) {
    long r = syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
                     expected, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(r == -1 && errno == ETIMEDOUT);
}

void futex_wake(std::atomic<uint32_t>* word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr,
            nullptr, 0);
}

timespec deadline_after(uint32_t ms) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
    return t;
}

struct semaphore_state {
    std::atomic<uint32_t> count;
    std::atomic<uint32_t> waiters;
    int32_t maximum;
};

struct event_state {
    // Bit 0: signalled. Bits 1..31: a generation that every set advances, so that waiters of a
    // manual-reset event notice a set even when a reset follows before they run.
    std::atomic<uint32_t> word;
    std::atomic<uint32_t> waiters;
    bool manual;
};

semaphore_state* sem(unsigned char* p) {
    return std::launder(reinterpret_cast<semaphore_state*>(p));
}
const semaphore_state* sem(const unsigned char* p) {
    return std::launder(reinterpret_cast<const semaphore_state*>(p));
}
event_state* evt(unsigned char* p) {
    return std::launder(reinterpret_cast<event_state*>(p));
}

bool sem_try_take(semaphore_state* s) {
    uint32_t c = s->count.load();
    while (c > 0) {
        if (s->count.compare_exchange_weak(c, c - 1)) return true;
    }
    return false;
}

// The waiter count is raised before the count is looked at, and a releaser raises the count before
// it looks at the waiters: one of the two always sees the other, and the futex compares the word
// in the kernel, so no release slips between the check and the sleep.
bool sem_acquire(semaphore_state* s, const timespec* deadline) {
    if (sem_try_take(s)) return true;
    s->waiters.fetch_add(1);
    bool taken;
    for (;;) {
        if (sem_try_take(s)) {
            taken = true;
            break;
        }
        if (!futex_wait(&s->count, 0, deadline)) {
            taken = sem_try_take(s);
            break;
        }
    }
    s->waiters.fetch_sub(1);
    return taken;
}

bool event_try_consume(event_state* e) {
    uint32_t w = e->word.load();
    while (w & 1u) {
        if (e->manual || e->word.compare_exchange_weak(w, w & ~1u)) return true;
    }
    return false;
}

bool event_acquire(event_state* e, const timespec* deadline) {
    if (event_try_consume(e)) return true;
    e->waiters.fetch_add(1);
    bool got;
    uint32_t seen = e->word.load();
    for (;;) {
        if (seen & 1u) {
            if (e->manual || e->word.compare_exchange_weak(seen, seen & ~1u)) {
                got = true;
                break;
            }
            continue; // another waiter took it; `seen` holds the new word
        }
        bool in_time = futex_wait(&e->word, seen, deadline);
        uint32_t now = e->word.load();
        if (e->manual && (now >> 1) != (seen >> 1)) {
            got = true; // set (and maybe reset again) while we slept
            break;
        }
        if (!in_time) {
            got = event_try_consume(e);
            break;
        }
        seen = now;
    }
    e->waiters.fetch_sub(1);
    return got;
}

thread_local uint32_t cached_tid = 0;

void forget_tid_in_child() {
    cached_tid = 0;
}

// The thread id is cached per thread; a forked child starts with the forking thread's cache, which
// names the parent's thread.
const int atfork_registered = pthread_atfork(nullptr, nullptr, forget_tid_in_child);

} // namespace

// ---- thread id and spin-wait hints ------------------------------------------------------------

uint32_t thread_current_id() {
    (void)atfork_registered;
    if (!cached_tid) cached_tid = static_cast<uint32_t>(syscall(SYS_gettid));
    return cached_tid;
}

void thread_offer_slice() {
    sched_yield();
}

void cpu_relax() {
    _mm_pause();
}

// ---- critical_section --------------------------------------------------------------------------

namespace {

// Any address unique to the calling thread names the owner; reading it costs no system call.
thread_local char owner_tag;

uintptr_t self_tag() {
    return reinterpret_cast<uintptr_t>(&owner_tag);
}

} // namespace

void critical_section::lock() {
    const uintptr_t me = self_tag();
    // Only this thread stores its own tag, and it clears it before releasing, so a match is exact.
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return;
    }
    uint32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        lock_contended();
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
}

void critical_section::lock_contended() {
    // Holders keep it for a few stores mostly: spin on reads first, then sleep marked as waiting.
    for (int i = 0; i < 100; ++i) {
        uint32_t expected = 0;
        if (state_.load(std::memory_order_relaxed) == 0 &&
            state_.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        cpu_relax();
    }
    while (state_.exchange(2, std::memory_order_acquire) != 0)
        futex_wait(&state_, 2, nullptr);
}

bool critical_section::try_lock() {
    const uintptr_t me = self_tag();
    if (owner_.load(std::memory_order_relaxed) == me) {
        ++depth_;
        return true;
    }
    uint32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

void critical_section::unlock() {
    if (--depth_ > 0) return;
    owner_.store(0, std::memory_order_relaxed);
    if (state_.exchange(0, std::memory_order_release) == 2) futex_wake(&state_, 1);
}

// ---- semaphore ---------------------------------------------------------------------------------

semaphore::semaphore(int32_t initial, int32_t maximum) {
    static_assert(sizeof(semaphore_state) <= sizeof(storage_) && alignof(semaphore_state) <= 8);
    if (maximum < 1) maximum = 1;
    if (initial < 0) initial = 0;
    if (initial > maximum) initial = maximum;
    semaphore_state* s = new (storage_) semaphore_state;
    s->count.store(static_cast<uint32_t>(initial));
    s->waiters.store(0);
    s->maximum = maximum;
}

semaphore::~semaphore() {
    sem(storage_)->~semaphore_state();
}

bool semaphore::release(int32_t n) {
    semaphore_state* s = sem(storage_);
    if (n < 1) return false;
    uint32_t c = s->count.load();
    do {
        if (static_cast<uint32_t>(n) > static_cast<uint32_t>(s->maximum) - c) return false;
    } while (!s->count.compare_exchange_weak(c, c + static_cast<uint32_t>(n)));
    if (s->waiters.load() > 0) futex_wake(&s->count, n);
    return true;
}

bool semaphore::wait() {
    return sem_acquire(sem(storage_), nullptr);
}

bool semaphore::wait_ms(uint32_t ms) {
    if (ms == 0) return sem_try_take(sem(storage_));
    if (ms == wait_forever) return wait();
    timespec deadline = deadline_after(ms);
    return sem_acquire(sem(storage_), &deadline);
}

bool semaphore::try_wait() {
    return sem_try_take(sem(storage_));
}

int32_t semaphore::count() const {
    return static_cast<int32_t>(sem(storage_)->count.load());
}

// ---- event -------------------------------------------------------------------------------------

event::event(bool manual_reset, bool initial) {
    static_assert(sizeof(event_state) <= sizeof(storage_) && alignof(event_state) <= 8);
    event_state* e = new (storage_) event_state;
    e->word.store(initial ? 1u : 0u);
    e->waiters.store(0);
    e->manual = manual_reset;
}

event::~event() {
    evt(storage_)->~event_state();
}

void event::set() {
    event_state* e = evt(storage_);
    uint32_t w = e->word.load();
    do {
        if (w & 1u) return; // already set: nothing changes, as with the system's events
    } while (!e->word.compare_exchange_weak(w, (w + 2u) | 1u));
    if (e->waiters.load() > 0) futex_wake(&e->word, e->manual ? INT_MAX : 1);
}

void event::reset() {
    evt(storage_)->word.fetch_and(~1u);
}

bool event::wait() {
    return event_acquire(evt(storage_), nullptr);
}

bool event::wait_ms(uint32_t ms) {
    if (ms == 0) return event_try_consume(evt(storage_));
    if (ms == wait_forever) return wait();
    timespec deadline = deadline_after(ms);
    return event_acquire(evt(storage_), &deadline);
}

} // namespace plat
