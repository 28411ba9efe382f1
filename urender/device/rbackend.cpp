#include "urender/device/rbackend.h"

#include "core/log/log.h"
#include "core/memory/global_heap.h"
#include "core/taskpool/taskpool.h"
#include "core/threading/thread.h"
#include "urender/device/backend_api.h"
#include "urender/settings/render_services.h"
#include "urender/settings/render_names.h"
#include "urender/shaders/dynamic_vertex_buffer.h"

namespace {

bool is_call(const backend_item& it) {
    return it.function || it.argument;
}
bool is_marker(const backend_item& it) {
    return !is_call(it) && !it.count && !it.buffer;
}

} // namespace

rbackend& render_backend() {
    static rbackend b;
    return b;
}

rbackend::rbackend() {
    queue_.reserve(64);
    free_.reserve(max_buffers);
    // Every buffer exists from the start, so a request never meets a failed allocation later.
    for (uint32_t i = 0; i < max_buffers; ++i) {
        uint32_t* b = allocate_buffer();
        if (!b) break;
        free_.push_back(b);
    }
    if (made_.load() < max_buffers)
        log_printf("! [render] backend: only %u of %u command buffers", made_.load(), max_buffers);
}

rbackend::~rbackend() {
    stop();
    for (uint32_t i = 0; i < max_buffers; ++i)
        mem_free(all_[i]);
}

uint32_t* rbackend::allocate_buffer() {
    uint32_t n = made_.load(std::memory_order_relaxed);
    do {
        if (n >= max_buffers) return nullptr;
    } while (!made_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel));
    auto* b = static_cast<uint32_t*>(mem_alloc_aligned(buffer_bytes, 16, "rbackend"));
    if (!b) {
        made_.fetch_sub(1, std::memory_order_acq_rel);
        return nullptr;
    }
    all_[n] = b;
    return b;
}

uint32_t rbackend::free_buffers() {
    lock_guard<spin_lock> g(queue_lock_);
    return free_.size();
}

void rbackend::start() {
    const bool serial = render_processor_count() < 4 || render_command_line_has("-backend_serial");
    start_mode(serial);
}

void rbackend::start_mode(bool serial) {
    if (thread_running()) return;
    set_serial(serial);
    log_printf("* [render] backend: %s", serial ? "serial" : "multi-threaded");
    if (serial) return;
    exited_.store(false, std::memory_order_release);
    stop_ticket_.store(0, std::memory_order_release);
    running_.store(true, std::memory_order_release);
    render_lock(render_lock_rbackend).set_wanted_hook(&rbackend::device_wanted, this);
    thread_spawn(&rbackend::thread_entry, thread_name, 0, this);
}

void rbackend::stop() {
    if (!thread_running()) return;
    uint32_t* none = nullptr;
    backend_item marker;
    const uint32_t ticket = append(marker, &none, true);
    wait_ticket(ticket);
    // The thread's last touch of this object is its exit flag.
    help_tasks_while(nullptr, [&] { return !exited_.load(std::memory_order_acquire); });
    render_lock(render_lock_rbackend).set_wanted_hook(nullptr, nullptr);
    running_.store(false, std::memory_order_release);
    set_serial(true);
}

void rbackend::device_wanted(void* self) {
    auto* b = static_cast<rbackend*>(self);
    if (plat::thread_current_id() == b->thread_id()) return;
    // An empty wake-up: the loop finds no item and the lock wanted, and lets it go.
    b->work_.release();
}

void rbackend::help_or_yield() {
    if (taskpool* tp = render_tasks()) {
        if (tp->queued() && tp->run_one()) return;
        if (tp->queued_low() && tp->run_low_one()) return;
    }
    thread_yield(0);
}

uint32_t* rbackend::get_buffer() {
    for (;;) {
        {
            lock_guard<spin_lock> g(queue_lock_);
            if (!free_.empty()) {
                uint32_t* b = free_.back();
                free_.pop_back();
                return b;
            }
        }
        if (made_.load(std::memory_order_acquire) < max_buffers)
            if (uint32_t* b = allocate_buffer()) return b;
        help_or_yield();
    }
}

void rbackend::return_buffer(uint32_t* buffer) {
    if (!buffer) return;
    lock_guard<spin_lock> g(queue_lock_);
    free_.push_back(buffer); // room for all 32 was reserved
}

uint32_t rbackend::append(const backend_item& item, uint32_t** caller, bool stop_marker) {
    bool reported = false;
    for (;;) {
        {
            lock_guard<spin_lock> g(queue_lock_);
            if (queue_.push_back(item)) {
                if (caller && *caller) {
                    if (free_.empty()) {
                        *caller = nullptr;
                    } else {
                        *caller = free_.back();
                        free_.pop_back();
                    }
                }
                const uint32_t t = queued_.fetch_add(1, std::memory_order_acq_rel) + 1;
                if (stop_marker) stop_ticket_.store(t, std::memory_order_release);
                work_.release();
                return t;
            }
        }
        // The queue cannot grow. The backend thread empties it, unless this is the backend thread.
        if (plat::thread_current_id() == thread_id()) {
            log_printf("! [render] backend queue full: item dropped");
            if (item.buffer && !is_call(item)) return_buffer(item.buffer);
            return 0;
        }
        if (!reported) log_printf("~ [render] backend queue full: waiting");
        reported = true;
        help_or_yield();
    }
}

void rbackend::run_item(const backend_item& it) {
    backend_api* device = g_backend;
    if (is_call(it)) {
        if (it.function) it.function(it.argument);
        return;
    }
    if (it.count) {
        if (device && device->dynamic_vb) device->dynamic_vb->write(it.buffer, it.start, it.count);
    } else if (it.buffer) {
        if (device) device->execute(it.buffer);
    }
}

uint32_t rbackend::submit_buffer(uint32_t** buffer) {
    if (serial()) {
        if (*buffer) {
            lock_guard<named_lock> g(render_lock(render_lock_rbackend));
            if (backend_api* device = g_backend) device->execute(*buffer);
        }
        return 0;
    }
    backend_item it;
    it.buffer = *buffer;
    return append(it, buffer, false);
}

uint32_t rbackend::submit_range(uint32_t** staging, uint32_t start, uint32_t count) {
    if (!count) return 0;
    if (serial()) {
        lock_guard<named_lock> g(render_lock(render_lock_rbackend));
        backend_api* device = g_backend;
        if (device && device->dynamic_vb) device->dynamic_vb->write(*staging, start, count);
        return 0;
    }
    backend_item it;
    it.buffer = *staging;
    it.start = start;
    it.count = count;
    return append(it, staging, false);
}

uint32_t rbackend::submit_call(void (*fn)(void*), void* argument) {
    backend_item it;
    it.function = fn;
    it.argument = argument;
    // A call with neither function nor argument would read as a marker.
    if (!fn && !argument) return 0;
    return append(it, nullptr, false);
}

void rbackend::run_call(void (*fn)(void*), void* argument) {
    if (!serial()) {
        submit_call(fn, argument);
        return;
    }
    lock_guard<named_lock> g(render_lock(render_lock_rbackend));
    if (fn) fn(argument);
}

void rbackend::wait_for(semaphore& s) {
    taskpool* tp = render_tasks();
    if (tp && render_engine_state() == render_engine_running)
        tp->wait_helping(s);
    else
        s.wait();
}

uint32_t rbackend::wait_ticket(uint32_t ticket) {
    if (serial() && !thread_running()) return done();
    if (done() >= ticket) return done();
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    while (done_.load(std::memory_order_seq_cst) < ticket)
        wait_for(done_sem_);
    waiters_.fetch_sub(1, std::memory_order_seq_cst);
    return done();
}

uint32_t rbackend::submit_marker() {
    if (serial()) return 0;
    uint32_t* none = nullptr;
    return append(backend_item{}, &none, false);
}

void rbackend::flush_and_wait() {
    if (serial()) return;
    wait_ticket(submit_marker());
}

void rbackend::thread_entry(void* self) {
    static_cast<rbackend*>(self)->loop();
}

void rbackend::loop() {
    thread_id_.store(plat::thread_current_id(), std::memory_order_release);
    named_lock& device_lock = render_lock(render_lock_rbackend);
    // The device lock is kept from item to item while more are queued, and while this thread waits
    // for more when workers run the pool's tasks: each entry and exit moves the device's context to
    // and from this thread, which makes the driver finish its queued work first and asks the window
    // system for the surface again. A thread that asks for the lock meanwhile wakes this one, which
    // lets it go (device_wanted).
    bool held = false;
    for (;;) {
        // With workers to run the pool's tasks, this thread only waits: a task it took would hold
        // up the device work queued meanwhile, which the frame's end waits for. Without workers it
        // helps, or the tasks would wait for the recording thread alone; then it holds no lock
        // while it helps, since a task may wait for a thread that needs the device, and lets it go
        // at every marker.
        taskpool* tp = render_tasks();
        const bool keeps = tp && tp->workers() > 0;
        if (held) {
            bool let_go = false;
            if (keeps) {
                let_go = device_lock.wanted();
            } else {
                lock_guard<spin_lock> g(queue_lock_);
                let_go = queue_.empty();
            }
            if (let_go) {
                device_lock.unlock();
                held = false;
            }
        }
        if (keeps)
            work_.wait();
        else
            wait_for(work_);
        backend_item it;
        {
            lock_guard<spin_lock> g(queue_lock_);
            if (queue_.empty()) continue; // a wake-up without an item: perhaps a wish for the lock
            it = queue_[0];
            queue_.erase(0);
        }
        if (!held) device_lock.lock();
        held = true;
        const bool marker = is_marker(it);
        if (!marker) run_item(it);
        const uint32_t d = done_.fetch_add(1, std::memory_order_seq_cst) + 1;
        if (!marker) {
            if (!is_call(it) && it.buffer) return_buffer(it.buffer);
            continue;
        }
        const bool last = d == stop_ticket_.load(std::memory_order_acquire);
        // The waiters may go on to use the device themselves: it is free when they wake, unless
        // this thread keeps it until one asks.
        if (last || !keeps) {
            device_lock.unlock();
            held = false;
        }
        // A waiter counts itself before it reads the count of done items, so each one that read
        // too few is counted here. Wake-ups nobody takes only make a later wait look once more.
        const uint32_t w = waiters_.load(std::memory_order_seq_cst);
        done_sem_.release(int32_t(w ? w : 1));
        if (last) {
            exited_.store(true, std::memory_order_release);
            return;
        }
    }
}
