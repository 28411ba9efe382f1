// segregated_storage: a pool of fixed-size slots carved from blocks of the global heap.
//
// Slots go on a free list; an empty list takes one new block whose slots are threaded in address
// order. Blocks are never handed back while the pool lives, so a pool only grows to the most
// objects it ever held at once. The lock covers the free list and the block list only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/containers/u_small_vector.h"
#include "core/memory/global_heap.h"

template <class Lock> class segregated_storage {
  public:
    // object_size is rounded up to 16 bytes so every slot stays 16-byte aligned.
    segregated_storage(size_t object_size, uint32_t per_block, const char* lock_name = nullptr)
        : slot_(round16(object_size)), per_block_(per_block) {
        init_lock(lock_, lock_name);
    }
    segregated_storage(const segregated_storage&) = delete;
    segregated_storage& operator=(const segregated_storage&) = delete;
    ~segregated_storage() {
        for (void* b : blocks_)
            mem_free(b);
        blocks_.free();
    }

    // A slot, or null when the heap has no new block.
    void* allocate() {
        lock_.lock();
        if (!free_ && !grow()) {
            lock_.unlock();
            return nullptr;
        }
        slot* s = free_;
        free_ = s->next;
        --free_count_;
        lock_.unlock();
        return s;
    }
    void release(void* p) {
        if (!p) return;
        lock_.lock();
        slot* s = static_cast<slot*>(p);
        s->next = free_;
        free_ = s;
        ++free_count_;
        lock_.unlock();
    }

    uint32_t block_count() {
        lock_.lock();
        const uint32_t n = blocks_.size();
        lock_.unlock();
        return n;
    }
    uint32_t free_count() {
        lock_.lock();
        const uint32_t n = free_count_;
        lock_.unlock();
        return n;
    }
    uint32_t per_block() const { return per_block_; }

  private:
    struct slot {
        slot* next;
    };
    static size_t round16(size_t n) { return n < sizeof(slot) ? 16 : (n + 15) & ~size_t(15); }
    template <class L> static void init_lock(L& l, const char* name) {
        if constexpr (requires { l.init(name); }) l.init(name ? name : "segregated_storage");
    }

    bool grow() {
        char* block = static_cast<char*>(mem_alloc_aligned(slot_ * per_block_, 16, "segregated_storage"));
        if (!block) return false;
        if (!blocks_.push_back(block)) {
            mem_free(block);
            return false;
        }
        // Address order: the first slot is handed out first, the last ends the list.
        slot* next = free_;
        for (uint32_t i = per_block_; i-- > 0;) {
            slot* s = reinterpret_cast<slot*>(block + i * slot_);
            s->next = next;
            next = s;
        }
        free_ = next;
        free_count_ += per_block_;
        return true;
    }

    const size_t slot_;
    const uint32_t per_block_;
    Lock lock_;
    slot* free_ = nullptr;
    uint32_t free_count_ = 0;
    u_small_vector<void*, 16> blocks_;
};
