// core/memory: the process-wide heap.
//
// Every byte the engine allocates comes from `global_heap`: a critical section in front of a small
// table of named TLSF pools. Record 0 ("global", 1 GiB reserved from the OS) serves all ordinary
// allocation, the global operator new/delete included. "xmem" (64 MiB carved from the global pool
// once the engine runs) takes large transient buffers through `xmem_realloc` so they do not
// fragment the long-lived objects of the global pool; when it is full they fall back to "global".
//
// In front of the lock sit block caches: every thread keeps freed blocks of up to 64 KiB in 48 size
// classes and serves its allocations from them without the lock; it takes and returns them in
// batches to shared per-class lists under the lock, and those lists to the pool. A thread's cache
// holds at most thread_cache_limit bytes (and at most 64 blocks, about 64 KiB, per class); it goes
// back when the thread ends. Before any allocation is allowed to fail, the shared lists and the
// calling thread's cache go back to the pool, every other thread is asked to empty its cache at its
// next free (or call that takes the lock), and the allocation waits for those answers, bounded,
// before it fails. A block may be freed on any thread, whichever allocated it; a pointer that is no
// block's start (one inside a block) is refused with a message in every build.
//
// The heap is created by the first allocation of the process (usually a static initialiser) and is
// never torn down, so allocations and frees made during exit stay valid. All functions here may be
// called from any thread.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>

#include "core/memory/heap_lock.h"
#include "core/memory/heap_size_classes.h"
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
    // The most a thread's block cache holds.
    static constexpr uint64_t thread_cache_limit = 2ull << 20; // 2 MiB

    // The heap, created on first use.
    static global_heap* instance() {
        global_heap* h = heap_ptr_.load(std::memory_order_acquire);
        return h ? h : create();
    }

    // Null pointer and size > 0 allocates; size 0 frees (returns null); otherwise reallocates.
    // A shrinking request returns the same pointer; a growing one that cannot be served returns
    // null and leaves the old block untouched. Alignments of 16 and more are honoured; smaller
    // ones give the plain alignment, which is 16 bytes (every block of the pool is). Blocks of
    // "xmem" are handed to xmem_realloc, so any engine buffer may be freed here. The tag only
    // labels the call site.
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
    // for the calling thread and for threads that have ended; for another running thread they lag
    // behind until its next call that takes the lock (the blocks it keeps count as allocated).
    uint32_t pool_count();
    bool pool_info(uint32_t index, heap_pool* out);
    uint64_t used_bytes();       // payload bytes currently allocated from the global pool
    uint64_t allocation_count(); // live allocations in the global pool
    bool owns(const void* p);    // p is a block of the global pool's range
    // Every allocation, reallocation and free the calling thread has asked of the heap (no lock:
    // tests show that a code path makes no heap call).
    static uint64_t calls_on_this_thread();
    // Bytes of freed blocks the calling thread's cache holds (no lock).
    static uint64_t cached_bytes_on_this_thread();
    bool check_integrity(); // walks the global pool; false on a damaged structure

    heap_lock& lock() { return lock_; }
    const char* name() const { return name_; }

    // For memory_compact: under the heap lock, hands the pages inside free blocks of the global
    // pool back to the OS (their contents are not needed). Returns the bytes released.
    uint64_t release_free_pages();

  private:
    struct thread_cache;
    global_heap();
    static global_heap* create();
    tlsf_t add_pool_locked(const char* name, uint64_t bytes, void* memory, uint8_t origin);
    void* global_realloc_locked(void* p, size_t size, size_t alignment);
    void* alloc_locked(size_t size, size_t alignment);
    void free_locked(void* p);
    // The layer in front of the lock (see global_heap.cpp).
    uint8_t* map_entry(uint32_t offset) const;
    void* allocate(thread_cache& tc, size_t size, size_t alignment);
    void* take(thread_cache& tc, uint32_t c, uint64_t slot);
    void* allocate_large(size_t size, size_t alignment);
    void* refill(thread_cache& tc, uint32_t c, size_t size);
    void* realloc_slow(thread_cache& tc, void* p, size_t size, size_t alignment, const char* tag);
    void* release(thread_cache& tc, void* p);
    void put(thread_cache& tc, void* p, size_t bs);
    void* release_slow(thread_cache& tc, void* p);
    void trim_locked(thread_cache& tc, uint64_t incoming, uint32_t keep);
    bool start_caching(thread_cache& tc);
    void settle_locked(thread_cache& tc);
    void pool_free_locked(uint32_t offset);
    void return_blocks_locked(thread_cache& tc, uint32_t c, uint32_t n, bool to_pool);
    void return_all_locked(thread_cache& tc, bool to_pool);
    bool release_everything_locked(thread_cache& tc);
    bool drain_shared_locked();
    bool others_hold_back_locked(const thread_cache& tc, uint32_t round) const;
    void* allocate_after_reclaim(thread_cache& tc, size_t size, size_t alignment);
    void shared_push_locked(uint32_t c, uint64_t slot);
    friend void heap_thread_exit(void*);

    heap_lock lock_;
    const char* name_;
    heap_pool pools_[max_pools];
    uint16_t pool_count_;
    uint64_t used_bytes_;
    uint64_t allocation_count_;
    // The global pool's memory, for the lock-free paths (set before the heap is published; an empty
    // range without a pool).
    char* base_;
    uint64_t base_bytes_;
    // A byte for every 32 bytes of the global pool: the class of the blocks the caches know.
    uint8_t* map_;
    // Blocks freed by the threads and waiting to be taken in batches, per class: the block's
    // offset in the global pool in the low 32 bits of a slot, its usable size in the high 32.
    uint32_t shared_count_[heap_classes::count];
    uint64_t shared_slot_[heap_classes::shared_slots];
    // Raised when memory ran short: every thread then gives its whole cache back.
    std::atomic<uint32_t> trim_epoch_;
    // The threads whose caches hold blocks (linked under the lock).
    thread_cache* caches_ = nullptr;
    // Threads whose answer is older than this epoch let a wait run out.
    uint32_t idle_before_ = 0;
    static thread_local thread_cache tcache_;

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

// The shared-string code's two full sweeps (string pool, block pool), installed when its pools are
// made. memory_compact calls them in that order, outside the heap lock (they free through it).
class memory_compactor {
  public:
    virtual void sweep_string_pool() = 0;
    virtual void sweep_block_pool() = 0;

  protected:
    ~memory_compactor() = default;
};
// Installs the sweeps (null: none); answers the ones replaced.
memory_compactor* memory_set_compactor(memory_compactor* c);

// The development-message sink: accepts a printf-style message and discards it, unless a receiver
// is installed (tests watch what reaches the sink through one); never the log.
class debug_msg_receiver {
  public:
    virtual void on_debug_msg(const char* text) = 0;

  protected:
    ~debug_msg_receiver() = default;
};
// Installs the receiver (null: none); answers the one replaced.
debug_msg_receiver* debug_msg_install(debug_msg_receiver* r);
void debug_msg(const char* format, ...);

// ---- inline helpers: one heap call each --------------------------------------------------------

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
