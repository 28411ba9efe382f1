// taskpool: the engine's one pool of short jobs.
//
// A task is a function and one pointer argument; queueing one needs no heap memory. Three fixed
// rings hold them: urgent (256) and normal (4096) share the pool lock "taskpool", low priority (512)
// has its own lock "taskpool_s". Worker threads run tasks, and so does every thread that would
// otherwise wait: wait_helping, drain and a push that meets a full ring all run queued tasks.
//
// A push never fails and never drops a task: on a full urgent/normal ring the pusher runs one task
// itself and retries; on a full low ring the new task runs at once on the pushing thread.
// Threads that run tasks take them in batches (a fair share of the backlog, at most 32, or up to 64
// of tasks known to run quickly), so a task inserted at the head runs before everything still
// queued, not before what a thread has already taken. One worker at a time takes (the holder of a
// token); it leaves tiny tasks to a helper that keeps up with them, and keeps the token while it
// runs quick ones, the other workers parked meanwhile: moving the pool's cache lines between
// processors costs more than such tasks. No task runs while a pool lock is held. Tasks must not wait for each
// other except through wait_helping. Every member may be called from any thread.
#pragma once

#include "core/threading/lock_guard.h"
#include "core/threading/semaphore.h"
#include "core/threading/spin_then_sleep_lock.h"
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "platform/os/os_threads.h"

#include <atomic>
#include <cstdint>

// A job: fn(arg). A task whose function and argument are both null is a no-op (skipped when run).
struct task {
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
};

// A ring's indices (its slots are kept by the pool). count is read without the lock as a hint.
struct taskpool_ring {
    uint32_t head = 0; // next slot to run
    uint32_t tail = 0; // next free slot
    std::atomic<uint32_t> count{0};
};

// push() flags.
constexpr uint32_t task_urgent = 1u << 0;  // urgent ring, else the normal ring
constexpr uint32_t task_at_head = 1u << 1; // run before everything queued in that ring

class taskpool {
  public:
    static constexpr uint32_t urgent_slots = 256;
    static constexpr uint32_t normal_slots = 4096;
    static constexpr uint32_t low_slots = 512;
    static constexpr uint32_t max_workers = 32;
    static constexpr const char* worker_name = "taskpool-worker";

    taskpool();
    ~taskpool();
    taskpool(const taskpool&) = delete;
    taskpool& operator=(const taskpool&) = delete;

    void push(task t, uint32_t flags = 0);
    void push_low_priority(task t);

    // One task of the urgent ring, else of the normal ring; false when both are empty.
    bool run_one();
    // One task of the low-priority ring; false when it is empty.
    bool run_low_one();
    // Runs urgent and normal tasks until both rings are empty.
    void run_all();
    // Runs tasks until no task runs anywhere and the urgent and normal rings are empty (the low
    // ring need not be empty).
    void drain();

    // Returns when `handle` is signalled (consuming one count), running tasks meanwhile.
    // While blocked the thread can be woken for new tasks through the handle itself: a push that
    // finds no sleeping worker releases the handle of a blocked helper, and the helper accounts for
    // that count before it returns. Hence a handle must be waited on only through wait_helping while
    // any thread helps on it (plain waits on the same handle at the same time may take a wake-up
    // meant for the helper). An unexpected wait result stops the process.
    // With linger_ns, the wait spins looking for tasks (not only for the short usual while) until
    // that long after it began before it blocks: for a thread that expects work or the signal soon.
    void wait_helping(semaphore& handle, uint64_t linger_ns = 0);

    // Runs queued tasks (with `low`, low-priority ones too) while busy() holds. With none left to
    // run it yields for a short while, then sleeps until a runner finishes its tasks or a
    // millisecond passes: a wait for tasks on other threads, or for a thread that shares this
    // processor, never spins without bound.
    template <class Busy> void help_while(Busy&& busy, bool low = false) {
        uint64_t idle_since = 0;
        while (busy()) {
            if (run_one() || (low && run_low_one())) {
                idle_since = 0;
                continue;
            }
            idle_pause(&idle_since);
        }
    }
    // One pause of such a wait: idle_since is 0 when the caller has just run something.
    void idle_pause(uint64_t* idle_since);

    // Workers: logical_processors - 4, at most 32; 0 on four or fewer.
    static int32_t worker_count_for(uint32_t logical_processors);
    void start_workers(uint32_t logical_processors);
    // Returns when every worker has ended. Told to stop, a worker runs what is queued (at most a
    // ring's worth) and leaves; tasks queued later still run on threads that help.
    void stop_workers();

    // Observers (read without a lock, so only a snapshot).
    uint32_t queued() const; // urgent + normal
    uint32_t queued_low() const;
    int32_t active() const { return active_.load(std::memory_order_relaxed); }
    int32_t waiting() const { return waiting_.load(std::memory_order_relaxed); }
    int32_t workers() const { return worker_count_; }
    // Number of pushes that found their ring full.
    uint64_t stalls() const { return stalls_.load(std::memory_order_relaxed); }

    // Turns every queued urgent/normal task whose argument is `argument` into a no-op, so an object
    // that is destroyed leaves no task behind; returns how many were cleared. Tasks a thread has
    // already taken (at most a batch each) still run: drain after cancelling to be sure.
    uint32_t cancel_tasks(const void* argument);
    // The same for the queued tasks whose argument and function both match (a null function
    // matches nothing).
    uint32_t cancel_task(const void* argument, void (*fn)(void*));

    // The pool lock, for code that edits the rings itself.
    spin_then_sleep_lock& lock() { return pool_.lock; }

  private:
    // The slots live apart from the indices, so the indices of both locked rings share one cache
    // line with the pool lock and a push or take moves a single line between processors.
    struct alignas(64) pool_line {
        spin_then_sleep_lock lock{"taskpool"};
        taskpool_ring urgent;
        taskpool_ring normal;
    };
    struct alignas(64) low_line {
        spin_then_sleep_lock lock{"taskpool_s"};
        taskpool_ring low;
    };

    // A thread blocked in wait_helping, by handle (several threads may help on one handle).
    struct helper_slot {
        semaphore* handle = nullptr;
        int32_t waiters = 0; // threads inside wait_helping on this handle
        int32_t blocked = 0; // of those, blocked in the handle's wait
        int32_t pokes = 0;   // counts released on the handle by pushes and not yet accounted for
    };
    static constexpr uint32_t helper_slots = 32;

    // Most tasks one thread takes under one hold of the pool lock (run_all, drain and workers):
    // tasks known to run quickly a full batch, others a fair share of the backlog up to fair_batch,
    // so the last batches of a burst end close together.
    static constexpr uint32_t max_batch = 64;
    static constexpr uint32_t fair_batch = 32;

    bool take(task* out); // urgent, else normal (takes the pool lock)
    // Up to `most` tasks of one ring (urgent first). With fair set, never more than a fair share of
    // what is queued, so a backlog of long tasks still spreads over every thread that runs tasks.
    uint32_t take_batch(task* out, uint32_t most, bool fair);
    bool take_low(task* out); // takes "taskpool_s"
    static void run(const task& t);
    // Runs a batch this thread took, known to the thread meanwhile, so a task of it that waits
    // through wait_helping runs the rest of the batch itself (run_held_one).
    static void run_batch(const task* batch, uint32_t count);
    static bool run_held_one();    // one not yet run task of this thread's batches, innermost first
    bool wake_decision();          // caller holds the pool lock
    bool rings_hold_tasks() const; // any ring, unlocked snapshot
    void help_or_yield();          // one task of any ring, else give up the time slice
    void leave_active();           // a runner is done; wakes sleeping drains when none is left
    bool spin_for_work(semaphore* handle, bool* signalled, uint64_t until = 0);
    // How long a worker's last batch took to run: slow tasks (or none run yet), quick ones, and
    // tiny ones (a whole batch in less time than moving a cache line there and back).
    enum class worker_pace { slow, quick, tiny };
    bool gather_burst(worker_pace pace);
    bool worker_token(bool* stalled, uint32_t* stalled_at);
    uint32_t worker_take(task* out, uint64_t deadline, worker_pace pace);
    void give_token(worker_pace pace);
    void unstick(worker_pace pace);
    void worker_main(void*);
    void worker_body();

    // Pool lock held for these four.
    helper_slot* helper_find(const semaphore* handle);
    helper_slot* helper_enter(semaphore* handle);
    void helper_leave(helper_slot* s);
    bool count_is_signal(helper_slot* s); // for a count just taken from the slot's handle
    bool try_signal(semaphore& handle);   // takes the pool lock when the handle holds a count

    semaphore sem_;
    pool_line pool_;
    alignas(64) task urgent_slots_[urgent_slots];
    task normal_slots_[normal_slots];
    alignas(64) std::atomic<int32_t> active_{0};
    alignas(64) std::atomic<int32_t> waiting_{0};
    // Drains asleep until the last runner leaves (a work that shows up wakes them within the
    // time-out, since pushers do not look at drains).
    static constexpr uint32_t drain_sleep_ms = 1;
    std::atomic<int32_t> drainers_{0};
    semaphore drained_;
    std::atomic<int32_t> idlers_{0}; // threads asleep in idle_pause
    semaphore idle_;
    std::atomic<int32_t> wakes_{0}; // pool semaphore releases not yet taken by a sleeper
    low_line low_;
    task low_slots_[low_slots];
    // Held by the one worker that may look at or take from the locked rings; the others spin on
    // this line only, so however many workers wait, a pusher meets at most one at the pool lock.
    alignas(64) std::atomic<bool> taker_{false};
    std::atomic<uint32_t> taken_{0}; // batches taken by token holders: shows the holder is alive
    std::atomic<bool> workers_stop_{false};
    std::atomic<int32_t> exited_{0};
    int32_t worker_count_ = 0;
    // The holder keeps the token for quick tasks; the other workers then park on the pool
    // semaphore among the sleepers (parked_ counts them), so a push reaches them as it does a sleeper.
    alignas(64) std::atomic<bool> sticky_{false};
    std::atomic<int32_t> parked_{0};
    // Read by every take, written almost never.
    // Threads that may be running tasks at once (the workers and one helper).
    alignas(64) std::atomic<uint32_t> runners_{1};
    // The last batches ran quickly: helpers then take full batches too (a worker's hint).
    std::atomic<bool> quick_{false};
    // Helpers in a lingering spin (raised without the pool lock, lowered under it); read by every
    // push, written twice a linger.
    std::atomic<int32_t> lingering_{0};
    alignas(64) std::atomic<uint64_t> stalls_{0};

    // Under the pool lock.
    helper_slot helpers_[helper_slots];
    int32_t blocked_helpers_ = 0;
};

// help_while for a pool that may be absent (tests, tools): without one, the same short spin and then
// sleeps of a millisecond.
template <class Busy> void help_tasks_while(taskpool* pool, Busy&& busy, bool low = false) {
    if (pool) {
        pool->help_while(busy, low);
        return;
    }
    const uint64_t start = plat::counter();
    const uint64_t spin = plat::counter_frequency() / 50000; // 20 us
    while (busy())
        plat::thread_yield(plat::counter() - start < spin ? 0 : 1);
}
