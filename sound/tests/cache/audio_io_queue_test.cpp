// The read queue: urgent requests before normal ones, one request per signal, its four named
// reading threads and their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/threading/lock_guard.h"
#include "core/threading/spin_lock.h"
#include "core/threading/thread.h"
#include "sound/cache/audio_io_queue.h"

namespace {

struct recording_task final : audio_io_task {
    std::vector<uint32_t> arguments;
    void io_run(uint32_t a) override { arguments.push_back(a); }
};

struct counting_feed final : audio_io_music_feed {
    int feeds = 0;
    void feed() override { ++feeds; }
};

TEST(audio_io_queue, urgentRequestsGoFirstAndEachSignalIsOneRequest) {
    audio_io_queue q(false);
    recording_task t;
    counting_feed f;
    q.set_music_feed(&f);
    ASSERT_TRUE(q.post_task(&t, 1, false));
    ASSERT_TRUE(q.post_task(&t, 2, true));
    ASSERT_TRUE(q.post_task(&t, 3, false));
    ASSERT_TRUE(q.post_music_refill());
    EXPECT_EQ(q.size(), 4u);
    EXPECT_EQ(q.signals(), 4);
    audio_io_request r;
    std::vector<uint32_t> kinds;
    while (q.take(&r, 0)) {
        kinds.push_back(r.kind);
        EXPECT_TRUE(q.run(r));
    }
    EXPECT_EQ(t.arguments, (std::vector<uint32_t>{2, 1, 3}))
        << "the urgent one, then the normal ones in order";
    EXPECT_EQ(f.feeds, 1);
    EXPECT_EQ(kinds.size(), 4u);
    EXPECT_EQ(q.signals(), 0);
    EXPECT_FALSE(q.run({nullptr, 0, audio_io_request::kind_exit})) << "an exit request ends its reader";
    EXPECT_FALSE(q.run({nullptr, 0, 9})) << "so does an unknown kind";
    q.set_music_feed(nullptr);
    EXPECT_TRUE(q.run({nullptr, 0, audio_io_request::kind_music})) << "no player: nothing happens";
}

// The names of the threads that served requests.
struct naming_task final : audio_io_task {
    spin_lock lock;
    std::vector<std::string> names;
    std::atomic<int> runs{0};
    void io_run(uint32_t) override {
        {
            lock_guard<spin_lock> g(lock);
            names.emplace_back(thread_name());
        }
        // Holds its reader a moment, so that the next requests go to the others.
        const int n = runs.fetch_add(1) + 1;
        while (runs.load() < 4 && n <= 4)
            thread_yield(1);
    }
};

TEST(audio_io_queue_mt, fourNamedReadersServeRequestsAndAllEndWithTheQueue) {
    naming_task t;
    {
        audio_io_queue q;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(q.post_task(&t));
        while (q.served() < 4)
            thread_yield(1);
        EXPECT_EQ(q.running(), 4u);
        lock_guard<spin_lock> g(t.lock);
        std::vector<std::string> names = t.names;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"audio-I0", "audio-I1", "audio-I2", "audio-I3"}));
    }
    // The destructor returned: every reader has left its loop.
    EXPECT_EQ(t.runs.load(), 4);
}

} // namespace
