// async_queue: moves file work off the main and game threads.
//
// Three threads, "IO-download", "IO-decompress" and "IO-process", each fed by a stage queue (a
// semaphore, the lock "async_queue::access" and two lists: A served before B, first in first out
// within a list, a null entry is the stop marker). Finished requests collect in the completed list
// (lock "server::_commit_access"); dispatch_completed runs their completions on the calling thread
// and deletes them.
//
// Lock order: the completed-list lock may be held while a stage lock is taken, never the reverse.
// push, push_priority, is_idle and dispatch_completed may be called from any thread; completions run
// only on the thread that dispatches.
#pragma once

#include "core/async/io_request.h"
#include "core/containers/u_vector.h"
#include "core/threading/named_lock.h"
#include "core/threading/semaphore.h"

#include <atomic>
#include <cstdint>

class async_queue {
  public:
    static constexpr uint32_t stage_stack_size = 65536;

    static async_queue* create();
    ~async_queue();
    async_queue(const async_queue&) = delete;
    async_queue& operator=(const async_queue&) = delete;

    void start_threads();
    // Appends to list B of the download stage (the ordinary entry).
    void push(io_request* r);
    // Appends to list A of the download stage: read before everything on list B.
    void push_priority(io_request* r);
    // Completes at least max(n, backlog / 3) finished requests on this thread; returns how many
    // still wait.
    uint32_t dispatch_completed(uint32_t n);
    // True when nothing waits in any stage, no stage thread holds a request and no completion waits.
    bool is_idle();
    // Ends the three threads after everything queued has passed them, then completes it all.
    void stop_threads();

    uint32_t completed_waiting();
    // True between start_threads and stop_threads: pushed requests will be served.
    bool running() const { return started_.load(std::memory_order_acquire); }

  private:
    // FIFO of request pointers; a pop moves the rest down (by a start index, compacted lazily).
    // 32-bit counts: a burst of queued requests must never meet a size limit.
    struct request_list {
        u_vector32<io_request*> items;
        uint32_t first = 0;
        bool empty() const { return first == items.size(); }
        uint32_t size() const { return items.size() - first; }
        bool push_back(io_request* r) { return items.push_back(r) != nullptr; }
        void append(named_lock& held, io_request* r);
        io_request* pop_front();
    };
    struct stage {
        semaphore sem;
        named_lock lock{"async_queue::access"};
        request_list a, b;
    };

    async_queue() = default;
    void stage_push(stage& s, io_request* r, bool list_a);
    io_request* take(stage& s);
    void complete_push(io_request* r); // lowers the in-flight count under the completed-list lock
    void download_main(void*);
    void decompress_main(void*);
    void process_main(void*);

    stage download_, decompress_, process_;
    named_lock completed_lock_{"server::_commit_access"};
    request_list completed_;
    // Requests from their push until they reach the completed list, changed under the
    // completed-list lock when they arrive there: no hand-over between stages shows a request
    // nowhere (which read as idle) or twice.
    std::atomic<int32_t> in_flight_{0};
    std::atomic<int32_t> exited_{0};
    std::atomic<bool> started_{false};
};

// The process-wide queue (null until start-up creates it).
extern async_queue* g_async;
