#include "animation/resources/playing_motion_pool.h"

#include <new>

#include "animation/skeleton/simple_skeleton.h"
#include "core/memory/global_heap.h"
#include "core/threading/spin_lock.h"

namespace {

// A record must hold the free-list link and keep the page's 16-byte alignment.
constexpr size_t record_bytes = (sizeof(playing_motion) + 15) & ~size_t(15);
static_assert(record_bytes >= sizeof(void*), "a free record holds its link");

struct hold_lock {
    explicit hold_lock(std::atomic<int32_t>& w) : word(w) { spin_lock_take(word); }
    ~hold_lock() { spin_lock_release(word); }
    std::atomic<int32_t>& word;
};

} // namespace

playing_motion_pool::~playing_motion_pool() {
    free_pages();
}

playing_motion* playing_motion_pool::take() {
    free_record* r = nullptr;
    {
        hold_lock hold(lock_);
        if (!free_) {
            uint8_t* page =
                static_cast<uint8_t*>(mem_alloc_aligned(record_bytes * page_records, 16, "playing_motion"));
            if (!page) return nullptr;
            if (!pages_.push_back(page)) {
                mem_free(page);
                return nullptr;
            }
            for (uint32_t i = 0; i < page_records; ++i) {
                free_record* f = reinterpret_cast<free_record*>(page + i * record_bytes);
                f->next = i + 1 < page_records ? reinterpret_cast<free_record*>(page + (i + 1) * record_bytes)
                                               : nullptr;
            }
            free_ = reinterpret_cast<free_record*>(page);
        }
        r = free_;
        free_ = r->next;
    }
    return ::new (static_cast<void*>(r)) playing_motion();
}

void playing_motion_pool::give(playing_motion* r) {
    if (!r) return;
    r->~playing_motion();
    free_record* f = reinterpret_cast<free_record*>(r);
    hold_lock hold(lock_);
    f->next = free_;
    free_ = f;
}

void playing_motion_pool::free_pages() {
    hold_lock hold(lock_);
    for (void* p : pages_)
        mem_free(p);
    pages_.free();
    free_ = nullptr;
}

uint32_t playing_motion_pool::page_count() {
    hold_lock hold(lock_);
    return pages_.size();
}
