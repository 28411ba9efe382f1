#include "core/taskpool/taskpool.h"

#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/threading/thread.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"

#include <cstdlib>

namespace {

// A thread that runs out of work spins this long before it sleeps: a wake through the kernel costs
// more than that on both sides, and work often arrives within it (the next batch of a frame phase).
constexpr uint64_t spin_ns = 20000;

// Counter ticks in ns nanoseconds, at least one.
uint64_t ticks_for_ns(uint64_t ns) {
    const uint64_t f = plat::counter_frequency();
    const uint64_t t = f / 1000000000ull * ns + (f % 1000000000ull) * ns / 1000000000ull;
    return t ? t : 1;
}

uint64_t spin_ticks() {
    static const uint64_t ticks = ticks_for_ns(spin_ns);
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
    if (logical_processors <= 4) return 0; // never negative: a small machine has no workers
    const uint32_t n = logical_processors - 4;
    return static_cast<int32_t>(n > max_workers ? max_workers : n);
}

uint32_t taskpool::queued() const {
    return pool_.urgent.count.load(std::memory_order_relaxed) +
           pool_.normal.count.load(std::memory_order_relaxed);
}

uint32_t taskpool::queued_low() const {
    return low_.low.count.load(std::memory_order_relaxed);
}

bool taskpool::rings_hold_tasks() const {
    return pool_.urgent.count.load(std::memory_order_relaxed) |
           pool_.normal.count.load(std::memory_order_relaxed) |
           low_.low.count.load(std::memory_order_relaxed);
}

void taskpool::run(const task& t) {
    if (t.fn) t.fn(t.arg);
}

// ---- batches a thread holds --------------------------------------------------------------------
//
// Tasks a thread has taken in a batch are out of the rings until it runs them. A task of that batch
// may wait through wait_helping for one queued behind it in the same batch, which no other thread
// can see: so the waiting thread runs the rest of its own batches first. Each thread keeps the
// batches it is running as a stack (a task may drain or help in turn), innermost on top.

namespace {

struct held_batch {
    const task* tasks;
    uint32_t next;
    uint32_t count;
    held_batch* outer;
};

thread_local held_batch* held_top = nullptr;

} // namespace

void taskpool::run_batch(const task* batch, uint32_t count) {
    held_batch b{batch, 0, count, held_top};
    held_top = &b;
    // The cursor lives in the record: a task that helps may run later tasks of this batch itself.
    while (b.next < b.count)
        run(b.tasks[b.next++]);
    held_top = b.outer;
}

bool taskpool::run_held_one() {
    for (held_batch* b = held_top; b; b = b->outer) {
        if (b->next < b->count) {
            run(b->tasks[b->next++]);
            return true;
        }
    }
    return false;
}

// ---- queueing ----------------------------------------------------------------------------------

namespace {

// Asks for a slot's cache line ahead of the pushes that will write it: the line was last read by
// whichever thread ran its tasks, and taking it back while the pool lock is held would stall every
// thread waiting for the lock.
inline void prefetch_for_write(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1, 3);
#endif
}

constexpr uint32_t prefetch_distance = 16; // slots: four cache lines ahead

template <uint32_t N> bool ring_store(taskpool_ring& r, task* slots, const task& t, bool at_head) {
    constexpr uint32_t mask = N - 1;
    const uint32_t n = r.count.load(std::memory_order_relaxed);
    if (n > mask) return false;
    if (at_head) {
        r.head = (r.head - 1) & mask;
        slots[r.head] = t;
    } else {
        slots[r.tail] = t;
        r.tail = (r.tail + 1) & mask;
        if ((r.tail & 3) == 0) prefetch_for_write(&slots[(r.tail + prefetch_distance) & mask]);
    }
    r.count.store(n + 1, std::memory_order_relaxed);
    return true;
}

template <uint32_t N> bool ring_take(taskpool_ring& r, const task* slots, task* out) {
    const uint32_t n = r.count.load(std::memory_order_relaxed);
    if (n == 0) return false;
    *out = slots[r.head];
    r.head = (r.head + 1) & (N - 1);
    r.count.store(n - 1, std::memory_order_relaxed);
    return true;
}

template <uint32_t N> uint32_t ring_take_many(taskpool_ring& r, const task* slots, task* out, uint32_t most) {
    const uint32_t n = r.count.load(std::memory_order_relaxed);
    const uint32_t k = n < most ? n : most;
    for (uint32_t i = 0; i < k; ++i) {
        out[i] = slots[r.head];
        r.head = (r.head + 1) & (N - 1);
    }
    r.count.store(n - k, std::memory_order_relaxed);
    return k;
}

// fn null matches every function.
template <uint32_t N>
uint32_t ring_cancel(taskpool_ring& r, task* slots, const void* argument, void (*fn)(void*)) {
    uint32_t cleared = 0;
    const uint32_t n = r.count.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; ++i) {
        task& t = slots[(r.head + i) & (N - 1)];
        if (t.arg == argument && (t.fn || t.arg) && (!fn || t.fn == fn)) {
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
    // A lingering helper takes one of the queued tasks as soon as it sees it.
    const int32_t lingering = lingering_.load(std::memory_order_relaxed);
    if (lingering > 0 && queued() <= uint32_t(lingering)) return false;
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
        pool_.lock.lock();
        const bool stored = urgent ? ring_store<urgent_slots>(pool_.urgent, urgent_slots_, t, at_head)
                                   : ring_store<normal_slots>(pool_.normal, normal_slots_, t, at_head);
        if (stored) {
            const bool wake = wake_decision();
            pool_.lock.unlock();
            if (wake) sem_.release(1);
            return;
        }
        pool_.lock.unlock();
        stalls_.fetch_add(1, std::memory_order_relaxed);
        help_or_yield();
    }
}

void taskpool::push_low_priority(task t) {
    low_.lock.lock();
    const bool stored = ring_store<low_slots>(low_.low, low_slots_, t, false);
    low_.lock.unlock();
    if (!stored) {
        stalls_.fetch_add(1, std::memory_order_relaxed);
        run(t);
        return;
    }
    // The wake decision is made under the pool lock so that it pairs with the sleepers' last look
    // at the rings, which they take under the pool lock as well.
    pool_.lock.lock();
    const bool wake = wake_decision();
    pool_.lock.unlock();
    if (wake) sem_.release(1);
}

uint32_t taskpool::cancel_tasks(const void* argument) {
    lock_guard<spin_then_sleep_lock> g(pool_.lock);
    return ring_cancel<urgent_slots>(pool_.urgent, urgent_slots_, argument, nullptr) +
           ring_cancel<normal_slots>(pool_.normal, normal_slots_, argument, nullptr);
}

uint32_t taskpool::cancel_task(const void* argument, void (*fn)(void*)) {
    if (!fn) return 0;
    lock_guard<spin_then_sleep_lock> g(pool_.lock);
    return ring_cancel<urgent_slots>(pool_.urgent, urgent_slots_, argument, fn) +
           ring_cancel<normal_slots>(pool_.normal, normal_slots_, argument, fn);
}

// ---- running -----------------------------------------------------------------------------------

bool taskpool::take(task* out) {
    pool_.lock.lock();
    const bool ok = ring_take<urgent_slots>(pool_.urgent, urgent_slots_, out) ||
                    ring_take<normal_slots>(pool_.normal, normal_slots_, out);
    pool_.lock.unlock();
    return ok;
}

uint32_t taskpool::take_batch(task* out, uint32_t most, bool fair) {
    // One share per thread that may be running tasks (the workers and one helper): a thread that
    // took more would leave the others idle behind it. Tasks known to be quick are taken a batch
    // at a time unless only a few are queued: a few tasks always go to as many threads, since any
    // of them may turn out long.
    const uint32_t threads = runners_.load(std::memory_order_relaxed);
    pool_.lock.lock();
    const bool urgent = pool_.urgent.count.load(std::memory_order_relaxed) != 0;
    taskpool_ring& r = urgent ? pool_.urgent : pool_.normal;
    const uint32_t n = r.count.load(std::memory_order_relaxed);
    uint32_t share = fair || n < 2 * threads ? n / threads : n;
    if (share < 1) share = 1;
    if (share > most) share = most;
    const uint32_t k = urgent ? ring_take_many<urgent_slots>(r, urgent_slots_, out, share)
                              : ring_take_many<normal_slots>(r, normal_slots_, out, share);
    pool_.lock.unlock();
    return k;
}

bool taskpool::take_low(task* out) {
    low_.lock.lock();
    const bool ok = ring_take<low_slots>(low_.low, low_slots_, out);
    low_.lock.unlock();
    return ok;
}

bool taskpool::run_one() {
    if (queued() == 0) return false; // nothing to lock for
    active_.fetch_add(1, std::memory_order_acq_rel);
    task t;
    if (!take(&t)) {
        leave_active();
        return false;
    }
    run(t);
    leave_active();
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
    const bool fair = !quick_.load(std::memory_order_relaxed);
    while (const uint32_t k = take_batch(batch, fair ? fair_batch : max_batch, fair))
        run_batch(batch, k);
    leave_active();
}

void taskpool::help_or_yield() {
    if (run_one()) return;
    if (run_low_one()) return;
    thread_yield(0);
}

void taskpool::leave_active() {
    // Sequentially consistent with the drainers' count: a drainer that counted itself before its
    // last look at active_ is either seen here or saw this thread's decrement.
    if (active_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        drainers_.load(std::memory_order_seq_cst) != 0)
        drained_.release(1);
    // What a waiter in help_while waits for is most often the end of a task.
    if (const int32_t n = idlers_.load(std::memory_order_seq_cst)) idle_.release(n);
}

void taskpool::idle_pause(uint64_t* idle_since) {
    const uint64_t now = plat::counter();
    if (*idle_since == 0) *idle_since = now;
    // The first microseconds pause without a system call: what such a wait waits for is most often
    // a job of about a microsecond on a worker, and a yield's round trip through the kernel takes as
    // long, so the end would be seen late.
    static const uint64_t pause_ticks = ticks_for_ns(2000);
    if (now - *idle_since < pause_ticks) {
        for (int i = 0; i < 8; ++i)
            plat::cpu_relax();
        return;
    }
    if (now - *idle_since < spin_ticks()) {
        thread_yield(0);
        return;
    }
    idlers_.fetch_add(1, std::memory_order_seq_cst);
    if (!rings_hold_tasks()) idle_.wait_ms(1);
    idlers_.fetch_sub(1, std::memory_order_seq_cst);
}

void taskpool::drain() {
    uint64_t idle_since = 0; // when this drain last found nothing to run, 0 while it runs tasks
    for (;;) {
        if (active_.load(std::memory_order_acquire) == 0) {
            // Running is looked at again under the lock, after the rings: every taker raises it
            // before its locked take, so a batch taken between the first look and the lock is seen
            // here instead of being missed.
            pool_.lock.lock();
            const bool done = pool_.urgent.count.load(std::memory_order_relaxed) == 0 &&
                              pool_.normal.count.load(std::memory_order_relaxed) == 0 &&
                              active_.load(std::memory_order_acquire) == 0;
            pool_.lock.unlock();
            if (done) return;
        }
        if (queued()) {
            run_all();
            idle_since = 0;
            continue;
        }
        if (run_low_one()) {
            idle_since = 0;
            continue;
        }
        // Tasks run on other threads: yield for a short while, then sleep until a runner ends the
        // last of them (or work shows up, which the time-out bounds), so a drain on a machine with
        // fewer processors than busy threads does not keep one of them spinning.
        const uint64_t now = plat::counter();
        if (idle_since == 0) idle_since = now;
        if (now - idle_since < spin_ticks()) {
            thread_yield(0);
            continue;
        }
        drainers_.fetch_add(1, std::memory_order_seq_cst);
        if (active_.load(std::memory_order_seq_cst) != 0 && !rings_hold_tasks())
            drained_.wait_ms(drain_sleep_ms);
        drainers_.fetch_sub(1, std::memory_order_seq_cst);
    }
}

// Spins until work shows up in a ring (true), the handle is signalled (true, *signalled set) or the
// spin time is used up (false). A spin with `until` (a lingering one) lasts to that time at least,
// and pushes meanwhile leave the tasks it will take to it rather than wake a sleeper for them.
bool taskpool::spin_for_work(semaphore* handle, bool* signalled, uint64_t until) {
    const uint64_t start = plat::counter();
    const uint64_t budget = until > start + spin_ticks() ? until - start : spin_ticks();
    if (until) lingering_.fetch_add(1, std::memory_order_relaxed);
    bool found = false;
    for (uint32_t i = 1;; ++i) {
        if (handle && try_signal(*handle)) {
            *signalled = true;
            found = true;
            break;
        }
        // Looking at the counts less often than every pause keeps their cache line with the
        // pushers, who write it on every task; the work found then comes in a batch.
        if ((i & 15) == 0) {
            if (rings_hold_tasks()) {
                found = true;
                break;
            }
            if (plat::counter() - start > budget) break;
            // A long spin gives way now and then, to a thread that waits for this processor.
            if ((i & 4095) == 0) plat::thread_offer_slice();
        }
        plat::cpu_relax();
    }
    if (until) {
        // Under the pool lock, where pushers decide: a push either counted this thread as
        // lingering (and this thread runs its task: the caller takes one at once) or wakes a
        // sleeper itself. Leaving with the signal instead, it hands such a task to a sleeper.
        pool_.lock.lock();
        lingering_.fetch_sub(1, std::memory_order_relaxed);
        const bool wake = *signalled && rings_hold_tasks() && wake_decision();
        pool_.lock.unlock();
        if (wake) sem_.release(1);
    }
    return found;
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
    lock_guard<spin_then_sleep_lock> g(pool_.lock);
    return handle.try_wait() && count_is_signal(helper_find(&handle));
}

void taskpool::wait_helping(semaphore& handle, uint64_t linger_ns) {
    const uint64_t until = linger_ns ? plat::counter() + ticks_for_ns(linger_ns) : 0;
    for (;;) {
        // The handle, else one task, for as long as either shows up; then a short spin.
        if (try_signal(handle)) return;
        if (run_held_one() || run_one() || run_low_one()) continue;
        bool signalled = false;
        if (spin_for_work(&handle, &signalled, until)) {
            if (signalled) return;
            // A lingering spin was left this task by its push: it runs it before it looks at the
            // handle.
            if (until) (void)(run_held_one() || run_one() || run_low_one());
            continue;
        }

        pool_.lock.lock();
        helper_slot* s = helper_enter(&handle);
        if (!s) {
            // More handles than slots are helped on at once: poll instead, every millisecond.
            pool_.lock.unlock();
            thread_yield(1);
            continue;
        }
        while (!signalled) {
            // Pool lock held. The last look at the rings pairs with the pushers' wake decision.
            if (!rings_hold_tasks()) {
                ++s->blocked;
                ++blocked_helpers_;
                pool_.lock.unlock();
                if (!handle.wait()) fatal_wait();
                pool_.lock.lock();
                --s->blocked;
                --blocked_helpers_;
                if (count_is_signal(s)) {
                    signalled = true;
                    break;
                }
            }
            pool_.lock.unlock();
            // Woken for work, or found some: run tasks until none is left, testing the handle after
            // each.
            while (run_held_one() || run_one() || run_low_one()) {
                if (try_signal(handle)) {
                    signalled = true;
                    break;
                }
            }
            pool_.lock.lock();
        }
        helper_leave(s);
        pool_.lock.unlock();
        return;
    }
}

// ---- workers -----------------------------------------------------------------------------------

void taskpool::worker_main(void*) {
    worker_body();
}

// The taker found tasks while a burst may still be being pushed or run by others, and waits for
// the counts to settle before it takes: every look at them and every take moves the pool lock's
// line away from the pushers. The looks come further apart the longer the counts keep moving.
// Tasks of moderate length are taken once the burst stops growing or a good backlog has built.
// Tiny tasks (a batch runs in less time than moving the line twice) are taken only when the counts
// stand still, that is when nobody else pushes or runs them, or after a few tens of microseconds:
// taking them away from a helper that is draining them would only slow it down. False when the
// rings ran empty meanwhile.
bool taskpool::gather_burst(worker_pace pace) {
    constexpr uint32_t backlog = 8 * max_batch;
    const bool tiny = pace == worker_pace::tiny;
    const int rounds = tiny ? 5 : 4;
    const uint32_t longest = tiny ? 256 : 128;
    uint32_t seen = queued();
    uint32_t pauses = 32;
    for (int round = 0; round < rounds; ++round) {
        if (pool_.urgent.count.load(std::memory_order_relaxed)) return true; // urgent work waits for nothing
        if (!tiny && seen >= backlog) return true;
        for (uint32_t i = 0; i < pauses; ++i)
            plat::cpu_relax();
        const uint32_t now = queued();
        if (now == 0) return false;
        if (now == seen) return true;
        seen = now;
        pauses = pauses < longest ? pauses * 2 : pauses;
    }
    return true;
}

// Waits for the taker token. While the holder keeps taking batches the wait goes on (up to a
// millisecond): a worker that stepped away to look at the rings or to sleep on the pool semaphore
// would cost the pushers a cache line or a wake-up. While the holder keeps the token for quick
// tasks the others are not needed at all and park after a few microseconds (their spinning would
// slow the processors the pushers run on); the holder calls them back when slow tasks come, and
// they come back by themselves after a millisecond. False when the holder took nothing for three
// spin times (it ran out of work, or lost its processor: *stalled says which may be the case), the
// millisecond is over, or the workers are told to stop.
bool taskpool::worker_token(bool* stalled, uint32_t* stalled_at) {
    // Longer than the longest wait of a holder that gathers a burst of tiny tasks.
    const uint64_t period = 3 * spin_ticks();
    const uint64_t start = plat::counter();
    uint64_t deadline = start + period;
    uint32_t seen = taken_.load(std::memory_order_relaxed);
    *stalled = false;
    for (uint32_t i = 1;; ++i) {
        if (!taker_.load(std::memory_order_relaxed) && !taker_.exchange(true, std::memory_order_acquire))
            return true;
        plat::cpu_relax();
        if ((i & 31) != 0) continue;
        if (workers_stop_.load(std::memory_order_relaxed)) return false;
        // Spinners give way now and then: on a busy machine the thread with work may be waiting for
        // this very processor.
        if ((i & 63) == 0) plat::thread_offer_slice();
        if (i >= 128 && sticky_.load(std::memory_order_relaxed)) {
            const uint32_t before = taken_.load(std::memory_order_relaxed);
            // Sequentially consistent with the holder's side in give_token: either it sees this
            // worker parked, or this worker sees the token no longer kept.
            parked_.fetch_add(1, std::memory_order_seq_cst);
            bool woken = false;
            if (sticky_.load(std::memory_order_seq_cst)) {
                // Parked on the pool semaphore among the sleepers, so a push wakes one parked
                // worker a task as it wakes sleeping ones: slow tasks that come while the holder
                // keeps the token find the others at hand, not a millisecond away.
                waiting_.fetch_add(1, std::memory_order_acq_rel);
                woken = sem_.wait_ms(1);
                if (woken) wakes_.fetch_sub(1, std::memory_order_acq_rel);
                waiting_.fetch_sub(1, std::memory_order_acq_rel);
            }
            parked_.fetch_sub(1, std::memory_order_acq_rel);
            // A holder that kept the token a whole millisecond without taking has lost its
            // processor (while it has tasks it takes every few tens of microseconds).
            if (!woken && taken_.load(std::memory_order_relaxed) == before &&
                sticky_.load(std::memory_order_relaxed)) {
                *stalled = true;
                *stalled_at = before;
                return false;
            }
            if (plat::counter() - start > 50 * spin_ticks()) return false;
            i = 0;
            seen = taken_.load(std::memory_order_relaxed);
            deadline = plat::counter() + period;
            continue;
        }
        const uint64_t now = plat::counter();
        if (now <= deadline) continue;
        const uint32_t taken = taken_.load(std::memory_order_relaxed);
        if (taken == seen) {
            *stalled = true;
            *stalled_at = taken;
            return false;
        }
        if (now - start > 50 * spin_ticks()) return false;
        seen = taken;
        deadline = now + period;
    }
}

// The holder hands the token on. When it had kept it for quick tasks, parked and sleeping workers
// are called back while tasks are still queued, one a task: a count, so a few tasks never wake
// every worker.
void taskpool::give_token(worker_pace pace) {
    unstick(pace);
    taker_.store(false, std::memory_order_release);
}

void taskpool::unstick(worker_pace) {
    if (!sticky_.load(std::memory_order_relaxed)) return;
    sticky_.store(false, std::memory_order_seq_cst);
    if (parked_.load(std::memory_order_seq_cst) <= 0) return;
    const uint32_t queued_now = queued();
    if (!queued_now) return;
    uint32_t n = 0;
    {
        // Under the pool lock, as the pushers decide, so no sleeper is counted twice.
        lock_guard<spin_then_sleep_lock> g(pool_.lock);
        while (n < queued_now &&
               waiting_.load(std::memory_order_relaxed) > wakes_.load(std::memory_order_relaxed)) {
            wakes_.fetch_add(1, std::memory_order_relaxed);
            ++n;
        }
    }
    if (n) sem_.release(n);
}

// For the holder of the taker token: waits until tasks are queued (then gathers a burst and takes a
// batch) or the deadline passes (0). Only the holder looks at the locked rings; the other workers
// spin on the token's line, so their waiting costs the pushers nothing. Raises active_ for the
// tasks it returns.
uint32_t taskpool::worker_take(task* out, uint64_t deadline, worker_pace pace) {
    // Tiny tasks are left to the helpers whenever they keep up: looking for them less often costs
    // nobody anything.
    // Other tasks are looked for every few pauses, and at once by a worker just handed the token:
    // a ray's job takes about a microsecond, less than 32 pauses, and a look that comes later leaves
    // it to the thread that waits for it.
    const uint32_t look_mask = pace == worker_pace::tiny ? 127 : 3;
    for (uint32_t i = 0;; ++i) {
        if ((i & look_mask) == 0) {
            if (queued() && gather_burst(pace)) {
                // Raised before the take, so a drain never sees the rings empty and nobody running
                // while this batch is on its way.
                active_.fetch_add(1, std::memory_order_acq_rel);
                const bool fair = pace == worker_pace::slow;
                const uint32_t k = take_batch(out, fair ? fair_batch : max_batch, fair);
                if (k == 0) {
                    leave_active();
                    return 0;
                }
                taken_.store(taken_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                return k;
            }
            if (queued_low() || plat::counter() > deadline || workers_stop_.load(std::memory_order_relaxed))
                return 0;
        }
        if (i && (i & 127) == 0) plat::thread_offer_slice();
        plat::cpu_relax();
    }
}

void taskpool::worker_body() {
    // Quick tasks are taken a full batch at a time by one worker, which keeps the token while they
    // last: handing the token and the pool lock's line to another worker would cost more than
    // running them. Slower tasks are taken a fair share at a time, with the token handed on before
    // they run, so a short backlog of long tasks spreads over every worker.
    const uint64_t quick_batch = ticks_for_ns(4000), tiny_batch = ticks_for_ns(1000);
    worker_pace pace = worker_pace::slow;
    task batch[max_batch];
    for (;;) {
        if (workers_stop_.load(std::memory_order_acquire)) {
            // Told to stop: run what is queued without gathering or keeping the token, at most a
            // ring's worth, so a thread that keeps pushing cannot hold the stop up; whatever comes
            // later runs on the threads that help.
            active_.fetch_add(1, std::memory_order_acq_rel);
            uint32_t left = urgent_slots + normal_slots;
            while (left > 0) {
                const uint32_t k = take_batch(batch, left < fair_batch ? left : fair_batch, true);
                if (k == 0) break;
                run_batch(batch, k);
                left -= k;
            }
            leave_active();
            // Last touch of the pool: stop_workers may return and the pool go away right after.
            exited_.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        bool stalled = false;
        uint32_t stalled_at = 0;
        if (worker_token(&stalled, &stalled_at)) {
            uint64_t deadline = plat::counter() + spin_ticks();
            bool holding = true;
            bool ran = false;
            while (holding && !workers_stop_.load(std::memory_order_relaxed)) {
                const uint32_t k = worker_take(batch, deadline, pace);
                if (k == 0) break;
                // A whole batch of quick tasks: keep the token for the next one. Otherwise hand it
                // on before running them, so the next worker takes meanwhile.
                if (pace != worker_pace::slow && k >= 2 * runners_.load(std::memory_order_relaxed)) {
                    if (!sticky_.load(std::memory_order_relaxed))
                        sticky_.store(true, std::memory_order_relaxed);
                } else {
                    give_token(pace);
                    holding = false;
                }
                const uint64_t start = plat::counter();
                run_batch(batch, k);
                const uint64_t end = plat::counter();
                leave_active();
                ran = true;
                deadline = end + spin_ticks(); // the spin time counts from the last work seen
                const uint64_t took = end - start;
                const worker_pace was = pace;
                // Paced by what a whole batch of such tasks would take.
                const uint64_t whole = took * max_batch / k;
                pace = whole < tiny_batch    ? worker_pace::tiny
                       : whole < quick_batch ? worker_pace::quick
                                             : worker_pace::slow;
                if ((pace == worker_pace::slow) != (was == worker_pace::slow))
                    quick_.store(pace != worker_pace::slow, std::memory_order_relaxed);
                if (holding && pace == worker_pace::slow) {
                    give_token(pace);
                    holding = false;
                }
            }
            if (holding) give_token(pace);
            if (ran) continue; // look again at once
        } else if (stalled && queued()) {
            // The holder took nothing for a long while (it lost its processor, or one of the tasks
            // it kept the token for runs long): it keeps the token no longer, and the others take
            // without it for as long as it stays away.
            unstick(worker_pace::slow);
            bool ran = false;
            active_.fetch_add(1, std::memory_order_acq_rel);
            while (!workers_stop_.load(std::memory_order_relaxed)) {
                const uint32_t k = take_batch(batch, fair_batch, true);
                if (k == 0) break;
                run_batch(batch, k);
                ran = true;
                if (taken_.load(std::memory_order_relaxed) != stalled_at ||
                    !taker_.load(std::memory_order_relaxed))
                    break;
            }
            leave_active();
            if (ran) continue;
        }
        // Low-priority tasks only fill the gaps of the other rings.
        if (queued() == 0 && run_low_one()) continue;
        if (queued() || workers_stop_.load(std::memory_order_acquire)) continue;

        waiting_.fetch_add(1, std::memory_order_acq_rel);
        // Last look under the pool lock: a push either stored before it (seen here) or reads the
        // raised waiting count after it (and wakes a sleeper).
        pool_.lock.lock();
        const bool work = rings_hold_tasks();
        pool_.lock.unlock();
        if (!work) {
            sem_.wait();
            wakes_.fetch_sub(1, std::memory_order_acq_rel);
        }
        waiting_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void taskpool::start_workers(uint32_t logical_processors) {
    const int32_t n = worker_count_for(logical_processors);
    fail_if_text(worker_count_ > 0, , "~ thread pool: %d workers already run", worker_count_);
    workers_stop_.store(false, std::memory_order_release);
    // A new generation of workers measures its tasks afresh.
    quick_.store(false, std::memory_order_relaxed);
    runners_.store(uint32_t(n > 0 ? n : 0) + 1, std::memory_order_relaxed);
    log_printf("* thread pool spawning %d workers", n);
    // Bound as a member call: the object field carries the pool, never a function's address.
    const delegate body = make_member_delegate<taskpool, void, void*, &taskpool::worker_main>(this);
    for (int32_t i = 0; i < n; ++i)
        thread_spawn(body, worker_name, 0, nullptr);
    worker_count_ = n > 0 ? n : 0;
}

void taskpool::stop_workers() {
    // Cleared before the flag is raised: a worker that saw the flag at once and counted itself out
    // would otherwise be wiped from the count, and the wait below would never end.
    exited_.store(0, std::memory_order_release);
    workers_stop_.store(true, std::memory_order_release);
    if (worker_count_ == 0) return;
    // No-op tasks wake every worker; a worker that sees the stop flag after its work ends leaves.
    while (exited_.load(std::memory_order_acquire) < worker_count_) {
        for (int32_t i = 0; i < worker_count_; ++i)
            push(task{});
        thread_yield(1);
    }
    worker_count_ = 0;
    runners_.store(1, std::memory_order_relaxed);
    quick_.store(false, std::memory_order_relaxed);
}
