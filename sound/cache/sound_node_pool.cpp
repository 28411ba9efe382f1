/*
 * Hands out small nodes from large blocks through a free list, keeps counted blocks under names,
 * and supplies a copy and a seek callback. The pool and the named list each work under a spin lock
 * of their own. Pushed nodes go back to the free list, and the heap gets the blocks back only when
 * the pool is destroyed.
 */
#include "sound/cache/sound_node_pool.h"

#include <cstring>

#include "core/memory/global_heap.h"
#include "core/threading/lock_guard.h"

sound_node_pool::~sound_node_pool() {
    for (node* b : blocks_)
        mem_free(b);
}

sound_node_pool::node* sound_node_pool::pop() {
    lock_guard<spin_lock> g(lock_);
    if (!free_) {
        auto* b = static_cast<node*>(mem_alloc(sizeof(node) * nodes_per_block, "sound_node_pool"));
        if (!b) return nullptr;
        if (!blocks_.push_back(b)) {
            mem_free(b);
            return nullptr;
        }
        // Linked in address order, so a fresh block hands its nodes out front to back.
        for (uint32_t i = 0; i + 1 < nodes_per_block; ++i)
            b[i].link = &b[i + 1];
        b[nodes_per_block - 1].link = nullptr;
        free_ = b;
    }
    node* n = free_;
    free_ = n->link;
    n->link = nullptr;
    // The other three words keep whatever the last user left, so the taker sets them.
    n->words[3] = 0;
    return n;
}

void sound_node_pool::push(node* n) {
    if (!n) return;
    lock_guard<spin_lock> g(lock_);
    n->link = free_;
    free_ = n;
}

uint32_t sound_node_pool::blocks() const {
    lock_guard<spin_lock> g(lock_);
    return blocks_.size();
}

sound_shared_blocks::entry* sound_shared_blocks::append(const str_shared& name, ref_counted* block) {
    lock_guard<spin_lock> g(lock_);
    if (entries_.size() == entries_.capacity() && entries_.capacity() >= 65535) return nullptr;
    return entries_.push_back(entry{name, ref_ptr<ref_counted>(block)});
}

void sound_shared_blocks::purge() {
    lock_guard<spin_lock> g(lock_);
    for (uint32_t i = 0; i < entries_.size();) {
        // The list holds one reference itself, so a count of 1 means nobody else has the block.
        if (entries_[i].block && entries_[i].block->ref_count() > 1) {
            ++i;
            continue;
        }
        // The scan stays at i: the last entry moved here is looked at next.
        if (i + 1 != entries_.size()) entries_[i] = static_cast<entry&&>(entries_.back());
        entries_.pop_back();
    }
}

void sound_shared_blocks::clear() {
    // The references are dropped when this goes out of scope, after the lock is released, so no
    // block is destroyed under the spin lock.
    u_vector<entry> gone;
    {
        lock_guard<spin_lock> g(lock_);
        gone.swap(entries_);
    }
}

uint32_t sound_shared_blocks::size() const {
    lock_guard<spin_lock> g(lock_);
    return entries_.size();
}

bool sound_copy_bytes(sound_copy_cursor* cursor, const void* src, uint32_t n) {
    // With n = 0 src is not touched and the cursor stays where it is.
    if (n) std::memcpy(cursor->at, src, n);
    cursor->at += n;
    return true;
}

int sound_ogg_seek(void* file, int64_t offset, int origin) {
    if (!file) return -1;
    return fseeko(static_cast<FILE*>(file), off_t(offset), origin) == 0 ? 0 : -1;
}
