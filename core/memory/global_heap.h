// core/memory: the process-wide heap.
//
// Every byte the engine allocates comes from `global_heap`: a critical section in front of a small
// table of named TLSF pools. Record 0 ("global", 1 GiB reserved from the OS) serves all ordinary
// allocation, the global operator new/delete included. "xmem" (64 MiB carved from the global pool
// once the engine runs) takes large transient buffers through `xmem_realloc` so they do not
// fragment the long-lived objects of the global pool; when it is full they fall back to "global".
//
// Small blocks a thread frees wait in a short cache of that thread (and then in a short list of the
// heap) before they go back to the pool, so the churn of small objects rarely takes the lock; the
// caches are emptied before any allocation is allowed to fail.
//
// The heap is created by the first allocation of the process (usually a static initialiser) and is
// never torn down, so allocations and frees made during exit stay valid. All functions here may be
// called from any thread.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>

#include "core/memory/heap_lock.h"

#include "core/memory/tlsf.h"

// One named pool of the heap's table.
struct heap_pool {
    const char* name;
    tlsf_t pool;    // null when the pool could not be created
    void* memory;   // start of the pool's memory
    uint64_t bytes; // size of that memory
    uint8_t origin; // where the memory came from (heap-internal: os, global pool, caller)
};

class global_heap {
  public:
    static constexpr uint32_t max_pools = 6;
    static constexpr uint64_t global_pool_bytes = 0x40000000ull; // 1 GiB
    static constexpr uint64_t xmem_pool_bytes = 0x4000000ull;    // 64 MiB
    // Pools above this size come straight from the OS; smaller ones from the global pool.
    static constexpr uint64_t os_pool_threshold = 0x4000000ull;

    // The heap, created on first use.
    static global_heap* instance() {
        global_heap* h = heap_ptr_.load(std::memory_order_acquire);
        return h ? h : create();
    }

    // Null pointer and size > 0 allocates; size 0 frees (returns null); otherwise reallocates.
    // A shrinking request returns the same pointer; a growing one that cannot be served returns
    // null and leaves the old block untouched. Alignments of 16 and more are honoured; smaller
    // ones give the plain 8-byte alignment. Blocks of "xmem" are handed to xmem_realloc, so any
    // engine buffer may be freed here. The tag only labels the call site.
    void* realloc(void* p, size_t size, size_t alignment = 0, const char* tag = nullptr);

    // Usable size of a block of the global pool or of "xmem" (0 for null), read under its lock.
    size_t usable_size(const void* p);

    // Registers a pool of `bytes`. With memory null the heap takes the memory itself: from the OS
    // above 64 MiB, otherwise from the global pool (128-byte aligned). Returns the TLSF handle, or
    // null when the table is full or no memory/pool could be had. Blocks of the returned pool are
    // allocated by its owner with tlsf_* calls under the owner's own lock.
    tlsf_t add_pool(const char* name, uint64_t bytes, void* memory);
    // Forgets a pool and gives back the memory the heap obtained for it. Unknown handles, the
    // global pool and the live "xmem" pool are refused.
    void remove_pool(tlsf_t pool);

    // Creates the "xmem" pool once (64 MiB from the global pool). Safe to call again.
    static void create_xmem();

    // Introspection for diagnostics and tests; each takes the heap lock. The two counts are exact
    // for the calling thread and for threads that have ended; blocks another running thread keeps
    // in its small-block cache still count as allocated.
    uint32_t pool_count();
    bool pool_info(uint32_t index, heap_pool* out);
    uint64_t used_bytes();       // payload bytes currently allocated from the global pool
    uint64_t allocation_count(); // live allocations in the global pool
    bool owns(const void* p);    // p is a block of the global pool's range
    // Every allocation, reallocation and free the calling thread has asked of the heap (no lock:
    // tests show that a code path makes no heap call).
    static uint64_t calls_on_this_thread();
    bool check_integrity(); // walks the global pool; false on a damaged structure

    heap_lock& lock() { return lock_; }
    const char* name() const { return name_; }

    // For memory_compact: under the heap lock, hands the pages inside free blocks of the global
    // pool back to the OS (their contents are not needed). Returns the bytes released.
    uint64_t release_free_pages();

  private:
    global_heap();
    static global_heap* create();
    tlsf_t add_pool_locked(const char* name, uint64_t bytes, void* memory, uint8_t origin);
    void* global_realloc_locked(void* p, size_t size, size_t alignment);
    void* alloc_locked(size_t size, size_t alignment);
    void free_locked(void* p);
    bool flush_recent_locked();
    // The calling thread's cache of small freed blocks (see global_heap.cpp): served and filled
    // without the lock.
    void* cache_alloc(size_t size, size_t alignment);
    bool cache_free(void* p);
    bool flush_thread_cache_locked();
    friend void heap_thread_exit(void*);

    static constexpr size_t recent_max_block = 256;
    static constexpr size_t recent_sizes = recent_max_block / 16 + 1;
    static constexpr uint8_t recent_per_size = 16;

    heap_lock lock_;
    const char* name_;
    heap_pool pools_[max_pools];
    uint16_t pool_count_;
    uint64_t used_bytes_;
    uint64_t allocation_count_;
    // Recently freed blocks of 24 to 264 bytes, by block size / 16, linked through their payloads.
    void* recent_[recent_sizes];
    uint8_t recent_count_[recent_sizes];

    static std::atomic<global_heap*> heap_ptr_;
    friend void* xmem_realloc(void*, size_t, size_t, const char*);
};

// Same contract as global_heap::realloc, preferring the "xmem" pool; pointers outside "xmem" are
// handled by the global pool, so a buffer may be reallocated or freed here wherever it came from.
void* xmem_realloc(void* p, size_t size, size_t alignment = 0, const char* tag = nullptr);

// The "xmem" pool handle, null until global_heap::create_xmem has run.
tlsf_t xmem_pool();

// Gives unused memory back: the shared-string pool sweeps (when registered), then the C run-time
// heap trim and the pages inside free blocks of the global pool.
void memory_compact();

// The shared-string code registers its two full sweeps here (string pool, block pool); either may
// be null. memory_compact calls them in that order, outside the heap lock (they free through it).
using compact_hook = void (*)();
void memory_set_compact_hooks(compact_hook string_pool_sweep, compact_hook block_pool_sweep);
void memory_get_compact_hooks(compact_hook* string_pool_sweep, compact_hook* block_pool_sweep);

// The development-message sink: accepts a printf-style message and discards it.
inline void debug_msg(const char*, ...) {}

// ---- inline helpers: one lock and one pool call each ------------------------------------------

inline void* mem_alloc(size_t n, const char* tag = nullptr) {
    return n ? global_heap::instance()->realloc(nullptr, n, 0, tag) : nullptr;
}

inline void* mem_alloc_aligned(size_t n, size_t alignment, const char* tag = nullptr) {
    return n ? global_heap::instance()->realloc(nullptr, n, alignment, tag) : nullptr;
}

// Grows or shrinks (shrinking never moves); null on failure with p untouched. n 0 frees.
inline void* mem_realloc(void* p, size_t n, size_t alignment = 0, const char* tag = nullptr) {
    return global_heap::instance()->realloc(p, n, alignment, tag);
}

inline void mem_free(void* p) {
    if (p) global_heap::instance()->realloc(p, 0, 0, nullptr);
}
