// core/memory: a growing list of fixed-size TLSF pools carved from the global heap.
//
// Used for the entries of the shared string pool: many small, long-lived blocks that should not be
// interleaved with the rest of the global pool. The suballocator takes no lock; its one user holds
// its own lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/tlsf.h"

class suballocator {
  public:
    static constexpr uint32_t inline_pools = 16;

    explicit suballocator(uint32_t pool_size);
    ~suballocator();
    suballocator(const suballocator&) = delete;
    suballocator& operator=(const suballocator&) = delete;

    // First pool that can serve the request, in the order the pools were added; when none can, one
    // new pool is added and asked. Null when even that fails, or when the request could never fit
    // a pool (no pool is added for it).
    void* allocate(size_t size);
    // Frees a block of one of the pools. A pointer inside no pool frees nothing.
    void deallocate(void* p);
    // Adds one pool of pool_size bytes from the global heap; false when the heap could not supply it.
    bool add_pool();

    uint32_t pool_size() const { return pool_size_; }
    uint32_t pool_count() const { return count_; }
    tlsf_t pool(uint32_t i) const { return i < count_ ? data_[i] : nullptr; }
    // The pool whose memory holds p (strictly inside: a pool's start is its control structure).
    tlsf_t find_pool(const void* p) const;

  private:
    bool grow_list();

    uint32_t pool_size_;
    // The pool handles (each the start of its pool's memory): 16 slots inside the object, then heap
    // storage when more are added.
    tlsf_t inline_[inline_pools];
    tlsf_t* data_;
    uint32_t capacity_;
    uint32_t count_;
};

// The suballocator of the shared string entries: 512 KiB pools, the first added on construction.
// Constructed on first use.
suballocator& string_entry_allocator();
