/*
 * Holds the slower paths behind the inline take and give, which come here when the thread's cache
 * is empty, full or of another generation. take_shared and give_shared then work on the locked
 * shared list, and refill_page adds a page when that runs dry. The generation number ties a
 * thread's cache to one pool, and free_pages changes it so that stale records are not handed out.
 */
#include "animation/resources/playing_motion_pool.h"

#include <new>

#include "animation/skeleton/simple_skeleton.h"
#include "core/memory/global_heap.h"
#include "core/threading/spin_lock.h"

namespace {

// A record must hold the free-list link and keep the page's 16-byte alignment.
constexpr size_t record_bytes = (sizeof(playing_motion) + 15) & ~size_t(15);
static_assert(record_bytes >= sizeof(void*), "a free record holds its link");

// Releases the lock on every way out of a scope, the early null return of take_shared included.
struct hold_lock {
    explicit hold_lock(std::atomic<int32_t>& w) : word(w) { spin_lock_take(word); }
    ~hold_lock() { spin_lock_release(word); }
    std::atomic<int32_t>& word;
};

// Starts at 1 because a new thread's cache has generation 0, which must match no pool.
std::atomic<uint64_t> g_next_generation{1};

} // namespace

playing_motion_pool::playing_motion_pool() : generation_(g_next_generation.fetch_add(1)) {}

playing_motion_pool::~playing_motion_pool() {
    free_pages();
}

// Runs with lock_ held by take_shared, as it changes pages_. The page is recorded before it is
// linked, so a failure leaves nothing to undo but the allocation.
playing_motion_pool::free_record* playing_motion_pool::refill_page() {
    uint8_t* page =
        static_cast<uint8_t*>(mem_alloc_aligned(record_bytes * page_records, 16, "playing_motion"));
    if (!page) return nullptr;
    if (!pages_.push_back(page)) {
        mem_free(page);
        return nullptr;
    }
    for (uint32_t i = 0; i < page_records; ++i) {
        free_record* f = reinterpret_cast<free_record*>(page + i * record_bytes);
        f->next =
            i + 1 < page_records ? reinterpret_cast<free_record*>(page + (i + 1) * record_bytes) : nullptr;
    }
    return reinterpret_cast<free_record*>(page);
}

void* playing_motion_pool::take_shared() {
    thread_records& t = motion_pool_detail::t_records;
    const uint64_t gen = generation_.load(std::memory_order_relaxed);
    // The old list is dropped without following its links, since the pages under it may already be
    // freed.
    if (t.generation != gen) t = thread_records{gen, nullptr, nullptr, 0};
    if (free_record* r = t.head) {
        t.head = r->next;
        --t.count;
        return r;
    }
    hold_lock hold(lock_);
    if (!free_) free_ = refill_page();
    free_record* r = free_;
    if (!r) return nullptr;
    free_ = r->next;
    return r;
}

void playing_motion_pool::give_shared(void* r) {
    if (!r) return;
    free_record* f = static_cast<free_record*>(r);
    thread_records& t = motion_pool_detail::t_records;
    const uint64_t gen = generation_.load(std::memory_order_relaxed);
    if (t.generation != gen) t = thread_records{gen, nullptr, nullptr, 0};
    if (t.count < cache_records) {
        f->next = t.head;
        if (!t.head) t.tail = f;
        t.head = f;
        ++t.count;
        return;
    }
    // A full cache goes to the shared list with this record, in one locked splice.
    f->next = t.head;
    hold_lock hold(lock_);
    // A full cache has its tail set, so one write here joins all 33 records, the 32 cached and
    // this one, without walking the list.
    t.tail->next = free_;
    free_ = f;
    t.head = t.tail = nullptr;
    t.count = 0;
}

void playing_motion_pool::free_pages() {
    hold_lock hold(lock_);
    for (void* p : pages_)
        mem_free(p);
    pages_.free();
    // The list ran through the freed pages; empty, it makes the next locked take add a fresh page.
    free_ = nullptr;
    // Every thread's cached records of the freed pages are forgotten.
    generation_.store(g_next_generation.fetch_add(1), std::memory_order_relaxed);
}

uint32_t playing_motion_pool::page_count() {
    hold_lock hold(lock_);
    return pages_.size();
}
