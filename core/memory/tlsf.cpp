#include "core/memory/tlsf.h"

#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// The pool reads and writes its own headers, which stay poisoned for everyone else (so that an
// overrun into a size word or a write through a dangling pointer is reported). The pool's own
// functions are therefore built without address checks; what user code may touch is exactly the
// payload of an allocated block, unpoisoned on allocation and poisoned again on free.
#define TLSF_INTERNAL __attribute__((no_sanitize_address))
#define TLSF_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define TLSF_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define TLSF_INTERNAL
#define TLSF_POISON(p, n) ((void)(p), (void)(n))
#define TLSF_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr int align_size_log2 = 3;
constexpr size_t align_size = size_t(1) << align_size_log2;
constexpr int sl_index_count_log2 = 5;
constexpr int sl_index_count = 1 << sl_index_count_log2;
constexpr int fl_index_max = 32;
constexpr int fl_index_shift = sl_index_count_log2 + align_size_log2;
constexpr int fl_index_count = fl_index_max - fl_index_shift + 1;
constexpr size_t small_block_size = size_t(1) << fl_index_shift;

struct block_header {
    block_header* prev_phys;
    size_t size;
    block_header* next_free;
    block_header* prev_free;
};

constexpr size_t free_bit = 1;
constexpr size_t prev_free_bit = 2;
constexpr size_t block_overhead = sizeof(size_t);
constexpr size_t block_start_offset = offsetof(block_header, size) + sizeof(size_t);
constexpr size_t block_size_min = sizeof(block_header) - sizeof(block_header*);
// Largest block the index tables can hold: the mapping of 2^32 itself would need a 26th class.
constexpr size_t block_size_max = (size_t(1) << fl_index_max) - align_size;

constexpr size_t large_pool_poison_limit = size_t(1) << 20;

struct control_t {
    block_header block_null;
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[fl_index_count];
    block_header* blocks[fl_index_count][sl_index_count];
};

static_assert(sizeof(control_t) == tlsf_control_bytes);
static_assert(block_size_min == tlsf_block_size_min);
static_assert(fl_index_count == 25);
static_assert(small_block_size == 256);
static_assert(tlsf_pool_overhead == tlsf_control_bytes + 2 * block_overhead);
static_assert(tlsf_first_payload_offset == tlsf_control_bytes - block_overhead + block_start_offset);
// tlsf_used_block_size (inline in the header) reads the size word right before the payload.
static_assert(block_start_offset == offsetof(block_header, size) + sizeof(size_t) && free_bit == 1 &&
              prev_free_bit == 2);

inline int fls64(size_t v) {
    return v ? 63 - __builtin_clzll(v) : -1;
}
inline int ffs32(uint32_t v) {
    return v ? __builtin_ctz(v) : -1;
}

inline size_t align_up(size_t x, size_t a) {
    return (x + (a - 1)) & ~(a - 1);
}
inline size_t align_down(size_t x, size_t a) {
    return x - (x & (a - 1));
}
inline char* align_ptr(const void* p, size_t a) {
    return reinterpret_cast<char*>(align_up(reinterpret_cast<uintptr_t>(p), a));
}

// The size word is read without the pool's lock by the owner of a used block (the heap's thread
// cache asks a block's size and free bit), while a neighbour's change under the lock rewrites its
// prev-free bit: every access is a relaxed atomic one, which costs nothing more on this machine.
// The builtins keep the access inside this function, which the sanitizers leave alone (headers
// sit in poisoned free blocks).
TLSF_INTERNAL inline size_t header_word(const block_header* b) {
    return __atomic_load_n(&b->size, __ATOMIC_RELAXED);
}
TLSF_INTERNAL inline void set_header_word(block_header* b, size_t v) {
    __atomic_store_n(&b->size, v, __ATOMIC_RELAXED);
}

TLSF_INTERNAL inline size_t block_size(const block_header* b) {
    return header_word(b) & ~(free_bit | prev_free_bit);
}
TLSF_INTERNAL inline void block_set_size(block_header* b, size_t size) {
    set_header_word(b, size | (header_word(b) & (free_bit | prev_free_bit)));
}
TLSF_INTERNAL inline bool block_is_last(const block_header* b) {
    return block_size(b) == 0;
}
TLSF_INTERNAL inline bool block_is_free(const block_header* b) {
    return header_word(b) & free_bit;
}
TLSF_INTERNAL inline void block_set_free(block_header* b) {
    set_header_word(b, header_word(b) | free_bit);
}
TLSF_INTERNAL inline void block_set_used(block_header* b) {
    set_header_word(b, header_word(b) & ~free_bit);
}
TLSF_INTERNAL inline bool block_is_prev_free(const block_header* b) {
    return header_word(b) & prev_free_bit;
}
TLSF_INTERNAL inline void block_set_prev_free(block_header* b) {
    set_header_word(b, header_word(b) | prev_free_bit);
}
TLSF_INTERNAL inline void block_set_prev_used(block_header* b) {
    set_header_word(b, header_word(b) & ~prev_free_bit);
}

inline block_header* block_from_ptr(const void* p) {
    return reinterpret_cast<block_header*>(const_cast<char*>(static_cast<const char*>(p)) -
                                           block_start_offset);
}
inline void* block_to_ptr(const block_header* b) {
    return const_cast<char*>(reinterpret_cast<const char*>(b)) + block_start_offset;
}
inline block_header* offset_to_block(const void* p, size_t offset) {
    return reinterpret_cast<block_header*>(const_cast<char*>(static_cast<const char*>(p)) + offset);
}

TLSF_INTERNAL inline block_header* block_next(const block_header* b) {
    return offset_to_block(block_to_ptr(b), block_size(b) - block_overhead);
}
TLSF_INTERNAL inline block_header* block_link_next(block_header* b) {
    block_header* next = block_next(b);
    next->prev_phys = b;
    return next;
}
TLSF_INTERNAL inline void block_mark_as_free(block_header* b) {
    block_header* next = block_link_next(b);
    block_set_prev_free(next);
    block_set_free(b);
}
TLSF_INTERNAL inline void block_mark_as_used(block_header* b) {
    block_header* next = block_next(b);
    block_set_prev_used(next);
    block_set_used(b);
}

// Rounds a request to the block granularity; 0 when it is 0 or too large for any block.
inline size_t adjust_request_size(size_t size, size_t align) {
    if (!size) return 0;
    const size_t aligned = align_up(size, align);
    if (aligned < size || aligned > block_size_max) return 0;
    return aligned < block_size_min ? block_size_min : aligned;
}

inline void mapping_insert(size_t size, int* fli, int* sli) {
    int fl, sl;
    if (size < small_block_size) {
        fl = 0;
        sl = int(size) / int(small_block_size / sl_index_count);
    } else {
        fl = fls64(size);
        sl = int(size >> (fl - sl_index_count_log2)) ^ (1 << sl_index_count_log2);
        fl -= fl_index_shift - 1;
    }
    *fli = fl;
    *sli = sl;
}

// Rounds the request up to the next list boundary, so that any block of the list found fits.
inline void mapping_search(size_t size, int* fli, int* sli) {
    if (size >= (size_t(1) << sl_index_count_log2)) {
        const size_t round = (size_t(1) << (fls64(size) - sl_index_count_log2)) - 1;
        size += round;
    }
    mapping_insert(size, fli, sli);
}

TLSF_INTERNAL block_header* search_suitable_block(control_t* c, int* fli, int* sli) {
    int fl = *fli;
    int sl = *sli;
    if (fl >= fl_index_count) return nullptr;
    uint32_t sl_map = c->sl_bitmap[fl] & (~0u << sl);
    if (!sl_map) {
        const uint32_t fl_map = fl + 1 >= 32 ? 0 : c->fl_bitmap & (~0u << (fl + 1));
        if (!fl_map) return nullptr;
        fl = ffs32(fl_map);
        *fli = fl;
        sl_map = c->sl_bitmap[fl];
    }
    sl = ffs32(sl_map);
    *sli = sl;
    return c->blocks[fl][sl];
}

TLSF_INTERNAL void remove_free_block(control_t* c, block_header* b, int fl, int sl) {
    block_header* prev = b->prev_free;
    block_header* next = b->next_free;
    next->prev_free = prev;
    prev->next_free = next;
    if (c->blocks[fl][sl] == b) {
        c->blocks[fl][sl] = next;
        if (next == &c->block_null) {
            c->sl_bitmap[fl] &= ~(1u << sl);
            if (!c->sl_bitmap[fl]) c->fl_bitmap &= ~(1u << fl);
        }
    }
}

TLSF_INTERNAL void insert_free_block(control_t* c, block_header* b, int fl, int sl) {
    block_header* current = c->blocks[fl][sl];
    b->next_free = current;
    b->prev_free = &c->block_null;
    current->prev_free = b;
    c->blocks[fl][sl] = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
}

TLSF_INTERNAL void block_remove(control_t* c, block_header* b) {
    int fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    remove_free_block(c, b, fl, sl);
}

TLSF_INTERNAL void block_insert(control_t* c, block_header* b) {
    int fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    insert_free_block(c, b, fl, sl);
}

TLSF_INTERNAL inline bool block_can_split(const block_header* b, size_t size) {
    return block_size(b) >= sizeof(block_header) + size;
}

// Cuts `size` bytes off the front; the remainder becomes a free block right behind them.
TLSF_INTERNAL block_header* block_split(block_header* b, size_t size) {
    block_header* remaining = offset_to_block(block_to_ptr(b), size - block_overhead);
    const size_t remain_size = block_size(b) - (size + block_overhead);
    set_header_word(remaining, 0);
    block_set_size(remaining, remain_size);
    block_set_size(b, size);
    block_mark_as_free(remaining);
    return remaining;
}

// Merges `b` into `prev`, its free physical predecessor.
TLSF_INTERNAL block_header* block_absorb(block_header* prev, block_header* b) {
    set_header_word(prev, header_word(prev) + block_size(b) + block_overhead);
    block_link_next(prev);
    return prev;
}

TLSF_INTERNAL block_header* block_merge_prev(control_t* c, block_header* b) {
    if (block_is_prev_free(b)) {
        block_header* prev = b->prev_phys;
        block_remove(c, prev);
        b = block_absorb(prev, b);
    }
    return b;
}

TLSF_INTERNAL block_header* block_merge_next(control_t* c, block_header* b) {
    block_header* next = block_next(b);
    if (block_is_free(next)) {
        block_remove(c, next);
        b = block_absorb(b, next);
    }
    return b;
}

TLSF_INTERNAL void block_trim_free(control_t* c, block_header* b, size_t size) {
    if (block_can_split(b, size)) {
        block_header* remaining = block_split(b, size);
        block_link_next(b);
        block_set_prev_free(remaining);
        block_insert(c, remaining);
    }
}

// Gives the first `size` bytes of a free block back as a free block of their own; returns the rest.
TLSF_INTERNAL block_header* block_trim_free_leading(control_t* c, block_header* b, size_t size) {
    block_header* remaining = b;
    if (block_can_split(b, size)) {
        remaining = block_split(b, size - block_overhead);
        block_set_prev_free(remaining);
        block_link_next(b);
        block_insert(c, b);
    }
    return remaining;
}

TLSF_INTERNAL block_header* block_locate_free(control_t* c, size_t size) {
    if (!size) return nullptr;
    int fl, sl;
    mapping_search(size, &fl, &sl);
    block_header* b = search_suitable_block(c, &fl, &sl);
    if (b) remove_free_block(c, b, fl, sl);
    return b;
}

TLSF_INTERNAL void* block_prepare_used(control_t* c, block_header* b, size_t size) {
    if (!b) return nullptr;
    block_trim_free(c, b, size);
    block_mark_as_used(b);
    char* p = static_cast<char*>(block_to_ptr(b));
    TLSF_UNPOISON(p, block_size(b));
    // This block's size word and the next block's stay the pool's, also in memory never poisoned
    // before (the untouched tail of a large pool).
    TLSF_POISON(p - block_overhead, block_overhead);
    TLSF_POISON(p + block_size(b), block_overhead);
    return p;
}

} // namespace

TLSF_INTERNAL tlsf_t tlsf_create(void* memory, size_t bytes) {
    const size_t rounded = align_down(bytes, align_size);
    const size_t usable = rounded >= tlsf_pool_overhead ? rounded - tlsf_pool_overhead : 0;
    if (usable < block_size_min || usable > block_size_max) {
        printf("tlsf_create: Pool size must be at least %d bytes.\n", int(tlsf_min_pool_bytes));
        return nullptr;
    }
    if (!memory || reinterpret_cast<uintptr_t>(memory) % align_size) {
        printf("tlsf_create: Memory must be aligned to %d bytes.\n", int(align_size));
        return nullptr;
    }

    control_t* c = static_cast<control_t*>(memory);
    c->block_null.prev_phys = nullptr;
    c->block_null.size = 0;
    c->block_null.next_free = &c->block_null;
    c->block_null.prev_free = &c->block_null;
    c->fl_bitmap = 0;
    for (int i = 0; i < fl_index_count; ++i) {
        c->sl_bitmap[i] = 0;
        for (int j = 0; j < sl_index_count; ++j)
            c->blocks[i][j] = &c->block_null;
    }

    // The first block's previous-physical field overlaps the control structure's last word; it is
    // never read, because the first block's previous is marked in use.
    block_header* b = offset_to_block(memory, tlsf_control_bytes - block_overhead);
    set_header_word(b, usable | free_bit);
    block_insert(c, b);

    block_header* sentinel = block_link_next(b);
    set_header_word(sentinel, 0);
    block_set_used(sentinel);
    block_set_prev_free(sentinel);

    // Nothing in the pool is the user's until it is allocated. A large pool only gets its control
    // structure, its headers and its end poisoned now: poisoning a gigabyte costs its whole shadow
    // (an eighth of it) at start-up. Its blocks are poisoned as they are freed.
    if (rounded <= large_pool_poison_limit) {
        TLSF_POISON(memory, rounded);
    } else {
        TLSF_POISON(memory, tlsf_first_payload_offset + 2 * sizeof(void*));
        TLSF_POISON(sentinel,
                    rounded - size_t(reinterpret_cast<char*>(sentinel) - static_cast<char*>(memory)));
    }
    return c;
}

TLSF_INTERNAL void* tlsf_malloc(tlsf_t pool, size_t size) {
    if (!pool || size == 0 || size > 0xFFFFFFFFull) return nullptr;
    control_t* c = static_cast<control_t*>(pool);
    const size_t adjust = adjust_request_size(size, align_size);
    block_header* b = block_locate_free(c, adjust);
    return block_prepare_used(c, b, adjust);
}

TLSF_INTERNAL void* tlsf_memalign(tlsf_t pool, size_t align, size_t size) {
    if (align <= align_size) return tlsf_malloc(pool, size);
    if (!pool || size == 0 || size > 0xFFFFFFFFull || (align & (align - 1))) return nullptr;
    control_t* c = static_cast<control_t*>(pool);
    const size_t adjust = adjust_request_size(size, align_size);
    if (!adjust) return nullptr;
    // Room for the payload, the worst-case shift to the alignment and a leading free block.
    const size_t gap_minimum = sizeof(block_header);
    if (adjust + align + gap_minimum >= (size_t(1) << fl_index_max)) return nullptr;
    const size_t size_with_gap = align_up(adjust + align + gap_minimum, align);

    block_header* b = block_locate_free(c, size_with_gap);
    if (b) {
        char* ptr = static_cast<char*>(block_to_ptr(b));
        char* aligned = align_ptr(ptr, align);
        size_t gap = size_t(aligned - ptr);
        // A leading gap must hold a free block of its own.
        if (gap && gap < gap_minimum) {
            const size_t gap_remain = gap_minimum - gap;
            const size_t offset = gap_remain > align ? gap_remain : align;
            aligned = align_ptr(aligned + offset, align);
            gap = size_t(aligned - ptr);
        }
        if (gap) b = block_trim_free_leading(c, b, gap);
    }
    return block_prepare_used(c, b, adjust);
}

TLSF_INTERNAL void tlsf_free(tlsf_t pool, void* p) {
    if (!pool || !p) return;
    control_t* c = static_cast<control_t*>(pool);
    block_header* b = block_from_ptr(p);
    if (reinterpret_cast<uintptr_t>(p) % align_size || block_is_free(b)) {
        // A second free of the same block would link it twice and corrupt every list it touches.
        fprintf(stderr, "tlsf_free: %p is not an allocated block\n", p);
#if defined(__SANITIZE_ADDRESS__)
        __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0),
                            __builtin_frame_address(0), p, 1, 1);
#endif
        return;
    }
    TLSF_POISON(p, block_size(b));
    block_mark_as_free(b);
    b = block_merge_prev(c, b);
    b = block_merge_next(c, b);
    block_insert(c, b);
}

TLSF_INTERNAL void* tlsf_realloc(tlsf_t pool, void* p, size_t size, size_t alignment) {
    if (size == 0) {
        if (p) tlsf_free(pool, p);
        return nullptr;
    }
    // Small alignments are what every block has anyway.
    const size_t align = alignment >= 16 ? alignment : 0;
    if (p) {
        const size_t old = block_size(block_from_ptr(p));
        // Shrinking never moves, as long as the block already satisfies the alignment asked for.
        if (size < old && (!align || reinterpret_cast<uintptr_t>(p) % align == 0)) return p;
        void* n = align ? tlsf_memalign(pool, align, size) : tlsf_malloc(pool, size);
        if (!n) return nullptr;
        memcpy(n, p, size < old ? size : old);
        tlsf_free(pool, p);
        return n;
    }
    return align ? tlsf_memalign(pool, align, size) : tlsf_malloc(pool, size);
}

TLSF_INTERNAL size_t tlsf_block_size(const void* p) {
    return p ? block_size(block_from_ptr(p)) : 0;
}

TLSF_INTERNAL bool tlsf_block_is_free(const void* p) {
    return p && block_is_free(block_from_ptr(p));
}

TLSF_INTERNAL void tlsf_walk_pool(tlsf_t pool, tlsf_walker walker, void* user) {
    if (!pool || !walker) return;
    block_header* b = offset_to_block(pool, tlsf_control_bytes - block_overhead);
    while (b && !block_is_last(b)) {
        walker(block_to_ptr(b), block_size(b), !block_is_free(b), user);
        b = block_next(b);
    }
}

namespace {
void print_walker(void* payload, size_t size, bool used, void*) {
    printf("\t%p %s size: %x (%p)\n", payload, used ? "used" : "free", unsigned(size),
           block_from_ptr(payload));
}
} // namespace

void tlsf_print_pool(tlsf_t pool) {
    tlsf_walk_pool(pool, print_walker, nullptr);
}

TLSF_INTERNAL bool tlsf_check(tlsf_t pool) {
    if (!pool) return false;
    control_t* c = static_cast<control_t*>(pool);
    int problems = 0;

    // Physical walk: flags against neighbours, no two free blocks side by side.
    size_t free_blocks = 0;
    bool prev_free = false;
    block_header* prev = nullptr;
    block_header* b = offset_to_block(pool, tlsf_control_bytes - block_overhead);
    for (;;) {
        if (block_is_prev_free(b) != prev_free) ++problems;
        if (prev_free && b->prev_phys != prev) ++problems;
        if (block_is_last(b)) break;
        const bool is_free = block_is_free(b);
        if (is_free && prev_free) ++problems;
        if (block_size(b) < block_size_min || block_size(b) % align_size) ++problems;
        if (is_free) ++free_blocks;
        prev_free = is_free;
        prev = b;
        b = block_next(b);
    }
    if (block_is_free(b)) ++problems;

    // Lists against bitmaps and against the sizes they hold.
    size_t listed = 0;
    for (int i = 0; i < fl_index_count; ++i) {
        const bool fl_bit = c->fl_bitmap & (1u << i);
        if (fl_bit != (c->sl_bitmap[i] != 0)) ++problems;
        for (int j = 0; j < sl_index_count; ++j) {
            const bool sl_bit = c->sl_bitmap[i] & (1u << j);
            block_header* f = c->blocks[i][j];
            if (sl_bit != (f != &c->block_null)) ++problems;
            for (; f != &c->block_null; f = f->next_free) {
                int fl, sl;
                mapping_insert(block_size(f), &fl, &sl);
                if (!block_is_free(f) || fl != i || sl != j || block_is_free(block_next(f)) ||
                    block_is_prev_free(f))
                    ++problems;
                if (++listed > free_blocks) break;
            }
        }
    }
    if (listed != free_blocks) ++problems;
    if (problems) fprintf(stderr, "tlsf_check: %d problems\n", problems);
    return problems == 0;
}
