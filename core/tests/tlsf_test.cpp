/*
 * Exercises the tlsf allocator on small private pools and compares what it hands out with the
 * pool's own records. A fixture builds each pool in a buffer of its own, lists its blocks by
 * walking the pool, and copies the control structure so that a test can show a refused request
 * changed nothing. Most tests end by freeing what they took and expecting a single free block,
 * which proves that neighbours were merged. Byte patterns written into payloads reveal blocks that
 * overlap or lose data.
 */
#include "core/memory/tlsf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A pool over its own 16-aligned buffer; usable bytes = the size of its one free block at start.
class pool_fixture {
  public:
    // The buffer is rounded up to whole 4096-byte steps because aligned_alloc wants a size that is
    // a multiple of the alignment, but the pool is told the unrounded bytes_. A usable size of
    // 1000 therefore gives one free block of 1000, not the slack behind it.
    explicit pool_fixture(size_t usable)
        : bytes_(tlsf_pool_overhead + usable),
          mem_(static_cast<unsigned char*>(aligned_alloc(4096, round(bytes_)))) {
        pool = tlsf_create(mem_, bytes_);
    }
    ~pool_fixture() { free(mem_); }
    // A copy would free the same buffer a second time.
    pool_fixture(const pool_fixture&) = delete;
    pool_fixture& operator=(const pool_fixture&) = delete;

    struct block {
        uintptr_t payload;
        size_t size;
        bool used;
    };
    // Blocks come out in address order, which the tests rely on when they index the result. The
    // callback captures nothing so that it converts to a plain function pointer; the vector
    // reaches it through the user argument.
    std::vector<block> blocks() const {
        std::vector<block> out;
        tlsf_walk_pool(
            pool,
            [](void* p, size_t size, bool used, void* user) {
                static_cast<std::vector<block>*>(user)->push_back(
                    {reinterpret_cast<uintptr_t>(p), size, used});
            },
            &out);
        return out;
    }
    size_t free_blocks() const {
        size_t n = 0;
        for (const block& b : blocks())
            n += !b.used;
        return n;
    }
    // The control structure: bitmaps and list heads.
    // Read past the address sanitizer: the pool keeps its own bookkeeping poisoned.
#if defined(__SANITIZE_ADDRESS__)
    __attribute__((no_sanitize_address))
#endif
    std::vector<unsigned char>
    control() const {
        std::vector<unsigned char> out(tlsf_control_bytes);
        // The volatile reads keep the loop from being turned into a memcpy call, which the
        // sanitizer would check even though this function is exempt.
        const volatile unsigned char* src = mem_;
        for (size_t i = 0; i < tlsf_control_bytes; ++i)
            out[i] = src[i];
        return out;
    }

    tlsf_t pool = nullptr;

  private:
    // Rounds up to a multiple of 4096: 1 gives 4096, 4096 stays, 4097 gives 8192.
    static size_t round(size_t n) {
        return (n + 4095) & ~size_t(4095);
    }
    // Must stay declared before mem_: members are initialised in declaration order, and the
    // initialiser of mem_ reads this size.
    size_t bytes_;
    unsigned char* mem_;
};

// Writes seed, seed + 31, seed + 62 and so on, modulo 256; seed 9 gives 9, 40, 71. As 31 is odd,
// the pattern repeats only after 256 bytes, so data moved by a few bytes no longer matches in
// holds().
void fill(void* p, size_t n, uint8_t seed) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 31);
}

bool holds(const void* p, size_t n, uint8_t seed) {
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != uint8_t(seed + i * 31)) return false;
    return true;
}

} // namespace

TEST(tlsf, refuses_pools_below_the_minimum_and_accepts_the_minimum) {
    std::vector<unsigned char> mem(tlsf_min_pool_bytes + 16);
    // Rounds the address up to 16. That skips at most 15 bytes, which the 16 extra bytes of the
    // vector cover.
    void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(mem.data()) + 15) & ~uintptr_t(15));

    testing::internal::CaptureStdout();
    EXPECT_EQ(tlsf_create(aligned, tlsf_min_pool_bytes - 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tlsf_create: Pool size must be at least 6576 bytes.\n");

    tlsf_t pool = tlsf_create(aligned, tlsf_min_pool_bytes);
    ASSERT_NE(pool, nullptr);
    void* p = tlsf_malloc(pool, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<char*>(p) - static_cast<char*>(aligned), ptrdiff_t(tlsf_first_payload_offset));
    EXPECT_EQ(tlsf_block_size(p), 24u);
    // The minimum pool holds a single block of 24 bytes, so a second request finds nothing until
    // the first is freed.
    EXPECT_EQ(tlsf_malloc(pool, 1), nullptr);
    tlsf_free(pool, p);
    EXPECT_TRUE(tlsf_check(pool));
}

struct size_case {
    size_t request;
    size_t block; // 0: refused
};

class tlsf_sizes : public testing::TestWithParam<size_case> {};

// The snapshot is taken while the pool is one free block. A refused request must leave it equal
// byte for byte, and so must a malloc followed by its free, since the block merges back into the
// one it was cut from.
TEST_P(tlsf_sizes, rounds_requests_to_block_sizes) {
    pool_fixture f(1 << 16);
    const std::vector<unsigned char> before = f.control();
    void* p = tlsf_malloc(f.pool, GetParam().request);
    if (!GetParam().block) {
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(f.control(), before);
        return;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tlsf_block_size(p), GetParam().block);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    tlsf_free(f.pool, p);
    EXPECT_EQ(f.control(), before);
}

// Sizes go up to the next multiple of 8 with a floor of 24: 1 gives 24, 25 gives 32, and 1000
// stays. Refused are 0, 2^32, and 131072, which is more than the 65536 bytes of the pool.
INSTANTIATE_TEST_SUITE_P(tlsf, tlsf_sizes,
                         testing::Values(size_case{0, 0}, size_case{1, 24}, size_case{24, 24},
                                         size_case{25, 32}, size_case{255, 256}, size_case{1000, 1000},
                                         size_case{0x100000000ull, 0}, size_case{1 << 17, 0}));

TEST(tlsf, adjacent_free_blocks_merge_in_either_order) {
    for (bool first_then_second : {true, false}) {
        pool_fixture f(4096);
        void* a = tlsf_malloc(f.pool, 40);
        void* b = tlsf_malloc(f.pool, 64);
        void* guard = tlsf_malloc(f.pool, 24); // keeps b from merging with the tail
        ASSERT_TRUE(a && b && guard);
        // Merging also gains the 8 bytes of overhead between the two blocks: 40 + 64 + 8 = 112.
        const size_t sum = tlsf_block_size(a) + tlsf_block_size(b) + 8;
        // Freeing a first makes b join the free block before it; freeing b first makes a join the
        // free block after it. Both must leave the same three blocks: the merged one, the guard
        // and the tail.
        tlsf_free(f.pool, first_then_second ? a : b);
        tlsf_free(f.pool, first_then_second ? b : a);
        ASSERT_TRUE(tlsf_check(f.pool));
        const auto blocks = f.blocks();
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_FALSE(blocks[0].used);
        EXPECT_EQ(blocks[0].size, sum);
        EXPECT_EQ(blocks[0].payload, reinterpret_cast<uintptr_t>(a));
        // The merged block serves a request of exactly its size.
        EXPECT_EQ(tlsf_malloc(f.pool, sum), a);
    }
}

TEST(tlsf, memalign_honours_alignment_and_keeps_the_gap_as_a_free_block) {
    for (size_t align : {16u, 64u, 128u, 4096u}) {
        pool_fixture f(1 << 16);
        void* first = tlsf_malloc(f.pool, 40); // pushes the next payload off every alignment
        void* p = tlsf_memalign(f.pool, align, 100);
        ASSERT_NE(p, nullptr) << align;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << align;
        EXPECT_GE(tlsf_block_size(p), 104u);
        ASSERT_TRUE(tlsf_check(f.pool));
        const auto blocks = f.blocks();
        for (size_t i = 0; i + 1 < blocks.size(); ++i) {
            // A gap in front of the aligned block exists only if the payload had to move. When
            // there is one, it must be at least 24 bytes, the smallest block, to be kept as a free
            // block.
            if (blocks[i + 1].payload == reinterpret_cast<uintptr_t>(p) && !blocks[i].used) {
                EXPECT_GE(blocks[i].size, 24u);
            }
        }
        tlsf_free(f.pool, p);
        tlsf_free(f.pool, first);
        EXPECT_EQ(f.blocks().size(), 1u);
    }
    pool_fixture f(4096);
    EXPECT_EQ(tlsf_memalign(f.pool, 48, 16), nullptr); // not a power of two
}

// Good fit without walking a list: a block that is large enough but shares a list with larger
// sizes is not found for a request that rounds past it.
TEST(tlsf, search_takes_list_heads_only) {
    pool_fixture f(1000);
    const std::vector<unsigned char> before = f.control();
    // 999 rounds up to 1000, the exact size of the free block, and is still refused. 990 rounds to
    // 992 and is found; the 8 bytes left over cannot form a block, so the caller gets all 1000.
    EXPECT_EQ(tlsf_malloc(f.pool, 999), nullptr);
    EXPECT_EQ(f.control(), before);
    void* p = tlsf_malloc(f.pool, 990);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tlsf_block_size(p), 1000u); // the remainder is too small to split off
}

TEST(tlsf, shuffled_frees_coalesce_back_to_one_block) {
    pool_fixture f(1 << 20);
    const size_t whole = f.blocks().at(0).size;
    std::mt19937 rng(7);
    std::vector<std::pair<void*, uint8_t>> live;
    for (int round = 0; round < 3; ++round) {
        // Each round fills the pool until the first refusal. About one request in four is aligned,
        // to 16 << 0 through 16 << 4, that is 16 to 256 bytes.
        for (;;) {
            const size_t size = std::uniform_int_distribution<size_t>(1, 3000)(rng);
            const size_t align = (rng() & 3) == 0 ? size_t(16) << (rng() % 5) : 0;
            void* p = align ? tlsf_memalign(f.pool, align, size) : tlsf_malloc(f.pool, size);
            if (!p) break;
            if (align) {
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
            }
            const uint8_t seed = uint8_t(rng());
            // Fills the whole block rather than the requested size, so every byte the allocator
            // reports as usable is proven not to belong to a neighbour.
            fill(p, tlsf_block_size(p), seed);
            live.emplace_back(p, seed);
        }
        ASSERT_GT(live.size(), 300u);
        ASSERT_TRUE(tlsf_check(f.pool));
        std::shuffle(live.begin(), live.end(), rng);
        // The first two rounds keep half of the blocks, so the next fill works in a pool full of
        // scattered holes; the last round frees everything. The count is fixed before the loop
        // because live shrinks inside it.
        const size_t keep = round < 2 ? live.size() / 2 : 0;
        while (live.size() > keep) {
            ASSERT_TRUE(holds(live.back().first, tlsf_block_size(live.back().first), live.back().second));
            tlsf_free(f.pool, live.back().first);
            live.pop_back();
        }
        ASSERT_TRUE(tlsf_check(f.pool));
    }
    const auto blocks = f.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, whole);
    EXPECT_FALSE(blocks[0].used);
}

TEST(tlsf, pool_fills_up_then_serves_again_after_frees) {
    pool_fixture f(8192);
    std::vector<void*> blocks;
    while (void* p = tlsf_malloc(f.pool, 100))
        blocks.push_back(p);
    ASSERT_GT(blocks.size(), 50u);
    EXPECT_EQ(tlsf_malloc(f.pool, 100), nullptr);
    EXPECT_EQ(tlsf_memalign(f.pool, 64, 16), nullptr);
    tlsf_free(f.pool, blocks[10]);
    // The pool is full apart from this one hole, so the same request must get the same address
    // back. The entry in blocks is then valid again and the loop below frees each pointer once.
    EXPECT_EQ(tlsf_malloc(f.pool, 100), blocks[10]);
    for (void* p : blocks)
        tlsf_free(f.pool, p);
    EXPECT_EQ(f.blocks().size(), 1u);
}

// tlsf_realloc: the one rule of every heap.
struct realloc_case {
    // Becomes the suffix of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    size_t first;   // size of the block to start from (0: start from null)
    size_t request; // size asked for; ~0: the block's usable size
    size_t alignment;
    bool same_pointer; // result is the old pointer
    bool null_result;
};

class tlsf_realloc_rule : public testing::TestWithParam<realloc_case> {};

TEST_P(tlsf_realloc_rule, follows_the_rule) {
    const realloc_case& c = GetParam();
    pool_fixture f(1 << 16);
    void* old = c.first ? tlsf_malloc(f.pool, c.first) : nullptr;
    // Runs with a null old in the cases that start from null, so tlsf_block_size has to accept
    // null.
    const size_t old_size = tlsf_block_size(old);
    if (old) fill(old, old_size, 9);
    const size_t request = c.request == ~size_t(0) ? old_size : c.request;
    void* r = tlsf_realloc(f.pool, old, request, c.alignment);
    EXPECT_EQ(r == nullptr, c.null_result);
    if (old && !c.null_result) {
        EXPECT_EQ(r == old, c.same_pointer);
    }
    if (r) {
        EXPECT_GE(tlsf_block_size(r), request);
        if (c.alignment >= 16) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % c.alignment, 0u);
        }
        if (old) {
            // Only the smaller of both sizes survives a move or a shrink: 40 to 4000 keeps 40
            // bytes, 40 to 16 keeps 16.
            EXPECT_TRUE(holds(r, std::min(old_size, request), 9));
        }
    }
    // Size 0 frees the result. In the cases that ended in null there is nothing left to free, and
    // the call must do nothing.
    tlsf_realloc(f.pool, r, 0, 0);
    EXPECT_TRUE(tlsf_check(f.pool));
    EXPECT_EQ(f.blocks().size(), 1u) << "every block given back";
}

// The block stays in place only for a request below its usable size: asking for exactly that size
// already moves it. The 24-byte case with alignment 16 covers a size that is not itself a multiple
// of the alignment.
INSTANTIATE_TEST_SUITE_P(
    tlsf, tlsf_realloc_rule,
    testing::Values(realloc_case{"null_allocates", 0, 40, 0, false, false},
                    realloc_case{"null_size0_is_null", 0, 0, 0, false, true},
                    realloc_case{"size0_frees", 40, 0, 0, false, true},
                    realloc_case{"shrink_keeps_pointer", 40, 16, 0, true, false},
                    realloc_case{"equal_to_usable_moves", 40, ~size_t(0), 0, false, false},
                    realloc_case{"grow_copies", 40, 4000, 0, false, false},
                    realloc_case{"align16_odd_size_is_honoured", 0, 24, 16, false, false},
                    realloc_case{"align16_even_size", 0, 32, 16, false, false},
                    realloc_case{"align64_grow", 40, 200, 64, false, false},
                    realloc_case{"align4096", 0, 100, 4096, false, false}),
    [](const testing::TestParamInfo<realloc_case>& i) { return std::string(i.param.name); });

TEST(tlsf, failed_grow_leaves_the_old_block_intact) {
    pool_fixture f(4096);
    void* p = tlsf_malloc(f.pool, 1000);
    ASSERT_NE(p, nullptr);
    fill(p, tlsf_block_size(p), 3);
    const std::vector<unsigned char> before = f.control();
    // After the first block, 4096 - 1000 - 8 = 3088 bytes are free. 3500 cannot fit; 3000 is below
    // that, yet is refused together with alignment 64. Both must fail before the old block is
    // touched.
    EXPECT_EQ(tlsf_realloc(f.pool, p, 3500, 0), nullptr);
    EXPECT_EQ(tlsf_realloc(f.pool, p, 3000, 64), nullptr);
    EXPECT_EQ(f.control(), before);
    EXPECT_TRUE(holds(p, tlsf_block_size(p), 3));
    EXPECT_TRUE(tlsf_check(f.pool));
}

TEST(tlsf, shrink_to_a_stricter_alignment_moves_only_when_misaligned) {
    pool_fixture f(1 << 16);
    void* pad = tlsf_malloc(f.pool, 48);
    void* p = tlsf_malloc(f.pool, 500);
    // A premise of the test: if the pad left p aligned to 64, the shrink could stay in place and
    // would show nothing.
    ASSERT_NE(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    void* r = tlsf_realloc(f.pool, p, 100, 64);
    EXPECT_NE(r, p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 64, 0u);
    EXPECT_EQ(tlsf_realloc(f.pool, r, 50, 64), r);
    tlsf_free(f.pool, r);
    tlsf_free(f.pool, pad);
    EXPECT_EQ(f.blocks().size(), 1u);
}

TEST(tlsf, double_free_is_refused) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "reported by the address sanitizer instead";
#endif
    pool_fixture f(4096);
    // Stays allocated in front of b during both frees, so b's header is not swallowed by a merge
    // with a free block before it.
    void* a = tlsf_malloc(f.pool, 64);
    void* b = tlsf_malloc(f.pool, 64);
    tlsf_free(f.pool, b);
    testing::internal::CaptureStderr();
    tlsf_free(f.pool, b);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not an allocated block"), std::string::npos);
    EXPECT_TRUE(tlsf_check(f.pool));
    tlsf_free(f.pool, a);
    EXPECT_EQ(f.blocks().size(), 1u);
}

TEST(tlsf, print_pool_lists_every_block) {
    pool_fixture f(4096);
    void* p = tlsf_malloc(f.pool, 32);
    testing::internal::CaptureStdout();
    tlsf_print_pool(f.pool);
    const std::string out = testing::internal::GetCapturedStdout();
    char expect[128];
    // Sizes are printed in hexadecimal, so 32 appears as 20. The address in brackets is that of
    // the block, 16 bytes before its payload.
    snprintf(expect, sizeof expect, "\t%p used size: 20 (%p)\n", p, static_cast<char*>(p) - 16);
    EXPECT_EQ(out.find(expect), 0u) << out;
    EXPECT_NE(out.find(" free size: "), std::string::npos);
    tlsf_free(f.pool, p);
}
