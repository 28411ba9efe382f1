// rbackend: carries finished command buffers from the recording thread to the device.
//
// Multi-threaded mode: a FIFO queue of items (command buffers, dynamic-data ranges, calls and
// markers), a free list of buffers and one thread, "zAdered : R-Backend", that executes the items
// in order. Serial mode: no thread and no queue; the submitting thread runs every item itself, at
// once. Either way every touch of the device happens inside the "rbackend" lock, so frame code can
// bracket its own device calls with it.
//
// The backend owns the command buffers: 32 blocks of 32 KB (16-byte aligned), all allocated when
// the object is made, circulating between the recorder, the queue and the free list (reused last
// in, first out) for the whole run. A request while all 32 are out waits for the backend to free
// one, running queued tasks meanwhile; every other wait of a submitting thread also helps the task
// pool while the game runs. The backend thread itself helps only while the pool has no workers:
// a task it took would hold up the device work queued behind it.
//
// Tickets: every queued item gets the number of items queued so far; the backend counts the items
// it completed. Only markers wake waiters, so a wait is always a wait for a marker's ticket; more
// than one thread may wait (the frame's thread for its last frame, a loader for the same).
//
// Threads: one thread submits at a time (the recorder is one object); the backend thread takes.
// The queue lock (a spin word) is held for a few instructions only and never across device work;
// no thread enters "rbackend" while it holds the queue lock. The backend thread holds "rbackend"
// from one item to the next while more are queued. With workers to run the pool's tasks it keeps
// the lock while it waits for more, through markers too, and lets it go as soon as another thread
// asks for it (the lock's wanted hook wakes it) or the thread ends: every hand-over moves the
// device's context between threads, which costs the driver a finish of its queued work and the
// window system a round trip. Without workers it lets it go when the queue is empty and at every
// marker, as it may be running a task that waits for a thread which needs the device.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/semaphore.h"
#include "core/threading/spin_lock.h"

struct backend_item {
    uint32_t* buffer = nullptr; // command buffer or staging buffer; null for calls and markers
    uint32_t start = 0;         // data items: byte offset in the dynamic buffer
    uint32_t count = 0;         // data items: bytes; 0 otherwise
    void* argument = nullptr;   // call items
    void (*function)(void*) = nullptr;
};

class rbackend {
  public:
    static constexpr uint32_t max_buffers = 32;
    static constexpr uint32_t buffer_bytes = 32768;
    static constexpr uint32_t max_items = 0xFFFF;
    static constexpr const char* thread_name = "zAdered : R-Backend";

    // The object starts serial, with its semaphores and all its buffers.
    rbackend();
    // Stops a running thread first.
    ~rbackend();
    rbackend(const rbackend&) = delete;
    rbackend& operator=(const rbackend&) = delete;

    // Serial with fewer than 4 logical processors or "-backend_serial" on the command line, else
    // multi-threaded; logs "* [render] backend: %s" and starts the thread when multi-threaded.
    void start();
    // The same with the mode given (tests set the mode directly).
    void start_mode(bool serial);
    // Multi-threaded: drains the queue, then the thread ends; the backend is serial afterwards.
    void stop();

    // A free buffer; waits (helping the task pool) while all 32 are out.
    uint32_t* get_buffer();
    // Queues the buffer (a marker when *buffer is null) and hands the caller the most recently freed
    // buffer, or null when none is free (the caller then asks get_buffer). Serial: executes it at
    // once, the caller keeps it. Returns the item's ticket (0 in serial mode).
    uint32_t submit_buffer(uint32_t** buffer);
    // The same for a data range: count bytes at the start of *staging go to offset start of the
    // device's dynamic buffer.
    uint32_t submit_range(uint32_t** staging, uint32_t start, uint32_t count);
    uint32_t submit_call(void (*fn)(void*), void* argument);
    // Returns once the backend completed the item of that ticket; the completed count.
    uint32_t wait_ticket(uint32_t ticket);
    // Multi-threaded: queues a marker and returns its ticket without waiting (wait_ticket waits for
    // everything queued before it). Serial: 0, at once.
    uint32_t submit_marker();
    // Multi-threaded: returns after everything queued before it ran. Serial: at once.
    void flush_and_wait();
    // Serial: runs fn(argument) now inside "rbackend". Multi-threaded: queues it.
    void run_call(void (*fn)(void*), void* argument);
    // Hands a buffer back that the caller took and will not submit (a recorder going away).
    void return_buffer(uint32_t* buffer);

    bool serial() const { return serial_.load(std::memory_order_acquire) != 0; }
    // Only while no thread runs.
    void set_serial(bool on) { serial_.store(on ? 1u : 0u, std::memory_order_release); }
    bool thread_running() const { return running_.load(std::memory_order_acquire); }
    uint32_t thread_id() const { return thread_id_.load(std::memory_order_acquire); }
    uint32_t queued() const { return queued_.load(std::memory_order_acquire); }
    uint32_t done() const { return done_.load(std::memory_order_acquire); }
    // Threads inside wait_ticket now.
    uint32_t waiting() const { return waiters_.load(std::memory_order_acquire); }
    uint32_t buffers_made() const { return made_.load(std::memory_order_acquire); }
    uint32_t free_buffers();

  private:
    uint32_t append(const backend_item& item, uint32_t** caller, bool stop_marker);
    void run_item(const backend_item& item);
    static void thread_entry(void* self);
    void loop();
    void wait_for(semaphore& s);
    uint32_t* allocate_buffer();
    void help_or_yield();
    static void device_wanted(void* self);

    spin_lock queue_lock_;
    u_vector<backend_item> queue_;
    u_vector<uint32_t*> free_;
    std::atomic<uint32_t> queued_{0};
    std::atomic<uint32_t> done_{0};
    // Threads inside wait_ticket: a marker wakes every one of them, since each waits for its own
    // ticket and a wake-up one of them took would leave another asleep past its marker.
    std::atomic<uint32_t> waiters_{0};
    semaphore work_{0, 0x7fffffff};
    semaphore done_sem_{0, 0x7fffffff};
    // The ticket of the marker after which the thread ends; 0 while none was asked for.
    std::atomic<uint32_t> stop_ticket_{0};
    std::atomic<uint32_t> serial_{1};
    std::atomic<bool> running_{false};
    std::atomic<bool> exited_{false};
    std::atomic<uint32_t> thread_id_{0};
    std::atomic<uint32_t> made_{0};
    uint32_t* all_[max_buffers] = {};
};

// The process-wide backend, made on first use.
rbackend& render_backend();
