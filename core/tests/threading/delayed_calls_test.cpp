#include "core/delayed/delayed_call_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A call target that records its id in a shared log and may queue or remove calls when it runs.
struct call_log;
struct target {
    call_log* log = nullptr;
    int id = 0;
    void run();
};
struct call_log {
    delayed_call_queue q;
    std::vector<int> ran;
    // When set, target 1 queues target 2 at this due time while it runs.
    int chain_due = -1;
    target targets[8];
    call_log() {
        for (int i = 0; i < 8; ++i)
            targets[i] = target{this, i};
    }
    delegate call(int i, uintptr_t tags = 0) { return make_member_delegate<&target::run>(&targets[i], tags); }
};
void target::run() {
    log->ran.push_back(id);
    if (id == 1 && log->chain_due >= 0) log->q.add(log->call(2), uint32_t(log->chain_due));
}

TEST(delayed_call_queue_mt, runsDueCallsInDueOrderAndEqualTimesInAddOrder) {
    call_log l;
    l.q.add(l.call(3), 300);
    l.q.add(l.call(4), 100);
    l.q.add(l.call(5), 200);
    l.q.add(l.call(6), 100);
    l.q.add(l.call(7), 100);
    // Next due call is the last entry.
    EXPECT_EQ(l.q.entries().back().due, 100u);
    l.q.run_due(201);
    EXPECT_EQ(l.ran, (std::vector<int>{4, 6, 7, 5}));
    EXPECT_EQ(l.q.size(), 1u);
}

TEST(delayed_call_queue_mt, aCallDueExactlyNowWaitsForTheNextPass) {
    call_log l;
    l.q.add(l.call(3), 1000);
    l.q.run_due(1000);
    EXPECT_TRUE(l.ran.empty());
    l.q.run_due(1001);
    EXPECT_EQ(l.ran, (std::vector<int>{3}));
    EXPECT_EQ(l.q.size(), 0u);
}

TEST(delayed_call_queue_mt, aCallMayQueueAnotherThatIsAlreadyDue) {
    call_log l;
    l.chain_due = 50;
    l.q.add(l.call(1), 10);
    l.q.run_due(100);
    EXPECT_EQ(l.ran, (std::vector<int>{1, 2}));
    // One queued for later stays queued.
    l.ran.clear();
    l.chain_due = 500;
    l.q.add(l.call(1), 10);
    l.q.run_due(100);
    EXPECT_EQ(l.ran, (std::vector<int>{1}));
    EXPECT_EQ(l.q.size(), 1u);
}

TEST(delayed_call_queue_mt, removeMatchesObjectWordWithTagsAndFunction) {
    call_log l;
    l.q.add(l.call(3, delegate::tag_entity), 10);
    l.q.add(l.call(3, delegate::tag_entity), 20);
    l.q.add(l.call(3), 30);
    l.q.add(l.call(4, delegate::tag_entity), 40);
    // Same object and function, other tags: nothing.
    EXPECT_FALSE(l.q.remove(l.call(3, delegate::tag_block)));
    EXPECT_EQ(l.q.size(), 4u);
    // Every exact match goes.
    EXPECT_TRUE(l.q.remove(l.call(3, delegate::tag_entity)));
    EXPECT_EQ(l.q.size(), 2u);
    EXPECT_FALSE(l.q.remove(l.call(3, delegate::tag_entity)));
    // An object that dies takes all its calls, whatever their tags.
    l.q.add(l.call(4), 50);
    EXPECT_TRUE(l.q.remove_object(&l.targets[4]));
    ASSERT_EQ(l.q.size(), 1u);
    l.q.run_due(1000);
    EXPECT_EQ(l.ran, (std::vector<int>{3}));
}

// Adds from several threads while one thread runs due calls: every call runs once.
std::atomic<uint32_t> g_concurrent_runs{0};
void count_run() {
    g_concurrent_runs.fetch_add(1);
}

struct counter_object {
    void run() { count_run(); }
};

TEST(delayed_call_queue_mt, threadsAddWhileAnotherRunsDueCalls) {
    delayed_call_queue q;
    counter_object objects[4];
    g_concurrent_runs = 0;
    constexpr uint32_t per_thread = 2000;
    std::atomic<int> adders_done{0};
    std::vector<std::thread> adders;
    for (int t = 0; t < 4; ++t)
        adders.emplace_back([&, t] {
            for (uint32_t i = 0; i < per_thread; ++i)
                q.add(make_member_delegate<&counter_object::run>(&objects[t]), i % 97);
            adders_done.fetch_add(1);
        });
    while (adders_done.load() < 4)
        q.run_due(50);
    for (auto& a : adders)
        a.join();
    q.run_due(1000);
    EXPECT_EQ(g_concurrent_runs.load(), 4 * per_thread);
    EXPECT_EQ(q.size(), 0u);
}

} // namespace
