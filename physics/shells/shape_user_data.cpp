/*
 * Ties physics shapes to small user-data records and supplies those records from a pool of
 * reusable cells. take() looks in the calling thread's cache first and falls back to the shared
 * free list, which grows by a block when it is empty. give_back() fills the cache first and sends
 * the overflow to the shared list under the lock.
 */
#include "physics/shells/shape_user_data.h"

#include <atomic>
#include <new>

#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"
#include "platform/physics_sdk/px_sdk.h"

void shape_user_data::bind(px::shape& s) {
    // Read before the next line overwrites it: the shape's user data still holds the id in its low
    // 16 bits.
    bone_ = uint16_t(reinterpret_cast<uintptr_t>(s.user_data) & 0xFFFF);
    s.user_data = this;
    shape_ = &s;
    const uint32_t group = s.get_geometry_type() == px::geometry_type::triangle_mesh ? 0u : 1u;
    px::filter_data d = s.simulation_filter();
    // Only the low five bits change: a word0 of 0x123 on a box becomes 0x121.
    d.word0 = (d.word0 & ~0x1Fu) | group;
    d.word2 = 0xFFFFFFFFu;
    s.set_simulation_filter(d);
    s.set_query_filter(d);
}

namespace {

// The cells one thread gave back to one pool, newest first.
struct thread_cache {
    uint64_t pool = 0;
    void* head = nullptr;
    uint32_t count = 0;
};
thread_local thread_cache t_cache;

uint64_t next_pool_id() {
    static std::atomic<uint64_t> ids{0};
    // Numbers start at 1, so the 0 of an unused cache matches no pool.
    return ids.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

shape_user_data_pool::shape_user_data_pool() : id_(next_pool_id()) {}

shape_user_data_pool::~shape_user_data_pool() {
    // This thread's cells go with the blocks; other threads' caches name a pool number that no
    // pool has any more.
    if (t_cache.pool == id_) t_cache = thread_cache{};
    for (cell* b : blocks_)
        mem_free(b);
    blocks_.free();
    free_ = nullptr;
}

shape_user_data_pool::cell* shape_user_data_pool::take_shared() {
    lock_guard<spin_lock> g(lock_);
    if (!free_) {
        cell* block = static_cast<cell*>(mem_alloc_aligned(sizeof(cell) * cells_per_block, alignof(cell)));
        if (!block) return nullptr;
        // The block is listed before a cell leaves it, since the destructor frees only listed
        // blocks.
        if (!blocks_.push_back(block)) {
            mem_free(block);
            return nullptr;
        }
        // In address order, the last cell ending the list.
        for (uint32_t i = 0; i + 1 < cells_per_block; ++i)
            block[i].next = &block[i + 1];
        block[cells_per_block - 1].next = nullptr;
        free_ = block;
    }
    cell* c = free_;
    free_ = c->next;
    return c;
}

shape_user_data* shape_user_data_pool::take() {
    thread_cache& t = t_cache;
    cell* c = nullptr;
    if (t.pool == id_ && t.head) {
        c = static_cast<cell*>(t.head);
        t.head = c->next;
        --t.count;
    } else {
        c = take_shared();
        if (!c) return nullptr;
    }
    return new (c->bytes) shape_user_data();
}

void shape_user_data_pool::give_back(shape_user_data*& object) {
    shape_user_data* o = object;
    if (!o) return;
    object = nullptr;
    o->~shape_user_data();
    cell* c = reinterpret_cast<cell*>(o);
    thread_cache& t = t_cache;
    // An empty cache changes over to this pool; one that still holds cells keeps its pool.
    if (t.count == 0) t.pool = id_;
    if (t.pool == id_ && t.count < thread_cells) {
        c->next = static_cast<cell*>(t.head);
        t.head = c;
        ++t.count;
        return;
    }
    lock_guard<spin_lock> g(lock_);
    c->next = free_;
    free_ = c;
}

uint32_t shape_user_data_pool::block_count() {
    lock_guard<spin_lock> g(lock_);
    return blocks_.size();
}
