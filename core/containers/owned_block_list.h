// A list of heap blocks that an object owns (the string table of a language among them).
//
// Blocks are added and freed under the list's spin lock; clear frees every block, nulls its slot,
// and after the lock is released gives the vector's storage back. An empty list holds no storage and
// is built at compile time, so a pool of static life that keeps one is whole before any code runs.
#pragma once

#include "core/containers/u_vector.h"
#include "core/threading/spin_lock.h"

class owned_block_list {
  public:
    constexpr owned_block_list() = default;
    ~owned_block_list() { clear(); }

    // Takes ownership of a heap block (from container_alloc / the global heap). False when the list
    // could not grow; the block then stays the caller's.
    bool add(void* block) {
        lock_.lock();
        const bool ok = blocks_.push_back(block) != nullptr;
        lock_.unlock();
        return ok;
    }

    void clear() {
        lock_.lock();
        for (void*& b : blocks_) {
            container_free(b);
            b = nullptr;
        }
        lock_.unlock();
        blocks_.free();
    }

    uint16_t size() const { return blocks_.size(); }

  private:
    spin_lock lock_;
    u_vector<void*> blocks_;
};
