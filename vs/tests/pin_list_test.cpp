/*
 * Exercises the small pointer lists behind block pins: inline storage that moves to the heap,
 * copying, removal, and signalling the delegates a list holds. The storage tests push made-up
 * addresses and compare them; the signal tests push real delegates and count the calls. One group
 * forces allocation failures through a process hook, which has to be cleared again before normal
 * growth is expected. The rest covers two small helpers, the choice of an index not used yet and
 * the difference of two angles.
 */
#include "core/containers/element_alloc.h"
#include "testing/log_recorder.h"
#include "vs/u_vs_core/pin_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Makes distinct, aligned addresses such as 0x30 for 3. They are stored and compared but never
// followed.
void* entry(uintptr_t i) {
    return reinterpret_cast<void*>(i * 16);
}

TEST(pin_list, growthGoesToTheHeapByHalvesAndResetGivesItBack) {
    pin_output p;
    EXPECT_EQ(p.capacity(), 2u);
    EXPECT_FALSE(p.on_heap());
    // capacity after each push: inline twice, then 3, 4, 6
    const uint32_t capacities[] = {2, 2, 3, 4, 6};
    // A full list grows by half its capacity: 2 + 1 = 3, 3 + 1 = 4, 4 + 2 = 6. The third entry is
    // the first that no longer fits inline, hence on_heap from index 2.
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(p.push(entry(i + 1)));
        EXPECT_EQ(p.capacity(), capacities[i]) << "after entry " << i + 1;
        EXPECT_EQ(p.on_heap(), i >= 2);
    }
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(p.at(i), entry(i + 1));
    p.reset();
    EXPECT_EQ(p.capacity(), 2u);
    EXPECT_EQ(p.size(), 0u);
    EXPECT_FALSE(p.on_heap());
    ASSERT_TRUE(p.push(entry(9)));
    EXPECT_EQ(p.at(0), entry(9));
}

// With 4 entries held, growth by half asks for 6 pointers and is refused, while the 5 that the
// next push really needs still pass.
bool refuse_large(size_t bytes) {
    return bytes > 5 * sizeof(void*);
}

TEST(pin_list, growthFallsBackToTheExactNeedAndFailsWithoutChange) {
    ptr_vector<2> p;
    for (uintptr_t i = 1; i <= 4; ++i)
        ASSERT_TRUE(p.push(entry(i)));
    ASSERT_EQ(p.capacity(), 4u);
    // Room for 6 is refused, exactly 5 is granted; then neither 7 nor 6.
    container_set_alloc_fail(&refuse_large);
    EXPECT_TRUE(p.push(entry(5)));
    EXPECT_EQ(p.capacity(), 5u);
    EXPECT_FALSE(p.push(entry(6)));
    // The hook comes off before the checks, so nothing after this point runs under the refusal.
    // The failed push must have left both size and capacity at 5.
    container_set_alloc_fail(nullptr);
    EXPECT_EQ(p.size(), 5u);
    EXPECT_EQ(p.capacity(), 5u);
    for (uintptr_t i = 1; i <= 5; ++i)
        EXPECT_EQ(p.at(uint32_t(i - 1)), entry(i));
}

TEST(pin_list, assignTakesExactRoomAndSelfAssignmentChangesNothing) {
    void* three[] = {entry(1), entry(2), entry(3)};
    pin_output p;
    ASSERT_TRUE(p.assign(three, three + 3));
    EXPECT_EQ(p.capacity(), 3u);
    EXPECT_EQ(p.size(), 3u);
    EXPECT_TRUE(std::equal(p.begin(), p.end(), three));
    // The source is the list's own storage, so emptying or reallocating before the copy would lose
    // the entries.
    ASSERT_TRUE(p.assign(p.begin(), p.end()));
    EXPECT_EQ(p.size(), 3u);
    EXPECT_TRUE(std::equal(p.begin(), p.end(), three));
    // A smaller range keeps the room; an empty one empties the list.
    ASSERT_TRUE(p.assign(three, three + 1));
    EXPECT_EQ(p.capacity(), 3u);
    EXPECT_EQ(p.size(), 1u);
    ASSERT_TRUE(p.assign(three, three));
    EXPECT_EQ(p.size(), 0u);
    // reserve_exact above the capacity drops the entries.
    ASSERT_TRUE(p.push(entry(7)));
    ASSERT_TRUE(p.reserve_exact(5));
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(p.capacity(), 5u);
    // 0x10000 is 65536, one more than sixteen bits can count.
    EXPECT_FALSE(p.reserve_exact(0x10000));
    // The copy of a pin takes its own room.
    ASSERT_TRUE(p.assign(three, three + 3));
    pin_output copy;
    copy = p;
    EXPECT_EQ(copy.capacity(), 3u);
    // Different storage addresses show that the assignment copied the entries and does not share
    // the heap block.
    EXPECT_NE(copy.begin(), p.begin());
}

TEST(pin_list, removeValueSwapTakesEveryCopy) {
    struct removal {
        std::vector<uintptr_t> entries;
        uintptr_t value;
        uint32_t removed;
    };
    const removal cases[] = {
        {{1, 2, 1, 3}, 1, 2}, {{1, 2, 3}, 4, 0}, {{5, 5, 5}, 5, 3}, {{}, 1, 0}, {{1, 2, 3, 2}, 2, 2},
    };
    for (const removal& c : cases) {
        ptr_vector<2> p;
        for (uintptr_t e : c.entries)
            ASSERT_TRUE(p.push(entry(e)));
        EXPECT_EQ(p.remove_value_swap(entry(c.value)), c.removed);
        // Removal fills a gap with another entry and so may change the order; both sides are
        // sorted and only the contents are compared.
        std::vector<void*> left(p.begin(), p.end()), want;
        for (uintptr_t e : c.entries)
            if (e != c.value) want.push_back(entry(e));
        std::sort(left.begin(), left.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(left, want);
    }
}

TEST(counted_pins, resizeBuildsEmptyPinsAndGrowthCopiesTheirEntries) {
    counted_pin_list list;
    ASSERT_TRUE(list.resize(2));
    EXPECT_EQ(list[1].pin.capacity(), 2u);
    EXPECT_EQ(list[1].pin.size(), 0u);
    for (uintptr_t i = 1; i <= 4; ++i)
        ASSERT_TRUE(list[0].pin.push(entry(i)));
    ASSERT_TRUE(list[1].pin.push(entry(9)));
    list[0].value = -3;
    list[0].flag = 1;
    // Regrowth copies: the heap pin takes exactly its count, the inline one stays inline.
    ASSERT_TRUE(list.resize(5));
    EXPECT_EQ(list.capacity(), 5u);
    EXPECT_EQ(list[0].pin.size(), 4u);
    EXPECT_EQ(list[0].pin.capacity(), 4u);
    EXPECT_EQ(list[0].pin.at(3), entry(4));
    EXPECT_EQ(list[0].value, -3);
    EXPECT_EQ(list[0].flag, 1u);
    EXPECT_FALSE(list[1].pin.on_heap());
    EXPECT_EQ(list[1].pin.at(0), entry(9));
    EXPECT_EQ(list[4].pin.size(), 0u);
    // Shrinking destroys the surplus; room below the count is refused.
    ASSERT_TRUE(list.resize(1));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(list.reserve_exact(0));
    EXPECT_FALSE(list.resize(0x10000));
    ASSERT_TRUE(list.reserve_exact(1));
    EXPECT_EQ(list.capacity(), 1u);
    EXPECT_EQ(list[0].pin.at(0), entry(1));
    // Lists with other inline sizes follow the same rule.
    ptr_vector<8> eight;
    for (uintptr_t i = 1; i <= 9; ++i)
        ASSERT_TRUE(eight.push(entry(i)));
    // Eight inline entries grow by half to 12. A single inline entry has no half to add, so the
    // list below takes the 2 it needs.
    EXPECT_EQ(eight.capacity(), 12u);
    ptr_vector<1> one;
    ASSERT_TRUE(one.push(entry(1)));
    EXPECT_FALSE(one.on_heap());
    ASSERT_TRUE(one.push(entry(2)));
    EXPECT_EQ(one.capacity(), 2u);
    EXPECT_TRUE(one.on_heap());
}

int g_calls = 0;
// The two functions are called with a null object, so they can reach the pin and the counter only
// through these globals.
pin_output* g_pin = nullptr;
delegate g_second;
void first_call(void*) {
    ++g_calls;
    // Appended while the pin signals: called in the same signal.
    if (g_calls == 1) g_pin->push(&g_second);
}
void second_call(void*) {
    g_calls += 10;
}

TEST(pin_list, signalCallsEntriesInOrderIncludingOnesAppendedMeanwhile) {
    pin_output p;
    g_pin = &p;
    g_calls = 0;
    delegate first(nullptr, function_address(&first_call));
    g_second = delegate(nullptr, function_address(&second_call));
    ASSERT_TRUE(p.push(&first));
    p.signal();
    // The first delegate adds 1 and appends the second, which adds 10 within the same signal.
    EXPECT_EQ(g_calls, 11);
    // The same delegate twice fires twice.
    ASSERT_TRUE(p.push(&g_second));
    p.signal();
    // The second signal finds the first delegate once and the second one twice, which adds 1 + 20.
    EXPECT_EQ(g_calls, 11 + 1 + 20);
}

// Entries recording their index; the last one appends one more entry, once.
struct order_rig {
    pin_output pin;
    std::vector<int> calls;
    struct link {
        order_rig* rig;
        int index;
        delegate d;
    };
    // Sized once for n + 1 links and never grown, because the delegates and the pin hold addresses
    // of its elements.
    std::vector<link> links;
    bool appended = false;
    static void call(void* object) {
        link* l = static_cast<link*>(object);
        order_rig* r = l->rig;
        r->calls.push_back(l->index);
        // Picks the last entry pushed at the start. With n = 3 there are 4 links, so index 2
        // matches, since 2 + 2 = 4, and it appends link 3.
        if (!r->appended && uint32_t(l->index) + 2 == r->links.size()) {
            r->appended = true;
            r->pin.push(&r->links.back().d);
        }
    }
    explicit order_rig(int n) : links(size_t(n + 1)) {
        for (int i = 0; i <= n; ++i)
            links[size_t(i)] = {this, i, delegate(&links[size_t(i)], function_address(&call))};
        for (int i = 0; i < n; ++i)
            pin.push(&links[size_t(i)].d);
    }
};

TEST(pin_list, signalCallsEveryEntryInOrderWhateverTheCount) {
    for (int n = 0; n <= 6; ++n) {
        order_rig r(n);
        r.pin.signal();
        std::vector<int> want;
        for (int i = 0; i < n; ++i)
            want.push_back(i);
        if (n > 0) want.push_back(n); // the one the last entry appended
        EXPECT_EQ(r.calls, want) << n << " entries";
    }
}

// A chain of pins, each pin's first entry signalling the next one and its second entry counting.
struct chain_rig {
    // The three vectors get their full size in the constructor; a later resize would leave pins
    // and delegates pointing at old elements.
    std::vector<pin_output> pins;
    std::vector<delegate> next, count;
    int counted = 0;
    static void signal_next(void* pin) { pin_output::signal_of(pin); }
    static void count_one(void* rig) { ++static_cast<chain_rig*>(rig)->counted; }
    explicit chain_rig(uint32_t n) : pins(n), next(n), count(n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (i + 1 < n) {
                next[i] = delegate(&pins[i + 1], function_address(&signal_next));
                pins[i].push(&next[i]);
            }
            // Pushed after the entry that signals the next pin, so a pin counts only once the
            // nested signal has come back. That order lets a cut at the deepest pin stop the
            // counts above it.
            count[i] = delegate(this, function_address(&count_one));
            pins[i].push(&count[i]);
        }
    }
};

TEST(pin_list, signalsNestedPastTheLimitCutTheWholeChainUntilTheOutermostReturns) {
    struct chain_case {
        uint32_t pins;
        int counted;
        int cut_lines;
    };
    const uint32_t limit = pin_output::max_signal_depth;
    // At the limit every pin counts; one past it the deepest drops, and so does every second
    // entry of the pins above it, since the chain stays cut until the outermost signal returns.
    const chain_case cases[] = {{1, 1, 0}, {limit, int(limit), 0}, {limit + 1, 0, 1}, {limit + 40, 0, 1}};
    for (const chain_case& c : cases) {
        test_support::log_recorder log;
        chain_rig r(c.pins);
        r.pins[0].signal();
        int cut_lines = 0;
        for (const std::string& l : log.lines())
            if (l.find("the chain is cut") != std::string::npos) ++cut_lines;
        EXPECT_EQ(r.counted, c.counted) << c.pins << " pins";
        EXPECT_EQ(cut_lines, c.cut_lines) << c.pins << " pins";
        // The next signal runs whole again.
        r.counted = 0;
        // The last pin holds just its counting entry, so a signal that runs whole gives exactly 1.
        r.pins[c.pins - 1].signal();
        EXPECT_EQ(r.counted, 1) << c.pins << " pins";
    }
}

TEST(pick_fresh_index, choosesClearBitsAndRestartsWhenAllAreTaken) {
    struct pick {
        uint32_t mask, start, n;
        uint32_t chosen, mask_after;
    };
    // The search runs from start and wraps. In {0b101, 2, 3} indices 2 and 0 are taken, so 1 is
    // chosen; that fills the three bits, and the mask restarts with the chosen bit alone, 0b010. A
    // start of 5 with n = 3 counts as 2.
    const pick cases[] = {
        {0b011, 0, 3, 2, 0b100}, {0b011, 1, 3, 2, 0b100},   {0b011, 2, 3, 2, 0b100},
        {0b000, 1, 3, 1, 0b010}, {0b010, 1, 3, 2, 0b110},   {0b101, 2, 3, 1, 0b010},
        {0b111, 0, 3, 0, 0b001}, {0b1000, 0, 3, 0, 0b1001}, // bits above n stay
        {0, 5, 3, 2, 0b100},     {0, 0, 1, 0, 0b1},
    };
    for (const pick& c : cases) {
        uint32_t mask = c.mask;
        EXPECT_EQ(pick_fresh_index(mask, c.start, c.n), c.chosen) << c.mask << " from " << c.start;
        EXPECT_EQ(mask, c.mask_after) << c.mask << " from " << c.start;
    }
    // Every choice once before any repeats, and never the same twice in a row.
    uint32_t mask = 0, last = 99;
    std::vector<int> seen(5);
    // (i * 7) % 5 starts the search at 0, 2, 4, 1, 3 and then repeats, so the second round begins
    // on indices that were already used.
    for (uint32_t i = 0; i < 10; ++i) {
        const uint32_t c = pick_fresh_index(mask, (i * 7) % 5, 5);
        EXPECT_NE(c, last);
        last = c;
        ++seen[c];
        if (i == 4) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 5);
        }
    }
}

TEST(block_angles, differencesStayWithinOneTurn) {
    // 3 - (-3) is 6, more than half a turn, so one full turn comes off: 6 - 6.2831853 =
    // -0.2831853.
    EXPECT_NEAR(angle_diff(3.0f, -3.0f), -0.2831853f, 1e-5f);
    EXPECT_NEAR(angle_diff(-3.0f, 3.0f), 0.2831853f, 1e-5f);
    EXPECT_FLOAT_EQ(angle_diff(1.0f, 0.5f), 0.5f);
    // A direction along the second axis has no heading and gives 0. The first axis gives a quarter
    // turn and the negative third axis half a turn.
    EXPECT_EQ(yaw_of_direction(0, 1, 0), 0.0f);
    EXPECT_FLOAT_EQ(yaw_of_direction(1, 0, 0), 1.5707964f);
    EXPECT_FLOAT_EQ(yaw_of_direction(0, 0, -1), 3.1415927f);
}

} // namespace
