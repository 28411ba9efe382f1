/*
 * Runs the OS layer's critical section, semaphore and event under real threads and checks exact
 * counts, lower time bounds and who gets woken. Threads record results in atomics or under a lock,
 * and the main thread joins them before it reads the totals. Where a wake-up from the kernel is
 * the point, a test first waits until its threads are asleep there, so that the unlock or set
 * cannot slip past them. Most blocking waits carry a time limit, which turns a lost wake-up into a
 * failed expectation.
 */
#include "platform/os/os_clock.h"
#include "platform/os/os_sync.h"
#include "platform/os/os_threads.h"
#include "platform/os/tests/os_test_support.h"
#include "testing/thread_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// ---- critical_section --------------------------------------------------------------------------

TEST(critical_section, reentrantLockKeepsTwoThreadsOutOfEachOther) {
    plat::critical_section cs;
    long shared = 0; // deliberately not atomic
    constexpr int rounds = 200000;
    auto body = [&] {
        for (int i = 0; i < rounds; ++i) {
            cs.lock();
            cs.lock(); // the owner enters again
            // Read and write are separate steps, so two threads inside together would overwrite
            // each other's increments and the total would fall short of 400000.
            long v = shared;
            shared = v + 1;
            cs.unlock();
            cs.unlock();
        }
    };
    std::thread a(body), b(body);
    a.join();
    b.join();
    EXPECT_EQ(shared, 2L * rounds);
}

TEST(critical_section, tryLockSucceedsForTheOwnerOnlyUntilFullyUnlocked) {
    plat::critical_section cs;
    cs.lock();
    EXPECT_TRUE(cs.try_lock()); // re-entry
    bool other = true;
    // Tried from a second thread because the owner's own attempt would count as re-entry. Joining
    // at once makes the plain bool safe to read on the next line.
    std::thread([&] { other = cs.try_lock(); }).join();
    EXPECT_FALSE(other);
    cs.unlock();
    std::thread([&] { other = cs.try_lock(); }).join();
    EXPECT_FALSE(other) << "one unlock of two must leave it held";
    cs.unlock();
    std::thread([&] {
        other = cs.try_lock();
        if (other) cs.unlock();
    }).join();
    EXPECT_TRUE(other);
}

TEST(critical_section, threadsBlockedBehindALongHoldAllGetIn) {
    // Every holder keeps it until the contenders still outside stopped spinning and sleep in the
    // kernel: each unlock must wake one of them.
    constexpr int contenders = 4;
    plat::critical_section cs;
    std::atomic<int> inside{0};
    int entered = 0; // guarded by cs
    std::vector<std::atomic<int>> tids(contenders);
    std::vector<std::atomic<bool>> in(contenders);
    // Called only by the current holder, so no other thread can get in while it looks. An id of 0
    // means the thread has not started yet. Threads that already had their turn are skipped, as
    // they may have ended and would never be seen asleep: the main thread waits for four sleepers,
    // the first contender for three, the last for none.
    auto until_the_others_sleep = [&] {
        for (int i = 0; i < contenders; ++i) {
            while (tids[i].load() == 0)
                plat::thread_yield(0);
            if (!in[i].load()) test_support::wait_until_asleep(tids[i].load());
        }
    };
    // Held before any contender starts, so all four have to block.
    cs.lock();
    std::vector<std::thread> threads;
    for (int i = 0; i < contenders; ++i)
        threads.emplace_back([&, i] {
            tids[i] = test_support::thread_id();
            cs.lock();
            // Set before the wait below, or the holder would wait for itself to fall asleep.
            in[i] = true;
            EXPECT_EQ(inside.fetch_add(1), 0);
            ++entered;
            until_the_others_sleep();
            // Must come before the unlock, or the next holder could still find 1 here and fail its
            // check.
            inside.fetch_sub(1);
            cs.unlock();
        });
    until_the_others_sleep();
    cs.unlock();
    for (auto& t : threads)
        t.join();
    cs.lock();
    EXPECT_EQ(entered, 4);
    cs.unlock();
}

// ---- semaphore ---------------------------------------------------------------------------------

TEST(semaphore, countsRespectTheMaximumAndRefusedReleasesChangeNothing) {
    plat::semaphore s(2, 3);
    EXPECT_EQ(s.count(), 2);
    EXPECT_TRUE(s.try_wait());
    EXPECT_TRUE(s.wait_ms(0));
    EXPECT_FALSE(s.try_wait());
    EXPECT_TRUE(s.release(2));
    EXPECT_EQ(s.count(), 2);
    EXPECT_FALSE(s.release(2)) << "2 + 2 passes the maximum of 3";
    EXPECT_EQ(s.count(), 2);
    // The count is 2, so this release reaches the maximum of 3 and the next is refused, as are
    // amounts of zero or less.
    EXPECT_TRUE(s.release());
    EXPECT_FALSE(s.release());
    EXPECT_FALSE(s.release(0));
    EXPECT_FALSE(s.release(-1));
    EXPECT_EQ(s.count(), 3);

    plat::semaphore big(0, 0x7fffffff);
    EXPECT_TRUE(big.release(0x7ffffffe));
    // 0x7ffffffe + 2 does not fit a signed 32-bit int; a wrapped, negative sum would pass as below
    // the maximum.
    EXPECT_FALSE(big.release(2)) << "no wrap past the largest maximum";
    EXPECT_TRUE(big.release(1));
    EXPECT_EQ(big.count(), 0x7fffffff);
}

TEST(semaphore, badConstructionArgumentsAreClamped) {
    plat::semaphore over(5, 2);
    EXPECT_EQ(over.count(), 2);
    EXPECT_FALSE(over.release());
    // The start of -3 becomes 0 and the maximum of 0 becomes 1, which is why exactly one release
    // succeeds.
    plat::semaphore under(-3, 0);
    EXPECT_EQ(under.count(), 0);
    EXPECT_TRUE(under.release());
    EXPECT_FALSE(under.release());
}

TEST(semaphore, waitMsTimesOutNoEarlierThanAsked) {
    plat::semaphore s;
    uint64_t t0 = plat::counter();
    EXPECT_FALSE(s.wait_ms(30));
    EXPECT_GE(plat::counter() - t0, 30u * 1000000u);
}

TEST(semaphore, oneReleaseOfNWakesNWaiters) {
    plat::semaphore s;
    constexpr int waiters = 6;
    os_test::latch done(waiters);
    std::atomic<int> woke{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < waiters; ++i) {
        ts.emplace_back([&, i] {
            // Odd threads use the untimed wait and even ones the timed wait, so the same releases
            // have to serve both.
            bool ok = i % 2 ? s.wait() : s.wait_ms(0xffffffffu);
            if (ok) ++woke;
            done.count_down();
        });
    }
    // No need for the waiters to be blocked yet: the count keeps what nobody has taken, and 4 + 2
    // matches the six of them.
    EXPECT_TRUE(s.release(4));
    EXPECT_TRUE(s.release(2));
    bool all = done.wait_for();
    EXPECT_TRUE(all) << "a release lost a waiter";
    EXPECT_EQ(s.count(), 0);
    while (!all) {
        s.release(1); // unblock the forgotten waiters so that the test ends
        all = done.wait_for(std::chrono::milliseconds(10));
    }
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(woke.load(), waiters);
}

// A bounded queue built from two semaphores: releases never exceed the maximum and every item
// arrives exactly once, however the threads interleave.
TEST(semaphore, boundedProducerConsumerQueueMovesEveryItemOnce) {
    constexpr int capacity = 8, producers = 3, consumers = 3, per_producer = 20000;
    // A push moves one unit from free_slots to filled and a pop moves it back, so the two counts
    // never add up to more than 8.
    plat::semaphore free_slots(capacity, capacity), filled(0, capacity);
    std::mutex qlock;
    std::deque<int> q;
    std::atomic<long long> sum{0};
    std::atomic<int> received{0}, failures{0};

    auto push = [&](int v) {
        if (!free_slots.wait_ms(10000)) {
            ++failures;
            return;
        }
        {
            std::lock_guard<std::mutex> g(qlock);
            q.push_back(v);
        }
        // Released only after the item is queued, so a consumer that gets past its wait finds the
        // queue non-empty.
        if (!filled.release()) ++failures;
    };
    std::vector<std::thread> ts;
    for (int c = 0; c < consumers; ++c) {
        ts.emplace_back([&] {
            for (;;) {
                if (!filled.wait_ms(10000)) {
                    ++failures;
                    return;
                }
                int v;
                {
                    std::lock_guard<std::mutex> g(qlock);
                    v = q.front();
                    q.pop_front();
                }
                // Given back before the end marker is looked at, so markers return their slots too
                // and the final count is the full capacity.
                if (!free_slots.release()) ++failures;
                if (v < 0) return;
                sum += v;
                ++received;
            }
        });
    }
    std::vector<std::thread> ps;
    for (int p = 0; p < producers; ++p)
        ps.emplace_back([&, p] {
            for (int i = 1; i <= per_producer; ++i)
                push(p * per_producer + i);
        });
    for (auto& t : ps)
        t.join();
    // One end marker per consumer, queued after all producers have been joined and therefore
    // behind every item. A consumer stops at its first marker, leaving the others theirs.
    for (int c = 0; c < consumers; ++c)
        push(-1);
    for (auto& t : ts)
        t.join();
    const long long n = static_cast<long long>(producers) * per_producer;
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(received.load(), n);
    // 60000 * 60001 / 2 = 1800030000. The product before halving exceeds a 32-bit int, hence the
    // long long.
    EXPECT_EQ(sum.load(), n * (n + 1) / 2);
    EXPECT_EQ(free_slots.count(), capacity);
    EXPECT_EQ(filled.count(), 0);
}

// ---- event -------------------------------------------------------------------------------------

// Starts `n` threads that record their kernel id and then run `wait`, and returns once each of them
// sleeps in the kernel.
std::vector<std::thread> start_sleepers(int n, std::function<void()> wait) {
    std::vector<std::thread> ts;
    // Local, yet captured by reference: the function returns only after every thread has stored
    // its id, and none touches the array afterwards. What `wait` itself refers to must live until
    // the caller joins the threads.
    std::vector<std::atomic<int>> tids(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        ts.emplace_back([&tids, i, wait] {
            tids[static_cast<size_t>(i)] = test_support::thread_id();
            wait();
        });
    }
    for (auto& tid : tids) {
        while (tid.load() == 0 || !test_support::thread_asleep(tid.load()))
            plat::thread_yield(0);
    }
    return ts;
}

TEST(event, initialStateAndPolling) {
    plat::event a(false, true);
    EXPECT_TRUE(a.wait_ms(0));
    EXPECT_FALSE(a.wait_ms(0)) << "an auto-reset event is consumed by one wait";
    plat::event m(true, true);
    EXPECT_TRUE(m.wait_ms(0));
    EXPECT_TRUE(m.wait());
    m.reset();
    EXPECT_FALSE(m.wait_ms(0));
    uint64_t t0 = plat::counter();
    EXPECT_FALSE(m.wait_ms(20));
    EXPECT_GE(plat::counter() - t0, 20u * 1000000u);
}

TEST(event, manualResetReleasesAllWaitersAndStaysSet) {
    plat::event e(true);
    constexpr int waiters = 5;
    os_test::latch done(waiters);
    std::vector<std::thread> ts = start_sleepers(waiters, [&] {
        // Counts only a successful wait, so a waiter that times out leaves the latch short.
        if (e.wait_ms(30000)) done.count_down();
    });
    e.set();
    e.set(); // no effect on a set event
    EXPECT_TRUE(done.wait_for());
    for (auto& t : ts)
        t.join();
    // Two polls in a row succeed because a wait does not consume a manual-reset event.
    EXPECT_TRUE(e.wait_ms(0));
    EXPECT_TRUE(e.wait_ms(0));
}

TEST(event, autoResetReleasesOneWaiterPerSet) {
    plat::event e(false);
    constexpr int waiters = 4;
    std::atomic<int> released{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < waiters; ++i)
        ts.emplace_back([&] {
            if (e.wait_ms(10000)) ++released;
        });
    for (int i = 1; i <= waiters; ++i) {
        // A set that comes before any thread waits is not lost, since the event stays set until
        // one wait takes it; the waiters need not be asleep first.
        e.set();
        // The next set only after this one was taken, so that two sets never merge.
        for (int spins = 0; released.load() < i && spins < 10000000; ++spins)
            plat::thread_yield(0);
        ASSERT_EQ(released.load(), i);
    }
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(released.load(), waiters);
    EXPECT_FALSE(e.wait_ms(0)) << "a set released more than one waiter";
}

TEST(event, manualSetFollowedAtOnceByResetStillReleasesThreadsAlreadyWaiting) {
    plat::event e(true);
    constexpr int waiters = 3;
    os_test::latch done(waiters);
    std::vector<std::thread> ts = start_sleepers(waiters, [&] {
        if (e.wait_ms(10000)) done.count_down();
    });
    e.set();
    // The sleepers may get to run only after the event is unset again, so the set itself must
    // release them. A thread that began waiting after this line would time out, which is why
    // start_sleepers comes first.
    e.reset();
    EXPECT_TRUE(done.wait_for());
    for (auto& t : ts)
        t.join();
    EXPECT_FALSE(e.wait_ms(0));
}

} // namespace
