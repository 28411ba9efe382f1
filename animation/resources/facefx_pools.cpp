/*
 * Hands out small fixed-size blocks in two layers: a cache per thread that needs no lock, and
 * behind it a locked free list per size class that grows by whole chunks. alloc and free try the
 * cache first and fall back to alloc_refill and free_spill, which move blocks in batches through
 * take_locked and give_locked. Sizes outside the classes go straight to the global heap. A block
 * carries no header, so free depends on the caller's size to find where it belongs.
 */
#include "animation/resources/facefx_pools.h"

#include <atomic>
#include <cstring>

#include "core/memory/global_heap.h"

namespace {

// Blocks of 12 bytes do not align a pointer: the link is copied.
void* next_of(void* block) {
    void* n;
    std::memcpy(&n, block, sizeof n);
    return n;
}

void set_next(void* block, void* next) {
    std::memcpy(block, &next, sizeof next);
}

// Holds only while the last class has the greatest max: 312 now, which makes a table of 313
// entries.
constexpr size_t largest_pooled = facefx_pools::classes[facefx_pools::class_count - 1].max;

// The class of every size up to the largest pooled one, so the per-call lookup is one load.
struct class_table {
    int8_t cls[largest_pooled + 1];
    constexpr class_table() : cls() {
        for (size_t size = 0; size <= largest_pooled; ++size) {
            // Sizes in the gaps between classes keep -1 and go to the heap: 20 stays -1, while 30
            // falls in class 3.
            cls[size] = -1;
            for (uint32_t i = 0; i < facefx_pools::class_count; ++i)
                if (size >= facefx_pools::classes[i].min && size <= facefx_pools::classes[i].max)
                    cls[size] = int8_t(i);
        }
    }
};
constexpr class_table size_classes;

// This thread's cache index, the same in every pools object; past the slots, the locked path.
uint32_t this_thread_slot() {
    static std::atomic<uint32_t> next{0};
    // All ones marks a thread that has no index yet. Relaxed order is enough for the counter, as
    // the indices only have to differ.
    constinit thread_local uint32_t slot = 0xFFFFFFFFu;
    if (slot == 0xFFFFFFFFu) slot = next.fetch_add(1, std::memory_order_relaxed);
    return slot;
}

} // namespace

int facefx_pools::class_of(size_t size) {
    return size <= largest_pooled ? size_classes.cls[size] : -1;
}

uint32_t facefx_pools::take_locked(int cls, void** out, uint32_t n) {
    pool& p = pools_[cls];
    const size_class& k = classes[cls];
    lock_guard<spin_lock> hold(p.lock);
    if (!p.head) {
        // One chunk, its blocks linked in address order.
        uint8_t* chunk = static_cast<uint8_t*>(mem_alloc(size_t(k.block) * k.per_chunk, "facefx"));
        // A chunk that cannot be recorded goes back at once, because release finds chunks only
        // through this list.
        if (!chunk || !p.chunks.push_back(chunk)) {
            mem_free(chunk);
            return 0;
        }
        for (uint32_t i = 0; i < k.per_chunk; ++i)
            set_next(chunk + size_t(i) * k.block,
                     i + 1 < k.per_chunk ? chunk + size_t(i + 1) * k.block : nullptr);
        p.head = chunk;
    }
    uint32_t taken = 0;
    // May stop short of n: with three blocks left and eight asked for, three are returned, since a
    // chunk is added only when the list was empty at the start.
    for (; taken < n && p.head; ++taken) {
        out[taken] = p.head;
        p.head = next_of(p.head);
    }
    return taken;
}

void facefx_pools::give_locked(int cls, void* const* blocks, uint32_t n) {
    pool& p = pools_[cls];
    lock_guard<spin_lock> hold(p.lock);
    for (uint32_t i = 0; i < n; ++i) {
        set_next(blocks[i], p.head);
        p.head = blocks[i];
    }
}

[[gnu::noinline]] void* facefx_pools::alloc_refill(int cls, uint32_t slot) {
    void* got[batch];
    if (slot >= thread_slots) return take_locked(cls, got, 1) ? got[0] : nullptr;
    // The list's order kept: its first block is handed out first.
    class_cache& q = caches_[slot].c[cls];
    const uint32_t n = take_locked(cls, got, batch);
    if (n == 0) return nullptr;
    // alloc pops from the end of the cache, so the blocks are stored in reverse. With n = 8,
    // got[1] lands in blocks[6] and goes out next, and got[7] in blocks[0] goes out last. Nothing
    // is overwritten, since a thread with a slot comes here only when its cache is empty.
    for (uint32_t i = 1; i < n; ++i)
        q.blocks[n - 1 - i] = got[i];
    q.count = n - 1;
    return got[0];
}

[[gnu::noinline]] void facefx_pools::free_spill(int cls, uint32_t slot, void* ptr) {
    if (cls < 0) {
        mem_free(ptr);
        return;
    }
    if (slot >= thread_slots) {
        give_locked(cls, &ptr, 1);
        return;
    }
    // The oldest go back, so the ones freed last stay the next handed out.
    class_cache& q = caches_[slot].c[cls];
    // Reached with all 15 places taken: blocks 0 to 7 go back, 8 to 14 move down to 0 to 6, and
    // ptr becomes block 7. The count of 8 leaves room both for further frees and for allocations
    // before the lock is needed again.
    give_locked(cls, q.blocks, batch);
    std::memmove(q.blocks, q.blocks + batch, sizeof(void*) * (cache_blocks - batch));
    q.count = cache_blocks - batch;
    q.blocks[q.count++] = ptr;
}

void* facefx_pools::alloc(size_t size) {
    if (size == 0) return nullptr;
    const int c = class_of(size);
    if (c < 0) return mem_alloc(size, "facefx");
    const uint32_t t = this_thread_slot();
    if (t < thread_slots) {
        class_cache& q = caches_[t].c[c];
        if (q.count) return q.blocks[--q.count];
    }
    return alloc_refill(c, t);
}

void facefx_pools::free(void* ptr, size_t size) {
    if (!ptr) return;
    const int c = class_of(size);
    const uint32_t t = this_thread_slot();
    if (c >= 0 && t < thread_slots) {
        class_cache& q = caches_[t].c[c];
        if (q.count < cache_blocks) {
            q.blocks[q.count++] = ptr;
            return;
        }
    }
    free_spill(c, t, ptr);
}

void facefx_pools::release() {
    // The caches point into the chunks freed below, so a count left standing would hand out freed
    // memory. They are other threads' data, reset here without a lock.
    for (thread_cache& t : caches_)
        for (class_cache& q : t.c)
            q.count = 0;
    for (pool& p : pools_) {
        p.lock.lock();
        for (void* chunk : p.chunks)
            mem_free(chunk);
        p.chunks.free();
        p.head = nullptr;
        p.lock.unlock();
    }
}

// A class out of range, such as the -1 of class_of, counts no chunks.
uint32_t facefx_pools::chunk_count(int cls) {
    if (cls < 0 || uint32_t(cls) >= class_count) return 0;
    pool& p = pools_[cls];
    p.lock.lock();
    const uint32_t n = p.chunks.size();
    p.lock.unlock();
    return n;
}
