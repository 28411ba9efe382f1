// Small pieces under the sound caches: the node pool their entries come from (blocks of 512
// five-word nodes cut from the engine heap, so bookkeeping touches the heap's lock only when a
// block is added), the shared list of named decoded blocks that a window stream's end purges, the
// copy callback the caches fill blocks with, the Ogg seek callback over a C file, and the clock
// snapshot the music player reads.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/containers/u_vector.h"
#include "core/refs/ref_counted.h"
#include "core/strings/str_shared.h"
#include "core/threading/spin_lock.h"

class sound_node_pool {
  public:
    static constexpr uint32_t nodes_per_block = 512;
    struct node {
        node* link;
        uintptr_t words[4];
    };

    sound_node_pool() = default;
    ~sound_node_pool();
    sound_node_pool(const sound_node_pool&) = delete;
    sound_node_pool& operator=(const sound_node_pool&) = delete;

    // A node with its link and last word 0; a new block when none is free (null when the heap
    // refused it). Any thread.
    node* pop();
    // Back to the free list, taken again before any new block.
    void push(node* n);
    uint32_t blocks() const;

  private:
    mutable spin_lock lock_;
    node* free_ = nullptr;
    u_vector<node*> blocks_;
};

// Named decoded blocks shared between streams, process-wide in the caches' use.
class sound_shared_blocks {
  public:
    struct entry {
        str_shared name;
        ref_ptr<ref_counted> block;
    };
    ~sound_shared_blocks() { clear(); }
    // The new entry (null when the list cannot grow past 65535).
    entry* append(const str_shared& name, ref_counted* block);
    // Every entry whose block nobody else holds goes (the last entry takes its place).
    void purge();
    void clear();
    uint32_t size() const;
    const entry* at(uint32_t i) const { return i < entries_.size() ? &entries_[i] : nullptr; }

  private:
    mutable spin_lock lock_;
    u_vector<entry> entries_;
};

// Where a cache's fill writes next.
struct sound_copy_cursor {
    uint8_t* at = nullptr;
};
// Copies n bytes from src to the cursor and moves it on; always succeeds.
bool sound_copy_bytes(sound_copy_cursor* cursor, const void* src, uint32_t n);

// The seek entry of the decoders' C-file callbacks: 0, or -1 without a file or when the seek fails.
int sound_ogg_seek(void* file, int64_t offset, int origin);

// The two clocks at one moment, as the music player reads them.
struct sound_clock_snapshot {
    uint64_t real_us = 0;
    int64_t game_us = 0;
    uint32_t valid = 0;
};
