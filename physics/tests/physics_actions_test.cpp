// The world's action list: actions step until they finish, hear of removals and leave with their
// source; actions queued from other threads while the list steps are all stepped in the end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "physics/world/physics_actions.h"

namespace {

// Runs `steps` updates, then finishes; a removal of its object finishes it at once.
struct counted_action : physics_request {
    counted_action(int steps, const void* object, std::atomic<int>* updates, std::atomic<int>* deleted)
        : left(steps), object(object), updates(updates), deleted(deleted) {}
    ~counted_action() override {
        if (deleted) deleted->fetch_add(1);
    }
    bool is_finished() override { return left <= 0; }
    void on_removed(const void* o) override {
        if (o == object) left = 0;
    }
    void update(float) override {
        --left;
        if (updates) updates->fetch_add(1);
    }
    const void* source() const override { return object; }
    int left;
    const void* object;
    std::atomic<int>* updates;
    std::atomic<int>* deleted;
};

TEST(physics_action_list, actionsRunUntilTheyFinishOrWhatTheyHoldGoes) {
    physics_action_list list;
    std::atomic<int> updates{0}, deleted{0};
    int a = 0, b = 0;
    list.add(new counted_action(2, &a, &updates, &deleted));
    list.add(new counted_action(100, &b, &updates, &deleted));
    list.step(0.016f);
    EXPECT_EQ(list.size(), 2u);
    list.step(0.016f);
    EXPECT_EQ(list.size(), 1u) << "the two-step action is done";
    list.notify_removed(&b);
    list.step(0.016f);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(updates.load(), 5);
    EXPECT_EQ(deleted.load(), 2);
    EXPECT_EQ(list.step_count(), 3u);
    EXPECT_FALSE(list.add(nullptr));
}

TEST(physics_action_list_mt, actionsQueuedWhileTheListStepsAreAllStepped) {
    physics_action_list list;
    std::atomic<int> updates{0}, deleted{0};
    std::atomic<bool> go{false};
    constexpr int per_thread = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < per_thread; ++i)
                list.add(new counted_action(1, nullptr, &updates, &deleted));
        });
    go.store(true);
    for (int i = 0; i < 200; ++i)
        list.step(0.016f);
    for (std::thread& p : producers)
        p.join();
    while (list.size() != 0)
        list.step(0.016f);
    EXPECT_EQ(updates.load(), 4 * per_thread);
    EXPECT_EQ(deleted.load(), 4 * per_thread);
}

} // namespace
