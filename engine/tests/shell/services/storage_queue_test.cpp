// The storage queue: jobs go through their two work steps on the task pool one at a time, a batch
// ends with its listener told, and an abort ends it at once, starting the pending job if any.
#include "core/taskpool/taskpool.h"
#include "engine/shell/services/storage_layer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string>& trace() {
    static std::vector<std::string> t;
    return t;
}

// Records its steps; leaves after work_first the code it was told.
struct traced_job : storage_job {
    std::string name;
    uint8_t after_first;
    traced_job(std::string n, uint8_t after) : name(std::move(n)), after_first(after) {}
    ~traced_job() override { trace().push_back(name + ":deleted"); }
    void work_first() override {
        trace().push_back(name + ":first");
        step.store(after_first);
    }
    void work_second() override {
        trace().push_back(name + ":second");
        step.store(step_done);
    }
};

struct listener : storage_batch_listener {
    std::vector<uint32_t> results;
    void batch_ended(uint32_t result) override { results.push_back(result); }
};

struct storage_queue_steps : ::testing::Test {
    taskpool pool; // no workers: the test runs what the queue queues
    storage_queue queue{pool};
    listener heard;
    void SetUp() override { trace().clear(); }
    // What the platform's frame step does, n times.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            queue.step();
            pool.run_all();
        }
    }
};

TEST_F(storage_queue_steps, jobsRunTheirStepsInOrderAndTheBatchEndsOnce) {
    queue.set_completion(&heard);
    ASSERT_TRUE(queue.push(new traced_job("a", storage_job::step_continue)));
    ASSERT_TRUE(queue.push(new traced_job("b", storage_job::step_done)));
    frames(8);
    EXPECT_EQ(trace(), (std::vector<std::string>{"a:first", "a:second", "b:first"}));
    EXPECT_EQ(heard.results, std::vector<uint32_t>{storage_queue::batch_done});
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.finished_count(), 2u) << "kept until deleted";
    queue.delete_finished();
    EXPECT_EQ(trace().back(), "b:deleted");
    EXPECT_EQ(queue.finished_count(), 0u);
}

TEST_F(storage_queue_steps, anAbortEndsTheBatchAndStartsThePendingJobAlone) {
    queue.set_completion(&heard);
    ASSERT_TRUE(queue.push(new traced_job("a", storage_job::step_abort)));
    ASSERT_TRUE(queue.push(new traced_job("b", storage_job::step_done)));
    queue.set_pending(new traced_job("p", storage_job::step_done));
    queue.step();
    pool.run_all(); // a's first step asks for the abort
    queue.step();
    EXPECT_EQ(heard.results, std::vector<uint32_t>{storage_queue::batch_aborted});
    EXPECT_EQ(pool.queued(), 0u) << "the pending job starts the next batch; no step is queued";
    EXPECT_EQ(queue.finished_count(), 2u) << "a and b, b never run";
    EXPECT_FALSE(queue.empty());
    frames(3);
    EXPECT_EQ(trace(), (std::vector<std::string>{"a:first", "p:first"}));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(heard.results.size(), 1u) << "the listener was told once and forgotten";
}

} // namespace
