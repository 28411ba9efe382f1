// core/memory: the TLSF pool (two-level segregated fit).
//
// A pool lives entirely inside the memory handed to tlsf_create: control structure first, then the
// blocks. Allocation, aligned allocation and free are constant-time (two bitmap scans and a list
// head, never a walk over blocks) and free blocks merge with their neighbours at once. The pool
// takes no lock: its owner serialises every call.
//
// Layout (64-bit): every block starts with a previous-physical pointer (valid only while the block
// before is free; otherwise it is the tail of that block's payload) and a size word whose bit 0
// marks the block free and bit 1 the previous block free. Payloads start 16 bytes into the block
// and are multiples of 8 bytes, at least 24.
#pragma once

#include <cstddef>
#include <cstdint>

using tlsf_t = void*;

constexpr size_t tlsf_control_bytes = 6536;  // control structure at the start of the pool
constexpr size_t tlsf_pool_overhead = 6552;  // control + first block's size word + end sentinel
constexpr size_t tlsf_min_pool_bytes = 6576; // overhead + the smallest block
constexpr size_t tlsf_first_payload_offset = 6544;
constexpr size_t tlsf_block_size_min = 24;

// Makes a pool of `bytes` at `memory` (8-byte aligned). Null, with a message on standard output,
// when the size is out of range.
tlsf_t tlsf_create(void* memory, size_t bytes);
// Nothing to do: the owner gives the memory back.
inline void tlsf_destroy(tlsf_t) {}

void* tlsf_malloc(tlsf_t pool, size_t size);
void* tlsf_memalign(tlsf_t pool, size_t align, size_t size);
void tlsf_free(tlsf_t pool, void* p);

// The one allocate/reallocate/free rule of the heaps (the caller holds the owner's lock):
//   size 0 frees p (when not null) and returns null;
//   alignment >= 16 (a power of two) is honoured, smaller ones give the plain 8-byte alignment;
//   p null allocates;
//   otherwise a request below the block's usable size returns p unchanged (a block never
//   shrinks, never moves), and anything else moves to a new block, copying the old contents;
//   when no new block can be had the result is null and p is left as it was.
void* tlsf_realloc(tlsf_t pool, void* p, size_t size, size_t alignment);

// Usable bytes of an allocated block (0 for null).
size_t tlsf_block_size(const void* p);
// True when p's block is marked free (a pointer freed already).
bool tlsf_block_is_free(const void* p);
// Usable bytes of p's block, or 0 when it is marked free: one read of its size word (the 8 bytes
// before p), which the owner of an allocated block may do without the pool's lock. Inline, for the
// heap's caches; the sanitizer build keeps the word poisoned, so this read is not checked.
#if defined(__SANITIZE_ADDRESS__)
__attribute__((no_sanitize_address))
#endif
inline size_t
tlsf_used_block_size(const void* p) {
    const size_t word = __atomic_load_n(static_cast<const size_t*>(p) - 1, __ATOMIC_RELAXED);
    return word & 1 ? 0 : word & ~size_t(3);
}

// Diagnostics: visit every block in address order; print one line per block; check the structure.
using tlsf_walker = void (*)(void* payload, size_t size, bool used, void* user);
void tlsf_walk_pool(tlsf_t pool, tlsf_walker walker, void* user);
void tlsf_print_pool(tlsf_t pool);
// True when every block's flags agree with its neighbours, no two free blocks touch, and the
// free lists and bitmaps agree with the blocks. Counts of problems are printed to standard error.
bool tlsf_check(tlsf_t pool);
