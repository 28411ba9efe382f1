#include "physics/u_character/physics_character.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "physics/world/physics_world.h"

namespace {

struct still_world : cnx_world_base {};

// Notes, at the move, whether another thread could take the world's lock and whether the step
// that held it had ended.
struct probe_body : iphysics_character {
    bool has_controller() const override { return true; }
    vec3f get_feet_position() const override { return at; }
    void move_via(const vec3f&, const vec3f& target, float) override {
        at = target;
        ++moves;
        if (!world) return;
        std::thread other([this] {
            taken_elsewhere = world->lock().try_lock();
            if (taken_elsewhere) world->lock().unlock();
        });
        other.join();
        step_over_at_move = step_over->load();
    }
    cnx_world_base* world = nullptr;
    std::atomic<bool>* step_over = nullptr;
    vec3f at{0, 0, 0};
    int moves = 0;
    bool taken_elsewhere = true, step_over_at_move = false;
};

TEST(physics_character, movesUnderTheWorldsLockAfterARunningStep) {
    still_world w;
    std::atomic<bool> step_over{false}, stepping{false};
    probe_body body;
    body.world = &w;
    body.step_over = &step_over;
    // A simulation step holds the lock a while; the move that comes meanwhile waits for it.
    std::thread step([&] {
        w.lock().lock();
        stepping = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        step_over = true;
        w.lock().unlock();
    });
    while (!stepping)
        std::this_thread::yield();
    body.move_via_locked(&w, {0, 0, 0}, {1, 2, 3}, 0.1f);
    step.join();
    EXPECT_EQ(body.moves, 1);
    EXPECT_FALSE(body.taken_elsewhere) << "the move holds the world's lock";
    EXPECT_TRUE(body.step_over_at_move) << "the move waited for the step";
    EXPECT_EQ(body.get_feet_position().y, 2.0f);
}

TEST(physics_character, withoutAWorldTheMoveRunsAsItIs) {
    probe_body body;
    body.move_via_locked(nullptr, {0, 0, 0}, {4, 5, 6}, 0.1f);
    EXPECT_EQ(body.moves, 1);
    EXPECT_EQ(body.get_feet_position().z, 6.0f);
}

} // namespace
