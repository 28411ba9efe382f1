// The deferred cover search queue: one entity a frame in passes 200 to 299 ms apart, nobody twice
// in a pass, the dead skipped.
#include "ai/covers/cover_search_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/refs/ref_counted.h"

namespace cover_search_queue_fixture {

struct npc : ref_object {
    bool alive = true;
    int choices = 0;
};

weak_ref ref_of(npc& n) {
    weak_ref r;
    r.set_object(&n);
    return r;
}

struct world final : cover_search_world {
    bool entity_alive(const weak_ref& o) const override { return o.get<npc>()->alive; }
    void run_cover_choice(const weak_ref& o) override {
        ++o.get<npc>()->choices;
        order.push_back(o.get<npc>());
    }
    u_vector<npc*> order;
};

TEST(cover_search_queue, threeEntitiesTakeThreeFramesThenThePassWaits) {
    cover_search_queue q;
    world w;
    npc a, b, c;
    for (npc* n : {&a, &b, &c})
        ASSERT_TRUE(q.add(ref_of(*n)));
    EXPECT_FALSE(q.add(ref_of(a))) << "waiting already";
    uint32_t now = 1000;
    for (npc* n : {&a, &b, &c}) {
        q.update(now, w);
        EXPECT_EQ(w.order.back(), n);
        now += 16;
    }
    EXPECT_FALSE(q.pass_running());
    const uint32_t gap = q.next_pass_time() - (now - 16);
    EXPECT_GE(gap, 200u);
    EXPECT_LE(gap, 299u);
    // Handled in this pass: refused until the next pass begins.
    EXPECT_FALSE(q.add(ref_of(b)));
    EXPECT_TRUE(q.contains(ref_of(b)));
    q.update(now, w);
    EXPECT_EQ(w.order.size(), 3u) << "before the next pass time nothing runs";
    q.update(q.next_pass_time(), w);
    EXPECT_FALSE(q.contains(ref_of(b))) << "an empty pass drops the last one's entities";
    EXPECT_TRUE(q.add(ref_of(b)));
}

TEST(cover_search_queue, aDeadEntityIsSkippedAndALateRequestWaitsForTheNextPass) {
    cover_search_queue q;
    world w;
    npc a, b, late;
    q.add(ref_of(a));
    q.add(ref_of(b));
    a.alive = false;
    q.update(0, w);
    EXPECT_EQ(a.choices, 0) << "dead before its turn";
    ASSERT_TRUE(q.add(ref_of(late)));
    q.update(16, w);
    EXPECT_EQ(b.choices, 1);
    EXPECT_EQ(late.choices, 0) << "came during the pass";
    q.update(q.next_pass_time(), w);
    EXPECT_EQ(late.choices, 1);
}

TEST(cover_search_queue, anEmptyPassSchedulesTheNextAtOnceAndTheTimeSaturates) {
    cover_search_queue q;
    world w;
    q.update(500, w);
    EXPECT_GE(q.next_pass_time(), 700u);
    EXPECT_LE(q.next_pass_time(), 799u);
    cover_search_queue late;
    late.update(0xFFFFFF40u, w);
    EXPECT_EQ(late.next_pass_time(), 0xFFFFFFFFu);
}

// Brains ask from the sensor threads as well as the game's: an NPC many threads ask for at once
// is queued once, each of theirs once, and the game's frames, run while they look, serve every one
// of them a single time.
TEST(cover_search_queue_mt, anNpcAskedForByManyThreadsAtOnceWaitsOnce) {
    constexpr int threads = 6, tries = 200;
    cover_search_queue q;
    world w;
    npc shared;
    std::vector<npc> own(threads);
    std::atomic<int> shared_taken{0}, own_taken{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> askers;
    for (int t = 0; t < threads; ++t)
        askers.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) {
            }
            for (int i = 0; i < tries; ++i) {
                if (q.add(ref_of(shared))) ++shared_taken;
                if (i == tries / 2 && q.add(ref_of(own[t]))) ++own_taken;
            }
        });
    go.store(true, std::memory_order_release);
    for (std::thread& t : askers)
        t.join();
    EXPECT_EQ(shared_taken.load(), 1);
    EXPECT_EQ(own_taken.load(), threads);

    // The frames run while the askers only look.
    std::atomic<bool> done{false};
    std::vector<std::thread> lookers;
    for (int t = 0; t < threads; ++t)
        lookers.emplace_back([&] {
            while (!done.load(std::memory_order_acquire))
                (void)q.contains(ref_of(shared));
        });
    uint32_t now = 1000;
    for (int frame = 0; frame < threads + 1; ++frame, now += 16)
        q.update(now, w);
    done.store(true, std::memory_order_release);
    for (std::thread& t : lookers)
        t.join();
    EXPECT_EQ(shared.choices, 1);
    for (const npc& n : own)
        EXPECT_EQ(n.choices, 1);
    EXPECT_EQ(w.order.size(), uint32_t(threads + 1));
}

} // namespace cover_search_queue_fixture
