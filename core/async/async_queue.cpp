#include "core/async/async_queue.h"

#include "core/log/fail.h"
#include "core/log/log.h"
#include "core/threading/thread.h"
#include "platform/os/os_clock.h"

#include <new>

async_queue* g_async = nullptr;

io_request* async_queue::request_list::pop_front() {
    if (empty()) return nullptr;
    io_request* r = items[first++];
    if (first == items.size()) {
        items.clear();
        first = 0;
    } else if (first >= 64 && first * 2 >= items.size()) {
        // Move the live tail down once half the vector is dead, so pops stay O(1) on average.
        items.assign(items.data() + first, items.data() + items.size());
        first = 0;
    }
    return r;
}

// Called with `held` locked. A list that cannot grow (the heap is exhausted) must not lose the
// request: the caller waits for memory with the lock left, so the consumers keep going.
void async_queue::request_list::append(named_lock& held, io_request* r) {
    bool logged = false;
    while (!push_back(r)) {
        if (!logged) log_printf("!! async_queue: out of memory for a list of %u requests", size());
        logged = true;
        held.unlock();
        thread_yield(1);
        held.lock();
    }
}

async_queue* async_queue::create() {
    async_queue* q = new (std::nothrow) async_queue;
    fail_if_text(!q, nullptr, "!! async_queue: out of memory");
    if (!g_async) g_async = q;
    return q;
}

async_queue::~async_queue() {
    if (started_) stop_threads();
    // Requests never started (no threads): complete them here rather than leak them.
    if (!download_.a.empty() || !download_.b.empty()) stop_threads();
    if (g_async == this) g_async = nullptr;
}

void async_queue::start_threads() {
    if (started_) return;
    started_ = true;
    thread_spawn(make_member_delegate<async_queue, void, void*, &async_queue::download_main>(this),
                 "IO-download", stage_stack_size, nullptr);
    thread_spawn(make_member_delegate<async_queue, void, void*, &async_queue::decompress_main>(this),
                 "IO-decompress", stage_stack_size, nullptr);
    thread_spawn(make_member_delegate<async_queue, void, void*, &async_queue::process_main>(this),
                 "IO-process", stage_stack_size, nullptr);
}

void async_queue::stage_push(stage& s, io_request* r, bool list_a) {
    s.lock.lock();
    (list_a ? s.a : s.b).append(s.lock, r);
    s.lock.unlock();
    s.sem.release(1);
}

io_request* async_queue::take(stage& s) {
    s.sem.wait();
    s.lock.lock();
    io_request* r = !s.a.empty() ? s.a.pop_front() : s.b.pop_front();
    s.lock.unlock();
    return r;
}

void async_queue::complete_push(io_request* r) {
    completed_lock_.lock();
    completed_.append(completed_lock_, r);
    // Still under the lock: is_idle never sees the request neither held nor completed.
    in_flight_.fetch_sub(1, std::memory_order_acq_rel);
    completed_lock_.unlock();
}

void async_queue::push(io_request* r) {
    if (!r) return;
    in_flight_.fetch_add(1, std::memory_order_acq_rel);
    stage_push(download_, r, false);
}

void async_queue::push_priority(io_request* r) {
    if (!r) return;
    in_flight_.fetch_add(1, std::memory_order_acq_rel);
    stage_push(download_, r, true);
}

void async_queue::download_main(void*) {
    async_queue* q = this;
    while (io_request* r = q->take(q->download_)) {
        const uint64_t t0 = plat::counter();
        r->read();
        io_add_read_ticks(plat::counter() - t0);
        q->stage_push(q->decompress_, r, true);
    }
    q->stage_push(q->decompress_, nullptr, false);
    q->exited_.fetch_add(1, std::memory_order_acq_rel);
}

void async_queue::decompress_main(void*) {
    async_queue* q = this;
    while (io_request* r = q->take(q->decompress_)) {
        r->decompress();
        if (r->needs_process()) {
            q->stage_push(q->process_, r, true);
        } else {
            r->process();
            q->complete_push(r);
        }
    }
    q->stage_push(q->process_, nullptr, false);
    q->exited_.fetch_add(1, std::memory_order_acq_rel);
}

void async_queue::process_main(void*) {
    async_queue* q = this;
    while (io_request* r = q->take(q->process_)) {
        r->process();
        q->complete_push(r);
    }
    q->exited_.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t async_queue::dispatch_completed(uint32_t n) {
    completed_lock_.lock();
    const size_t third = completed_.size() / 3;
    completed_lock_.unlock();
    if (third > n) n = static_cast<uint32_t>(third);
    size_t left = 0;
    for (uint32_t i = 0; i < n; ++i) {
        completed_lock_.lock();
        if (completed_.empty()) {
            completed_lock_.unlock();
            return 0;
        }
        io_request* r = completed_.pop_front();
        left = completed_.size();
        completed_lock_.unlock();
        r->complete();
        delete r;
    }
    return static_cast<uint32_t>(left);
}

uint32_t async_queue::completed_waiting() {
    lock_guard<named_lock> g(completed_lock_);
    return static_cast<uint32_t>(completed_.size());
}

bool async_queue::is_idle() {
    // Completed-list lock first, a stage lock inside it: the only order in which both are held.
    lock_guard<named_lock> g(completed_lock_);
    for (stage* s : {&download_, &decompress_, &process_}) {
        // The process stage is counted too: a request handed over by the decompress thread and not
        // yet taken still refers to whatever its owner is about to destroy.
        s->lock.lock();
        const bool empty = s->a.empty() && s->b.empty();
        s->lock.unlock();
        if (!empty) return false;
    }
    return completed_.empty() && in_flight_.load(std::memory_order_acquire) == 0;
}

void async_queue::stop_threads() {
    if (started_) {
        exited_.store(0, std::memory_order_release);
        // Behind every request already queued on list B; the marker travels down the stages.
        stage_push(download_, nullptr, false);
        while (exited_.load(std::memory_order_acquire) < 3)
            thread_yield(1);
        started_ = false;
    } else {
        // Never started: pass what was queued through the stages here.
        for (;;) {
            download_.lock.lock();
            io_request* r = !download_.a.empty() ? download_.a.pop_front() : download_.b.pop_front();
            download_.lock.unlock();
            if (!r) break;
            download_.sem.try_wait();
            r->read();
            r->decompress();
            r->process();
            completed_lock_.lock();
            completed_.append(completed_lock_, r);
            completed_lock_.unlock();
        }
    }
    // Every completion, however many are left.
    while (dispatch_completed(32767) > 0) {
    }
}
