// playing_motion_pool: the storage of the simple skeletons' playing-motion records. Records are
// taken and given back under a spin lock from a free list threaded through the free records; an
// empty list is refilled with a page of 256 records from the engine heap, linked in address order.
// Pages stay until the pool is destroyed, which frees them all, so after warm-up no take or give
// touches the heap.
//
// Each thread keeps a few records of the pool it used last in front of the shared list, so the
// common start and release of a motion take no lock: a locked operation costs more than the engine
// heap's own thread cache. The cache moves to the shared list in batches; a pool's caches are
// forgotten (never read again) when it frees its pages, through its generation number.
//
// Threads: take and give from any thread (the bone updates run on task workers).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_small_vector.h"

namespace motion_pool_detail {
struct free_record {
    free_record* next;
};
// The records a thread keeps of one pool generation.
struct thread_records {
    uint64_t generation = 0;
    free_record* head = nullptr;
    free_record* tail = nullptr; // the first record given, last in the list
    uint32_t count = 0;
};
inline thread_local thread_records t_records;
} // namespace motion_pool_detail

class playing_motion_pool {
  public:
    static constexpr uint32_t page_records = 256;

    playing_motion_pool();
    ~playing_motion_pool();
    playing_motion_pool(const playing_motion_pool&) = delete;
    playing_motion_pool& operator=(const playing_motion_pool&) = delete;

    // Storage for one record (16-byte aligned; the taker constructs it); null without memory for a
    // new page.
    void* take() {
        thread_records& t = motion_pool_detail::t_records;
        if (t.generation == generation_.load(std::memory_order_relaxed) && t.head) [[likely]] {
            free_record* r = t.head;
            t.head = r->next;
            --t.count;
            return r;
        }
        return take_shared();
    }
    // Links the storage of a record the caller destroyed into the free list; null does nothing.
    void give(void* r) {
        thread_records& t = motion_pool_detail::t_records;
        if (r && t.generation == generation_.load(std::memory_order_relaxed) && t.count < cache_records)
            [[likely]] {
            free_record* f = static_cast<free_record*>(r);
            f->next = t.head;
            if (!t.head) t.tail = f;
            t.head = f;
            ++t.count;
            return;
        }
        give_shared(r);
    }
    // Frees every page (records still out must not be given back afterwards).
    void free_pages();
    uint32_t page_count();

    static constexpr uint32_t cache_records = 32;

    using free_record = motion_pool_detail::free_record;

  private:
    using thread_records = motion_pool_detail::thread_records;

    void* take_shared();
    void give_shared(void* r);
    free_record* refill_page();
    std::atomic<int32_t> lock_{0};
    // Unique across every pool of the process: a thread's cache names the pool it holds records of.
    std::atomic<uint64_t> generation_;
    free_record* free_ = nullptr;
    u_small_vector<void*, 16> pages_;
};
