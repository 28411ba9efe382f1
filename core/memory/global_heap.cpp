#include "core/memory/global_heap.h"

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

std::atomic<compact_hook> string_pool_sweep_hook{nullptr};
std::atomic<compact_hook> block_pool_sweep_hook{nullptr};

inline bool inside(const void* p, const void* start, uint64_t bytes) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t s = reinterpret_cast<uintptr_t>(start);
    // The start itself is the pool's control structure, never a block.
    return a > s && a < s + bytes;
}

} // namespace

global_heap::global_heap()
    : name_("global-heap"), pools_{}, pool_count_(0), used_bytes_(0),
      allocation_count_(0), recent_{}, recent_count_{} {
    heap_lock_guard g(lock_);
    add_pool_locked("global", global_pool_bytes, nullptr, origin_os);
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

// Recently freed small blocks wait in per-size lists in front of the pool: churn of small objects
// (the common case) then costs a pointer swap instead of a merge and a split. The lists are short
// and are given back to the pool before any allocation is allowed to fail, so the pool is never
// "full" while they hold memory. A block waiting there is poisoned in sanitizer builds like a
// free one.
namespace {
constexpr uintptr_t recent_cookie = 0x5a17c0de9e3779b9ull;
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))
#endif
inline uintptr_t
peek_word(const void* p, size_t i) {
    return static_cast<const volatile uintptr_t*>(p)[i];
}
} // namespace

void* global_heap::alloc_locked(size_t size, size_t alignment) {
    tlsf_t pool = pools_[0].pool;
    if (!pool) return nullptr;
    const size_t align = alignment >= 16 ? alignment : 0;
    if (size - 1 < recent_max_block) {
        // Any block of the class of ceil(size / 16) holds the request (see free_locked).
        const size_t idx = (size + 15) >> 4;
        void* p = recent_[idx];
        if (p && (!align || (reinterpret_cast<uintptr_t>(p) & (align - 1)) == 0)) {
            const size_t bs = tlsf_block_size(p);
            HEAP_UNPOISON(p, bs);
            recent_[idx] = static_cast<void**>(p)[0];
            static_cast<uintptr_t*>(p)[1] = 0;
            --recent_count_[idx];
            used_bytes_ += bs;
            ++allocation_count_;
            return p;
        }
    }
    void* p = align ? tlsf_memalign(pool, align, size) : tlsf_malloc(pool, size);
    if (!p) {
        // Both lists go back to the pool before the request is allowed to fail.
        const bool from_heap = flush_recent_locked();
        const bool from_thread = flush_thread_cache_locked();
        if (from_heap || from_thread) p = align ? tlsf_memalign(pool, align, size) : tlsf_malloc(pool, size);
    }
    if (p) {
        used_bytes_ += tlsf_block_size(p);
        ++allocation_count_;
    }
    return p;
}

void global_heap::free_locked(void* p) {
    const size_t bs = tlsf_block_size(p);
    if (bs < recent_max_block + 16) {
        // Class floor(size / 16): every block in class k has at least 16k bytes.
        const size_t idx = bs >> 4;
        const uintptr_t cookie = reinterpret_cast<uintptr_t>(p) ^ recent_cookie;
        if (peek_word(p, 1) == cookie) {
            // Probably waiting in the list already: a second free would hand it out twice.
            for (void* q = recent_[idx]; q; q = reinterpret_cast<void*>(peek_word(q, 0))) {
                if (q == p) {
                    fprintf(stderr, "global_heap: %p is freed twice\n", p);
#if defined(__SANITIZE_ADDRESS__)
                    __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0),
                                        __builtin_frame_address(0), p, 1, 1);
#endif
                    return;
                }
            }
        }
        used_bytes_ -= bs;
        --allocation_count_;
        if (recent_count_[idx] < recent_per_size) {
            static_cast<void**>(p)[0] = recent_[idx];
            static_cast<uintptr_t*>(p)[1] = cookie;
            recent_[idx] = p;
            ++recent_count_[idx];
            HEAP_POISON(p, bs);
            return;
        }
        tlsf_free(pools_[0].pool, p);
        return;
    }
    used_bytes_ -= bs;
    --allocation_count_;
    tlsf_free(pools_[0].pool, p);
}

// Every thread keeps a few of its own recently freed small blocks, so that the common churn of
// small objects takes no lock at all (the lock's two atomic instructions cost more than the rest of
// an allocation). The cache is bounded (16 blocks of each 16-byte class up to 271 bytes, about
// 70 KiB a thread), the thread gives it back to the pool when it ends, and a thread whose
// allocation would fail empties its own cache first. Blocks in it count as freed. The structure is
// plain data, so it stays usable while a thread's other exit-time code runs.
namespace {

constexpr size_t global_heap_cache_classes = 256 / 16 + 1;

struct thread_cache {
    void* head[global_heap_cache_classes];
    uint8_t count[global_heap_cache_classes];
    int64_t count_delta; // allocations served from the cache minus frees into it
    int64_t bytes_delta;
    bool registered; // the exit hook knows this thread
    bool dead;       // the thread is ending: everything takes the locked path
};

thread_local thread_cache tcache{};
thread_local uint64_t heap_calls = 0;

} // namespace

void heap_thread_exit(void*) {
    thread_cache& tc = tcache;
    global_heap* h = global_heap::instance();
    heap_lock_guard g(h->lock_);
    h->flush_thread_cache_locked();
    h->allocation_count_ += uint64_t(tc.count_delta);
    h->used_bytes_ += uint64_t(tc.bytes_delta);
    tc.count_delta = tc.bytes_delta = 0;
    tc.dead = true;
}

namespace {
// Constant-initialised, so that the process's first allocation may already arm it.
constinit plat::thread_exit_hook thread_exit{heap_thread_exit};
} // namespace

void* global_heap::cache_alloc(size_t size, size_t alignment) {
    thread_cache& tc = tcache;
    const size_t idx = (size + 15) >> 4;
    void* p = tc.head[idx];
    if (!p || (alignment >= 16 && (reinterpret_cast<uintptr_t>(p) & (alignment - 1)))) return nullptr;
    const size_t bs = tlsf_block_size(p);
    HEAP_UNPOISON(p, bs);
    tc.head[idx] = static_cast<void**>(p)[0];
    static_cast<uintptr_t*>(p)[1] = 0;
    --tc.count[idx];
    ++tc.count_delta;
    tc.bytes_delta += int64_t(bs);
    return p;
}

bool global_heap::cache_free(void* p) {
    thread_cache& tc = tcache;
    if (tc.dead || !inside(p, pools_[0].memory, pools_[0].bytes)) return false;
    static_assert(global_heap_cache_classes == recent_sizes);
    // A block the pool holds as free is a second free: the locked path refuses it. Otherwise only
    // the size bits matter (a neighbour's free may change the flag bits under the lock).
    if (tlsf_block_is_free(p)) return false;
    const size_t bs = tlsf_block_size(p);
    if (bs >= recent_max_block + 16) return false;
    const size_t idx = bs >> 4;
    const uintptr_t cookie = reinterpret_cast<uintptr_t>(p) ^ recent_cookie;
    if (peek_word(p, 1) == cookie) {
        for (void* q = tc.head[idx]; q; q = reinterpret_cast<void*>(peek_word(q, 0))) {
            if (q == p) {
                fprintf(stderr, "global_heap: %p is freed twice\n", p);
#if defined(__SANITIZE_ADDRESS__)
                __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0),
                                    __builtin_frame_address(0), p, 1, 1);
#endif
                return true;
            }
        }
        return false; // perhaps in the heap's own list: the locked path checks it
    }
    if (tc.count[idx] >= recent_per_size) return false;
    if (!tc.registered) {
        // Without the exit hook the blocks of an ending thread would be lost to the pool.
        if (!thread_exit.arm(&tc)) return false;
        tc.registered = true;
    }
    static_cast<void**>(p)[0] = tc.head[idx];
    static_cast<uintptr_t*>(p)[1] = cookie;
    tc.head[idx] = p;
    ++tc.count[idx];
    --tc.count_delta;
    tc.bytes_delta -= int64_t(bs);
    HEAP_POISON(p, bs);
    return true;
}

bool global_heap::flush_thread_cache_locked() {
    thread_cache& tc = tcache;
    bool any = false;
    for (size_t idx = 0; idx < recent_sizes; ++idx) {
        while (void* p = tc.head[idx]) {
            HEAP_UNPOISON(p, tlsf_block_size(p));
            tc.head[idx] = static_cast<void**>(p)[0];
            static_cast<uintptr_t*>(p)[1] = 0;
            tlsf_free(pools_[0].pool, p); // already counted as freed
            any = true;
        }
        tc.count[idx] = 0;
    }
    return any;
}

bool global_heap::flush_recent_locked() {
    bool any = false;
    for (size_t idx = 0; idx < recent_sizes; ++idx) {
        while (void* p = recent_[idx]) {
            HEAP_UNPOISON(p, tlsf_block_size(p));
            recent_[idx] = static_cast<void**>(p)[0];
            static_cast<uintptr_t*>(p)[1] = 0;
            tlsf_free(pools_[0].pool, p);
            any = true;
        }
        recent_count_[idx] = 0;
    }
    return any;
}

// The allocate/reallocate/free rule of the heap (see tlsf_realloc), over the recent lists.
void* global_heap::global_realloc_locked(void* p, size_t size, size_t alignment) {
    if (p && !inside(p, pools_[0].memory, pools_[0].bytes)) {
        fprintf(stderr, "global_heap::realloc: %p is not a block of the global pool\n", p);
        return nullptr;
    }
    if (size == 0) {
        if (p) free_locked(p);
        return nullptr;
    }
    if (!p) return alloc_locked(size, alignment);
    const size_t old = tlsf_block_size(p);
    const size_t align = alignment >= 16 ? alignment : 0;
    if (size < old && (!align || reinterpret_cast<uintptr_t>(p) % align == 0)) return p;
    void* n = alloc_locked(size, alignment);
    if (!n) return nullptr;
    memcpy(n, p, size < old ? size : old);
    free_locked(p);
    return n;
}

uint64_t global_heap::calls_on_this_thread() {
    return heap_calls;
}

void* global_heap::realloc(void* p, size_t size, size_t alignment, const char* tag) {
    ++heap_calls;
    // "xmem" lies inside the global pool: its blocks must go back to it, whoever frees them.
    if (p) {
        tlsf_t x = xmem_handle.load(std::memory_order_acquire);
        if (x && inside(p, x, xmem_pool_bytes)) return xmem_realloc(p, size, alignment, tag);
        if (size == 0 && cache_free(p)) return nullptr;
    } else if (size - 1 < recent_max_block) {
        if (void* q = cache_alloc(size, alignment)) return q;
    }
    heap_lock_guard g(lock_);
    return global_realloc_locked(p, size, alignment);
}

size_t global_heap::usable_size(const void* p) {
    if (!p) return 0;
    tlsf_t x = xmem_handle.load(std::memory_order_acquire);
    if (x && inside(p, x, xmem_pool_bytes)) {
        heap_lock_guard xg(xmem_lock);
        return tlsf_block_size(p);
    }
    heap_lock_guard g(lock_);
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
    return used_bytes_ + uint64_t(tcache.bytes_delta);
}

uint64_t global_heap::allocation_count() {
    heap_lock_guard g(lock_);
    return allocation_count_ + uint64_t(tcache.count_delta);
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
    flush_recent_locked();
    flush_thread_cache_locked();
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

void memory_set_compact_hooks(compact_hook string_pool_sweep, compact_hook block_pool_sweep) {
    string_pool_sweep_hook.store(string_pool_sweep, std::memory_order_release);
    block_pool_sweep_hook.store(block_pool_sweep, std::memory_order_release);
}

void memory_get_compact_hooks(compact_hook* string_pool_sweep, compact_hook* block_pool_sweep) {
    if (string_pool_sweep) *string_pool_sweep = string_pool_sweep_hook.load(std::memory_order_acquire);
    if (block_pool_sweep) *block_pool_sweep = block_pool_sweep_hook.load(std::memory_order_acquire);
}

void memory_compact() {
    if (compact_hook f = string_pool_sweep_hook.load(std::memory_order_acquire)) f();
    if (compact_hook f = block_pool_sweep_hook.load(std::memory_order_acquire)) f();
    // The C run-time heap (third-party libraries allocate there), then the engine's own free pages.
    // The per-user key store is rewritten on every change, so there is nothing to flush.
    plat::c_heap_trim();
    global_heap::instance()->release_free_pages();
}
