#include "core/memory/global_heap.h"
#include "core/seams/seam.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/os/os_memory.h"
#include "platform/os/os_threads.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HEAP_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define HEAP_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define HEAP_POISON(p, n) ((void)(p), (void)(n))
#define HEAP_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

std::atomic<global_heap*> global_heap::heap_ptr_{nullptr};

namespace {

enum : uint8_t { origin_os, origin_global, origin_caller };

// Static storage for the heap: it is constructed by the first allocation and never destroyed, so
// frees made by exit-time destructors (which run in no particular order) still find it.
alignas(global_heap) unsigned char heap_storage[sizeof(global_heap)];
heap_lock create_lock;

// The "xmem" pool and its lock. Lock order: "xmem" before the heap.
heap_lock xmem_lock;
std::atomic<tlsf_t> xmem_handle{nullptr};

ORVEL_SEAM(memory_compactor, installed_compactor, "memory_compactor");

inline bool inside(const void* p, const void* start, uint64_t bytes) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t s = reinterpret_cast<uintptr_t>(start);
    // The start itself is the pool's control structure, never a block.
    return a > s && a < s + bytes;
}

using heap_classes::shared_layout;
using heap_classes::thread_layout;

// The block map: one byte for every 16 bytes of the global pool (every block starts on 16), for the
// start of every block the heap handed out, so that a free learns the block's class without reading
// the block (memory the caller has often not touched for a while) and a pointer that is no block's
// start is refused instead of being taken for one. Bits 0-5: class + 1, or map_block for a block of no
// class the caches know (read its size word), 0 where no block starts; bit 6: the block waits in a
// cache (a free then is a second free); bit 7: the block is 16 bytes larger than its class (the pool
// did not split the rest off). Written by the block's owner, or under the lock when the block comes
// from or goes back to the pool; every access is a relaxed atomic one.
constexpr uint8_t map_class_bits = 0x3f;
constexpr uint8_t map_cached = 0x40;
constexpr uint8_t map_larger = 0x80;
constexpr uint8_t map_block = 0x3f;
static_assert(heap_classes::count < map_block);

inline uint8_t map_load(const uint8_t* e) {
    return __atomic_load_n(e, __ATOMIC_RELAXED);
}
inline void map_store(uint8_t* e, uint8_t v) {
    __atomic_store_n(e, v, __ATOMIC_RELAXED);
}

// The map byte of a block of usable size bs filed under class c, or map_block when its class cannot
// say its size.
inline uint8_t map_code(uint32_t c, size_t bs) {
    const size_t extra = bs - heap_classes::tables.usable[c];
    return extra == 0 ? uint8_t(c + 1) : extra == 16 ? uint8_t((c + 1) | map_larger) : map_block;
}

void report_double_free(void* p) {
    fprintf(stderr, "global_heap: %p is freed twice\n", p);
#if defined(__SANITIZE_ADDRESS__)
    __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0), __builtin_frame_address(0),
                        p, 1, 1);
#endif
}

void report_not_a_block(void* p) {
    fprintf(stderr, "global_heap: %p is not a block the heap handed out (inside one, or freed before)\n", p);
#if defined(__SANITIZE_ADDRESS__)
    __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0), __builtin_frame_address(0),
                        p, 1, 1);
#endif
}

// How long an allocation that found the pool short waits for other threads to give their caches
// back: rounds of a millisecond. A thread that makes no heap call meanwhile keeps its cache (at most
// thread_cache_limit) until its next call or its end.
constexpr uint32_t reclaim_wait_rounds = 50;
constexpr uint32_t reclaim_idle_rounds = 20;

} // namespace

// Every thread keeps blocks it freed, by size class, and serves its allocations from them without
// the lock (the lock's two atomic instructions cost more than the rest of an allocation). A slot
// holds the block's offset in the global pool (low 32 bits) and its usable size (high 32), so that
// neither taking nor counting a block touches its memory. Blocks in a cache count as freed; what
// the cache did since the thread last took the lock is settled into the heap's counts then. Plain
// data, constant-initialised: usable from the process's first allocation to the very end of a
// thread, after its other exit-time code.
struct global_heap::thread_cache {
    enum : uint8_t { fresh, caching, off };
    // (bytes and blocks lie apart: the compiler would otherwise update them as one 16-byte pair,
    // which the processor cannot forward from the two separate stores of the last free.)
    uint64_t bytes; // bytes it holds
    uint64_t limit; // bytes the cache may hold; 0 while it does not cache or is asked to give back
    uint32_t count[heap_classes::count];
    uint64_t blocks; // blocks it holds
    // Both as the heap's counts last saw them.
    uint64_t settled_bytes;
    uint64_t settled_blocks;
    uint64_t calls;
    uint32_t epoch; // the trim epoch last seen
    uint8_t state;
    // The caching threads, linked under the heap lock, so that a short pool can ask each to give back.
    thread_cache* next;
    thread_cache* prev;
    uint64_t slot[heap_classes::thread_slots];
};

constinit thread_local global_heap::thread_cache global_heap::tcache_{};

void heap_thread_exit(void*);

namespace {
// Constant-initialised, so that the process's first allocation may already arm it.
constinit plat::thread_exit_hook thread_exit{heap_thread_exit};

inline uint64_t make_slot(uint32_t offset, size_t bs) {
    return uint64_t(offset) | (uint64_t(bs) << 32);
}
inline size_t slot_size(uint64_t s) {
    return size_t(s >> 32);
}
} // namespace

global_heap::global_heap()
    : name_("global-heap"), pools_{}, pool_count_(0), used_bytes_(0), allocation_count_(0), base_(nullptr),
      base_bytes_(1), map_(nullptr), shared_count_{}, trim_epoch_(0) {
    // (Without a pool, base_ and base_bytes_ make a range that holds no pointer.)
    heap_lock_guard g(lock_);
    // The process's memory goes back to the system when it is compacted (memory_compact), the C
    // heap's as well.
    plat::c_heap_hold_freed();
    // The block map is reserved right behind the pool, in one piece with it: a page of it costs
    // nothing until the blocks it describes are used.
    void* memory = plat::address_space_reserve(global_pool_bytes + global_pool_bytes / 16);
    if (!memory) {
        // Every allocation fails.
        pools_[0] = heap_pool{"global", nullptr, nullptr, global_pool_bytes, origin_os};
        pool_count_ = 1;
        return;
    }
    add_pool_locked("global", global_pool_bytes, memory, origin_os);
    if (pools_[0].pool) {
        base_ = static_cast<char*>(memory);
        base_bytes_ = global_pool_bytes;
        map_ = reinterpret_cast<uint8_t*>(base_ + global_pool_bytes);
    }
}

global_heap* global_heap::create() {
    heap_lock_guard g(create_lock);
    global_heap* h = heap_ptr_.load(std::memory_order_acquire);
    if (!h) {
        h = new (heap_storage) global_heap();
        heap_ptr_.store(h, std::memory_order_release);
    }
    return h;
}

// ---- the layer in front of the lock -----------------------------------------------------------

inline uint8_t* global_heap::map_entry(uint32_t offset) const {
    return map_ + (offset >> 4);
}

inline void* global_heap::allocate(thread_cache& tc, size_t size, size_t alignment) {
    if (size - 1 < heap_classes::max_request && alignment <= 16) [[likely]] {
        const uint32_t c = heap_classes::class_of_request(size);
        const uint32_t n = tc.count[c];
        if (!n) [[unlikely]]
            return refill(tc, c, size);
        tc.count[c] = n - 1;
        const uint64_t* top = tc.slot + thread_layout.first[c] + n - 1;
        return take(tc, c, *top);
    }
    return allocate_large(size, alignment);
}

inline void* global_heap::take(thread_cache& tc, uint32_t c, uint64_t s) {
    const size_t bs = slot_size(s);
    const uint32_t offset = uint32_t(s);
    void* p = base_ + offset;
    tc.bytes -= bs;
    --tc.blocks;
    map_store(map_entry(offset), map_code(c, bs));
    HEAP_UNPOISON(p, bs);
    return p;
}

[[gnu::noinline]] void* global_heap::allocate_large(size_t size, size_t alignment) {
    if (!size) return nullptr;
    heap_lock_guard g(lock_);
    return alloc_locked(size, alignment);
}

inline void* global_heap::release(thread_cache& tc, void* p) {
    const uint32_t offset = uint32_t(static_cast<char*>(p) - base_);
    uint8_t* const e = map_entry(offset);
    const uint8_t code = map_load(e);
    // Of no class, no block, off the 16-byte grid (inside a block), or waiting in a cache already (a
    // second free): the slow path sorts it out.
    if ((uint32_t(code & (map_class_bits | map_cached)) - 1u >= heap_classes::count) | (offset & 15))
        [[unlikely]]
        return release_slow(tc, p);
    const uint32_t c = (code & map_class_bits) - 1u;
    const size_t bs = heap_classes::tables.usable[c] + ((code & map_larger) >> 3);
    const uint32_t n = tc.count[c];
    if (n == thread_layout.capacity[c] || tc.bytes + bs > __atomic_load_n(&tc.limit, __ATOMIC_RELAXED))
        [[unlikely]]
        return release_slow(tc, p);
    tc.slot[thread_layout.first[c] + n] = make_slot(offset, bs);
    tc.count[c] = n + 1;
    map_store(e, code | map_cached);
    // It is the next block this class hands out: have it in the cache, ready for writing, by then.
    __asm__("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
    put(tc, p, bs);
    return nullptr;
}

inline void global_heap::put(thread_cache& tc, void* p, size_t bs) {
    tc.bytes += bs;
    ++tc.blocks;
    HEAP_POISON(p, bs);
}

// A free the cache could not take at once: a second free or a pointer that is no block is reported,
// the block's class is learnt from its size word, room is made, or the block goes to the pool.
[[gnu::noinline]] void* global_heap::release_slow(thread_cache& tc, void* p) {
    const uint32_t offset = uint32_t(static_cast<char*>(p) - base_);
    const uint8_t known = map_ ? map_load(map_entry(offset)) : map_block;
    if (known & map_cached) {
        report_double_free(p);
        return nullptr;
    }
    if (!known || (offset & 15)) {
        report_not_a_block(p);
        return nullptr;
    }
    const size_t bs = tlsf_used_block_size(p); // 0: free in the pool, which reports it
    const uint32_t c = bs - 1 < heap_classes::max_block ? heap_classes::class_of_block(bs) : 0;
    const uint8_t code = bs - 1 < heap_classes::max_block ? map_code(c, bs) : 0;
    const bool cacheable = code && code != map_block;
    if (cacheable && tc.state != thread_cache::caching) start_caching(tc);
    heap_lock_guard g(lock_);
    settle_locked(tc);
    if (!cacheable || tc.state != thread_cache::caching) {
        free_locked(p);
        return nullptr;
    }
    if (tc.count[c] == thread_layout.capacity[c]) return_blocks_locked(tc, c, thread_layout.batch[c], false);
    if (tc.bytes + bs > tc.limit) trim_locked(tc, bs, heap_classes::count);
    tc.slot[thread_layout.first[c] + tc.count[c]++] = make_slot(offset, bs);
    map_store(map_entry(offset), code | map_cached);
    put(tc, p, bs);
    return nullptr;
}

// Makes room for `incoming` bytes: whole classes go back to the shared lists, the largest first,
// until the cache is at half its limit (class `keep` stays).
void global_heap::trim_locked(thread_cache& tc, uint64_t incoming, uint32_t keep) {
    for (uint32_t k = heap_classes::count; k-- > 0 && tc.bytes + incoming > tc.limit / 2;)
        if (k != keep && tc.count[k]) return_blocks_locked(tc, k, tc.count[k], false);
}

bool global_heap::start_caching(thread_cache& tc) {
    if (tc.state == thread_cache::off) return false;
    // Without the exit hook the blocks of an ending thread would be lost to the pool; without the
    // map a free could not tell a block's class.
    if (!map_ || !thread_exit.arm(&tc)) {
        tc.state = thread_cache::off;
        return false;
    }
    heap_lock_guard g(lock_);
    tc.state = thread_cache::caching;
    __atomic_store_n(&tc.limit, thread_cache_limit, __ATOMIC_RELAXED);
    tc.epoch = trim_epoch_.load(std::memory_order_relaxed);
    tc.prev = nullptr;
    tc.next = caches_;
    if (caches_) caches_->prev = &tc;
    caches_ = &tc;
    return true;
}

// Folds what the thread's cache did into the heap's counts (blocks taken from it were allocated,
// blocks put into it freed), and gives the whole cache back when memory ran short since the thread
// last looked.
void global_heap::settle_locked(thread_cache& tc) {
    allocation_count_ += tc.settled_blocks - tc.blocks;
    used_bytes_ += tc.settled_bytes - tc.bytes;
    tc.settled_blocks = tc.blocks;
    tc.settled_bytes = tc.bytes;
    const uint32_t epoch = trim_epoch_.load(std::memory_order_relaxed);
    if (tc.epoch != epoch) {
        tc.epoch = epoch;
        return_all_locked(tc, true);
        if (tc.state == thread_cache::caching)
            __atomic_store_n(&tc.limit, thread_cache_limit, __ATOMIC_RELAXED);
    }
}

// A cached block back into the pool: the map forgets it.
void global_heap::pool_free_locked(uint32_t offset) {
    map_store(map_entry(offset), 0);
    tlsf_free(pools_[0].pool, base_ + offset);
}

void global_heap::shared_push_locked(uint32_t c, uint64_t slot) {
    uint32_t& n = shared_count_[c];
    if (n < shared_layout.capacity[c]) {
        shared_slot_[shared_layout.first[c] + n++] = slot;
        return;
    }
    pool_free_locked(uint32_t(slot));
}

// Moves the n blocks of class c that have waited longest to the shared lists (or to the pool).
// They stay counted as freed: the cache was settled before.
void global_heap::return_blocks_locked(thread_cache& tc, uint32_t c, uint32_t n, bool to_pool) {
    uint64_t* first = tc.slot + thread_layout.first[c];
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < n; ++i) {
        bytes += slot_size(first[i]);
        if (to_pool)
            pool_free_locked(uint32_t(first[i]));
        else
            shared_push_locked(c, first[i]);
    }
    const uint32_t rest = tc.count[c] - n;
    memmove(first, first + n, rest * sizeof(uint64_t));
    tc.count[c] = rest;
    tc.blocks -= n;
    tc.bytes -= bytes;
    tc.settled_blocks -= n;
    tc.settled_bytes -= bytes;
}

void global_heap::return_all_locked(thread_cache& tc, bool to_pool) {
    for (uint32_t c = 0; c < heap_classes::count; ++c)
        if (tc.count[c]) return_blocks_locked(tc, c, tc.count[c], to_pool);
}

bool global_heap::drain_shared_locked() {
    bool any = false;
    for (uint32_t c = 0; c < heap_classes::count; ++c) {
        const uint64_t* first = shared_slot_ + shared_layout.first[c];
        for (uint32_t i = 0; i < shared_count_[c]; ++i)
            pool_free_locked(uint32_t(first[i]));
        any |= shared_count_[c] != 0;
        shared_count_[c] = 0;
    }
    return any;
}

// Gives the shared lists and the calling thread's cache back to the pool and asks every other
// thread to do the same: its limit drops to nothing, so that its next free takes the lock and gives
// its cache back. True when any block went back.
bool global_heap::release_everything_locked(thread_cache& tc) {
    settle_locked(tc);
    bool any = tc.blocks != 0;
    return_all_locked(tc, true);
    any |= drain_shared_locked();
    tc.epoch = trim_epoch_.fetch_add(1, std::memory_order_relaxed) + 1;
    for (thread_cache* o = caches_; o; o = o->next)
        if (o != &tc) __atomic_store_n(&o->limit, 0, __ATOMIC_RELAXED);
    return any;
}

bool global_heap::others_hold_back_locked(const thread_cache& tc, uint32_t round) const {
    const uint32_t epoch = trim_epoch_.load(std::memory_order_relaxed);
    // A thread that let an earlier wait run out most likely makes no heap calls: until it answers
    // it gets a few rounds only.
    for (const thread_cache* o = caches_; o; o = o->next)
        if (o != &tc && o->epoch != epoch && o->settled_blocks &&
            (round < reclaim_idle_rounds || int32_t(o->epoch - idle_before_) >= 0))
            return true;
    return false;
}

// An allocation the pool could not serve: while other threads still have to answer the request to
// give their caches back, wait for them (bounded) and try again.
[[gnu::noinline]] void* global_heap::allocate_after_reclaim(thread_cache& tc, size_t size, size_t alignment) {
    // More than the whole pool: nothing any thread gives back can serve it.
    if (size >= global_pool_bytes || !map_) return nullptr;
    const size_t want = heap_classes::block_for_request(size);
    for (uint32_t round = 0; round < reclaim_wait_rounds; ++round) {
        {
            heap_lock_guard g(lock_);
            settle_locked(tc);
            drain_shared_locked();
            tlsf_t pool = pools_[0].pool;
            void* p = alignment > 16 ? tlsf_memalign(pool, alignment, want) : tlsf_malloc(pool, want);
            if (p) {
                used_bytes_ += tlsf_block_size(p);
                ++allocation_count_;
                map_store(map_entry(uint32_t(static_cast<char*>(p) - base_)), map_block);
                return p;
            }
            if (!others_hold_back_locked(tc, round)) return nullptr;
        }
        plat::thread_yield(1);
    }
    heap_lock_guard g(lock_);
    idle_before_ = trim_epoch_.load(std::memory_order_relaxed);
    return nullptr;
}

[[gnu::noinline]] void* global_heap::refill(thread_cache& tc, uint32_t c, size_t size) {
    if (tc.state != thread_cache::caching && !start_caching(tc)) {
        heap_lock_guard g(lock_);
        return alloc_locked(size, 0);
    }
    heap_lock_guard g(lock_);
    settle_locked(tc);
    uint64_t* first = tc.slot + thread_layout.first[c];
    const uint32_t want = thread_layout.batch[c];
    uint32_t n = shared_count_[c] < want ? shared_count_[c] : want;
    if (n) {
        shared_count_[c] -= n;
        memcpy(first, shared_slot_ + shared_layout.first[c] + shared_count_[c], n * sizeof(uint64_t));
    } else {
        tlsf_t pool = pools_[0].pool;
        const size_t usable = heap_classes::class_usable(c);
        for (; n < want; ++n) {
            void* q = tlsf_malloc(pool, usable);
            if (!q) break;
            // A block the pool left 16 bytes larger stays in this class (the map says so).
            const size_t bs = tlsf_block_size(q);
            const uint32_t offset = uint32_t(static_cast<char*>(q) - base_);
            HEAP_POISON(q, bs);
            map_store(map_entry(offset), map_code(c, bs) | map_cached);
            first[n] = make_slot(offset, bs);
        }
        if (!n) {
            // The pool is short: everything cached goes back before the request may fail, and then a
            // block of just the size asked for will do.
            release_everything_locked(tc);
            void* p = tlsf_malloc(pool, heap_classes::block_for_request(size));
            if (p) {
                used_bytes_ += tlsf_block_size(p);
                ++allocation_count_;
                map_store(map_entry(uint32_t(static_cast<char*>(p) - base_)), map_block);
            }
            return p;
        }
    }
    uint64_t added = 0;
    for (uint32_t i = 0; i < n; ++i)
        added += slot_size(first[i]);
    if (tc.bytes + added > tc.limit) trim_locked(tc, added, c);
    tc.count[c] = n - 1;
    tc.blocks += n;
    tc.bytes += added;
    tc.settled_blocks += n;
    tc.settled_bytes += added;
    return take(tc, c, first[n - 1]);
}

void heap_thread_exit(void*) {
    global_heap::thread_cache& tc = global_heap::tcache_;
    global_heap* h = global_heap::instance();
    heap_lock_guard g(h->lock_);
    h->settle_locked(tc);
    h->return_all_locked(tc, false);
    if (tc.state == global_heap::thread_cache::caching) {
        (tc.prev ? tc.prev->next : h->caches_) = tc.next;
        if (tc.next) tc.next->prev = tc.prev;
        tc.next = tc.prev = nullptr;
    }
    tc.state = global_heap::thread_cache::off;
    __atomic_store_n(&tc.limit, 0, __ATOMIC_RELAXED);
}

// ---- behind the lock ---------------------------------------------------------------------------

void* global_heap::alloc_locked(size_t size, size_t alignment) {
    tlsf_t pool = pools_[0].pool;
    if (!pool || size > 0xFFFFFFFFull) return nullptr;
    const size_t want = heap_classes::block_for_request(size);
    // Every block is 16-aligned already.
    const size_t align = alignment > 16 ? alignment : 0;
    void* p = align ? tlsf_memalign(pool, align, want) : tlsf_malloc(pool, want);
    if (!p && release_everything_locked(tcache_))
        p = align ? tlsf_memalign(pool, align, want) : tlsf_malloc(pool, want);
    if (p) {
        used_bytes_ += tlsf_block_size(p);
        ++allocation_count_;
        if (map_) map_store(map_entry(uint32_t(static_cast<char*>(p) - base_)), map_block);
    }
    return p;
}

void global_heap::free_locked(void* p) {
    const uint32_t offset = uint32_t(static_cast<char*>(p) - base_);
    if (map_) {
        const uint8_t known = map_load(map_entry(offset));
        if (known & map_cached) {
            report_double_free(p);
            return;
        }
        if (!known || (offset & 15)) {
            report_not_a_block(p);
            return;
        }
    }
    const size_t bs = tlsf_used_block_size(p);
    if (!bs) {
        tlsf_free(pools_[0].pool, p); // reports the second free
        return;
    }
    used_bytes_ -= bs;
    --allocation_count_;
    if (map_)
        pool_free_locked(offset);
    else
        tlsf_free(pools_[0].pool, p);
}

// The allocate/reallocate/free rule of the heap (see tlsf_realloc) for the heap's own needs (pools
// carved from the global pool), past the caches.
void* global_heap::global_realloc_locked(void* p, size_t size, size_t alignment) {
    if (size == 0) {
        if (p) free_locked(p);
        return nullptr;
    }
    if (!p) return alloc_locked(size, alignment);
    const size_t old = tlsf_block_size(p);
    if (size < old && (alignment <= 16 || reinterpret_cast<uintptr_t>(p) % alignment == 0)) return p;
    void* n = alloc_locked(size, alignment);
    if (!n) return nullptr;
    memcpy(n, p, size < old ? size : old);
    free_locked(p);
    return n;
}

uint64_t global_heap::calls_on_this_thread() {
    return tcache_.calls;
}

uint64_t global_heap::cached_bytes_on_this_thread() {
    return tcache_.bytes;
}

void* global_heap::realloc(void* p, size_t size, size_t alignment, const char* tag) {
    thread_cache& tc = tcache_;
    ++tc.calls;
    if (!p) {
        void* q = allocate(tc, size, alignment);
        if (!q && size) [[unlikely]]
            return allocate_after_reclaim(tc, size, alignment);
        return q;
    }
    if (size == 0) [[likely]] {
        // A block of the global pool outside "xmem" (which lies inside it); one comparison each.
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        const uintptr_t x = reinterpret_cast<uintptr_t>(xmem_handle.load(std::memory_order_acquire));
        if ((!x || a - x - 1 >= xmem_pool_bytes - 1) &&
            a - reinterpret_cast<uintptr_t>(base_) - 1 < base_bytes_ - 1) [[likely]]
            return release(tc, p);
    }
    return realloc_slow(tc, p, size, alignment, tag);
}

[[gnu::noinline]] void* global_heap::realloc_slow(thread_cache& tc, void* p, size_t size, size_t alignment,
                                                  const char* tag) {
    // "xmem" lies inside the global pool: its blocks must go back to it, whoever frees them.
    tlsf_t x = xmem_handle.load(std::memory_order_acquire);
    if (x && inside(p, x, xmem_pool_bytes)) return xmem_realloc(p, size, alignment, tag);
    if (!inside(p, base_, base_bytes_)) {
        fprintf(stderr, "global_heap::realloc: %p is not a block of the global pool\n", p);
        return nullptr;
    }
    if (size == 0) return release(tc, p);
    const uint32_t offset = uint32_t(static_cast<char*>(p) - base_);
    const uint8_t known = map_ ? map_load(map_entry(offset)) : map_block;
    if (!known || (known & map_cached) || (offset & 15)) {
        report_not_a_block(p);
        return nullptr;
    }
    // Shrinking never moves; growing (or a request equal to the usable size) moves to a new block.
    const size_t old = tlsf_block_size(p);
    if (size < old && (alignment <= 16 || reinterpret_cast<uintptr_t>(p) % alignment == 0)) return p;
    void* n = allocate(tc, size, alignment);
    if (!n) n = allocate_after_reclaim(tc, size, alignment);
    if (!n) return nullptr;
    memcpy(n, p, size < old ? size : old);
    release(tc, p);
    return n;
}

size_t global_heap::usable_size(const void* p) {
    if (!p) return 0;
    tlsf_t x = xmem_handle.load(std::memory_order_acquire);
    if (x && inside(p, x, xmem_pool_bytes)) {
        heap_lock_guard xg(xmem_lock);
        return tlsf_block_size(p);
    }
    // The size word of an allocated block changes only under its owner's hand.
    return tlsf_block_size(p);
}

tlsf_t global_heap::add_pool_locked(const char* name, uint64_t bytes, void* memory, uint8_t origin) {
    if (pool_count_ >= max_pools) {
        fprintf(stderr, "global_heap::add_pool: no room for pool \"%s\"\n", name);
        return nullptr;
    }
    if (!memory) {
        if (bytes > os_pool_threshold) {
            // Reserved whole: the 1 GiB of the global pool costs nothing until its pages are
            // touched, so the pool commits memory as it grows.
            memory = plat::address_space_reserve(bytes);
            origin = origin_os;
        } else {
            memory = global_realloc_locked(nullptr, bytes, 128);
            origin = origin_global;
        }
    }
    tlsf_t pool = memory ? tlsf_create(memory, bytes) : nullptr;
    if (!pool && pool_count_ > 0) {
        // Only the heap's own pool keeps a record without a pool (every allocation then fails);
        // any other failure gives the memory back and leaves the table as it was.
        if (origin == origin_os)
            plat::address_space_release(memory, bytes);
        else if (origin == origin_global)
            global_realloc_locked(memory, 0, 0);
        fprintf(stderr, "global_heap::add_pool: pool \"%s\" of %llu bytes could not be created\n", name,
                static_cast<unsigned long long>(bytes));
        return nullptr;
    }
    heap_pool& rec = pools_[pool_count_++];
    rec.name = name;
    rec.pool = pool;
    rec.memory = memory;
    rec.bytes = bytes;
    rec.origin = origin;
    return pool;
}

tlsf_t global_heap::add_pool(const char* name, uint64_t bytes, void* memory) {
    heap_lock_guard g(lock_);
    return add_pool_locked(name, bytes, memory, origin_caller);
}

void global_heap::remove_pool(tlsf_t pool) {
    if (!pool) return;
    // Removing "xmem" would leave its blocks to be freed into the wrong pool.
    if (pool == xmem_handle.load(std::memory_order_acquire)) {
        fprintf(stderr, "global_heap::remove_pool: the \"xmem\" pool stays\n");
        return;
    }
    heap_lock_guard g(lock_);
    for (uint32_t i = 1; i < pool_count_; ++i) {
        heap_pool& rec = pools_[i];
        if (rec.pool != pool) continue;
        if (rec.origin == origin_os)
            plat::address_space_release(rec.memory, rec.bytes);
        else if (rec.origin == origin_global)
            global_realloc_locked(rec.memory, 0, 0);
        for (uint32_t k = i + 1; k < pool_count_; ++k)
            pools_[k - 1] = pools_[k];
        --pool_count_;
        pools_[pool_count_] = heap_pool{};
        return;
    }
}

void global_heap::create_xmem() {
    heap_lock_guard xg(xmem_lock);
    if (xmem_handle.load(std::memory_order_relaxed)) return;
    global_heap* h = instance();
    heap_lock_guard g(h->lock_);
    void* memory = h->global_realloc_locked(nullptr, xmem_pool_bytes, 16);
    if (!memory) {
        fprintf(stderr, "global_heap::create_xmem: no memory for the \"xmem\" pool\n");
        return;
    }
    tlsf_t pool = h->add_pool_locked("xmem", xmem_pool_bytes, memory, origin_global);
    if (!pool) return;
    xmem_handle.store(pool, std::memory_order_release);
}

uint32_t global_heap::pool_count() {
    heap_lock_guard g(lock_);
    return pool_count_;
}

bool global_heap::pool_info(uint32_t index, heap_pool* out) {
    heap_lock_guard g(lock_);
    if (index >= pool_count_ || !out) return false;
    *out = pools_[index];
    return true;
}

uint64_t global_heap::used_bytes() {
    heap_lock_guard g(lock_);
    return used_bytes_ + tcache_.settled_bytes - tcache_.bytes;
}

uint64_t global_heap::allocation_count() {
    heap_lock_guard g(lock_);
    return allocation_count_ + tcache_.settled_blocks - tcache_.blocks;
}

bool global_heap::owns(const void* p) {
    heap_lock_guard g(lock_);
    return pools_[0].pool && inside(p, pools_[0].memory, pools_[0].bytes);
}

bool global_heap::check_integrity() {
    heap_lock_guard g(lock_);
    return pools_[0].pool && tlsf_check(pools_[0].pool);
}

namespace {

struct release_state {
    size_t page;
    uint64_t released;
};

// Keeps the free block's links (the first 16 payload bytes) and the next block's header (the last
// 8), and hands the whole pages between them back to the kernel; they read as zero when touched.
void release_walker(void* payload, size_t size, bool used, void* user) {
    if (used) return;
    release_state* st = static_cast<release_state*>(user);
    const uintptr_t first = reinterpret_cast<uintptr_t>(payload) + 16;
    const uintptr_t last = reinterpret_cast<uintptr_t>(payload) + size - 8;
    const uintptr_t start = (first + st->page - 1) & ~(uintptr_t(st->page) - 1);
    const uintptr_t end = last & ~(uintptr_t(st->page) - 1);
    if (end > start && plat::address_space_decommit(reinterpret_cast<void*>(start), end - start))
        st->released += end - start;
}

uint64_t release_pool_pages(tlsf_t pool) {
    release_state st{plat::page_size(), 0};
    tlsf_walk_pool(pool, release_walker, &st);
    return st.released;
}

} // namespace

uint64_t global_heap::release_free_pages() {
    uint64_t released = 0;
    if (tlsf_t x = xmem_handle.load(std::memory_order_acquire)) {
        heap_lock_guard xg(xmem_lock);
        released += release_pool_pages(x);
    }
    heap_lock_guard g(lock_);
    release_everything_locked(tcache_);
    if (pools_[0].pool) released += release_pool_pages(pools_[0].pool);
    return released;
}

tlsf_t xmem_pool() {
    return xmem_handle.load(std::memory_order_acquire);
}

void* xmem_realloc(void* p, size_t size, size_t alignment, const char* tag) {
    tlsf_t x = xmem_handle.load(std::memory_order_acquire);
    global_heap* h = global_heap::instance();
    if (!x) return h->realloc(p, size, alignment, tag);

    auto in_xmem = [&](const void* q) { return inside(q, x, global_heap::xmem_pool_bytes); };
    auto release = [&](void* q) {
        if (in_xmem(q)) {
            heap_lock_guard xg(xmem_lock);
            tlsf_free(x, q);
        } else {
            h->realloc(q, 0, 0, tag);
        }
    };
    // "xmem" first; when it is full, the global pool (never holding both locks).
    auto allocate = [&]() -> void* {
        {
            heap_lock_guard xg(xmem_lock);
            if (void* r = tlsf_realloc(x, nullptr, size, alignment)) return r;
        }
        return h->realloc(nullptr, size, alignment, tag);
    };

    if (size == 0) {
        if (p) release(p);
        return nullptr;
    }
    if (!p) return allocate();

    size_t old;
    if (in_xmem(p)) {
        heap_lock_guard xg(xmem_lock);
        old = tlsf_block_size(p);
    } else {
        old = h->usable_size(p);
    }
    const size_t align = alignment >= 16 ? alignment : 0;
    if (old >= size && (!align || reinterpret_cast<uintptr_t>(p) % align == 0)) return p;
    void* n = allocate();
    if (!n) return nullptr;
    memcpy(n, p, old < size ? old : size);
    release(p);
    return n;
}

memory_compactor* memory_set_compactor(memory_compactor* c) {
    memory_compactor* was = installed_compactor.load();
    installed_compactor.store(c);
    return was;
}

void memory_compact() {
    if (memory_compactor* c = installed_compactor.load()) {
        c->sweep_string_pool();
        c->sweep_block_pool();
    }
    // The C run-time heap (third-party libraries allocate there), then the engine's own free pages.
    // The per-user key store is rewritten on every change, so there is nothing to flush.
    plat::c_heap_trim();
    global_heap::instance()->release_free_pages();
}

namespace {
ORVEL_SEAM(debug_msg_receiver, installed_debug_receiver, "debug_msg");
} // namespace

debug_msg_receiver* debug_msg_install(debug_msg_receiver* r) {
    debug_msg_receiver* was = installed_debug_receiver.load();
    installed_debug_receiver.store(r);
    return was;
}

void debug_msg(const char* format, ...) {
    debug_msg_receiver* const hook = installed_debug_receiver.load();
    if (!hook || !format) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    hook->on_debug_msg(text);
}
