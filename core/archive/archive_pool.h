// node_pool: the free list that archives and arrays are recycled through.
//
// An empty list is refilled with one heap block of 64 objects chained in address order; blocks are
// never given back while the program runs, so a pooled object costs no heap call after warm-up.
// take() constructs in place, give_back() takes an object whose destructor already ran. Any thread:
// each thread keeps up to a block's worth of free objects of its own, so a reader made and let go
// on one thread (a script's every block) takes no lock; the shared list under the pool's spin lock
// serves the rest, and a thread's objects go back to it when the thread ends.
#pragma once

#include <cstdint>
#include <new>

#include "core/memory/global_heap.h"
#include "core/threading/spin_lock.h"

template <class T> class node_pool {
  public:
    static constexpr uint32_t block_objects = 64;

    node_pool() = default;
    node_pool(const node_pool&) = delete;
    node_pool& operator=(const node_pool&) = delete;

    T* take() {
        local_list& mine = local();
        void* slot = mine.pop();
        if (!slot) {
            lock_.lock();
            if (!free_) refill();
            if (free_) {
                slot = free_;
                free_ = free_->next;
            }
            lock_.unlock();
        }
        return slot ? ::new (slot) T() : nullptr;
    }

    void give_back(T* obj) {
        node* n = reinterpret_cast<node*>(obj);
        if (local().push(n)) return;
        lock_.lock();
        n->next = free_;
        free_ = n;
        lock_.unlock();
    }

    uint32_t blocks() const { return blocks_; }

  private:
    union node {
        node* next;
        alignas(T) unsigned char bytes[sizeof(T)];
    };

    // A thread's own free objects; handed to the shared list when the thread ends.
    struct local_list {
        node_pool* owner = nullptr;
        node* head = nullptr;
        uint32_t count = 0;
        node* pop() {
            node* n = head;
            if (n) {
                head = n->next;
                --count;
            }
            return n;
        }
        bool push(node* n) {
            if (count >= block_objects) return false;
            n->next = head;
            head = n;
            ++count;
            return true;
        }
        ~local_list() {
            if (!owner || !head) return;
            node* tail = head;
            while (tail->next)
                tail = tail->next;
            owner->lock_.lock();
            tail->next = owner->free_;
            owner->free_ = head;
            owner->lock_.unlock();
        }
    };

    // One list per thread for each element type (each type has one pool).
    local_list& local() {
        static thread_local local_list list;
        list.owner = this;
        return list;
    }
    // The block's link to the previous block keeps every block reachable for leak checkers.
    struct block {
        block* prev;
        node nodes[block_objects];
    };

    void refill() {
        void* mem = global_heap::instance()->realloc(nullptr, sizeof(block),
                                                     alignof(block) < 16 ? 16 : alignof(block), "node_pool");
        if (!mem) return;
        block* b = static_cast<block*>(mem);
        b->prev = last_;
        last_ = b;
        for (uint32_t i = 0; i + 1 < block_objects; ++i)
            b->nodes[i].next = &b->nodes[i + 1];
        b->nodes[block_objects - 1].next = nullptr;
        free_ = &b->nodes[0];
        ++blocks_;
    }

    spin_lock lock_;
    node* free_ = nullptr;
    block* last_ = nullptr;
    uint32_t blocks_ = 0;
};
