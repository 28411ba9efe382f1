/*
 * Exercises the lock's hold counting, its queueing order and its mutual exclusion. The first test
 * runs on one thread and reads the state after each step. The threaded ones keep a hold until the
 * lock reports a waiter, which fixes the arrival order without sleeps, or count overlaps under
 * load.
 */
#include "core/threading/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Call this only while the lock is held: a writer that gets in at once may never be seen waiting,
// and the loop has no timeout.
void wait_for_writer(const rw_lock& l) {
    while (l.waiting_writers() == 0)
        std::this_thread::yield();
}

TEST(rw_lock, unlockingWhatIsNotHeldAnswersMinusOneAndChangesNothing) {
    rw_lock l("test");
    EXPECT_EQ(l.unlock(), -1);
    EXPECT_EQ(l.state(), 0);
    l.lock_read();
    l.lock_read();
    // Read holds count upwards, so two reads give 2 and need two unlocks; a write hold shows as
    // -1.
    EXPECT_EQ(l.state(), 2);
    EXPECT_EQ(l.held_here(), 2u);
    EXPECT_EQ(l.unlock(), 0);
    EXPECT_EQ(l.unlock(), 0);
    EXPECT_EQ(l.unlock(), -1);
    l.lock_write();
    EXPECT_EQ(l.state(), -1);
    EXPECT_EQ(l.unlock(), 0);
    EXPECT_EQ(l.state(), 0);
    EXPECT_EQ(l.held_here(), 0u);
    EXPECT_STREQ(l.name(), "test");
}

// A holder reads again while a writer waits; a new reader waits behind that writer.
TEST(rw_lock_mt, aHolderReadsAgainPastAWaitingWriterWhileNewReadersWaitBehindIt) {
    rw_lock l("test");
    std::atomic<int> order{0};
    std::atomic<int> writer_at{0}, reader_at{0};
    l.lock_read();
    std::thread writer([&] {
        l.lock_write();
        writer_at.store(++order);
        l.unlock();
    });
    // The writer must be queued before the late reader starts, or that reader could share the
    // current hold and take order 1.
    wait_for_writer(l);
    std::thread late_reader([&] {
        l.lock_read();
        reader_at.store(++order);
        l.unlock();
    });
    while (l.waiting_readers() == 0)
        std::this_thread::yield();
    l.lock_read(); // would deadlock if a holder waited for the writer
    EXPECT_EQ(l.state(), 2);
    EXPECT_EQ(l.unlock(), 0);
    EXPECT_EQ(order.load(), 0) << "nobody passed the remaining hold";
    EXPECT_EQ(l.unlock(), 0);
    writer.join();
    late_reader.join();
    EXPECT_EQ(writer_at.load(), 1) << "the waiting writer goes first";
    EXPECT_EQ(reader_at.load(), 2);
    EXPECT_EQ(l.state(), 0);
}

TEST(rw_lock_mt, readersAndWritersOnSeveralThreadsNeverOverlap) {
    rw_lock l("test");
    std::atomic<int> inside_writers{0}, inside_readers{0}, faults{0};
    int shared = 0;
    auto body = [&](int t) {
        for (int i = 0; i < 300; ++i) {
            // Each thread writes for 60 of its 300 values of i, whatever t is.
            if ((i + t) % 5 == 0) {
                l.lock_write();
                if (inside_writers.fetch_add(1) != 0 || inside_readers.load() != 0) faults.fetch_add(1);
                // A plain int on purpose: overlapping writers could lose increments and miss the
                // final 240.
                ++shared;
                // Leaves the count before unlocking, so the next holder cannot see a stale writer
                // and report a false fault.
                inside_writers.fetch_sub(1);
                l.unlock();
            } else {
                l.lock_read();
                inside_readers.fetch_add(1);
                if (inside_writers.load() != 0) faults.fetch_add(1);
                volatile int seen = shared;
                (void)seen;
                inside_readers.fetch_sub(1);
                l.unlock();
            }
        }
    };
    std::thread a(body, 0), b(body, 1), c(body, 2), d(body, 3);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(shared, 4 * 60);
    EXPECT_EQ(l.state(), 0);
}

} // namespace
