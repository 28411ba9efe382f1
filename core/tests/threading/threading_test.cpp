/*
 * Checks spawned threads and three kinds of lock by running real threads against them. The spawn
 * tests pass a report on their own stack to the new thread, which fills the plain fields and then
 * sets a flag; the test waits for that flag before it reads the fields or lets the report go. The
 * lock tests share words and counters with their threads by reference, so they join each thread
 * before those locals end.
 */
#include "core/threading/named_lock.h"
#include "core/threading/spin_lock.h"
#include "core/threading/thread.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>
#include <xmmintrin.h>

namespace {

// Written by the spawned thread, read by the test. The plain fields need no lock because done is
// stored with release after them and loaded with acquire before they are read. object starts as 1,
// so a null seen later was really passed by the call.
struct spawn_report {
    std::atomic<int> done{0};
    void* object = reinterpret_cast<void*>(1);
    void* argument = nullptr;
    uint32_t mxcsr = 0;
    std::string name;
    stack_t crash_stack{};
};

// A delegate body: called as function(object, argument).
void record_body(void* object, void* argument) {
    auto* r = static_cast<spawn_report*>(argument);
    r->object = object;
    r->argument = argument;
    r->mxcsr = _mm_getcsr();
    r->name = thread_name();
    sigaltstack(nullptr, &r->crash_stack);
    r->done.store(1, std::memory_order_release);
}

void wait_done(const spawn_report& r) {
    while (!r.done.load(std::memory_order_acquire))
        thread_yield(1);
}

TEST(thread_spawn, shouldRunANullObjectDelegateOnAPreparedThread) {
    // Unmask every exception here: the new thread must not inherit that.
    const uint32_t saved = _mm_getcsr();
    _mm_setcsr(saved & ~uint32_t(_MM_MASK_MASK));
    spawn_report r;
    delegate d;
    d.object = nullptr;
    d.function = reinterpret_cast<void*>(&record_body);
    const bool ok = thread_spawn(d, "taskpool-worker", 0, &r);
    // Restored before the assertion, which returns from the test on failure and would leave this
    // thread with its exceptions unmasked.
    _mm_setcsr(saved);
    ASSERT_TRUE(ok);
    wait_done(r);
    EXPECT_EQ(r.object, nullptr);
    EXPECT_EQ(r.argument, &r);
    EXPECT_EQ(r.mxcsr & _MM_MASK_MASK, uint32_t(_MM_MASK_MASK));
    // The whole name, although the OS keeps only 15 bytes of it.
    EXPECT_EQ(r.name, "taskpool-worker");
    // A crash on the thread is reported from a stack of its own.
    EXPECT_EQ(r.crash_stack.ss_flags & SS_DISABLE, 0);
    EXPECT_GE(r.crash_stack.ss_size, size_t(64 * 1024));
}

void plain_body(void* argument) {
    auto* r = static_cast<spawn_report*>(argument);
    r->name = thread_name();
    r->done.store(1, std::memory_order_release);
}

TEST(thread_spawn, shouldKeepLongNamesAndSmallStacks) {
    spawn_report r;
    // The name has 26 characters, past the 15 the OS keeps.
    ASSERT_TRUE(thread_spawn(&plain_body, "zAdered :: PhysX simulator", 16384, &r));
    wait_done(r);
    EXPECT_EQ(r.name, "zAdered :: PhysX simulator");
}

TEST(owner_lock, shouldLetTheOwnerEnterAgainAndFreeOnlyOnTheOuterRelease) {
    std::atomic<uint32_t> word{0};
    const bool outer = owner_lock_take(word);
    EXPECT_TRUE(outer);
    const uint32_t me = word.load();
    EXPECT_NE(me, 0u);
    const bool inner = owner_lock_take(word);
    EXPECT_FALSE(inner);
    // The result of each take goes back to its release: false leaves the word with its owner, true
    // sets it to 0.
    owner_lock_release(word, inner);
    EXPECT_EQ(word.load(), me);
    // Another thread cannot take it while it is held.
    std::atomic<int> other_took{0};
    std::thread t([&] {
        owner_lock_scope s(word);
        other_took.store(1);
    });
    for (int i = 0; i < 20; ++i)
        thread_yield(1);
    EXPECT_EQ(other_took.load(), 0);
    // Must come before the join, since the other thread is still waiting for the word.
    owner_lock_release(word, outer);
    t.join();
    EXPECT_EQ(other_took.load(), 1);
    EXPECT_EQ(word.load(), 0u);
}

TEST(locks, shouldKeepCountersExactUnderContention) {
    spin_lock spin;
    named_lock named("taskpool");
    std::atomic<uint32_t> owner{0};
    uint64_t a = 0, b = 0, c = 0;
    constexpr int threads = 4, rounds = 20000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                {
                    lock_guard<spin_lock> g(spin);
                    ++a;
                }
                {
                    // Re-entered by the same thread, as nested console lines do.
                    lock_guard<named_lock> g(named);
                    lock_guard<named_lock> again(named);
                    ++b;
                }
                // Held to the end of the loop body, so it covers the increment of c and is
                // released in every round.
                owner_lock_scope s(owner);
                ++c;
            }
        });
    for (auto& t : pool)
        t.join();
    EXPECT_EQ(a, uint64_t(threads) * rounds);
    EXPECT_EQ(b, uint64_t(threads) * rounds);
    EXPECT_EQ(c, uint64_t(threads) * rounds);
    EXPECT_STREQ(named.name(), "taskpool");
    // Succeeds only if the workers left the lock free; the second try shows that it does not nest.
    EXPECT_TRUE(spin.try_lock());
    EXPECT_FALSE(spin.try_lock());
    spin.unlock();
}

} // namespace
