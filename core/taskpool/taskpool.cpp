#include "core/taskpool/taskpool.h"

#include "core/log/log.h"
#include "core/threading/thread.h"
#include "platform/os/os.h"

#include <cstdlib>

namespace {

// A thread that runs out of work spins this long before it sleeps: a wake through the kernel costs
// more than that on both sides, and work often arrives within it (the next batch of a frame phase).
constexpr uint64_t spin_ns = 20000;

uint64_t spin_ticks() {
    static const uint64_t ticks = [] {
        const uint64_t f = plat::counter_frequency();
        const uint64_t t = f / 1000000000ull * spin_ns + (f % 1000000000ull) * spin_ns / 1000000000ull;
        return t ? t : 1;
    }();
    return ticks;
}

[[noreturn]] void fatal_wait() {
    log_printf("!! taskpool: unexpected wait result");
    std::abort();
}

} // namespace

taskpool::taskpool() {}

taskpool::~taskpool() {}

int32_t taskpool::worker_count_for(uint32_t logical_processors) {
    const int32_t n = static_cast<int32_t>(logical_processors) - 4;
    return n > static_cast<int32_t>(max_workers) ? static_cast<int32_t>(max_workers) : n;
}

uint32_t taskpool::queued() const {
    return urgent_.count.load(std::memory_order_relaxed) + normal_.count.load(std::memory_order_relaxed);
}

uint32_t taskpool::queued_low() const {
    return low_.count.load(std::memory_order_relaxed);
}

bool taskpool::rings_hold_tasks() const {
    return urgent_.count.load(std::memory_order_relaxed) | normal_.count.load(std::memory_order_relaxed) |
           low_.count.load(std::memory_order_relaxed);
}

void taskpool::run(const task& t) {
    if (t.fn) t.fn(t.arg);
}

// ---- queueing ----------------------------------------------------------------------------------

namespace {

template <class R> bool ring_store(R& r, const task& t, bool at_head) {
    const uint32_t n = r.count.load(std::memory_order_relaxed);
    if (n > R::mask) return false;
    if (at_head) {
        r.head = (r.head - 1) & R::mask;
        r.slots[r.head] = t;
    } else {
        r.slots[r.tail] = t;
        r.tail = (r.tail + 1) & R::mask;
    }
    r.count.store(n + 1, std::memory_order_relaxed);
    return true;
}

template <class R> bool ring_take(R& r, task* out) {
    const uint32_t n = r.count.load(std::memory_order_relaxed);
    if (n == 0) return false;
    *out = r.slots[r.head];
    r.head = (r.head + 1) & R::mask;
    r.count.store(n - 1, std::memory_order_relaxed);
    return true;
}

template <class R> uint32_t ring_cancel(R& r, const void* argument) {
    uint32_t cleared = 0;
    const uint32_t n = r.count.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i) {
        task& t = r.slots[(r.head + i) & R::mask];
        if (t.arg == argument && (t.fn || t.arg)) {
            t = task{};
            ++cleared;
        }
    }
    return cleared;
}

} // namespace

// Decides under the pool lock whom a new task wakes: a sleeping worker that no earlier push has
// woken yet, else a thread blocked in wait_helping (through its own handle). Returns true when the
// pool semaphore must be released once the lock is left.
bool taskpool::wake_decision() {
    if (waiting_.load(std::memory_order_relaxed) > wakes_.load(std::memory_order_relaxed)) {
        wakes_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (blocked_helpers_ > 0) {
        for (helper_slot& s : helpers_) {
            if (s.handle && s.blocked > s.pokes) {
                // Released under the lock: a helper that leaves takes the lock first, so the handle
                // is never touched after its owner may have destroyed it.
                ++s.pokes;
                s.handle->release(1);
                break;
            }
        }
    }
    return false;
}

void taskpool::push(task t, uint32_t flags) {
    const bool urgent = flags & task_urgent;
    const bool at_head = flags & task_at_head;
    for (;;) {
        lock_.lock();
        const bool stored = urgent ? ring_store(urgent_, t, at_head) : ring_store(normal_, t, at_head);
        if (stored) {
            const bool wake = wake_decision();
            lock_.unlock();
            if (wake) sem_.release(1);
            return;
        }
        lock_.unlock();
        stalls_.fetch_add(1, std::memory_order_relaxed);
        help_or_yield();
    }
}

void taskpool::push_low_priority(task t) {
    low_lock_.lock();
    const bool stored = ring_store(low_, t, false);
    low_lock_.unlock();
    if (!stored) {
        stalls_.fetch_add(1, std::memory_order_relaxed);
        run(t);
        return;
    }
    // The wake decision is made under the pool lock so that it pairs with the sleepers' last look
    // at the rings, which they take under the pool lock as well.
    lock_.lock();
    const bool wake = wake_decision();
    lock_.unlock();
    if (wake) sem_.release(1);
}

uint32_t taskpool::cancel_tasks_of(const void* argument) {
    lock_guard<spinning_lock> g(lock_);
    return ring_cancel(urgent_, argument) + ring_cancel(normal_, argument);
}

// ---- running -----------------------------------------------------------------------------------

bool taskpool::take(task* out) {
    lock_.lock();
    const bool ok = ring_take(urgent_, out) || ring_take(normal_, out);
    lock_.unlock();
    return ok;
}

namespace {

template <class R> uint32_t ring_take_many(R& r, task* out, uint32_t most) {
    const uint32_t n = r.count.load(std::memory_order_relaxed);
    const uint32_t k = n < most ? n : most;
    for (uint32_t i = 0; i < k; ++i) {
        out[i] = r.slots[r.head];
        r.head = (r.head + 1) & R::mask;
    }
    r.count.store(n - k, std::memory_order_relaxed);
    return k;
}

} // namespace

uint32_t taskpool::take_batch(task* out) {
    // One share per thread that may be running tasks (the workers and one helper): a thread that
    // took more would leave the others idle behind it.
    const uint32_t threads = runners_.load(std::memory_order_relaxed);
    lock_.lock();
    auto& r = urgent_.count.load(std::memory_order_relaxed) ? static_cast<ring_base&>(urgent_)
                                                            : static_cast<ring_base&>(normal_);
    uint32_t share = r.count.load(std::memory_order_relaxed) / threads;
    if (share < 1) share = 1;
    if (share > max_batch) share = max_batch;
    const uint32_t k =
        &r == &urgent_ ? ring_take_many(urgent_, out, share) : ring_take_many(normal_, out, share);
    lock_.unlock();
    return k;
}

bool taskpool::take_low(task* out) {
    low_lock_.lock();
    const bool ok = ring_take(low_, out);
    low_lock_.unlock();
    return ok;
}

bool taskpool::run_one() {
    if (queued() == 0) return false; // nothing to lock for
    active_.fetch_add(1, std::memory_order_acq_rel);
    task t;
    if (!take(&t)) {
        active_.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    run(t);
    active_.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

bool taskpool::run_low_one() {
    if (queued_low() == 0) return false;
    task t;
    if (!take_low(&t)) return false;
    run(t);
    return true;
}

void taskpool::run_all() {
    if (queued() == 0) return;
    // Counted as running for the whole loop: a drain that looks between two tasks keeps helping.
    active_.fetch_add(1, std::memory_order_acq_rel);
    task batch[max_batch];
    while (const uint32_t k = take_batch(batch))
        for (uint32_t i = 0; i < k; ++i)
            run(batch[i]);
    active_.fetch_sub(1, std::memory_order_acq_rel);
}

void taskpool::help_or_yield() {
    if (run_one()) return;
    if (run_low_one()) return;
    thread_yield(0);
}

void taskpool::drain() {
    for (;;) {
        if (active_.load(std::memory_order_acquire) == 0) {
            lock_.lock();
            const bool empty = urgent_.count.load(std::memory_order_relaxed) == 0 &&
                               normal_.count.load(std::memory_order_relaxed) == 0;
            lock_.unlock();
            if (empty) return;
        }
        if (queued())
            run_all();
        else
            help_or_yield();
    }
}

// Spins until work shows up in a ring (true), the handle is signalled (true, *signalled set) or the
// spin time is used up (false).
bool taskpool::spin_for_work(semaphore* handle, bool* signalled) {
    const uint64_t start = plat::counter();
    const uint64_t budget = spin_ticks();
    for (uint32_t i = 1;; ++i) {
        if (handle && try_signal(*handle)) {
            *signalled = true;
            return true;
        }
        // Looking at the counts less often than every pause keeps their cache line with the
        // pushers, who write it on every task; the work found then comes in a batch.
        if ((i & 15) == 0) {
            if (rings_hold_tasks()) return true;
            if (plat::counter() - start > budget) return false;
        }
        plat::cpu_relax();
    }
}

// ---- waiting while helping ---------------------------------------------------------------------
//
// Linux has no wait for "this handle or the pool's semaphore", so a helper sleeps on its handle and
// a push that finds no sleeping worker wakes it by releasing that handle once (a poke, counted in
// the handle's slot). Every count a helper takes from the handle is accounted under the pool lock:
// while pokes are outstanding it stands for one of them, otherwise it is the signal. Counts are
// interchangeable, so a helper never returns before a real signal exists and never loses one.

taskpool::helper_slot* taskpool::helper_find(const semaphore* handle) {
    for (helper_slot& s : helpers_)
        if (s.handle == handle) return &s;
    return nullptr;
}

taskpool::helper_slot* taskpool::helper_enter(semaphore* handle) {
    if (helper_slot* s = helper_find(handle)) {
        ++s->waiters;
        return s;
    }
    helper_slot* s = helper_find(nullptr);
    if (s) {
        *s = helper_slot{};
        s->handle = handle;
        s->waiters = 1;
    }
    return s;
}

void taskpool::helper_leave(helper_slot* s) {
    if (--s->waiters > 0) return;
    // Pokes nobody took are still on the handle: take them back, so the handle's next plain waiter
    // sees real signals only.
    while (s->pokes > 0 && s->handle->try_wait())
        --s->pokes;
    if (s->pokes > 0)
        log_printf("~ taskpool: a handle was waited on without helping while threads helped on it");
    *s = helper_slot{};
}

bool taskpool::count_is_signal(helper_slot* s) {
    if (s && s->pokes > 0) {
        --s->pokes;
        return false;
    }
    return true;
}

bool taskpool::try_signal(semaphore& handle) {
    if (handle.count() <= 0) return false; // the common case costs no lock
    lock_guard<spinning_lock> g(lock_);
    return handle.try_wait() && count_is_signal(helper_find(&handle));
}

void taskpool::wait_helping(semaphore& handle) {
    for (;;) {
        // The handle, else one task, for as long as either shows up; then a short spin.
        if (try_signal(handle)) return;
        if (run_one() || run_low_one()) continue;
        bool signalled = false;
        if (spin_for_work(&handle, &signalled)) {
            if (signalled) return;
            continue;
        }

        lock_.lock();
        helper_slot* s = helper_enter(&handle);
        if (!s) {
            // More handles than slots are helped on at once: poll instead, every millisecond.
            lock_.unlock();
            thread_yield(1);
            continue;
        }
        while (!signalled) {
            // Pool lock held. The last look at the rings pairs with the pushers' wake decision.
            if (!rings_hold_tasks()) {
                ++s->blocked;
                ++blocked_helpers_;
                lock_.unlock();
                if (!handle.wait()) fatal_wait();
                lock_.lock();
                --s->blocked;
                --blocked_helpers_;
                if (count_is_signal(s)) {
                    signalled = true;
                    break;
                }
            }
            lock_.unlock();
            // Woken for work, or found some: run tasks until none is left, testing the handle after
            // each.
            while (run_one() || run_low_one()) {
                if (try_signal(handle)) {
                    signalled = true;
                    break;
                }
            }
            lock_.lock();
        }
        helper_leave(s);
        lock_.unlock();
        return;
    }
}

// ---- workers -----------------------------------------------------------------------------------

void taskpool::worker_main(void*) {
    worker_body();
}

// A worker that finds a few tasks while a burst is still being pushed waits a moment for more: each
// take moves the pool lock's cache line away from the pusher, so taking one task at a time as they
// arrive would cost both threads far more than the task itself. It looks at the counts about once
// a microsecond and takes what is there as soon as they stop growing.
void taskpool::gather_burst() {
    if (urgent_.count.load(std::memory_order_relaxed)) return; // urgent work waits for nothing
    uint32_t seen = queued();
    const uint32_t enough = max_batch * runners_.load(std::memory_order_relaxed);
    for (int round = 0; round < 4 && seen < enough; ++round) {
        for (int i = 0; i < 64; ++i)
            plat::cpu_relax();
        const uint32_t now = queued();
        if (now == seen) return; // nobody is pushing: take what is there
        seen = now;
    }
}

// Workers take their batches one at a time (a token spun on by reading): a pusher then meets at
// most one worker at the pool lock, however many run, instead of all of them rushing each task.
uint32_t taskpool::worker_take(task* out) {
    // A holder that lost its processor must not stall the others for a time slice: after a while
    // a waiter takes without the token.
    constexpr uint32_t patience = 1024;
    bool token = false;
    for (uint32_t i = 1; i <= patience; ++i) {
        if (!taker_.load(std::memory_order_relaxed) && !taker_.exchange(true, std::memory_order_acquire)) {
            token = true;
            break;
        }
        plat::cpu_relax();
        // Waiters look at the ring's counts only now and then: the pusher writes that line for
        // every task, and each look would make it fetch the line back.
        if ((i & 31) == 0 && queued() == 0) return 0;
    }
    if (token) gather_burst();
    const uint32_t k = take_batch(out);
    if (token) taker_.store(false, std::memory_order_release);
    return k;
}

void taskpool::worker_run_all() {
    if (queued() == 0) return;
    active_.fetch_add(1, std::memory_order_acq_rel);
    task batch[max_batch];
    while (const uint32_t k = worker_take(batch))
        for (uint32_t i = 0; i < k; ++i)
            run(batch[i]);
    active_.fetch_sub(1, std::memory_order_acq_rel);
}

void taskpool::worker_body() {
    for (;;) {
        // Work until the urgent and normal rings stay empty; low-priority tasks only fill the gaps.
        for (;;) {
            worker_run_all();
            bool ran_low = false;
            while (queued() == 0 && run_low_one())
                ran_low = true;
            if (!ran_low && queued() == 0) break;
        }
        if (workers_stop_.load(std::memory_order_acquire)) {
            // Last touch of the pool: stop_workers may return and the pool go away right after.
            exited_.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        bool signalled = false;
        if (spin_for_work(nullptr, &signalled)) continue;

        waiting_.fetch_add(1, std::memory_order_acq_rel);
        // Last look under the pool lock: a push either stored before it (seen here) or reads the
        // raised waiting count after it (and wakes a sleeper).
        lock_.lock();
        const bool work = rings_hold_tasks();
        lock_.unlock();
        if (!work) {
            sem_.wait();
            wakes_.fetch_sub(1, std::memory_order_acq_rel);
        }
        waiting_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void taskpool::start_workers(uint32_t logical_processors) {
    const int32_t n = worker_count_for(logical_processors);
    if (worker_count_ > 0) {
        log_printf("~ thread pool: %d workers already run", worker_count_);
        return;
    }
    workers_stop_.store(false, std::memory_order_release);
    runners_.store(uint32_t(n > 0 ? n : 0) + 1, std::memory_order_relaxed);
    log_printf("* thread pool spawning %d workers", n);
    // Bound as a member call: the object field carries the pool, never a function's address.
    const delegate body = make_member_delegate<taskpool, void, void*, &taskpool::worker_main>(this);
    for (int32_t i = 0; i < n; ++i)
        thread_spawn(body, worker_name, 0, nullptr);
    worker_count_ = n > 0 ? n : 0;
}

void taskpool::stop_workers() {
    workers_stop_.store(true, std::memory_order_release);
    exited_.store(0, std::memory_order_release);
    if (worker_count_ == 0) return;
    // No-op tasks wake every worker; a worker that sees the stop flag after its work ends leaves.
    while (exited_.load(std::memory_order_acquire) < worker_count_) {
        for (int32_t i = 0; i < worker_count_; ++i)
            push(task{});
        thread_yield(1);
    }
    worker_count_ = 0;
    runners_.store(1, std::memory_order_relaxed);
}
