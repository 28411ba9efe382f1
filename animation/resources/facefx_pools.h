// facefx_pools: the FaceFX kit's memory. The kit makes many small objects of a few sizes; each of
// those sizes is served from fixed-size blocks carved out of chunks of the global heap, so only a
// refill touches the heap's lock. Every other size goes to the global heap. Blocks go back to their
// pool's free list and are never returned to the heap until release (the owner's end).
//
// Size classes (requested sizes: block size, blocks per chunk): 5-8: 8, 2048; 9-12: 12, 1024; 13-16:
// 16, 1024; 29-32: 32, 1024; 53-56: 56, 1024; 61-64: 64, 1024; 80: 80, 512; 96: 96, 512; 312: 312,
// 512. Blocks of 12 bytes are 4-byte aligned only.
//
// Threads: each pool has its own spin lock; any thread may allocate and free. Each of the first 32
// threads to use any pools also keeps a few blocks of every class in a cache of its own inside the
// object, taken from and given back to the locked pool eight at a time, so most calls take no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_vector.h"
#include "core/threading/spin_lock.h"

class facefx_pools {
  public:
    static constexpr uint32_t class_count = 9;
    struct size_class {
        uint32_t min, max, block, per_chunk;
    };
    static constexpr size_class classes[class_count] = {
        {5, 8, 8, 2048},    {9, 12, 12, 1024}, {13, 16, 16, 1024}, {29, 32, 32, 1024},   {53, 56, 56, 1024},
        {61, 64, 64, 1024}, {80, 80, 80, 512}, {96, 96, 96, 512},  {312, 312, 312, 512},
    };

    facefx_pools() = default;
    ~facefx_pools() { release(); }
    facefx_pools(const facefx_pools&) = delete;
    facefx_pools& operator=(const facefx_pools&) = delete;

    // The class of a size, -1 for the global heap.
    static int class_of(size_t size);
    // Null for 0 or when the heap refuses a chunk.
    void* alloc(size_t size);
    // size must be the size it was allocated with; null does nothing.
    void free(void* p, size_t size);
    // Every chunk back to the global heap and every thread's cache emptied; blocks still handed out
    // become invalid. No other call may run meanwhile.
    void release();
    uint32_t chunk_count(int cls);

    static constexpr uint32_t thread_slots = 32;
    static constexpr uint32_t cache_blocks = 15;
    static constexpr uint32_t batch = 8;

  private:
    struct pool {
        spin_lock lock;
        void* head = nullptr; // a free block holds the next one's address in its first bytes
        u_vector<void*> chunks;
    };
    // One thread's blocks of one class: the next one handed out is the last.
    struct class_cache {
        uint32_t count = 0;
        void* blocks[cache_blocks];
    };
    struct alignas(64) thread_cache {
        class_cache c[class_count];
    };
    // Up to n blocks of the class in list order (a chunk added when the list is empty); how many.
    uint32_t take_locked(int cls, void** out, uint32_t n);
    void give_locked(int cls, void* const* blocks, uint32_t n);
    // The calls that meet the lock, kept out of the cached calls' way.
    void* alloc_refill(int cls, uint32_t slot);
    void free_spill(int cls, uint32_t slot, void* ptr);

    pool pools_[class_count];
    thread_cache caches_[thread_slots];
};
