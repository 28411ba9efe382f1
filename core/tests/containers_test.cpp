/*
 * Checks the containers through their observable effects: contents, capacities, data pointers,
 * reference counts and heap block counts. Where a test needs memory to run out, an alloc_limit
 * object caps allocations for as long as it is in scope, so its placement decides which calls can
 * fail. Tests on elements with ownership use handle, which reports to two globals, a count of live
 * cells and a log of releases. Those globals are shared by the whole program, so such tests run on
 * the containers fixture, which resets them first and checks the count afterwards. Expected
 * capacities come from one growth rule: the larger of the request and one and a half times the old
 * capacity, or the exact request when the larger size cannot be had.
 */
#include "core/containers/fixed_array.h"
#include "core/containers/owned_block_list.h"
#include "core/containers/pointer_index.h"
#include "core/containers/sort.h"
#include "core/containers/sorted_pairs.h"
#include "core/containers/str_small.h"
#include "core/containers/u_small_vector.h"
#include "core/containers/u_vector.h"
#include "core/memory/global_heap.h"
#include "core/tests/alloc_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Callers compare two readings of this count instead of expecting a fixed number, so blocks that
// were live beforehand do not disturb the result.
uint64_t heap_blocks() {
    return global_heap::instance()->allocation_count();
}

// ---- a counted handle element: copies take a reference, destruction releases it ----------------

struct text_cell {
    // Starts at 1 for the handle that creates the cell; the drop that brings it to 0 deletes the
    // cell.
    int refs;
    std::string text;
};
// Goes up when a handle creates a cell and down when the last reference is dropped, so copies
// leave it unchanged.
int g_live_cells = 0;
// Gets an entry for each non-null handle dropped, not for each cell deleted, so release order can
// be read even while other handles keep the cells alive.
std::vector<std::string> g_release_log;

// Declaring the copy operations suppresses the implicit moves, so an rvalue handle is copied too:
// it takes a reference, and the temporary gives one back when it dies.
struct handle {
    text_cell* c = nullptr;
    handle() = default;
    explicit handle(const char* t) : c(new text_cell{1, t}) { ++g_live_cells; }
    handle(const handle& o) : c(o.c) {
        if (c) ++c->refs;
    }
    handle& operator=(const handle& o) {
        if (o.c) ++o.c->refs;
        drop();
        c = o.c;
        return *this;
    }
    ~handle() { drop(); }
    // The text is logged before the count is lowered, because the cell may be gone after that.
    // Clearing c makes a second drop do nothing, so an explicit drop followed by the destructor
    // releases once.
    void drop() {
        if (c) g_release_log.push_back(c->text);
        if (c && --c->refs == 0) {
            delete c;
            --g_live_cells;
        }
        c = nullptr;
    }
    std::string str() const { return c ? c->text : std::string("<null>"); }
};

class containers : public ::testing::Test {
  protected:
    void SetUp() override {
        g_live_cells = 0;
        g_release_log.clear();
    }
    // Runs after the locals of the test body are destroyed, so a cell still counted here has lost
    // its owner.
    void TearDown() override { EXPECT_EQ(g_live_cells, 0) << "handles leaked or released twice"; }
};

// Gives gtest a std::vector it can compare and print as a whole. Each element goes through int, so
// this suits values that fit an int.
template <class V> std::vector<int> contents(const V& v) {
    std::vector<int> out;
    for (const auto& x : v)
        out.push_back(int(x));
    return out;
}

// ---- growth rule -----------------------------------------------------------------------------

struct growth_case {
    uint32_t start_capacity;
    uint32_t request;
    uint32_t expected; // 0: the request fails
};

class u_vector_growth : public ::testing::TestWithParam<growth_case> {};

// One element is stored before the request, so the test can see that growth carries it over and
// that a refused request leaves the storage in place.
TEST_P(u_vector_growth, shouldFollowOneAndAHalfWithExactFallbacks) {
    const growth_case c = GetParam();
    u_vector<uint8_t> v;
    ASSERT_TRUE(v.reserve_exact(c.start_capacity));
    ASSERT_TRUE(v.push_back(7));
    uint8_t* before = v.data();
    const bool ok = v.reserve(c.request);
    if (c.expected == 0) {
        EXPECT_FALSE(ok);
        // The push needs room for one element, so a start capacity of 0 would already have become
        // 1 by now.
        EXPECT_EQ(v.capacity(), std::max<uint32_t>(c.start_capacity, 1));
        EXPECT_EQ(v.data(), before);
    } else {
        EXPECT_TRUE(ok);
        EXPECT_EQ(v.capacity(), c.expected);
    }
    EXPECT_EQ(v.size(), 1);
    EXPECT_EQ(v[0], 7);
}

// The half is rounded down and added to the old capacity. For 43690 that is 43690 + 21845 = 65535,
// the largest capacity allowed; for 100 with a request of 65535, 150 is too small and the request
// wins.
INSTANTIATE_TEST_SUITE_P(table, u_vector_growth,
                         ::testing::Values(growth_case{1, 1, 1},             // fits: nothing changes
                                           growth_case{1, 2, 2},             // max(1 + 0, 2)
                                           growth_case{10, 11, 15},          // 1.5x
                                           growth_case{10, 40, 40},          // request above 1.5x
                                           growth_case{50000, 50001, 50001}, // 75000 > 65535: exact
                                           growth_case{43690, 43691, 65535}, // 1.5x lands on the limit
                                           growth_case{100, 65535, 65535},
                                           growth_case{100, 65536, 0})); // above the limit

TEST(u_vector_growth_rule, shouldMatchRuleOnEveryPushFromEmpty) {
    u_vector<uint32_t> v;
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(v.data(), nullptr);
    uint32_t expected = 0;
    for (uint32_t i = 0; i < 5000; ++i) {
        // The vector is full when i reaches the expected capacity, so this push must grow it. From
        // empty the capacities run 1, 2, 3, 4, 6, 9, 13: below 2 the half rounds to 0, and i + 1
        // is what makes progress.
        if (i == expected) expected = std::max(expected + expected / 2, i + 1);
        ASSERT_NE(v.push_back(i), nullptr);
        ASSERT_EQ(v.capacity(), expected) << "after push " << i;
    }
    for (uint32_t i = 0; i < 5000; ++i)
        ASSERT_EQ(v[i], i);
    // u_vector32 follows the same rule past the 16-bit limit.
    u_vector32<uint8_t> w;
    ASSERT_TRUE(w.reserve_exact(50000));
    ASSERT_TRUE(w.reserve(50001));
    EXPECT_EQ(w.capacity(), 75000u);
    ASSERT_TRUE(w.reserve_exact(80000));
    EXPECT_EQ(w.capacity(), 80000u);
    EXPECT_TRUE(w.reserve_exact(100)); // already fits
    EXPECT_EQ(w.capacity(), 80000u);
}

// Following the growth rule, capacity reaches 61447, where one and a half times would pass the
// limit. From there each push takes the exact size, which is how capacity ends on 65535 itself.
TEST(u_vector_limit, shouldRefuseThe65536thElementAndStayUnchanged) {
    u_vector<uint16_t> v;
    for (uint32_t i = 0; i < 65535; ++i)
        ASSERT_NE(v.push_back(uint16_t(i)), nullptr);
    ASSERT_EQ(v.size(), 65535);
    ASSERT_EQ(v.capacity(), 65535);
    uint16_t* data = v.data();
    EXPECT_EQ(v.push_back(1), nullptr);
    EXPECT_EQ(v.insert(0, 1), nullptr);
    EXPECT_FALSE(v.reserve(65536));
    EXPECT_FALSE(v.reserve_exact(65536));
    // A size above the limit is refused before anything is discarded, so the elements survive.
    // This differs from a permitted size that the heap refuses, where the vector ends up empty.
    EXPECT_FALSE(v.reserve_discard(70000));
    EXPECT_EQ(v.size(), 65535);
    EXPECT_EQ(v.capacity(), 65535);
    EXPECT_EQ(v.data(), data);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[65534], 65534);
}

// ---- allocation failure --------------------------------------------------------------------------

TEST(u_vector_alloc_failure, shouldTakeExactSizeWhenOneAndAHalfFails) {
    u_vector<uint64_t> v;
    ASSERT_TRUE(v.reserve_exact(100));
    // Growing from 100 first asks for 150 elements, 1200 bytes, which exceeds the cap of 960. The
    // retry asks for 101 elements, 808 bytes, and fits.
    alloc_limit limit(120 * sizeof(uint64_t)); // 150 fails, 101..120 succeed
    ASSERT_TRUE(v.reserve(101));
    EXPECT_EQ(v.capacity(), 101);
}

TEST(u_vector_alloc_failure, shouldLeaveEverythingAsItWasWhenNoStorageCanBeHad) {
    u_vector<uint32_t> v;
    ASSERT_TRUE(v.reserve_exact(10));
    for (uint32_t i = 0; i < 10; ++i)
        v.push_back(i * 3);
    // Pointer and contents are recorded before the limit starts, since each refused call below
    // must leave both as they are.
    const uint32_t* data = v.data();
    const std::vector<int> before = contents(v);
    alloc_limit limit(0);
    EXPECT_FALSE(v.reserve(11));
    EXPECT_FALSE(v.reserve_exact(11));
    EXPECT_EQ(v.push_back(99), nullptr);
    EXPECT_EQ(v.insert(3, 99), nullptr);
    EXPECT_FALSE(v.resize(12));
    EXPECT_EQ(v.data(), data);
    EXPECT_EQ(v.capacity(), 10);
    EXPECT_EQ(contents(v), before);
    auto offer = v.grow_storage(11);
    EXPECT_FALSE(offer.ok);
    // reserve_discard empties the vector before it allocates; on failure it stays empty, capacity 0.
    EXPECT_FALSE(v.reserve_discard(11));
    EXPECT_EQ(v.size(), 0);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(v.data(), nullptr);
}

TEST_F(containers, assignShouldLeaveHandleVectorEmptyWhenStorageFails) {
    handle src[3] = {handle("a"), handle("b"), handle("c")};
    u_vector<handle> v;
    v.push_back(handle("old"));
    {
        // The inner scope ends the limit before the second assign, which then has the heap again.
        // The failed call has already released "old"; the fixture would count its cell if it had
        // not.
        alloc_limit limit(0);
        EXPECT_FALSE(v.assign(src, src + 3));
    }
    EXPECT_EQ(v.size(), 0);
    ASSERT_TRUE(v.assign(src, src + 3));
    EXPECT_EQ(v[2].str(), "c");
    // One reference belongs to src and one to the vector, so the failed attempt left none behind.
    EXPECT_EQ(src[2].c->refs, 2);
}

// ---- handle elements ---------------------------------------------------------------------------

TEST_F(containers, pushBackOfOwnElementShouldSurviveTheGrowth) {
    u_vector<handle> v;
    v.push_back(handle("first"));
    v.push_back(handle("second"));
    v.push_back(handle("third"));
    ASSERT_EQ(v.size(), v.capacity()); // the next push moves the storage
    // The argument refers into the storage that this push replaces. The value must be taken before
    // the old block is given up, or the new element would be copied from freed memory.
    handle* e = v.push_back(v[0]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->str(), "first");
    EXPECT_EQ(v[0].c->refs, 2);
    // insert of an own element at the front, at the moment of growth as well
    ASSERT_TRUE(v.reserve_exact(4));
    // Four elements fill the capacity of 4, so this insert both reallocates and shifts its own
    // source. From first, second, third, first the result is third, first, second, third, first,
    // with the source now at index 3.
    ASSERT_NE(v.insert(0, v[2]), nullptr);
    EXPECT_EQ(v[0].str(), "third");
    EXPECT_EQ(v[3].str(), "third");
    EXPECT_EQ(v[0].c->refs, 2);
}

TEST_F(containers, insertShouldPlaceValueAndMoveTailWithoutTouchingCounts) {
    u_vector<handle> v;
    handle a("a"), b("b"), x("x");
    v.push_back(a);
    v.push_back(b);
    v.insert(0, x);
    v.insert(3, x); // position size appends
    std::vector<std::string> got;
    for (auto& h : v)
        got.push_back(h.str());
    EXPECT_EQ(got, (std::vector<std::string>{"x", "a", "b", "x"}));
    // The local a and its copy in the vector make 2; x has its local and two copies, making 3.
    // Shifting the tail must leave no extra reference behind.
    EXPECT_EQ(a.c->refs, 2);
    EXPECT_EQ(x.c->refs, 3);
    // Removes a from x, a, b, x, which leaves x, b, x and only the local reference to a.
    v.erase(1);
    EXPECT_EQ(a.c->refs, 1);
    EXPECT_EQ(v[1].str(), "b");
    EXPECT_EQ(v.size(), 3);
}

TEST_F(containers, resizeShouldAddNullHandlesAndReleaseTheCut) {
    u_vector<handle> v;
    handle a("a");
    v.push_back(a);
    v.push_back(a);
    // One and a half times 2 is 3, so the request of 5 sets the capacity. The three new elements
    // hold no cell.
    ASSERT_TRUE(v.resize(5));
    EXPECT_EQ(v.capacity(), 5);
    EXPECT_EQ(v[4].c, nullptr);
    // Cuts one handle on a and three null ones, so the count on a goes from 3 to 2. Releasing a
    // null handle has to be harmless.
    ASSERT_TRUE(v.resize(1));
    EXPECT_EQ(a.c->refs, 2);
    v.free();
    EXPECT_EQ(a.c->refs, 1);
    EXPECT_EQ(v.capacity(), 0);
    EXPECT_EQ(v.data(), nullptr);
}

// The implicit destructor destroys array members from the last index to the first, which is where
// the release order within a record comes from.
struct four_handles {
    handle h[4];
};

TEST_F(containers, clearShouldReleaseEachRecordsLastHandleFirstAndKeepStorage) {
    u_vector<four_handles> v;
    four_handles r{{handle("1"), handle("2"), handle("3"), handle("4")}};
    v.push_back(r);
    const auto* data = v.data();
    // Cleared after the setup so that the log holds just the releases made by clear. The local r
    // still shares the cells, so none is deleted, but each dropped handle is logged all the same.
    g_release_log.clear();
    v.clear();
    EXPECT_EQ(g_release_log, (std::vector<std::string>{"4", "3", "2", "1"}));
    EXPECT_EQ(v.data(), data);
    EXPECT_EQ(v.capacity(), 1);
}

// ---- sorted pair vectors ----------------------------------------------------------------------

TEST(sorted_pairs, shouldKeepUnsignedKeyOrderAndRefuseDuplicates) {
    u_vector<pair16> v;
    EXPECT_EQ(v.find_sorted(uint64_t(5)), v.end());
    // The two large keys differ in the top bit. Compared as signed numbers, 0x8000000000000000
    // would be negative and sort first; as unsigned it must come last.
    const uint64_t keys[] = {50, 0x8000000000000000ull, 7, 0x7FFFFFFFFFFFFFFFull, 1, 900};
    for (uint64_t k : keys) {
        auto r = v.insert_sorted(pair16{k, k + 1});
        ASSERT_TRUE(r.inserted);
        EXPECT_EQ(r.entry->key, k);
    }
    std::vector<uint64_t> order;
    for (auto& e : v)
        order.push_back(e.key);
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 7, 50, 900, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull}));

    auto dup = v.insert_sorted(pair16{50, 12345});
    EXPECT_FALSE(dup.inserted);
    // A refused duplicate hands back the entry already there, with its value 50 + 1 = 51, and the
    // offered 12345 is not stored.
    EXPECT_EQ(dup.entry->value, 51u);
    EXPECT_EQ(v.size(), 6);

    EXPECT_EQ(v.find_sorted(uint64_t(900))->value, 901u);
    EXPECT_EQ(v.find_sorted(uint64_t(8)), v.end());
    // No key 8 exists, so the result is the first key that is not smaller, 50, where find_sorted
    // gives end.
    EXPECT_EQ(v.lower_bound(uint64_t(8))->key, 50u);
    // The result is the value stored under the key, 7 + 1 = 8, not the position, which is 1. A
    // missing key gives 0xFFFF.
    EXPECT_EQ(sorted_index16(v, uint64_t(7)), 8);
    EXPECT_EQ(sorted_index16(v, uint64_t(6)), 0xFFFF);

    // Growth failure inserts nothing and hands out no position.
    ASSERT_TRUE(v.reserve_exact(v.size()));
    alloc_limit limit(0);
    auto failed = v.insert_sorted(pair16{3, 3});
    // A duplicate also reports inserted as false, so the null entry is what tells a failed
    // allocation apart. Callers have to check entry before using it.
    EXPECT_EQ(failed.entry, nullptr);
    EXPECT_FALSE(failed.inserted);
    EXPECT_EQ(v.size(), 6);
}

TEST(sorted_pairs, shouldSortPointerKeysByAddress) {
    struct entry {
        const int* key;
        int value;
    };
    int objects[4];
    u_vector<entry> v;
    // Elements of one array have rising addresses, so whatever the order of insertion, the values
    // must come out as 0, 1, 2, 3.
    for (int i : {2, 0, 3, 1})
        v.insert_sorted(entry{&objects[i], i});
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(v[i].value, i);
    EXPECT_EQ(v.find_sorted(&objects[3])->value, 3);
}

// ---- small vectors ----------------------------------------------------------------------------

TEST(u_small_vector_test, shouldStayInlineUpToNAndGrowByRuleAfter) {
    u_small_vector<void*, 16> v;
    EXPECT_TRUE(v.is_inline());
    EXPECT_EQ(v.capacity(), 16);
    const uint64_t blocks = heap_blocks();
    // The pointers are plain numbers that are stored and compared but not dereferenced. Sixteen of
    // them fill the inline buffer without touching the heap.
    for (uintptr_t i = 1; i <= 16; ++i)
        v.push_back(reinterpret_cast<void*>(i));
    const uint64_t blocks_after_16 = heap_blocks();
    EXPECT_EQ(blocks_after_16, blocks);
    EXPECT_TRUE(v.is_inline());
    v.push_back(reinterpret_cast<void*>(17));
    EXPECT_FALSE(v.is_inline());
    // The inline capacity counts as the old capacity: 16 + 8 = 24 is more than the 17 needed.
    EXPECT_EQ(v.capacity(), 24);
    for (uintptr_t i = 1; i <= 17; ++i)
        ASSERT_EQ(v[i - 1], reinterpret_cast<void*>(i));
    // Gives up the heap block and returns to the inline buffer, which the block count below
    // confirms.
    v.reset();
    EXPECT_TRUE(v.is_inline());
    EXPECT_EQ(v.capacity(), 16);
    EXPECT_EQ(v.size(), 0);
    EXPECT_EQ(heap_blocks(), blocks);
}

TEST(u_small_vector_test, resizeShouldMoveToExactHeapCapacityWithZeroedEntries) {
    u_small_vector<pair16, 32> v;
    for (uint64_t i = 1; i <= 3; ++i)
        v.push_back(pair16{i, i});
    // Resize takes the exact size: push-style growth from 32 would have given 48, not 40.
    ASSERT_TRUE(v.resize(40));
    EXPECT_FALSE(v.is_inline());
    EXPECT_EQ(v.capacity(), 40);
    EXPECT_EQ(v.size(), 40);
    EXPECT_EQ(v[2].key, 3u);
    for (int i = 3; i < 40; ++i)
        ASSERT_TRUE(v[i].key == 0 && v[i].value == 0);
    // Shrinking keeps the heap block, although two entries would fit inline.
    ASSERT_TRUE(v.resize(2));
    EXPECT_EQ(v.capacity(), 40);
    EXPECT_EQ(v.size(), 2);
    {
        alloc_limit limit(0);
        EXPECT_FALSE(v.resize(100));
    }
    EXPECT_EQ(v.size(), 2);
    EXPECT_EQ(v.capacity(), 40);
}

TEST(u_small_vector_test, reserveDiscardAndAssignShouldFallBackToInlineBuffer) {
    u_small_vector<uint32_t, 4> v;
    const uint32_t src[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(v.assign(src, src + 6));
    EXPECT_EQ(v.capacity(), 6);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(v.assign(src, src + 2)); // fits: no new storage
    EXPECT_EQ(v.capacity(), 6);
    {
        alloc_limit limit(0);
        // The heap block of 6 is given up before the new one is requested, so a failure ends on
        // the inline 4 entries with nothing in them.
        EXPECT_FALSE(v.reserve_discard(10));
        EXPECT_TRUE(v.is_inline());
        EXPECT_EQ(v.capacity(), 4);
        EXPECT_EQ(v.size(), 0);
        // Puts one element in so that the next check can show a failed assign emptying the vector.
        v.push_back(9);
        EXPECT_FALSE(v.assign(src, src + 6));
        EXPECT_EQ(v.size(), 0);
        EXPECT_TRUE(v.assign(src, src + 3)); // inline needs no heap
    }
    EXPECT_EQ(contents(v), (std::vector<int>{1, 2, 3}));
    // Source and destination overlap, shifted by one, so the elements have to be taken in an order
    // that does not overwrite a value before it is read.
    EXPECT_TRUE(v.assign(v.begin() + 1, v.end())); // a range of its own elements
    EXPECT_EQ(contents(v), (std::vector<int>{2, 3}));
}

// ---- str_small --------------------------------------------------------------------------------

struct assign_case {
    uint32_t length;
    // Counts the terminator, so a capacity of 32 holds a text of at most 31 characters.
    uint16_t capacity;
    bool inline_;
};

class str_small_assign : public ::testing::TestWithParam<assign_case> {};

TEST_P(str_small_assign, shouldChooseInlineOrHeapByLength) {
    const assign_case c = GetParam();
    const std::string text(c.length, 'q');
    str_small s;
    ASSERT_TRUE(s.assign(text));
    EXPECT_EQ(s.capacity(), c.capacity);
    EXPECT_EQ(s.is_inline(), c.inline_);
    EXPECT_EQ(s.view(), text);
    EXPECT_EQ(s.c_str()[c.length], 0);
}

// Leaving the inline buffer takes the larger of 48 (32 + 16) and length + 1. Lengths 32 and 47
// therefore both give 48, 60 gives 61, and 65534 is the longest text that fits, since its
// terminator uses the last place.
INSTANTIATE_TEST_SUITE_P(table, str_small_assign,
                         ::testing::Values(assign_case{0, 32, true}, assign_case{31, 32, true},
                                           assign_case{32, 48, false}, assign_case{47, 48, false},
                                           assign_case{60, 61, false}, assign_case{65534, 65535, false}));

struct trim_case {
    const char* in;
    const char* out;
};

class str_small_trim : public ::testing::TestWithParam<trim_case> {};

TEST_P(str_small_trim, shouldDropBlanksAtBothEnds) {
    str_small s;
    ASSERT_TRUE(s.assign(std::string_view(GetParam().in)));
    ASSERT_TRUE(s.trim());
    EXPECT_EQ(s.view(), GetParam().out);
    EXPECT_EQ(s.c_str()[s.length()], 0);
}

// Space, tab, carriage return and newline are dropped at the ends. Vertical tab and form feed are
// not blanks here, so they stay and also stop the trimming; a blank inside the text is kept.
INSTANTIATE_TEST_SUITE_P(
    table, str_small_trim,
    ::testing::Values(trim_case{"  ab \n", "ab"}, trim_case{"   ", ""}, trim_case{" \t\r\n", ""},
                      trim_case{"", ""}, trim_case{"a b", "a b"}, trim_case{"\tx", "x"},
                      trim_case{"x\r\n", "x"}, trim_case{" \vy\f ", "\vy\f"},
                      trim_case{"                                     long text    ", "long text"}));

TEST(str_small_test, trimOfLongTextShouldReturnInline) {
    str_small s;
    const std::string text = std::string(40, ' ').append("word");
    s.assign(text);
    ASSERT_FALSE(s.is_inline());
    // The 44 characters need the heap, but the remaining 4 fit inline, so trim moves the text
    // back.
    s.trim();
    EXPECT_TRUE(s.is_inline());
    EXPECT_EQ(s.view(), "word");
}

TEST(str_small_test, appendShouldGrowByRuleAndAcceptItsOwnText) {
    str_small s;
    s.assign(std::string_view("0123456789abcdefghij")); // 20, inline
    ASSERT_TRUE(s.append(s.c_str(), s.length()));       // 40 > 31: max(48, 41)
    EXPECT_EQ(s.capacity(), 48);
    EXPECT_EQ(s.view(), "0123456789abcdefghij0123456789abcdefghij");
    // The source lies in the buffer being replaced, so it has to be copied before that buffer is
    // released. Characters 10 to 39 of the old text become characters 40 to 69.
    ASSERT_TRUE(s.append(s.c_str() + 10, 30)); // 70: max(72, 71), source inside the moving buffer
    EXPECT_EQ(s.capacity(), 72);
    EXPECT_EQ(s.view().substr(40), "abcdefghij0123456789abcdefghij");
    // Only 10 characters remain, yet the heap buffer of 72 is kept: assign reuses what it has,
    // while trim goes back inline.
    ASSERT_TRUE(s.assign(s.c_str() + 60, 10)); // its own tail
    EXPECT_EQ(s.view(), "abcdefghij");
    EXPECT_EQ(s.capacity(), 72);
}

TEST(str_small_test, failuresShouldLeaveTextOrEmptyInlineString) {
    str_small s;
    s.assign(std::string_view("short"));
    {
        alloc_limit limit(0);
        EXPECT_FALSE(s.append(std::string(40, 'x')));
        EXPECT_EQ(s.view(), "short");
        // A failed append keeps the old text, but a failed assign has let it go and leaves an
        // empty inline string.
        EXPECT_FALSE(s.assign(std::string(40, 'y')));
        EXPECT_TRUE(s.empty());
        EXPECT_TRUE(s.is_inline());
        EXPECT_FALSE(s.format("%s", std::string(50, 'z').c_str()));
    }
    // No limit is active here. The request counts characters, and 65535 of them plus the
    // terminator would need a capacity of 65536.
    EXPECT_FALSE(s.reserve(65535));
    EXPECT_FALSE(s.append(std::string(65535, 'a')));
    EXPECT_TRUE(s.empty());
}

TEST(str_small_test, formatShouldKeepLargeBufferAndAllowOwnArguments) {
    str_small s;
    ASSERT_TRUE(s.format("%s-%d", "value", 42));
    EXPECT_EQ(s.view(), "value-42");
    // Both arguments point at the text being replaced, so the output has to be complete before the
    // old text is overwritten.
    ASSERT_TRUE(s.format("%s%s", s.c_str(), s.c_str()));
    EXPECT_EQ(s.view(), "value-42value-42");
    // Prints 100 digits, and with the terminator that makes 101, more than the 48 the growth rule
    // offers. The one-digit text that follows keeps this buffer.
    ASSERT_TRUE(s.format("%0100d", 7));
    EXPECT_EQ(s.capacity(), 101);
    ASSERT_TRUE(s.format("%d", 1));
    EXPECT_EQ(s.capacity(), 101);
    EXPECT_EQ(s.view(), "1");
}

TEST(str_small_test, joinSwapAndConcat) {
    const std::vector<std::string> parts = {"alpha", "", "gamma"};
    auto text = [](const std::string& p) { return std::string_view(p); };
    str_small s;
    ASSERT_TRUE(s.join(parts.begin(), parts.end(), ',', text));
    EXPECT_EQ(s.view(), "alpha,,gamma");
    // A zero separator means none: the parts are joined directly and no null character lands in
    // the text.
    ASSERT_TRUE(s.join(parts.begin(), parts.end(), '\0', text));
    EXPECT_EQ(s.view(), "alphagamma");
    ASSERT_TRUE(s.join(parts.begin(), parts.begin(), ',', text));
    EXPECT_TRUE(s.empty());

    str_small a, b;
    a.assign(std::string_view("inline"));
    b.assign(std::string(50, 'h'));
    // One side is inline and the other on the heap, so the inline characters must change places as
    // well as the heap buffer.
    a.swap(b);
    EXPECT_EQ(a.view(), std::string(50, 'h'));
    EXPECT_EQ(b.view(), "inline");
    EXPECT_TRUE(b.is_inline());
    // The target is also the first source, so its 6 characters must outlast the move to a larger
    // buffer: 6 + 50 = 56.
    ASSERT_TRUE(concat(b, b.view(), a.view()));
    EXPECT_EQ(b.length(), 56);
    EXPECT_EQ(b.view().substr(0, 7), "inlineh");
    str_small moved(std::move(a));
    EXPECT_EQ(moved.length(), 50);
    EXPECT_TRUE(a.empty());
    moved.free();
    EXPECT_EQ(moved.capacity(), 32);
    EXPECT_EQ(moved.length(), 0);
}

TEST(str_small_test, vectorOfStringsShouldFreeEveryHeapBuffer) {
    const uint64_t blocks = heap_blocks();
    {
        u_vector<str_small> v;
        for (int i = 0; i < 20; ++i) {
            str_small* s = v.emplace_back();
            // Lengths run from 10 to 67. Up to i = 7 (31 characters) the text stays inline; the
            // other 12 strings own heap buffers, which must keep exactly one owner each time the
            // vector moves its elements.
            s->assign(std::string(size_t(10 + i * 3), char('a' + i)));
        }
        EXPECT_EQ(v[19].view(), std::string(67, 't'));
    }
    EXPECT_EQ(heap_blocks(), blocks);
}

// ---- shell sort -------------------------------------------------------------------------------

TEST(shell_sort_test, firstGapShouldBeSmallestSequenceMemberAboveNinth) {
    // The sequence is 1, 4, 13, 40, 121, each three times the last plus one. For n = 35, 35 / 9 is
    // 3 and the next member is 4; for n = 36 the quotient is 4, which is no longer above itself,
    // so 13 is chosen.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1},      {8, 1},       {9, 4},    {35, 4},
                                                   {36, 13},    {40, 13},     {116, 13}, {117, 40},
                                                   {1000, 121}, {65535, 9841}};
    for (auto [n, gap] : cases)
        EXPECT_EQ(shell_sort_first_gap(n), gap) << "n = " << n;
}

TEST(shell_sort_test, shouldSortLikeStdSortForManySizes) {
    std::mt19937 rng(11);
    for (uint32_t n : {0u, 1u, 2u, 8u, 9u, 40u, 41u, 500u, 3000u}) {
        std::vector<int> a(n);
        // A hundred possible values make duplicates certain in the larger arrays. Equal ints look
        // the same, so the comparison does not depend on the sort being stable. The fixed seed
        // repeats the same data on each run.
        for (int& x : a)
            x = int(rng() % 100) - 50;
        std::vector<int> b = a;
        shell_sort(a.data(), n, [](int x, int y) { return x < y; });
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << "n = " << n;
    }
}

TEST_F(containers, shellSortShouldMoveHandlesByAssignmentKeepingCounts) {
    u_vector<handle> v;
    const char* names[] = {"m", "c", "x", "a", "q", "b", "z", "k", "d", "e", "y"};
    for (const char* n : names)
        v.push_back(handle(n));
    // Shares the cell of "q", so one element has a count of 2 and has to keep it wherever the sort
    // puts it.
    handle extra = v[4];
    shell_sort(v.begin(), v.end(), [](const handle& x, const handle& y) { return x.str() < y.str(); });
    std::string order;
    for (auto& h : v)
        order += h.str();
    EXPECT_EQ(order, "abcdekmqxyz");
    EXPECT_EQ(extra.c->refs, 2);
    for (auto& h : v)
        EXPECT_EQ(h.c->refs, h.c == extra.c ? 2 : 1);
}

// ---- fixed arrays and owned blocks --------------------------------------------------------------

TEST_F(containers, fixedArrayShouldStopAtNAndClearInOrder) {
    fixed_array<handle, 3> a;
    EXPECT_NE(a.push_back(handle("1")), nullptr);
    EXPECT_NE(a.push_back(handle("2")), nullptr);
    EXPECT_NE(a.push_back(handle("3")), nullptr);
    // The array is full, so nothing is stored; the temporary handle then releases its own cell,
    // and the fixture confirms it.
    EXPECT_EQ(a.push_back(handle("4")), nullptr);
    g_release_log.clear();
    a.clear();
    // Elements are released from the first to the last, the opposite of the order inside a
    // four_handles record.
    EXPECT_EQ(g_release_log, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(a.size(), 0);
}

TEST(owned_block_list_test, clearShouldFreeEveryBlockAndReturnInline) {
    const uint64_t blocks = heap_blocks();
    owned_block_list list;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(list.add(container_alloc(64, 0)));
    EXPECT_EQ(list.size(), 20);
    list.clear();
    EXPECT_EQ(list.size(), 0);
    // Read while the list still exists, so clear itself must have returned the blocks and whatever
    // storage the list took to track them.
    EXPECT_EQ(heap_blocks(), blocks);
}

} // namespace

// ---- pointer_index ------------------------------------------------------------------------------

namespace {

// Addresses that differ only above the alignment bits the hash drops, as cells of one pool do.
const void* cell_at(uint32_t i) {
    // The non-zero base keeps cell 0 from being a null pointer, which the index does not store.
    // These addresses are compared and hashed, not dereferenced.
    return reinterpret_cast<const void*>(uintptr_t(0x10000) + uintptr_t(i) * 64u);
}

} // namespace

TEST(pointer_index_test, shouldKeepTheFirstValueOfEachPointerAcrossGrowth) {
    struct row {
        // sized_for is a starting size, not a cap: with 4 and 1000 the index has to grow while it
        // is being filled.
        uint32_t sized_for, distinct, repeats;
    };
    // Sized for none, for all, for far fewer than it ends with (several growths mid-list).
    for (const row r : {row{0, 1, 2}, row{64, 64, 3}, row{4, 1000, 2}, row{0, 5000, 1}}) {
        SCOPED_TRACE(testing::Message() << r.sized_for << " " << r.distinct);
        pointer_index ix;
        ASSERT_TRUE(ix.reset(r.sized_for));
        for (uint32_t pass = 0; pass < r.repeats; ++pass)
            for (uint32_t i = 0; i < r.distinct; ++i) {
                uint32_t found = 0xFFFFFFFFu;
                // Later passes offer a different value for the same pointer, so an overwrite would
                // show. On pass 1 cell 3 comes with 100003, and found must still be 3.
                const pointer_index::added a = ix.insert(cell_at(i), pass * 100000u + i, &found);
                ASSERT_EQ(a, pass == 0 ? pointer_index::added::stored : pointer_index::added::present) << i;
                if (pass > 0) {
                    ASSERT_EQ(found, i);
                }
            }
        EXPECT_EQ(ix.size(), r.distinct);
        for (uint32_t i = 0; i < r.distinct; ++i)
            ASSERT_EQ(ix.find(cell_at(i)), int32_t(i));
        EXPECT_EQ(ix.find(cell_at(r.distinct)), -1);
        EXPECT_EQ(ix.find(nullptr), -1);
    }
}

TEST(pointer_index_test, resetShouldForgetEverythingAndNullIsNeverStored) {
    pointer_index ix;
    EXPECT_EQ(ix.find(cell_at(1)), -1); // never sized
    // A null pointer gets the same answer as a failed growth, so full does not always mean a lack
    // of room.
    EXPECT_EQ(ix.insert(nullptr, 3), pointer_index::added::full);
    // The index was never sized, so the first insert has to create its table.
    for (uint32_t i = 0; i < 300; ++i)
        ix.insert(cell_at(i), i);
    ASSERT_TRUE(ix.reset(8));
    EXPECT_EQ(ix.size(), 0u);
    EXPECT_EQ(ix.find(cell_at(7)), -1);
    // The answer stored, not present, shows that the earlier entry for this cell is gone.
    EXPECT_EQ(ix.insert(cell_at(7), 1), pointer_index::added::stored);
    EXPECT_EQ(ix.find(cell_at(7)), 1);
}

TEST(pointer_index_test, aFailedGrowthKeepsWhatIsStoredFindable) {
    pointer_index ix;
    ASSERT_TRUE(ix.reset(10)); // a table of 16 slots, 12 entries
    for (uint32_t i = 0; i < 12; ++i)
        ASSERT_EQ(ix.insert(cell_at(i), i), pointer_index::added::stored);
    // Sixteen slots of 16 bytes make 256 bytes, which the limit still allows; 32 slots would need
    // 512. The thirteenth entry would pass the 12 that 16 slots may hold, so it forces the refused
    // growth.
    alloc_limit limit(16 * 16); // the next table (32 slots) cannot be had
    EXPECT_EQ(ix.insert(cell_at(12), 12), pointer_index::added::full);
    // This reset fails and still empties the index. Twelve entries fit again under the same limit,
    // and cell 11 now yields 11 + 1 = 12, the new value.
    EXPECT_FALSE(ix.reset(100));
    EXPECT_EQ(ix.size(), 0u);
    for (uint32_t i = 0; i < 12; ++i)
        ASSERT_EQ(ix.insert(cell_at(i), i + 1), pointer_index::added::stored);
    EXPECT_EQ(ix.find(cell_at(11)), 12);
    EXPECT_EQ(ix.find(cell_at(12)), -1);
}
