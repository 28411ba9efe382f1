// playing_motion_pool: the storage of the simple skeletons' playing-motion records. Records are
// taken and given back under a spin lock from a free list threaded through the free records; an
// empty list is refilled with a page of 256 records from the engine heap, linked in address order.
// Pages stay until the pool is destroyed, which frees them all, so after warm-up no take or give
// touches the heap.
//
// Threads: take and give from any thread (the bone updates run on task workers).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/containers/u_small_vector.h"

struct playing_motion;

class playing_motion_pool {
  public:
    static constexpr uint32_t page_records = 256;

    playing_motion_pool() = default;
    ~playing_motion_pool();
    playing_motion_pool(const playing_motion_pool&) = delete;
    playing_motion_pool& operator=(const playing_motion_pool&) = delete;

    // A value-initialised record; null without memory for a new page.
    playing_motion* take();
    // Destroys the record and links it into the free list; null does nothing.
    void give(playing_motion* r);
    // Frees every page (records still out must not be given back afterwards).
    void free_pages();
    uint32_t page_count();

  private:
    struct free_record {
        free_record* next;
    };
    std::atomic<int32_t> lock_{0};
    free_record* free_ = nullptr;
    u_small_vector<void*, 16> pages_;
};
